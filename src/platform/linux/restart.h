#pragma once
// Restart after a crash: a small guard process, forked from the agent, waits
// on a pipe. An orderly end (Disarm, or exit()) tells it so through the pipe;
// when the pipe closes without that word the agent died abnormally, and the
// guard becomes the agent again with the registered arguments.
#include <chrono>
#include <memory>
#include <string>

#include "platform/system.h"

namespace platform {

struct RestartOptions {
  // The program to start again; empty: this process's own executable.
  std::string executable;
  // A crash earlier than this after the guard was made is not restarted.
  std::chrono::seconds minUptime{60};
  // How long the guard waits after the crash before starting the program.
  std::chrono::milliseconds delay{1000};
};

std::unique_ptr<RestartGuard> NewRestartGuard(RestartOptions opts);

}  // namespace platform
