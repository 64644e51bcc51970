#pragma once
// The local API: the routes under "/api/" that the dashboard calls from the
// web views, the allow-listed pass-through to the service, the settings and
// the navigation requests. It owns no listener: Handler returns one
// transport-free function from a request to a response, which the web view's
// scheme handler, the devserver and the tests all call.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "cloud/client.h"
#include "cloud/settings.h"
#include "cloud/snooze.h"
#include "cloud/watcher.h"
#include "core/context.h"
#include "core/error.h"
#include "core/http.h"
#include "core/router.h"

namespace cloud {

// An invalid local request; answered 400 "That request wasn't valid.".
extern const core::Error errBadRequest;

// Fixed texts of the local error form.
inline constexpr const char* kSignedOutText = "You're signed out. Sign in again.";
inline constexpr const char* kBadRequestText = "That request wasn't valid.";
inline constexpr const char* kRefusedText = "The desktop app can't do that. Use the web app.";

// Request bodies of the local routes are read up to 64 KiB, those of the
// pass-through up to 256 KiB.
inline constexpr size_t kDecodeLimit = 65536;
inline constexpr size_t kProxyBodyLimit = 262144;
// Longer service paths are refused before they are matched.
inline constexpr size_t kProxyPathLimit = 2048;

using core::Actions;  // what the local API asks of the desktop shell

// The shell's notifications: the events of one poll together, so that a burst
// can be told as one; a sign-out comes alone.
using NotifyFunc = std::function<void(const std::vector<Event>&)>;

// The body of "GET /api/state", built afresh for each request.
struct State {
  cloud::Account Account;
  cloud::Login Login;
  cloud::Data Data;
  cloud::Settings Settings;
  cloud::Nav Nav;
  std::map<std::string, Snooze> Snoozes;
  std::string Site;
  std::string Version;
};
// The JSON text of the state (with a trailing newline). The watcher's raw
// answers are copied in as they are, never decoded again.
std::string stateJSON(const State& s);
// The entity tag of a state text: a quoted digest that changes whenever any
// byte of it does.
std::string stateTag(std::string_view stateText);

// A route writes its answer into the response and returns an error, which
// withErrors turns into the local error form.
using Route = std::function<core::Error(core::Response& w, const core::Request& r)>;
core::HandlerFunc withErrors(Route route);

// Writes `value` as JSON with "Content-Type" application/json and
// "Cache-Control" no-store.
core::Error writeJSONResponse(core::Response& w, int status, const nlohmann::ordered_json& value);

// Reads the request body as one JSON value into a freshly zeroed target: at
// most 64 KiB, unknown members ignored, absent or null members left at zero,
// members of another type refused. Every failure is errBadRequest.
template <class T>
core::Error decode(const core::Request& r, T& target);

// The pass-through's allow-list: method and anchored path pattern. The
// patterns are matched segment by segment ("[^/]+" any one segment, "[0-9]+"
// digits only, anything else literally), so the work is linear in the path
// and never recurses per character.
struct proxyRule {
  std::string method;
  std::string pattern;                // "^/monitors/[^/]+/check$"
  std::vector<std::string> segments;  // {"monitors", "[^/]+", "check"}
};
const std::vector<proxyRule>& proxyRules();
bool proxyAllowed(const std::string& method, const std::string& path);
// The hosts that "POST /api/open-external" may open (API-key consoles).
const std::set<std::string>& allowedExternalHosts();

class Service : public std::enable_shared_from_this<Service> {
 public:
  std::shared_ptr<cloud::Client> Client;
  std::shared_ptr<cloud::Watcher> Watcher;
  std::shared_ptr<cloud::Snoozes> Snoozes;

  // The router with every route; called once by start-up. The handler keeps
  // the service alive.
  core::HandlerFunc Handler(Actions actions);
  // Drives the watcher until ctx ends.
  void Run(const core::ContextPtr& ctx);
  // Acknowledges an incident at the service and wakes the watcher.
  core::Error Acknowledge(const core::ContextPtr& ctx, int64_t incidentID);
  // Holds back the notifications of a monitor for `length` from now.
  core::Error SnoozeFor(const std::string& monitorID, std::chrono::minutes length);

  // Settings and navigation, each under mu.
  cloud::Settings Settings() const;
  core::Error setSettings(bool startWithWindows, bool notify);
  void Navigate(const std::string& page, const std::string& id);
  // The last navigation; once older than NavFresh only its number, so that a
  // page made later (a window's view is made again after it was dropped)
  // does not open a page the user asked for long ago.
  cloud::Nav currentNav() const;
  std::chrono::milliseconds NavFresh{std::chrono::minutes(1)};

  // What start-up has to tell the user (the settings were reset), or empty.
  const std::string& StartNotice() const { return startNotice; }

  // Internal operations, reachable for tests.
  core::Error open(const std::string& path);
  core::Error openExternal(const std::string& url);
  core::Error proxy(core::Response& w, const core::Request& r);
  // Hands on one poll's events (or a sign-out) while notifications are on,
  // without those of snoozed monitors.
  void notifyIfEnabled(const std::vector<Event>& events);
  core::Error snoozeRoute(core::Response& w, const core::Request& r);
  State state() const;

 private:
  friend core::Result<std::shared_ptr<Service>> NewService(const std::string& site, const std::string& dir,
                                                           OpenFunc open, NotifyFunc notify);

  std::string dir;
  mutable std::mutex mu;  // guards settings and nav only
  cloud::Settings settings;
  cloud::Nav nav;
  std::chrono::steady_clock::time_point navAt;

  std::string startNotice;  // set once by NewService
  OpenFunc opener;          // the browser opener given at start-up
  NotifyFunc notify;        // the shell's notifications; may be empty
};

// Loads the settings (the defaults when the file is damaged, which is moved
// aside; StartNotice then says so) and the snoozes, builds the client and the
// watcher and wires them.
core::Result<std::shared_ptr<Service>> NewService(const std::string& site, const std::string& dir, OpenFunc open,
                                                  NotifyFunc notify);

// ---- decode: each request record has a bindJSON(const json&, Record&) that
// throws on a member of the wrong type ----

// The one JSON value at the start of the body (null when the body holds null).
core::Error decodeValue(const core::Request& r, nlohmann::json& out);

template <class T>
core::Error decode(const core::Request& r, T& target) {
  target = T{};
  nlohmann::json j;
  if (auto err = decodeValue(r, j)) return err;
  try {
    bindJSON(j, target);
  } catch (const std::exception&) {
    target = T{};
    return errBadRequest;
  }
  return {};
}

}  // namespace cloud
