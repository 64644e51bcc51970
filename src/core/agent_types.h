#pragma once
// What the cloud side and the desktop shell tell each other: the counts for
// the tray and the events that raise notifications (from the watcher), and
// what the local API asks of the desktop. Defined once, here, because both
// sides use them and neither depends on the other.
#include <cstdint>
#include <functional>
#include <string>

#include "core/error.h"

namespace core {

// Counts for the tray.
struct Summary {
  bool SignedIn = false;  // a poll has succeeded in the current session
  int Total = 0;          // monitors in the last successful answer, paused and maintenance included
  int Down = 0;           // monitors that are "down" and neither paused nor in maintenance

  friend bool operator==(const Summary&, const Summary&) = default;
};

// A monitor that went down or came back up, or the end of the session.
struct Event {
  std::string MonitorID;
  std::string Name;
  std::string Target;  // the monitor's url
  bool Up = false;
  std::string Reason;
  int64_t IncidentID = 0;
  bool SignedOut = false;

  friend bool operator==(const Event&, const Event&) = default;
};

// What the local API asks of the desktop shell. Each member may be empty.
struct Actions {
  std::function<void()> ShowDashboard;
  std::function<void()> Quit;  // started in the background after the answer
  std::function<Error(bool enabled)> SetAutostart;
  std::function<Error()> TestNotification;
};

}  // namespace core
