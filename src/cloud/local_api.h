#pragma once
// The local API: the routes under "/api/" that the dashboard calls from the
// web views, the allow-listed pass-through to the service, the settings and
// the navigation requests. It decodes requests, calls the session and maps
// its errors to statuses. It owns no listener: LocalAPIHandler returns one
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
#include "cloud/session.h"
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

// The body of "GET /api/state", built afresh for each request.
struct State {
  cloud::Account account;
  cloud::Login login;
  cloud::Data data;
  cloud::Settings settings;
  cloud::Nav nav;
  std::map<std::string, Snooze> snoozes;
  std::string site;
  std::string version;
  std::string platform;  // core::kPlatform
};
// The JSON text of the state (with a trailing newline). The watcher's raw
// answers are copied in as they are, never decoded again.
std::string StateJson(const State& s);
// The entity tag of a state text: a quoted digest that changes whenever any
// byte of it does.
std::string StateTag(std::string_view stateText);

// A route writes its answer into the response and returns an error, which
// WithErrors turns into the local error form.
using Route = std::function<core::Error(core::Response& w, const core::Request& r)>;
core::HandlerFunc WithErrors(Route route);

// Writes `value` as JSON with "Content-Type" application/json and
// "Cache-Control" no-store.
core::Error WriteJsonResponse(core::Response& w, int status, const nlohmann::ordered_json& value);

// Reads the request body as one JSON value into a freshly zeroed target: at
// most 64 KiB, unknown members ignored, absent or null members left at zero,
// members of another type refused. Every failure is errBadRequest.
template <class T>
core::Error Decode(const core::Request& r, T& target);

// The pass-through's allow-list: method and anchored path pattern. The
// patterns are matched segment by segment ("[^/]+" any one segment, "[0-9]+"
// digits only, anything else literally), so the work is linear in the path
// and never recurses per character.
struct ProxyRule {
  std::string method;
  std::string pattern;                // "^/monitors/[^/]+/check$"
  std::vector<std::string> segments;  // {"monitors", "[^/]+", "check"}
};
const std::vector<ProxyRule>& ProxyRules();
bool ProxyAllowed(const std::string& method, const std::string& path);
// The hosts that "POST /api/open-external" may open (API-key consoles).
const std::set<std::string>& AllowedExternalHosts();

// The local API over `session`: the router with every route, as one
// transport-free function. The handler keeps the session alive.
core::HandlerFunc LocalAPIHandler(std::shared_ptr<Session> session, Actions actions);

// The state of `session` as "GET /api/state" writes it; each part is taken
// under its owner's lock, one after another.
State StateOf(Session& session);

// What "POST /api/open" may open: a path of the web app (errBadRequest otherwise).
core::Error CheckPagePath(const std::string& path);
// What "POST /api/open-external" opens: `url` written out again from its
// parsed parts when it is an https URL of an allowed host (errBadRequest
// otherwise).
core::Result<std::string> ExternalUrl(const std::string& url);
// The pass-through: answers the dashboard's request under "/api/v1/" through
// the session, or refuses it.
core::Error PassThrough(Session& session, core::Response& w, const core::Request& r);

// ---- decode: each request record has a BindJson(const json&, Record&) that
// throws on a member of the wrong type ----

// The one JSON value at the start of the body (null when the body holds null).
core::Error DecodeValue(const core::Request& r, nlohmann::json& out);

template <class T>
core::Error Decode(const core::Request& r, T& target) {
  target = T{};
  nlohmann::json j;
  if (auto err = DecodeValue(r, j)) return err;
  try {
    BindJson(j, target);
  } catch (const std::exception&) {
    target = T{};
    return errBadRequest;
  }
  return {};
}

}  // namespace cloud
