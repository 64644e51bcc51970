#pragma once
// The agent's status on the session bus: the tray's summary with the state
// that terminals and status bars show, kept in step with the backend.
#include <chrono>

#include "app/backend.h"
#include "core/context.h"
#include "platform/status_bus.h"

namespace app {

inline constexpr std::chrono::milliseconds kStatusTick{2000};

// The state, counts and words of the tray for `f`. Signed out wins over
// offline, offline over a failed poll, and those over the counts, which
// are stale while the service can't be asked.
platform::AgentStatus AgentStatus(const StatusFacts& f);

// Publishes the status at once and then each change, read every `tick` like
// the tray's, until ctx ends. Runs on a thread of its own.
void WatchStatus(const core::ContextPtr& ctx, Backend& svc, platform::StatusBus& bus,
                 std::chrono::milliseconds tick = kStatusTick);

}  // namespace app
