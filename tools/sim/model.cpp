#include "model.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "util.h"

namespace sim {

std::optional<Plan> plan_named(const std::string& id) {
  if (id == "free") return Plan{"free", "Free", 10, 300, false, false, false, false};
  if (id == "birch") return Plan{"birch", "Birch", 50, 60, true, true, true, true};
  if (id == "crest") return Plan{"crest", "Crest", 250, 30, true, true, true, true};
  return std::nullopt;
}

double uniform(std::mt19937_64& rng) { return std::uniform_real_distribution<double>(0.0, 1.0)(rng); }

World::World(const Options& o) : opts(o), rng(o.seed) { user = {"Dana Demo", "dana@example.com"}; }

Workspace* World::workspace(const std::string& id) {
  for (auto& w : workspaces) {
    if (w.id == id) return &w;
  }
  return nullptr;
}

Monitor* World::monitor(const std::string& id) {
  auto it = monitors.find(id);
  return it == monitors.end() ? nullptr : &it->second;
}

Incident* World::incident(int64_t id) {
  auto it = incidents.find(id);
  return it == incidents.end() ? nullptr : &it->second;
}

std::string World::new_monitor_id(const std::string& name) {
  static const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  for (;;) {
    // Stable for seeded names, so that demos and bookmarks survive a restart.
    uint64_t h = 1469598103934665603ull;
    for (unsigned char c : name) h = (h ^ c) * 1099511628211ull;
    if (name.empty()) h = rng();
    std::string id = "mon_";
    for (int i = 0; i < 10; ++i) {
      id += digits[h % 36];
      h /= 36;
    }
    if (!monitors.count(id)) return id;
    if (name.empty()) continue;
    return new_monitor_id("");
  }
}

uint64_t World::ticks_between(const Monitor& m) const {
  return static_cast<uint64_t>(std::clamp(m.interval_sec / 30, 1, 20));
}

int World::sample_latency(const Monitor& m) {
  std::normal_distribution<double> noise(0.0, 0.22);
  double v = m.base_latency_ms * std::exp(noise(rng));
  if (uniform(rng) < 0.03) v *= 2.5;  // the odd slow answer
  return std::max(1, static_cast<int>(std::lround(v)));
}

static bool has_status_code(const std::string& type) { return type == "http" || type == "api"; }

Check World::simulated_check(Monitor& m, int64_t t, bool up, const std::string& error) {
  Check c;
  c.t = t;
  c.up = up;
  c.latency_ms = m.type == "heartbeat" ? 0 : sample_latency(m);
  if (has_status_code(m.type)) {
    if (up) {
      c.status_code = 200;
    } else if (error.rfind("HTTP ", 0) == 0) {
      c.status_code = std::atoi(error.c_str() + 5);
    }
  }
  if (!up) c.error = error.empty() ? "It stopped responding." : error;
  return c;
}

static void add_to_bucket(std::vector<Bucket>& v, int slot, const Check& c, bool latency) {
  int32_t idx = static_cast<int32_t>(c.t / slot);
  Bucket& b = v[static_cast<size_t>(idx) % v.size()];
  if (b.idx != idx) b = Bucket{idx};
  if (b.checks < std::numeric_limits<uint32_t>::max()) b.checks++;
  if (!c.up) {
    b.failures++;
    return;
  }
  if (!latency) return;
  b.ok++;
  float x = static_cast<float>(c.latency_ms);
  b.avg_ms += (x - b.avg_ms) / static_cast<float>(b.ok);
  if (b.ok == 1) {
    b.p95_ms = x * 1.25f;
  } else {
    float step = std::max(1.0f, b.avg_ms * 0.1f);
    b.p95_ms += (x > b.p95_ms ? 0.95f : -0.05f) * step;
    b.p95_ms = std::max(b.p95_ms, b.avg_ms);
  }
}

void World::record_check(Monitor& m, const Check& c) {
  m.recent.push_back(c);
  while (m.recent.size() > kRecentMax) m.recent.pop_front();
  bool latency = m.type != "heartbeat";
  if (c.t - m.aggregated_at >= m.interval_sec || c.up != m.aggregated_up) {
    add_to_bucket(m.fine, kFineSlot, c, latency);
    add_to_bucket(m.hourly, kHourSlot, c, latency);
    m.aggregated_at = c.t;
    m.aggregated_up = c.up;
  }
  if (c.up && latency) {
    if (m.latencies.size() < kLatencyRing) {
      m.latencies.push_back(static_cast<uint16_t>(std::min(c.latency_ms, 65535)));
    } else {
      m.latencies[m.latency_pos] = static_cast<uint16_t>(std::min(c.latency_ms, 65535));
      m.latency_pos = (m.latency_pos + 1) % kLatencyRing;
    }
  }
  m.last_checked_at = c.t;
  if (c.up && latency) m.last_latency_ms = c.latency_ms;
  if (c.up && m.ssl_expires_at == std::nullopt && m.url.rfind("https://", 0) == 0 &&
      (m.type == "http" || m.type == "api")) {
    m.ssl_expires_at = c.t + (60 + static_cast<int64_t>(rng() % 30)) * 86400;
  }
}

void World::apply_outcome(Monitor& m, const Check& c, bool confirmed) {
  if (c.up) {
    m.fail_streak = 0;
    m.status = "up";
    m.last_error.reset();
    resolve_incident_for(m, c.t);
    return;
  }
  m.fail_streak++;
  // A single failed check is confirmed by a second one (as other regions would) before
  // the monitor counts as down.
  if (confirmed || m.fail_streak >= 2 || m.status == "down") {
    m.status = "down";
    m.last_error = c.error;
    if (!m.maintenance && !m.paused) open_incident_for(m, c.error, c.t);
  }
}

void World::run_check(Monitor& m, int64_t now) {
  if (m.paused) return;
  if (m.forced) {
    if (*m.forced == "pending") {
      m.status = "pending";
      return;
    }
    bool up = *m.forced == "up";
    std::string error = up ? "" : (m.forced_error.empty() ? default_error(m, rng) : m.forced_error);
    if (!up && m.forced_error.empty()) m.forced_error = error;
    Check c = simulated_check(m, now, up, error);
    record_check(m, c);
    apply_outcome(m, c, true);
    return;
  }
  bool up = true;
  std::string error;
  if (m.outage_left > 0) {
    up = false;
    error = m.outage_error;
    m.outage_left--;
  } else if (!opts.calm && m.outage_chance > 0 && uniform(rng) < m.outage_chance) {
    m.outage_error = default_error(m, rng);
    m.outage_left = 4 + static_cast<int>(rng() % 26);  // further failing checks after this one
    up = false;
    error = m.outage_error;
  }
  Check c = simulated_check(m, now, up, error);
  record_check(m, c);
  apply_outcome(m, c, false);
}

static std::string duration_text(int64_t secs) {
  if (secs < 60) return std::to_string(std::max<int64_t>(secs, 1)) + " s";
  int64_t mins = secs / 60;
  if (mins < 60) return std::to_string(mins) + " min";
  int64_t h = mins / 60, rest = mins % 60;
  return std::to_string(h) + " h" + (rest ? " " + std::to_string(rest) + " min" : "");
}

void World::open_incident_for(Monitor& m, const std::string& reason, int64_t at) {
  if (open_incident.count(m.id)) return;
  Incident i;
  i.id = next_incident_id++;
  i.workspace_id = m.workspace_id;
  i.monitor_id = m.id;
  i.monitor_name = m.name;
  i.reason = reason.empty() ? "It stopped responding." : reason;
  i.started_at = at;
  open_incident[m.id] = i.id;
  incidents.emplace(i.id, std::move(i));
}

void World::resolve_incident_for(Monitor& m, int64_t at) {
  auto it = open_incident.find(m.id);
  if (it == open_incident.end()) return;
  Incident* i = incident(it->second);
  open_incident.erase(it);
  if (!i) return;
  i->resolved_at = at;
  Update u;
  u.id = next_update_id++;
  u.status = "resolved";
  u.message = m.name + " is back up after " + duration_text(at - i->started_at) + ". Resolved automatically.";
  u.is_public = true;
  u.author_name = "Tarnwick";
  u.created_at = at;
  i->updates.push_back(std::move(u));
}

void World::delete_monitor(const std::string& id) {
  auto it = monitors.find(id);
  if (it == monitors.end()) return;
  if (Workspace* w = workspace(it->second.workspace_id)) {
    std::erase(w->monitor_ids, id);
  }
  std::erase_if(incidents, [&](const auto& kv) { return kv.second.monitor_id == id; });
  open_incident.erase(id);
  monitors.erase(it);
}

void World::tick() {
  tick_count++;
  int64_t now = now_s();
  for (auto& [id, m] : monitors) {
    if (m.paused || tick_count < m.next_due_tick) continue;
    run_check(m, now);
    m.next_due_tick = tick_count + ticks_between(m);
  }
  if (tick_count % 64 == 0) purge_expired(now);
}

void World::purge_expired(int64_t now) {
  std::erase_if(pending, [&](const auto& kv) { return kv.second.expires < now; });
  std::erase_if(codes, [&](const auto& kv) { return kv.second.expires < now; });
  std::erase_if(access_tokens, [&](const auto& kv) { return kv.second.expires + 3600 < now; });
  std::erase_if(refresh_tokens,
                [&](const auto& kv) { return kv.second.expires != 0 && kv.second.expires + 86400 < now; });
  // Keep the incident history bounded on long runs: drop the oldest resolved ones.
  constexpr size_t kMaxIncidents = 5000;
  for (auto it = incidents.begin(); incidents.size() > kMaxIncidents && it != incidents.end();) {
    if (it->second.resolved_at) {
      it = incidents.erase(it);
    } else {
      ++it;
    }
  }
}

// ---------------------------------------------------------------- JSON forms

static Json opt_time(const std::optional<int64_t>& t) { return t ? Json(iso(*t)) : Json(nullptr); }

Json World::plan_json(const Plan& p) const {
  return Json{{"id", p.id},
              {"name", p.name},
              {"max_monitors", p.max_monitors},
              {"min_interval_sec", p.min_interval_sec},
              {"heartbeat_monitors", p.heartbeat_monitors},
              {"choose_region", p.choose_region},
              {"slow_alerts", p.slow_alerts},
              {"multi_step_checks", p.multi_step_checks}};
}

Json World::workspace_json(const Workspace& w) const {
  return Json{{"workspace",
               {{"id", w.id},
                {"name", w.name},
                {"slug", w.slug},
                {"created_at", iso(w.created_at)},
                {"monitor_count", w.monitor_ids.size()}}},
              {"plan", plan_json(w.plan)}};
}

std::string World::ping_url(const Monitor& m) const { return base_url + "/ping/" + m.ping_token; }

Json World::check_json(const Monitor& m, const Check& c) const {
  Json j{{"checked_at", iso(c.t)}, {"up", c.up}, {"latency_ms", c.latency_ms}};
  if (c.status_code && has_status_code(m.type)) j["status_code"] = c.status_code;
  if (!c.up) j["error"] = c.error;
  return j;
}

struct Totals {
  uint64_t checks = 0, failures = 0, ok = 0;
  double avg_sum = 0, p95_sum = 0;
  void add(const Bucket& b) {
    checks += b.checks;
    failures += b.failures;
    ok += b.ok;
    avg_sum += static_cast<double>(b.avg_ms) * b.ok;
    p95_sum += static_cast<double>(b.p95_ms) * b.ok;
  }
  Json uptime() const {
    if (!checks) return nullptr;
    double u = 100.0 * static_cast<double>(checks - failures) / static_cast<double>(checks);
    return std::round(u * 1000.0) / 1000.0;
  }
};

static Totals window(const std::vector<Bucket>& v, int slot, int count, int64_t now) {
  Totals t;
  int32_t cur = static_cast<int32_t>(now / slot);
  for (int32_t idx = cur - count + 1; idx <= cur; ++idx) {
    const Bucket& b = v[static_cast<size_t>(idx) % v.size()];
    if (b.idx == idx) t.add(b);
  }
  return t;
}

// The list shows at most 40 checks per card; a single monitor carries all it has.
static size_t recent_skip(const Monitor& m, bool detail) {
  size_t keep = detail ? kRecentMax : 40;
  return m.recent.size() > keep ? m.recent.size() - keep : 0;
}

std::string World::monitor_text(const Monitor& m, bool detail) const {
  Json j = monitor_json(m, detail, false);
  std::string out = j.dump(-1, ' ', false, Json::error_handler_t::replace);
  std::string recent = ",\"recent\":[";
  bool code = has_status_code(m.type);
  for (size_t i = recent_skip(m, detail); i < m.recent.size(); ++i) {
    const Check& c = m.recent[i];
    if (recent.back() != '[') recent += ',';
    recent += "{\"checked_at\":\"" + iso(c.t) + "\",\"up\":" + (c.up ? "true" : "false") +
              ",\"latency_ms\":" + std::to_string(c.latency_ms);
    if (c.status_code && code) recent += ",\"status_code\":" + std::to_string(c.status_code);
    if (!c.up) recent += ",\"error\":" + Json(c.error).dump(-1, ' ', false, Json::error_handler_t::replace);
    recent += '}';
  }
  recent += ']';
  out.insert(out.size() - 1, recent);
  return out;
}

Json World::monitor_json(const Monitor& m, bool detail, bool with_recent) const {
  int64_t now = now_s();
  Json recent = Json::array();
  if (with_recent) {
    for (size_t i = recent_skip(m, detail); i < m.recent.size(); ++i) recent.push_back(check_json(m, m.recent[i]));
  }
  auto open = open_incident.find(m.id);
  Json j{{"id", m.id},
         {"workspace_id", m.workspace_id},
         {"name", m.name},
         {"type", m.type},
         {"url", m.url},
         {"status", m.status},
         {"paused", m.paused},
         {"maintenance", m.maintenance},
         {"interval_sec", m.interval_sec},
         {"keyword", m.keyword},
         {"last_checked_at", opt_time(m.last_checked_at)},
         {"last_error", m.last_error ? Json(*m.last_error) : Json(nullptr)},
         {"last_latency_ms", m.last_latency_ms ? Json(*m.last_latency_ms) : Json(nullptr)},
         {"uptime_24h", window(m.fine, kFineSlot, kFineCount, now).uptime()},
         {"slow_alert_ms", m.slow_alert_ms},
         {"slow_window_sec", m.slow_window_sec},
         {"ssl_expires_at", opt_time(m.ssl_expires_at)},
         {"ping_url", m.type == "heartbeat" ? Json(ping_url(m)) : Json(nullptr)},
         {"region", m.region},
         {"extra_regions", m.extra_regions},
         {"open_incident_id", open == open_incident.end() ? Json(nullptr) : Json(open->second)},
         {"created_at", iso(m.created_at)}};
  if (with_recent) j["recent"] = std::move(recent);
  if (detail) {
    Json config = m.config;
    if (m.type == "llm") {
      config.erase("llm_api_key");
      if (!m.llm_api_key.empty()) {
        std::string k = m.llm_api_key;
        config["llm_api_key_hint"] = k.size() > 8 ? k.substr(0, 3) + "…" + k.substr(k.size() - 4) : "…";
      }
    }
    j["config"] = std::move(config);
  }
  return j;
}

Json World::stats_json(const Monitor& m, int64_t now) const {
  Totals day = window(m.fine, kFineSlot, kFineCount, now);
  Totals week = window(m.hourly, kHourSlot, 24 * 7, now);
  Totals month = window(m.hourly, kHourSlot, 24 * 30, now);
  Json j{{"uptime_24h", day.uptime()},
         {"uptime_7d", week.uptime()},
         {"uptime_30d", month.uptime()},
         {"checks_24h", day.checks},
         {"failures_24h", day.failures},
         {"avg_latency_ms_24h", day.ok ? Json(std::lround(day.avg_sum / day.ok)) : Json(nullptr)},
         {"latency_percentiles_24h", nullptr}};
  if (!m.latencies.empty()) {
    std::vector<uint16_t> v = m.latencies;
    std::sort(v.begin(), v.end());
    auto pct = [&](double p) {
      size_t rank = static_cast<size_t>(std::ceil(p * static_cast<double>(v.size())));
      return static_cast<int>(v[std::clamp<size_t>(rank, 1, v.size()) - 1]);
    };
    j["latency_percentiles_24h"] = {
        {"p50_ms", pct(0.50)}, {"p75_ms", pct(0.75)}, {"p95_ms", pct(0.95)}, {"p99_ms", pct(0.99)}};
  }
  return j;
}

Json World::series_json(const Monitor& m, const std::string& range, int64_t now) const {
  const std::vector<Bucket>* src = &m.hourly;
  int slot = kHourSlot, group = 1, groups = 0;
  if (range == "24h") {
    src = &m.fine;
    slot = kFineSlot;
    groups = kFineCount;
  } else if (range == "7d") {
    group = 2;
    groups = 84;
  } else {
    group = 6;
    groups = 120;
  }
  int64_t span = static_cast<int64_t>(slot) * group;
  int64_t cur = now / span;
  Json buckets = Json::array();
  for (int64_t g = cur - groups + 1; g <= cur; ++g) {
    Totals t;
    for (int k = 0; k < group; ++k) {
      int32_t idx = static_cast<int32_t>(g * group + k);
      const Bucket& b = (*src)[static_cast<size_t>(idx) % src->size()];
      if (b.idx == idx) t.add(b);
    }
    Json b{{"t", iso(g * span)}};
    if (t.ok) {
      b["avg_ms"] = std::lround(t.avg_sum / t.ok);
      b["p95_ms"] = std::lround(t.p95_sum / t.ok);
    }
    b["failures"] = t.failures;
    b["checks"] = t.checks;
    buckets.push_back(std::move(b));
  }
  return Json{
      {"range", range}, {"from", iso((cur - groups + 1) * span)}, {"to", iso(now)}, {"buckets", std::move(buckets)}};
}

Json World::update_json(const Update& u) const {
  return Json{{"id", u.id},
              {"status", u.status},
              {"public", u.is_public},
              {"author_name", u.author_name},
              {"author_email", u.author_email},
              {"created_at", iso(u.created_at)},
              {"message", u.message}};
}

Json World::incident_item_json(const Incident& i) const {
  auto it = monitors.find(i.monitor_id);
  Json j{{"id", i.id},
         {"workspace_id", i.workspace_id},
         {"monitor_id", i.monitor_id},
         {"monitor_name", it != monitors.end() ? it->second.name : i.monitor_name},
         {"reason", i.reason},
         {"started_at", iso(i.started_at)},
         {"resolved_at", opt_time(i.resolved_at)},
         {"acknowledged_at", opt_time(i.acknowledged_at)},
         {"acknowledged_by", i.acknowledged_by ? Json(*i.acknowledged_by) : Json(nullptr)},
         {"latest_update", i.updates.empty() ? Json(nullptr) : Json(i.updates.back().message)},
         {"updates_count", i.updates.size()}};
  return j;
}

Json World::incident_detail_json(const Incident& i) const {
  Json updates = Json::array();
  for (const auto& u : i.updates) updates.push_back(update_json(u));
  return Json{{"incident", incident_item_json(i)}, {"updates", std::move(updates)}};
}

}  // namespace sim
