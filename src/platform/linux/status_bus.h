#pragma once
// The agent's status on the user's session bus (GDBus):
//
//   name       com.tarnwick.desktop.Agent
//   object     /com/tarnwick/desktop/Agent
//   interface  com.tarnwick.desktop.Agent
//     properties  State s, Total i, Down i, Tooltip s, DownMonitors as, Error s
//                 (read-only; org.freedesktop.DBus.Properties.PropertiesChanged
//                 carries each change)
//     methods     ShowMain(), ShowMonitor(s monitor), CheckNow()
//                 (refused with AccessDenied to any other user)
//
// The name is taken only once the object is there, so whoever sees the name
// can read the status. Nothing here starts an agent by bus activation.
#include <memory>

#include "platform/status_bus.h"

namespace platform {

inline constexpr const char* kStatusBusName = "com.tarnwick.desktop.Agent";
inline constexpr const char* kStatusObjectPath = "/com/tarnwick/desktop/Agent";
inline constexpr const char* kStatusInterface = "com.tarnwick.desktop.Agent";
// What a failed ShowMonitor answers.
inline constexpr const char* kErrorNoSuchMonitor = "com.tarnwick.desktop.Agent.Error.NoSuchMonitor";
inline constexpr const char* kErrorNotLoaded = "com.tarnwick.desktop.Agent.Error.NotLoaded";
inline constexpr const char* kErrorFailed = "com.tarnwick.desktop.Agent.Error.Failed";

// Serves on a thread of its own, so that a busy UI thread doesn't hold up
// a status bar; `requests` are called there.
std::unique_ptr<StatusBus> NewSessionStatusBus(StatusRequests requests);

// The client on the session bus, connected on first use.
std::unique_ptr<StatusClient> NewSessionStatusClient();

}  // namespace platform
