#pragma once
// The agent's status for terminals and status bars. The running agent
// publishes what its tray shows on the user's session bus and takes a few
// requests there (StatusBus); the `tarnwick status|open|check` commands read,
// follow and ask it (StatusClient) without starting a desktop of their own.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"

namespace platform {

// States, as the bus and the commands name them.
inline constexpr const char* kStateUp = "up";
inline constexpr const char* kStateDown = "down";
inline constexpr const char* kStateSignedOut = "signed-out";
inline constexpr const char* kStateOffline = "offline";
inline constexpr const char* kStateError = "error";

struct AgentStatus {
  std::string state = kStateSignedOut;
  int total = 0;  // the tray's counts
  int down = 0;
  std::string tooltip = "Tarnwick: signed out";  // the tray icon's words
  std::vector<std::string> downMonitors;         // names, in the service's order
  std::string error;                             // what failed, while State is "error"

  friend bool operator==(const AgentStatus&, const AgentStatus&) = default;
};

// No agent answers on the session bus.
extern const core::Error errAgentNotRunning;
// The agent has no monitor list yet (its first poll hasn't answered).
extern const core::Error errMonitorsNotLoaded;
// No monitor has that id or name.
extern const core::Error errNoSuchMonitor;

// What the bus's methods ask of the agent. Called on the bus's own thread;
// each must queue UI work rather than wait for it.
struct StatusRequests {
  std::function<void()> showMain;
  // Shows the page of the monitor with this id or exact name; a failure's
  // text goes back to the caller.
  std::function<core::Error(const std::string& monitor)> showMonitor;
  std::function<void()> checkNow;
};

// The agent's side: owns the bus name while it lives.
class StatusBus {
 public:
  virtual ~StatusBus() = default;
  // Any thread. Replaces the published status; a change is signalled.
  virtual void Publish(const AgentStatus& s) = 0;
};

// The commands' side. Nothing here starts an agent except Launch.
class StatusClient {
 public:
  virtual ~StatusClient() = default;
  // The agent's status; errAgentNotRunning when none answers.
  virtual core::Result<AgentStatus> Read() = 0;
  // Calls `seen` with the status at once and after each change (null while
  // no agent runs), until `seen` returns false or SIGINT or SIGTERM arrives.
  // Waits on the bus's signals, never polls. An error only when the bus
  // can't be reached.
  virtual core::Error Follow(const std::function<bool(const std::optional<AgentStatus>&)>& seen) = 0;
  virtual core::Error ShowMain() = 0;
  virtual core::Error ShowMonitor(const std::string& monitor) = 0;
  virtual core::Error CheckNow() = 0;
  // Starts the agent as a launch from the applications menu would (hidden
  // from this terminal) and waits up to `wait` for it to answer on the bus.
  // True when it answers; false when it ended at once with status 0, having
  // handed over to an agent that doesn't answer here.
  virtual core::Result<bool> Launch(std::chrono::milliseconds wait) = 0;
};

}  // namespace platform
