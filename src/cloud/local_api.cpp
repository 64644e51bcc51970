#include "cloud/local_api.h"

#include <array>
#include <string_view>
#include <thread>

#include "cloud/contract.h"
#include "cloud/crypto.h"
#include "cloud/protect.h"
#include "cloud/state_change.h"
#include "core/log.h"
#include "core/timefmt.h"
#include "core/url.h"

namespace cloud {

const core::Error errBadRequest = core::Error::New("bad request");

// ---- request records of the local routes ----

namespace {

// A member of `j` read into `out` when present and not null; another type throws.
void member(const nlohmann::json& j, const char* name, bool& out) {
  if (!j.is_object()) return;
  auto it = j.find(name);
  if (it == j.end() || it->is_null()) return;
  if (!it->is_boolean()) throw std::runtime_error(std::string(name) + ": not a boolean");
  out = it->get<bool>();
}

void member(const nlohmann::json& j, const char* name, std::string& out) {
  if (!j.is_object()) return;
  auto it = j.find(name);
  if (it == j.end() || it->is_null()) return;
  if (!it->is_string()) throw std::runtime_error(std::string(name) + ": not a text");
  out = it->get<std::string>();
}

}  // namespace

struct LoginRequest {
  bool signup = false;
};
void BindJson(const nlohmann::json& j, LoginRequest& r) { member(j, "signup", r.signup); }

struct OpenRequest {
  std::string path;
};
void BindJson(const nlohmann::json& j, OpenRequest& r) { member(j, "path", r.path); }

struct OpenExternalRequest {
  std::string url;
};
void BindJson(const nlohmann::json& j, OpenExternalRequest& r) { member(j, "url", r.url); }

// Unlike the loaded settings, a member missing from the request is false.
struct SettingsRequest {
  bool startAtLogin = false;
  bool notify = false;
};
void BindJson(const nlohmann::json& j, SettingsRequest& r) {
  member(j, "start_with_windows", r.startAtLogin);
  member(j, "notify", r.notify);
}

// Either a time or until the monitor is back up.
struct SnoozeRequest {
  std::string until;
  bool untilUp = false;
};
void BindJson(const nlohmann::json& j, SnoozeRequest& r) {
  member(j, "until", r.until);
  member(j, "until_up", r.untilUp);
}

core::Error DecodeValue(const core::Request& r, nlohmann::json& out) {
  out = nullptr;
  // Only the first 64 KiB are looked at: a value that runs past them does not
  // end inside the window and fails to parse. What follows the first value is
  // not read.
  std::string_view body(r.body);
  if (body.size() > kDecodeLimit) body = body.substr(0, kDecodeLimit);
  nlohmann::json j;
  nlohmann::detail::json_sax_dom_parser<nlohmann::json> sax(j, false);
  bool ok = false;
  try {
    ok = nlohmann::json::sax_parse(body.begin(), body.end(), &sax, nlohmann::json::input_format_t::json,
                                   /*strict=*/false);
  } catch (const std::exception&) {
    ok = false;
  }
  if (!ok || sax.is_errored()) return errBadRequest;
  // Every request record is an object; null leaves it all zero.
  if (!j.is_object() && !j.is_null()) return errBadRequest;
  out = std::move(j);
  return {};
}

// ---- answers ----

core::Error WriteJsonResponse(core::Response& w, int status, const nlohmann::ordered_json& value) {
  w.headers.Set("Content-Type", "application/json");
  w.headers.Set("Cache-Control", "no-store");
  w.status = status;
  try {
    w.body = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  } catch (const std::exception& e) {
    w.body.clear();
    return core::Error::New(e.what());
  }
  w.body += '\n';
  return {};
}

namespace {

core::Error noContent(core::Response& w) {
  w.status = 204;
  w.headers.Set("Cache-Control", "no-store");
  w.body.clear();
  return {};
}

nlohmann::ordered_json errorBody(const std::string& text) {
  nlohmann::ordered_json j;
  j["error"] = text;
  return j;
}

}  // namespace

core::HandlerFunc WithErrors(Route route) {
  return [route = std::move(route)](const core::Request& r) {
    core::Response w;
    core::Error err;
    try {
      err = route(w, r);
    } catch (const std::exception& e) {
      err = core::Error::New(e.what());
    }
    if (!err) return w;
    int status = 502;
    std::string text = err.Message();
    if (err.Is(errSignedOut)) {
      status = 401;
      text = kSignedOutText;
    } else if (const auto* api = err.As<APIError>()) {
      status = api->status;
      text = api->message;
    } else if (err.Is(errBadRequest) || err.Is(errBadSnooze)) {
      status = 400;
      text = kBadRequestText;
    } else {
      core::Logf("%s %s: %s", r.method.c_str(), r.path.c_str(), err.Message().c_str());
    }
    core::Response e;  // whatever the route had begun to write is dropped
    // The error's body cannot be written only when memory runs out; the
    // status still goes out, with an empty body.
    if (auto werr = WriteJsonResponse(e, status, errorBody(text))) {
      core::Logf("%s %s: writing the error: %s", r.method.c_str(), r.path.c_str(), werr.Message().c_str());
    }
    return e;
  };
}

// ---- state ----

namespace {

std::string jsonText(const std::string& s) {
  return nlohmann::json(s).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

size_t rawSize(const std::shared_ptr<const std::string>& raw) { return raw ? raw->size() : 0; }

}  // namespace

std::string StateTag(std::string_view stateText) {
  const std::string md = Sha256(stateText);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string tag = "\"";
  for (size_t i = 0; i < 16 && i < md.size(); ++i) {
    const auto b = static_cast<unsigned char>(md[i]);
    tag += kHex[b >> 4];
    tag += kHex[b & 15];
  }
  return tag + "\"";
}

std::string StateJson(const State& s) {
  auto small = [](const nlohmann::ordered_json& j) {
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  };
  std::string out;
  out.reserve(512 + rawSize(s.data.workspace) + rawSize(s.data.monitors) + rawSize(s.data.incidents) +
              s.data.error.size() + s.login.url.size() + s.login.error.size());
  out += "{\"account\":";
  out += small(ToJson(s.account));
  out += ",\"login\":";
  out += small(ToJson(s.login));
  out += ",\"data\":";
  AppendJSON(out, s.data);
  out += ",\"settings\":";
  out += small(ToJson(s.settings));
  out += ",\"nav\":";
  out += small(ToJson(s.nav));
  nlohmann::ordered_json snoozes = nlohmann::ordered_json::object();
  for (const auto& [id, z] : s.snoozes) snoozes[id] = ToJson(z);
  out += ",\"snoozes\":";
  out += small(snoozes);
  out += ",\"site\":";
  out += jsonText(s.site);
  out += ",\"version\":";
  out += jsonText(s.version);
  out += ",\"platform\":";
  out += jsonText(s.platform);
  out += "}\n";
  return out;
}

State StateOf(Session& session) {
  State s;
  s.account = session.Account();
  s.login = session.Login();
  s.data = session.Data();
  s.settings = session.Settings();
  s.nav = session.CurrentNav();
  s.snoozes = session.Snoozes();
  s.site = session.Site();
  s.version = std::string(kVersion);
  s.platform = std::string(core::kPlatform);
  return s;
}

// ---- actions ----

core::Error CheckPagePath(const std::string& path) {
  if (path.empty() || path[0] != '/' || path.starts_with("//") || path.find_first_of("\\\r\n") != std::string::npos) {
    return errBadRequest;
  }
  return {};
}

namespace {

// PUT /api/snoozes/{id} with {"until": "<RFC 3339>"} or {"until_up": true};
// DELETE /api/snoozes/{id} ends it.
core::Error snoozeRoute(Session& s, core::Response& w, const core::Request& r) {
  static constexpr std::string_view kPrefix = "/api/snoozes/";
  const std::string id = r.path.substr(kPrefix.size());
  if (id.empty() || id.find('/') != std::string::npos) return errBadRequest;
  if (r.method == "DELETE") {
    if (auto err = s.ClearSnooze(id)) return err;
    return noContent(w);
  }
  if (r.method != "PUT") {
    w = core::PlainText(405, "Method Not Allowed");
    w.headers.Set("Allow", "PUT, DELETE");
    return {};
  }
  SnoozeRequest body;
  if (auto err = Decode(r, body)) return err;
  if (body.untilUp == !body.until.empty()) return errBadRequest;  // exactly one of the two
  if (body.untilUp) {
    if (auto err = s.SnoozeUntilUp(id)) return err;
  } else {
    auto until = core::ParseRFC3339(body.until);
    if (!until) return errBadRequest;
    if (auto err = s.SnoozeUntil(id, *until)) return err;
  }
  auto list = s.Snoozes();
  auto it = list.find(id);
  return WriteJsonResponse(w, 200, it == list.end() ? nlohmann::ordered_json::object() : ToJson(it->second));
}

}  // namespace

// ---- routes ----

core::HandlerFunc LocalAPIHandler(std::shared_ptr<Session> s, Actions a) {
  auto r = std::make_shared<core::Router>();

  // The views ask every two seconds, and mostly nothing has changed: the
  // history keeps the newest state's tag with what it was made from (the raw
  // answers by identity, they are never changed in place, and the small rest
  // by value), so an unchanged state is answered 304 without writing out and
  // hashing the whole state. A page that names the state it holds with
  // "?since=TAG" gets only what changed since, when that tag is still kept.
  auto history = std::make_shared<StateHistory>();
  r->Handle("GET", "/api/state", WithErrors([s, history](core::Response& w, const core::Request& req) -> core::Error {
              w.headers.Set("Content-Type", "application/json");
              w.headers.Set("Cache-Control", "no-store");
              const State st = StateOf(*s);
              std::string body;
              const StateSnapshotPtr now = history->Current(st, &body);
              w.headers.Set("ETag", now->tag);
              const auto query = core::ParseQuery(req.rawQuery);
              const auto since = query.find("since");
              const std::string held = since != query.end() ? since->second : req.headers.GetOr("If-None-Match");
              if (held == now->tag) {
                w.status = 304;
                w.body.clear();
                return {};
              }
              w.status = 200;
              if (since != query.end()) {
                if (auto from = history->Find(since->second)) {
                  w.body = StateChangeJson(st, *from, *now);
                  return {};
                }
              }
              w.body = body.empty() ? StateJson(st) : std::move(body);
              return {};
            }));
  r->Handle("POST", "/api/login", WithErrors([s](core::Response& w, const core::Request& req) -> core::Error {
              LoginRequest body;
              if (auto err = Decode(req, body)) return err;
              s->StartLogin(body.signup);
              return noContent(w);
            }));
  r->Handle("POST", "/api/login/cancel", WithErrors([s](core::Response& w, const core::Request&) -> core::Error {
              s->CancelLogin();
              return noContent(w);
            }));
  r->Handle("POST", "/api/logout", WithErrors([s](core::Response& w, const core::Request&) -> core::Error {
              s->Logout(core::Context::Background());
              return noContent(w);
            }));
  r->Handle("POST", "/api/refresh", WithErrors([s](core::Response& w, const core::Request&) -> core::Error {
              s->Refresh();
              return noContent(w);
            }));
  r->HandleSubtree("/api/v1/",
                   WithErrors([s](core::Response& w, const core::Request& req) { return PassThrough(*s, w, req); }));
  r->Handle("POST", "/api/open", WithErrors([s](core::Response& w, const core::Request& req) -> core::Error {
              OpenRequest body;
              if (auto err = Decode(req, body)) return err;
              if (auto err = CheckPagePath(body.path)) return err;
              if (auto err = s->OpenPage(body.path)) return err;
              return noContent(w);
            }));
  r->Handle("POST", "/api/open-external", WithErrors([s](core::Response& w, const core::Request& req) -> core::Error {
              OpenExternalRequest body;
              if (auto err = Decode(req, body)) return err;
              auto url = ExternalUrl(body.url);
              if (!url.Ok()) return url.err;
              if (auto err = s->OpenURL(url.value)) return err;
              return noContent(w);
            }));
  r->Handle("PUT", "/api/settings", WithErrors([s, a](core::Response& w, const core::Request& req) -> core::Error {
              SettingsRequest body;
              if (auto err = Decode(req, body)) return err;
              if (a.setAutostart && s->Settings().startAtLogin != body.startAtLogin) {
                if (auto err = a.setAutostart(body.startAtLogin)) return err;
              }
              if (auto err = s->SaveSettings(body.startAtLogin, body.notify)) return err;
              return WriteJsonResponse(w, 200, ToJson(cloud::Settings{body.startAtLogin, body.notify}));
            }));
  r->HandleSubtree("/api/snoozes/",
                   WithErrors([s](core::Response& w, const core::Request& req) { return snoozeRoute(*s, w, req); }));
  r->Handle("POST", "/api/show", WithErrors([a](core::Response& w, const core::Request&) -> core::Error {
              if (a.showDashboard) a.showDashboard();
              return noContent(w);
            }));
  r->Handle("POST", "/api/quit", WithErrors([a](core::Response& w, const core::Request&) -> core::Error {
              // The confirmation runs after this answer; the page must not wait for it.
              if (a.quit) std::thread(a.quit).detach();
              return noContent(w);
            }));
  r->Handle("POST", "/api/test-notification", WithErrors([a](core::Response& w, const core::Request&) -> core::Error {
              if (a.testNotification) {
                if (auto err = a.testNotification()) return err;
              }
              return noContent(w);
            }));

  return [r](const core::Request& req) { return r->Serve(req); };
}

}  // namespace cloud
