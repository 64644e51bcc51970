#pragma once
// The agent's start-up, from the data directory to the running main loop,
// and the things that decide when it runs: the quit confirmation, start at
// login and the restart after a crash. Everything it touches comes in
// through AgentDeps, so the same order runs under test fakes.
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/backend.h"
#include "app/notify.h"
#include "app/shell.h"
#include "platform/desktop.h"
#include "platform/notifier.h"
#include "platform/status_bus.h"
#include "platform/system.h"
#include "platform/system_events.h"

namespace app {

struct AgentDeps {
  std::function<core::Result<std::string>()> dir;
  std::function<std::string()> site;
  std::function<std::unique_ptr<platform::Notifier>()> newNotifier;
  std::function<core::Result<std::shared_ptr<Backend>>(const std::string& site, const std::string& dir,
                                                       platform::OpenURLFunc open, EventSink& events)>
      newBackend;
  std::function<std::unique_ptr<platform::Application>(Handler pages)> newApplication;
  Handler files;  // the embedded dashboard
  platform::OpenURLFunc openURL;
  std::unique_ptr<platform::Autostart> autostart;
  std::unique_ptr<platform::RestartGuard> restart;
  // Waking from sleep and network changes; may be empty.
  std::function<std::unique_ptr<platform::SystemEvents>()> newSystemEvents;
  // Shows a failure that ends the agent at start where the user can see it
  // (a dialog when there is a display); may be empty.
  std::function<void(const std::string& message)> showFatal;
  // The status on the session bus for terminals and status bars; may be empty.
  std::function<std::unique_ptr<platform::StatusBus>(platform::StatusRequests)> newStatusBus;
  std::chrono::milliseconds statusTick{2000};
  std::chrono::milliseconds trayTick = kTrayTick;
  std::chrono::milliseconds trayHostWait = kTrayHostWait;
  std::chrono::milliseconds ackTimeout = kAckTimeout;
  // How long the end of the main loop waits for the background work.
  std::chrono::milliseconds stopLimit{2000};
};

inline constexpr const char* kQuitTitle = "Quit Tarnwick?";
inline constexpr const char* kQuitMessage =
    "You won't get alerts on this PC until you open Tarnwick again. Closing the window keeps it "
    "running in the tray instead.";
inline constexpr const char* kQuitButton = "Quit";
inline constexpr const char* kKeepButton = "Keep running";

platform::Question QuitQuestion();

// Registers or removes the start at login with "--hidden".
core::Error ApplyAutostart(platform::Autostart& a, bool enabled);

// Arms the restart after a crash with "--hidden"; a failure is logged.
void KeepAlive(platform::RestartGuard& g);

// Runs the agent with `args` (program path excluded) and returns the
// process's exit status. After the main loop the background work is
// cancelled and waited for at most deps.stopLimit; what still runs then (a
// stuck request) must not meet static destructors, so the caller ends the
// process with _Exit rather than returning from main.
int RunAgent(const std::vector<std::string>& args, AgentDeps deps);

}  // namespace app
