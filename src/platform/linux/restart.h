#pragma once
// Restart after a crash: a small guard program of its own (tarnwick-guard,
// restart_guard.cpp), started by the agent when the guard is made (first
// thing in main), waits on a pipe. Register sends it the command line; an
// orderly end (Disarm, or exit()) tells it so. When the pipe closes after a
// registration without that word, the agent died abnormally and the guard
// becomes the agent again.
#include <chrono>
#include <memory>
#include <string>

#include "platform/system.h"

namespace platform {

struct RestartOptions {
  // The program to start again; empty: this process's own executable.
  std::string executable;
  // The guard's program; empty: the one in this executable's install.
  std::string guardExecutable;
  // A crash earlier than this after the guard was made is not restarted.
  std::chrono::seconds minUptime{60};
  // How long the guard waits after the crash before starting the program.
  std::chrono::milliseconds delay{1000};
};

std::unique_ptr<RestartGuard> NewRestartGuard(RestartOptions opts);

}  // namespace platform
