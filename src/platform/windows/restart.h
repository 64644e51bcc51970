#pragma once
// Restart after a crash, a hang or an update: RegisterApplicationRestart,
// which Windows honours once the process has run for 60 seconds.
#include <memory>

#include "platform/system.h"

namespace platform {

std::unique_ptr<RestartGuard> NewAppRestartGuard();

}  // namespace platform
