#pragma once
// The shell's two interfaces to the session with the service, and the types
// they carry. The shell calls the session through Backend (the tray's
// summary, the settings it reads, navigation and acknowledgement for
// notifications, the watcher's run, the HTTP handler for the web views); the
// session tells the shell what happened through EventSink. cloud::Session
// implements Backend; the shell's notifications implement EventSink.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "core/http.h"
#include "core/timefmt.h"
#include "platform/status_bus.h"

namespace app {

// Counts for the tray.
struct Summary {
  bool signedIn = false;  // a poll has succeeded in the current session
  int total = 0;          // monitors in the last successful answer, paused and maintenance included
  int down = 0;           // monitors that are "down" and neither paused nor in maintenance
  // The service asked us to wait: the next poll is held back until then.
  std::optional<core::SysTime> retryAt;

  friend bool operator==(const Summary&, const Summary&) = default;
};

// A monitor that went down (`up` false, `reason` set, `incidentId` its open
// incident or 0) or came back up.
struct Event {
  std::string monitorId;
  std::string name;
  std::string target;  // the monitor's url
  bool up = false;
  std::string reason;
  int64_t incidentId = 0;

  friend bool operator==(const Event&, const Event&) = default;
};

// What the local API asks of the desktop shell. Each member may be empty.
struct Actions {
  std::function<void()> showDashboard;
  std::function<void()> quit;  // started in the background after the answer
  std::function<core::Error(bool enabled)> setAutostart;
  std::function<core::Error()> testNotification;
};

// Where the session's events go. Called on the session's threads (the
// watcher's, a request's), never the UI thread, with no lock held; only while
// the user's notification setting is on.
class EventSink {
 public:
  virtual ~EventSink() = default;
  // The events of one poll together, in the order of the monitors answer,
  // so that a burst can be told as one. Never empty.
  virtual void MonitorsChanged(const std::vector<Event>& events) = 0;
  // The service ended the session (the sign-in was refused or revoked).
  virtual void SignedOut() = 0;
};

using Handler = std::function<core::Response(const core::Request&)>;

// Something start-up has to tell the user once, for example that damaged
// settings were reset.
struct Notice {
  std::string title;
  std::string body;
};

// The tray's counts and what the status bus tells besides them.
struct StatusFacts {
  Summary tray;
  bool signedIn = false;  // the account, whether or not a poll has answered yet
  bool offline = false;   // the desktop says there is no network
  std::string error;      // the last poll's failure
  std::vector<std::string> downNames;
};

class Backend {
 public:
  virtual ~Backend() = default;
  virtual Summary TraySummary() = 0;
  virtual bool StartWithLogin() = 0;
  // Saves the start-at-login setting, the other one unchanged.
  virtual core::Error SetStartWithLogin(bool on) = 0;
  virtual void Navigate(const std::string& page, const std::string& id) = 0;
  virtual core::Error Acknowledge(const core::ContextPtr& ctx, int64_t incidentID) = 0;
  // Holds back the monitor's notifications for `length` from now.
  virtual core::Error Snooze(const std::string& monitorID, std::chrono::minutes length) = 0;
  // Asks the watcher for a poll at once; never waits.
  virtual void Refresh() = 0;
  // What the desktop says of the network (see Watcher::SetNetwork).
  virtual void SetNetwork(bool available) = 0;
  // Runs the watcher until ctx ends.
  virtual void Run(const core::ContextPtr& ctx) = 0;
  // At exit: cancels what runs outside the background context (a sign-in
  // attempt) and waits for it at most `limit`; true when it ended.
  virtual bool Stop(std::chrono::milliseconds limit) = 0;
  // The service's base URL, without a trailing "/".
  virtual std::string Site() = 0;
  virtual Handler MakeHandler(Actions actions) = 0;
  // What start-up has to tell the user; sent as notifications once started.
  virtual std::vector<Notice> StartNotices() { return {}; }
  // Any thread; cheap enough for every tick of the status feed.
  virtual StatusFacts Status() {
    const Summary s = TraySummary();
    return {s, s.signedIn, false, {}, {}};
  }
  // The id of the monitor with the id `monitor` or, failing that, exactly
  // that name (platform::errNoSuchMonitor, errMonitorsNotLoaded). Any thread.
  virtual core::Result<std::string> FindMonitor(const std::string&) { return platform::errMonitorsNotLoaded; }
};

}  // namespace app
