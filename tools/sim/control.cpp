#include "control.h"

#include <chrono>

#include "catalog.h"
#include "http.h"
#include "util.h"

namespace sim {

namespace {
constexpr size_t kLogMax = 10000;
const char kSeqHeader[] = "X-Sim-Request";

bool is_control(const std::string& path) { return path.rfind("/sim/", 0) == 0 || path == "/sim"; }
}  // namespace

bool FailRule::matches(const std::string& p) const {
  if (!path.empty() && path.back() == '*') return p.compare(0, path.size() - 1, path, 0, path.size() - 1) == 0;
  return p == path;
}

bool Control::before_route(const httplib::Request& req, httplib::Response& res) {
  if (is_control(req.path)) return false;
  FailRule hit;
  {
    std::lock_guard lock(mu_);
    uint64_t seq = next_seq_++;
    size_t q = req.target.find('?');
    log_.push_back(Json{{"seq", seq},
                        {"method", req.method},
                        {"path", req.path},
                        {"query", q == std::string::npos ? "" : req.target.substr(q + 1)},
                        {"authorization", req.has_header("Authorization")},
                        {"user_agent", req.get_header_value("User-Agent")},
                        {"time", iso(now_s())},
                        {"status", nullptr}});
    while (log_.size() > kLogMax) log_.pop_front();
    res.set_header(kSeqHeader, std::to_string(seq));
    for (auto it = rules_.begin(); it != rules_.end(); ++it) {
      if (!it->matches(req.path)) continue;
      hit = *it;
      if (--it->count <= 0) rules_.erase(it);
      break;
    }
  }
  if (hit.hang_ms > 0) {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, std::chrono::milliseconds(hit.hang_ms), [&] { return released_; });
  }
  if (hit.drop) {
    // Announce a body, then fail to provide it: the connection closes mid-answer.
    res.status = 200;
    res.set_content_provider(64, "application/json", [](size_t, size_t, httplib::DataSink&) { return false; });
    return true;
  }
  if (hit.status > 0) {
    if (!hit.retry_after.empty()) res.set_header("Retry-After", hit.retry_after);
    send_error(res, hit.status, "Simulated failure");
    return true;
  }
  return false;
}

void Control::after_route(const httplib::Request& req, const httplib::Response& res) {
  if (is_control(req.path) || !res.has_header(kSeqHeader)) return;
  uint64_t seq = std::stoull(res.get_header_value(kSeqHeader));
  std::lock_guard lock(mu_);
  for (auto it = log_.rbegin(); it != log_.rend(); ++it) {
    if ((*it)["seq"] == seq) {
      (*it)["status"] = res.status;
      break;
    }
  }
}

void Control::add_rule(FailRule rule) {
  std::lock_guard lock(mu_);
  rules_.push_back(std::move(rule));
}

Json Control::rules_json() {
  std::lock_guard lock(mu_);
  Json out = Json::array();
  for (const auto& r : rules_) {
    Json j{{"path", r.path}, {"count", r.count}};
    if (r.status) j["status"] = r.status;
    if (r.hang_ms) j["hang_ms"] = r.hang_ms;
    if (r.drop) j["drop"] = true;
    if (!r.retry_after.empty()) j["retry_after"] = r.retry_after;
    out.push_back(std::move(j));
  }
  return out;
}

void Control::clear_rules() {
  std::lock_guard lock(mu_);
  rules_.clear();
}

Json Control::log_json() {
  std::lock_guard lock(mu_);
  Json out = Json::array();
  for (const auto& e : log_) out.push_back(e);
  return out;
}

void Control::clear_log() {
  std::lock_guard lock(mu_);
  log_.clear();
}

void Control::release() {
  {
    std::lock_guard lock(mu_);
    released_ = true;
  }
  cv_.notify_all();
}

void register_control(httplib::Server& srv, World& world, Control& control) {
  using Req = httplib::Request;
  using Res = httplib::Response;
  World& w = world;

  auto body_of = [](const Req& req, Res& res) -> std::optional<Json> {
    Json body = Json::parse(req.body.empty() ? "{}" : req.body, nullptr, false);
    if (!body.is_object()) {
      send_error(res, 400, "The body must be a JSON object.");
      return std::nullopt;
    }
    return body;
  };

  srv.Post(R"(/sim/monitors/([^/]+)/status)", [&, body_of](const Req& req, Res& res) {
    auto body = body_of(req, res);
    if (!body) return;
    std::string status = body->value("status", Json("")).is_string() ? body->value("status", std::string()) : "";
    if (status != "up" && status != "down" && status != "pending" && status != "auto") {
      return send_error(res, 400, "status must be \"up\", \"down\", \"pending\" or \"auto\".");
    }
    std::string error = body->value("error", Json("")).is_string() ? body->value("error", std::string()) : "";
    std::lock_guard lock(w.mu);
    Monitor* m = w.monitor(req.matches[1]);
    if (!m) return send_error(res, 404, "Not found: no monitor with that id.");
    if (status == "auto") {
      m->forced.reset();
      m->forced_error.clear();
      m->outage_left = 0;
    } else {
      m->forced = status;
      m->forced_error = error;
      m->outage_left = 0;
      if (!m->paused) {
        w.run_check(*m, now_s());
        m->next_due_tick = w.tick_count + w.ticks_between(*m);
      } else {
        // A paused monitor runs no checks; only its recorded state changes.
        m->status = status;
        if (status == "down") m->last_error = error.empty() ? default_error(*m, w.rng) : error;
        if (status == "up") m->last_error.reset();
      }
    }
    send_json(res, 200, w.monitor_json(*m, true));
  });

  srv.Post("/sim/tokens/expire", [&](const Req&, Res& res) {
    std::lock_guard lock(w.mu);
    int64_t now = now_s();
    for (auto& [k, t] : w.access_tokens) t.expires = std::min(t.expires, now - 1);
    send_json(res, 200, Json{{"expired", w.access_tokens.size()}});
  });

  srv.Post("/sim/tokens/revoke", [&](const Req&, Res& res) {
    std::lock_guard lock(w.mu);
    size_t n = 0;
    for (auto& [k, t] : w.refresh_tokens) {
      if (!t.revoked && !t.used) n++;
      t.revoked = true;
    }
    send_json(res, 200, Json{{"revoked", n}});
  });

  srv.Post("/sim/fail", [&, body_of](const Req& req, Res& res) {
    auto body = body_of(req, res);
    if (!body) return;
    FailRule r;
    const Json& b = *body;
    if (!b.contains("path") || !b["path"].is_string() || b["path"].get<std::string>().empty() ||
        b["path"].get<std::string>()[0] != '/') {
      return send_error(res, 400, "path must be a path beginning with \"/\" (a trailing \"*\" matches a prefix).");
    }
    r.path = b["path"].get<std::string>();
    r.count = b.contains("count") && b["count"].is_number_integer() ? b["count"].get<int>() : 1;
    r.status = b.contains("status") && b["status"].is_number_integer() ? b["status"].get<int>() : 0;
    r.hang_ms = b.contains("hang_ms") && b["hang_ms"].is_number_integer() ? b["hang_ms"].get<int>() : 0;
    if (r.count < 1 || r.count > 1000000) return send_error(res, 400, "count must be at least 1.");
    if (r.status != 0 && (r.status < 200 || r.status > 599))
      return send_error(res, 400, "status must be between 200 and 599.");
    r.drop = b.contains("drop") && b["drop"].is_boolean() && b["drop"].get<bool>();
    if (r.hang_ms < 0 || r.hang_ms > 600000) return send_error(res, 400, "hang_ms must be between 0 and 600000.");
    if (r.status == 0 && r.hang_ms == 0 && !r.drop) return send_error(res, 400, "Give a status, hang_ms or drop.");
    // Sent as given (seconds or an HTTP date, or anything else to see how the agent copes), with a status only.
    if (b.contains("retry_after")) {
      const Json& ra = b["retry_after"];
      if (ra.is_number_unsigned()) {
        r.retry_after = std::to_string(ra.get<uint64_t>());
      } else if (ra.is_string() && !ra.get<std::string>().empty() &&
                 ra.get<std::string>().find_first_of("\r\n") == std::string::npos) {
        r.retry_after = ra.get<std::string>();
      } else {
        return send_error(res, 400, "retry_after must be a number of seconds or a text on one line.");
      }
      if (r.status == 0) return send_error(res, 400, "retry_after goes with a status.");
    }
    control.add_rule(r);
    send_json(res, 200, Json{{"rules", control.rules_json()}});
  });
  srv.Get("/sim/fail", [&](const Req&, Res& res) { send_json(res, 200, Json{{"rules", control.rules_json()}}); });
  srv.Delete("/sim/fail", [&](const Req&, Res& res) {
    control.clear_rules();
    send_json(res, 200, Json{{"rules", Json::array()}});
  });

  srv.Get("/sim/requests", [&](const Req&, Res& res) { send_json(res, 200, control.log_json()); });
  srv.Delete("/sim/requests", [&](const Req&, Res& res) {
    control.clear_log();
    send_json(res, 200, Json::array());
  });

  srv.Get("/sim/monitors", [&](const Req&, Res& res) {
    std::string body;
    {
      std::lock_guard lock(w.mu);
      body = "[";
      for (const auto& ws : w.workspaces) {
        for (const auto& id : ws.monitor_ids) {
          const Monitor* m = w.monitor(id);
          if (!m) continue;
          std::string text = w.monitor_text(*m, true);
          text.insert(text.size() - 1, ",\"forced\":" + (m->forced ? Json(*m->forced).dump() : std::string("null")));
          if (body.size() > 1) body += ',';
          body += text;
        }
      }
      body += ']';
    }
    res.set_header("Cache-Control", "no-store");
    res.set_content(body, "application/json");
  });

  srv.Get("/sim/workspaces", [&](const Req&, Res& res) {
    std::lock_guard lock(w.mu);
    Json list = Json::array();
    for (const auto& ws : w.workspaces) list.push_back(w.workspace_json(ws));
    send_json(res, 200, list);
  });

  // Runs the check loop by hand: {"count": N} rounds (default 1).
  srv.Post("/sim/tick", [&, body_of](const Req& req, Res& res) {
    auto body = body_of(req, res);
    if (!body) return;
    int count = body->contains("count") && (*body)["count"].is_number_integer() ? (*body)["count"].get<int>() : 1;
    if (count < 1 || count > 10000) return send_error(res, 400, "count must be between 1 and 10000.");
    std::lock_guard lock(w.mu);
    for (int i = 0; i < count; ++i) w.tick();
    send_json(res, 200, Json{{"tick", w.tick_count}});
  });

  srv.Post("/sim/clock", [&, body_of](const Req& req, Res& res) {
    auto body = body_of(req, res);
    if (!body) return;
    const Json& b = *body;
    if (!b.contains("offset_s") || !b["offset_s"].is_number_integer())
      return send_error(res, 400, "offset_s must be a whole number of seconds.");
    int64_t offset = b["offset_s"].get<int64_t>();
    if (offset < -31536000 || offset > 31536000) return send_error(res, 400, "offset_s must be within a year.");
    set_clock_offset(offset);
    send_json(res, 200, Json{{"offset_s", offset}, {"now", iso(now_s())}});
  });
  srv.Get("/sim/clock", [&](const Req&, Res& res) {
    send_json(res, 200, Json{{"offset_s", clock_offset()}, {"now", iso(now_s())}});
  });

  srv.Get("/sim/health", [&](const Req&, Res& res) {
    std::lock_guard lock(w.mu);
    send_json(res, 200,
              Json{{"ok", true}, {"base_url", w.base_url}, {"tick", w.tick_count}, {"monitors", w.monitors.size()}});
  });
}

}  // namespace sim
