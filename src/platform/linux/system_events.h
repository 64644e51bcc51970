#pragma once
// SystemEvents from logind's PrepareForSleep signal on the system bus and
// GIO's network monitor.
#include <memory>
#include <optional>
#include <string>

#include "platform/system_events.h"

typedef struct _GVariant GVariant;

namespace platform {

struct SystemEventsOptions {
  // The bus to hear logind on; empty: the system bus. Tests give a private one.
  std::string busAddress;
};

std::unique_ptr<SystemEvents> NewSystemEvents(SystemEventsOptions opts = {});

// The argument of a PrepareForSleep signal: true before sleeping, false after
// waking; none when the parameters are not a single boolean.
std::optional<bool> PrepareForSleepArg(GVariant* params);

}  // namespace platform
