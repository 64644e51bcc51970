#include "cloud/local_api.h"

#include <array>
#include <string_view>
#include <thread>

#include "cloud/contract.h"
#include "cloud/crypto.h"
#include "cloud/protect.h"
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

struct loginRequest {
  bool Signup = false;
};
void bindJSON(const nlohmann::json& j, loginRequest& r) { member(j, "signup", r.Signup); }

struct openRequest {
  std::string Path;
};
void bindJSON(const nlohmann::json& j, openRequest& r) { member(j, "path", r.Path); }

struct openExternalRequest {
  std::string URL;
};
void bindJSON(const nlohmann::json& j, openExternalRequest& r) { member(j, "url", r.URL); }

// Unlike the loaded settings, a member missing from the request is false.
struct settingsRequest {
  bool StartAtLogin = false;
  bool Notify = false;
};
void bindJSON(const nlohmann::json& j, settingsRequest& r) {
  member(j, "start_with_windows", r.StartAtLogin);
  member(j, "notify", r.Notify);
}

// Either a time or until the monitor is back up.
struct snoozeRequest {
  std::string Until;
  bool UntilUp = false;
};
void bindJSON(const nlohmann::json& j, snoozeRequest& r) {
  member(j, "until", r.Until);
  member(j, "until_up", r.UntilUp);
}

core::Error decodeValue(const core::Request& r, nlohmann::json& out) {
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

core::Error writeJSONResponse(core::Response& w, int status, const nlohmann::ordered_json& value) {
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

core::HandlerFunc withErrors(Route route) {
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
      status = api->Status;
      text = api->Message;
    } else if (err.Is(errBadRequest) || err.Is(errBadSnooze)) {
      status = 400;
      text = kBadRequestText;
    } else {
      core::Logf("%s %s: %s", r.method.c_str(), r.path.c_str(), err.Message().c_str());
    }
    core::Response e;  // whatever the route had begun to write is dropped
    // The error's body cannot be written only when memory runs out; the
    // status still goes out, with an empty body.
    if (auto werr = writeJSONResponse(e, status, errorBody(text))) {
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

std::string stateTag(std::string_view stateText) {
  const std::string md = sha256(stateText);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string tag = "\"";
  for (size_t i = 0; i < 16 && i < md.size(); ++i) {
    const auto b = static_cast<unsigned char>(md[i]);
    tag += kHex[b >> 4];
    tag += kHex[b & 15];
  }
  return tag + "\"";
}

std::string stateJSON(const State& s) {
  auto small = [](const nlohmann::ordered_json& j) {
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  };
  std::string out;
  out.reserve(512 + rawSize(s.Data.Workspace) + rawSize(s.Data.Monitors) + rawSize(s.Data.Incidents) +
              s.Data.Error.size() + s.Login.URL.size() + s.Login.Error.size());
  out += "{\"account\":";
  out += small(toJSON(s.Account));
  out += ",\"login\":";
  out += small(toJSON(s.Login));
  out += ",\"data\":";
  AppendJSON(out, s.Data);
  out += ",\"settings\":";
  out += small(toJSON(s.Settings));
  out += ",\"nav\":";
  out += small(toJSON(s.Nav));
  nlohmann::ordered_json snoozes = nlohmann::ordered_json::object();
  for (const auto& [id, z] : s.Snoozes) snoozes[id] = toJSON(z);
  out += ",\"snoozes\":";
  out += small(snoozes);
  out += ",\"site\":";
  out += jsonText(s.Site);
  out += ",\"version\":";
  out += jsonText(s.Version);
  out += "}\n";
  return out;
}

namespace {

// The tag of the last state written out, with what it was made from.
class TagCache {
 public:
  // The kept tag when `d`'s raw answers are the very ones it was made from
  // and `rest` is the same; empty otherwise.
  std::string Find(const Data& d, const std::string& rest) const {
    std::lock_guard lk(mu_);
    if (tag_.empty() || rest != rest_) return {};
    for (size_t i = 0; i < raws_.size(); ++i) {
      if (!same(raws_[i], had_[i], rawsOf(d)[i])) return {};
    }
    return tag_;
  }

  void Keep(const Data& d, std::string rest, std::string tag) {
    std::lock_guard lk(mu_);
    const auto now = rawsOf(d);
    for (size_t i = 0; i < raws_.size(); ++i) {
      raws_[i] = now[i];
      had_[i] = now[i] != nullptr;
    }
    rest_ = std::move(rest);
    tag_ = std::move(tag);
  }

 private:
  static std::array<RawJSON, 3> rawsOf(const Data& d) { return {d.Workspace, d.Monitors, d.Incidents}; }
  // A weak reference: an answer that has gone is not the same as a new one
  // that happens to get its address.
  static bool same(const std::weak_ptr<const std::string>& kept, bool had, const RawJSON& now) {
    if (!had) return now == nullptr;
    return now != nullptr && kept.lock() == now;
  }

  mutable std::mutex mu_;
  std::array<std::weak_ptr<const std::string>, 3> raws_;
  std::array<bool, 3> had_{};
  std::string rest_;
  std::string tag_;
};

}  // namespace

State stateOf(Session& session) {
  State s;
  s.Account = session.Account();
  s.Login = session.Login();
  s.Data = session.Data();
  s.Settings = session.Settings();
  s.Nav = session.CurrentNav();
  s.Snoozes = session.Snoozes();
  s.Site = session.Site();
  s.Version = std::string(kVersion);
  return s;
}

// ---- actions ----

core::Error checkPagePath(const std::string& path) {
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
  snoozeRequest body;
  if (auto err = decode(r, body)) return err;
  if (body.UntilUp == !body.Until.empty()) return errBadRequest;  // exactly one of the two
  if (body.UntilUp) {
    if (auto err = s.SnoozeUntilUp(id)) return err;
  } else {
    auto until = core::ParseRFC3339(body.Until);
    if (!until) return errBadRequest;
    if (auto err = s.SnoozeUntil(id, *until)) return err;
  }
  auto list = s.Snoozes();
  auto it = list.find(id);
  return writeJSONResponse(w, 200, it == list.end() ? nlohmann::ordered_json::object() : toJSON(it->second));
}

}  // namespace

// ---- routes ----

core::HandlerFunc LocalAPIHandler(std::shared_ptr<Session> s, Actions a) {
  auto r = std::make_shared<core::Router>();

  // The views ask every two seconds, and mostly nothing has changed: the last
  // tag is kept with what it was made from (the raw answers by identity, they
  // are never changed in place, and the small rest by value), so an unchanged
  // state is answered 304 without writing out and hashing the whole state.
  auto lastTag = std::make_shared<TagCache>();
  r->Handle("GET", "/api/state", withErrors([s, lastTag](core::Response& w, const core::Request& req) -> core::Error {
              w.headers.Set("Content-Type", "application/json");
              w.headers.Set("Cache-Control", "no-store");
              const State st = stateOf(*s);
              State bare = st;
              bare.Data.Workspace = bare.Data.Monitors = bare.Data.Incidents = nullptr;
              std::string rest = stateJSON(bare);
              std::string tag = lastTag->Find(st.Data, rest);
              if (tag.empty()) {
                w.body = stateJSON(st);
                tag = stateTag(w.body);
                lastTag->Keep(st.Data, std::move(rest), tag);
              }
              w.headers.Set("ETag", tag);
              if (req.headers.GetOr("If-None-Match") == tag) {
                w.status = 304;
                w.body.clear();
                return {};
              }
              if (w.body.empty()) w.body = stateJSON(st);
              w.status = 200;
              return {};
            }));
  r->Handle("POST", "/api/login", withErrors([s](core::Response& w, const core::Request& req) -> core::Error {
              loginRequest body;
              if (auto err = decode(req, body)) return err;
              s->StartLogin(body.Signup);
              return noContent(w);
            }));
  r->Handle("POST", "/api/login/cancel", withErrors([s](core::Response& w, const core::Request&) -> core::Error {
              s->CancelLogin();
              return noContent(w);
            }));
  r->Handle("POST", "/api/logout", withErrors([s](core::Response& w, const core::Request&) -> core::Error {
              s->Logout(core::Context::Background());
              return noContent(w);
            }));
  r->Handle("POST", "/api/refresh", withErrors([s](core::Response& w, const core::Request&) -> core::Error {
              s->Refresh();
              return noContent(w);
            }));
  r->HandleSubtree("/api/v1/",
                   withErrors([s](core::Response& w, const core::Request& req) { return passThrough(*s, w, req); }));
  r->Handle("POST", "/api/open", withErrors([s](core::Response& w, const core::Request& req) -> core::Error {
              openRequest body;
              if (auto err = decode(req, body)) return err;
              if (auto err = checkPagePath(body.Path)) return err;
              if (auto err = s->OpenPage(body.Path)) return err;
              return noContent(w);
            }));
  r->Handle("POST", "/api/open-external", withErrors([s](core::Response& w, const core::Request& req) -> core::Error {
              openExternalRequest body;
              if (auto err = decode(req, body)) return err;
              auto url = externalURL(body.URL);
              if (!url.ok()) return url.err;
              if (auto err = s->OpenURL(url.value)) return err;
              return noContent(w);
            }));
  r->Handle("PUT", "/api/settings", withErrors([s, a](core::Response& w, const core::Request& req) -> core::Error {
              settingsRequest body;
              if (auto err = decode(req, body)) return err;
              if (a.SetAutostart && s->Settings().StartAtLogin != body.StartAtLogin) {
                if (auto err = a.SetAutostart(body.StartAtLogin)) return err;
              }
              if (auto err = s->SaveSettings(body.StartAtLogin, body.Notify)) return err;
              return writeJSONResponse(w, 200, toJSON(cloud::Settings{body.StartAtLogin, body.Notify}));
            }));
  r->HandleSubtree("/api/snoozes/",
                   withErrors([s](core::Response& w, const core::Request& req) { return snoozeRoute(*s, w, req); }));
  r->Handle("POST", "/api/show", withErrors([a](core::Response& w, const core::Request&) -> core::Error {
              if (a.ShowDashboard) a.ShowDashboard();
              return noContent(w);
            }));
  r->Handle("POST", "/api/quit", withErrors([a](core::Response& w, const core::Request&) -> core::Error {
              // The confirmation runs after this answer; the page must not wait for it.
              if (a.Quit) std::thread(a.Quit).detach();
              return noContent(w);
            }));
  r->Handle("POST", "/api/test-notification", withErrors([a](core::Response& w, const core::Request&) -> core::Error {
              if (a.TestNotification) {
                if (auto err = a.TestNotification()) return err;
              }
              return noContent(w);
            }));

  return [r](const core::Request& req) { return r->Serve(req); };
}

}  // namespace cloud
