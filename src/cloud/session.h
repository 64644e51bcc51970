#pragma once
// The signed-in (or signed-out) session with the service: it owns the client,
// the watcher, the snoozes, the settings and the last navigation, wires them
// together, and is what the desktop shell talks to (it is the shell's
// Backend). The local API (cloud/local_api.h) turns the dashboard's requests
// into calls of the operations below.
//
//   auto s = cloud::NewSession(site, dir, openBrowser, &events);   // events: the shell's EventSink
//   s.value->MakeHandler(actions);   // the local API over this session
//   s.value->Run(ctx);               // polls until ctx ends
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/backend.h"
#include "cloud/client.h"
#include "cloud/settings.h"
#include "cloud/signin.h"
#include "cloud/snooze.h"
#include "cloud/watcher.h"
#include "core/context.h"
#include "core/error.h"

namespace cloud {

using app::Actions;  // what the local API asks of the desktop shell

// What start-up and the tests choose beyond the defaults.
struct SessionOptions {
  TimeLimits limits;
  // The desktop's keyring for the key of the stored session; none keeps the
  // key in a file. Asked when the session runs or first needs the key.
  std::shared_ptr<KeyStore> keyStore;
  // The desktop's proxy choice for the service requests; none leaves it to
  // the environment (the system on Windows).
  ProxyResolver proxies;
};

// Reaches the session's parts from the suites and benchmarks; defined there.
struct SessionTestAccess;

class Session : public app::Backend, public std::enable_shared_from_this<Session> {
 public:
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // ---- the shell's Backend ----
  app::Summary TraySummary() override;
  bool StartWithLogin() override;
  core::Error SetStartWithLogin(bool on) override;
  void Navigate(const std::string& page, const std::string& id) override;
  // Acknowledges an incident at the service and wakes the watcher.
  core::Error Acknowledge(const core::ContextPtr& ctx, int64_t incidentID) override;
  // Holds back the notifications of a monitor for `length` from now.
  core::Error Snooze(const std::string& monitorID, std::chrono::minutes length) override;
  void Refresh() override;
  void SetNetwork(bool available) override;
  // Drives the watcher until ctx ends.
  void Run(const core::ContextPtr& ctx) override;
  bool Stop(std::chrono::milliseconds limit) override;
  std::string Site() override;
  // The local API over this session; the handler keeps the session alive.
  app::Handler MakeHandler(Actions actions) override;
  std::vector<app::Notice> StartNotices() override;
  app::StatusFacts Status() override;
  core::Result<std::string> FindMonitor(const std::string& monitor) override;

  // ---- what the local API asks; any thread ----
  cloud::Account Account() const;
  cloud::Login Login() const;
  cloud::Data Data() const;
  cloud::Settings Settings() const;
  // The last navigation; once older than a minute only its number, so that a
  // page made later (a window's view is made again after it was dropped)
  // does not open a page the user asked for long ago.
  cloud::Nav CurrentNav() const;
  std::map<std::string, cloud::Snooze> Snoozes() const;

  void StartLogin(bool signup);
  void CancelLogin();
  void Logout(const core::ContextPtr& ctx);
  // Saves both settings.
  core::Error SaveSettings(bool startAtLogin, bool notify);
  // A request of the dashboard passed on to the service with the user's token
  // (`target` is path and query, escaped); a write wakes the watcher.
  core::Result<std::string> Pass(const core::ContextPtr& ctx, const std::string& method, const std::string& target,
                                 const std::optional<std::string>& body);
  // Opens a page of the web app in the browser: `path` is checked by the
  // caller; "/app" goes to the signed-in workspace.
  core::Error OpenPage(const std::string& path);
  // Opens a URL the caller has checked in the browser.
  core::Error OpenURL(const std::string& url);
  core::Error SnoozeUntil(const std::string& monitorID, core::SysTime until);
  core::Error SnoozeUntilUp(const std::string& monitorID);
  core::Error ClearSnooze(const std::string& monitorID);

 private:
  friend struct SessionTestAccess;
  friend core::Result<std::shared_ptr<Session>> NewSession(const std::string& site, const std::string& dir,
                                                           OpenFunc open, app::EventSink* events,
                                                           SessionOptions options);
  Session() = default;

  // Hands on one poll's events while notifications are on, without those of
  // snoozed monitors.
  void monitorsChanged(const std::vector<Event>& events);
  // Hands on the end of the session while notifications are on; a snooze
  // never holds it back.
  void signedOut();

  using MonitorList = std::shared_ptr<const std::vector<MonitorStatus>>;
  // The decoded monitors answer; decoded again only when a poll brought a new one.
  MonitorList monitors(const RawJSON& raw);

  std::shared_ptr<cloud::Protection> protection_;  // shared with the client_
  std::shared_ptr<cloud::Client> client_;
  std::shared_ptr<cloud::BrowserSignIn> signIn_;
  std::shared_ptr<cloud::Watcher> watcher_;
  std::shared_ptr<cloud::Snoozes> snoozes_;

  std::string dir_;
  mutable std::mutex mu_;  // guards settings and nav only
  cloud::Settings settings_;
  cloud::Nav nav_;
  std::chrono::steady_clock::time_point navAt_;
  std::chrono::milliseconds navFresh_{std::chrono::minutes(1)};

  std::string startNotice_;           // set once by NewSession
  OpenFunc opener_;                   // the browser opener given at start-up
  app::EventSink* events_ = nullptr;  // the shell's; may be null

  std::mutex decodedMu_;  // guards the two below; held only while decoding
  RawJSON decodedFrom_;
  MonitorList decoded_;
};

// Loads the settings (the defaults when the file is damaged, which is moved
// aside; StartNotices then says so) and the snoozes, builds the client, the
// sign-in and the watcher and wires them.
// `events` may be null; it must outlive the session's background work.
core::Result<std::shared_ptr<Session>> NewSession(const std::string& site, const std::string& dir, OpenFunc open,
                                                  app::EventSink* events, SessionOptions options = {});

}  // namespace cloud
