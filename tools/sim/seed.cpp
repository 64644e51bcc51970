// The demo data: two workspaces of a fictional company, their monitors with a month of
// history, past and ongoing incidents, and optional generated monitors for load.
#include <algorithm>
#include <climits>
#include <cmath>

#include "catalog.h"
#include "model.h"
#include "util.h"

namespace sim {

namespace {
constexpr int64_t kMin = 60;
constexpr int64_t kHour = 3600;
constexpr int64_t kDay = 86400;
constexpr int64_t kOngoing = INT64_MAX;

// Number of check times created_at + k*interval (k >= 0) in [a, b).
int64_t checks_between(int64_t created, int64_t interval, int64_t a, int64_t b) {
  a = std::max(a, created);
  if (b <= a) return 0;
  auto first_at_or_after = [&](int64_t t) { return (t - created + interval - 1) / interval; };
  return first_at_or_after(b) - first_at_or_after(a);
}
}  // namespace

std::string default_error(const Monitor& m, std::mt19937_64& rng) {
  std::vector<std::string> choices;
  if (m.type == "http") {
    choices = {"HTTP 503 Service Unavailable", "Timed out after 10 s", "HTTP 502 Bad Gateway", "Connection refused"};
    if (!m.keyword.empty()) choices.push_back("Keyword \u201c" + m.keyword + "\u201d not found");
  } else if (m.type == "api") {
    choices = {"HTTP 500 Internal Server Error", "Timed out after 10 s", "Assertion failed: status equals ok"};
  } else if (m.type == "tcp") {
    choices = {"Connection refused", "Timed out after 10 s"};
  } else if (m.type == "udp") {
    choices = {"No reply within 10 s"};
  } else if (m.type == "ping") {
    choices = {"No reply to 3 pings", "Host unreachable"};
  } else if (m.type == "dns") {
    choices = {"Lookup failed: SERVFAIL", "Lookup timed out"};
  } else if (m.type == "heartbeat") {
    choices = {"No ping received in time"};
  } else if (m.type == "service") {
    const ServiceInfo* s = find_service(m.config.value("service", std::string()));
    choices = {(s ? s->name : std::string("The provider")) + " reports a partial outage"};
  } else {
    choices = {"No reply within 30 s", "HTTP 429 Too Many Requests", "Reply didn't contain the expected text"};
  }
  return choices[rng() % choices.size()];
}

void World::fill_history(Monitor& m, const std::vector<Outage>& outages, int64_t now) {
  const int64_t interval = m.interval_sec;
  auto failures_between = [&](int64_t a, int64_t b) {
    int64_t f = 0;
    for (const auto& o : outages) f += checks_between(m.created_at, interval, std::max(a, o.from), std::min(b, o.to));
    return f;
  };
  bool latency = m.type != "heartbeat";
  auto fill = [&](std::vector<Bucket>& v, int slot, int count) {
    int32_t cur = static_cast<int32_t>(now / slot);
    for (int32_t idx = cur - count + 1; idx <= cur; ++idx) {
      int64_t a = static_cast<int64_t>(idx) * slot, b = std::min<int64_t>(a + slot, now + 1);
      Bucket bk;
      bk.idx = idx;
      bk.checks = static_cast<uint32_t>(checks_between(m.created_at, interval, a, b));
      bk.failures = static_cast<uint32_t>(std::min<int64_t>(failures_between(a, b), bk.checks));
      if (latency) bk.ok = bk.checks - bk.failures;
      if (bk.ok) {
        double hour = static_cast<double>((a / kHour) % 24);
        double diurnal = 1.0 + 0.18 * std::sin((hour - 8.0) / 24.0 * 6.283185);
        bk.avg_ms = static_cast<float>(m.base_latency_ms * diurnal * (0.92 + 0.16 * uniform(rng)));
        bk.p95_ms = static_cast<float>(bk.avg_ms * (1.35 + 0.35 * uniform(rng)));
      }
      v[static_cast<size_t>(idx) % v.size()] = bk;
    }
  };
  fill(m.fine, kFineSlot, kFineCount);
  fill(m.hourly, kHourSlot, kHourCount);

  // The newest checks one by one.
  int64_t last = m.created_at + ((now - m.created_at) / interval) * interval;
  std::vector<int64_t> times;
  for (int64_t t = last; t >= m.created_at && times.size() < kRecentMax; t -= interval) times.push_back(t);
  std::reverse(times.begin(), times.end());
  for (int64_t t : times) {
    const Outage* in = nullptr;
    for (const auto& o : outages) {
      if (t >= o.from && t < o.to) in = &o;
    }
    Check c = simulated_check(m, t, in == nullptr, in ? in->error : "");
    m.recent.push_back(c);
    m.last_checked_at = t;
    m.aggregated_at = t;
    m.aggregated_up = c.up;
    if (c.up && latency) m.last_latency_ms = c.latency_ms;
    if (c.up) {
      m.status = "up";
      m.fail_streak = 0;
      m.last_error.reset();
    } else {
      m.status = "down";
      m.fail_streak++;
      m.last_error = c.error;
    }
  }
  if (latency) {
    for (size_t i = 0; i < kLatencyRing; ++i)
      m.latencies.push_back(static_cast<uint16_t>(std::min(sample_latency(m), 65535)));
  }
}

Monitor& World::add_seeded(Workspace& w, Monitor m, const std::vector<Outage>& outages, int64_t now) {
  if (m.id.empty()) m.id = new_monitor_id(w.id + "/" + m.name);
  m.workspace_id = w.id;
  if (m.created_at == 0) m.created_at = now - 120 * kDay + static_cast<int64_t>(rng() % 3600);
  if (m.type == "heartbeat") {
    std::string raw;
    for (int i = 0; i < 18; ++i) raw += static_cast<char>(rng() & 0xFF);
    m.ping_token = base64url(raw);
  }
  fill_history(m, outages, now);
  if (m.url.rfind("https://", 0) == 0 && (m.type == "http" || m.type == "api") && !m.ssl_expires_at) {
    m.ssl_expires_at = now + (45 + static_cast<int64_t>(rng() % 40)) * kDay;
  }
  if (m.paused) m.status = m.recent.empty() ? "pending" : m.status;
  m.next_due_tick = 1 + rng() % ticks_between(m);
  std::string id = m.id;
  w.monitor_ids.push_back(id);
  Monitor& stored = monitors.emplace(id, std::move(m)).first->second;
  for (const auto& o : outages) {
    if (o.from < now - 30 * kDay || o.from > now) continue;
    Incident i;
    i.id = next_incident_id++;
    i.workspace_id = w.id;
    i.monitor_id = id;
    i.monitor_name = stored.name;
    i.reason = o.error;
    i.started_at = o.from;
    if (o.to != kOngoing) {
      i.resolved_at = o.to;
      Update u{next_update_id++,
               "resolved",
               stored.name + " is back up. Resolved automatically.",
               true,
               "Tarnwick",
               "",
               o.to};
      i.updates.push_back(u);
    } else {
      open_incident[id] = i.id;
      stored.outage_error = o.error;
    }
    incidents.emplace(i.id, std::move(i));
  }
  return stored;
}

static Incident* incident_of(World& w, const std::string& monitor_id, int64_t started) {
  for (auto& [id, i] : w.incidents) {
    if (i.monitor_id == monitor_id && i.started_at == started) return &i;
  }
  return nullptr;
}

void World::seed_workspace_acme(Workspace& w, int64_t now) {
  const Plan& p = w.plan;
  auto interval = [&](int s) { return std::max(s, p.min_interval_sec); };
  auto slow = [&](Monitor& m, int ms, int window) {
    if (p.slow_alerts) {
      m.slow_alert_ms = ms;
      m.slow_window_sec = window;
    }
  };
  const bool free = p.id == "free";

  {
    Monitor m;
    m.name = "Acme website";
    m.type = "http";
    m.url = "https://www.acme.example/";
    m.keyword = "Add to cart";
    m.interval_sec = interval(60);
    m.base_latency_ms = 180;
    m.ssl_expires_at = now + 74 * kDay;
    m.config = {{"headers", {{"X-Uptime-Check", "acme-7f2c91"}}}};
    slow(m, 1500, 900);
    if (p.choose_region) m.extra_regions = {"amsterdam"};
    add_seeded(w, std::move(m), {{now - 9 * kDay, now - 9 * kDay + 7 * kMin, "HTTP 502 Bad Gateway"}}, now);
  }
  {
    Monitor m;
    m.name = "Checkout";
    m.type = "http";
    m.url = "https://shop.acme.example/checkout";
    m.interval_sec = interval(30);
    m.base_latency_ms = 240;
    m.ssl_expires_at = now + 9 * kDay;  // renewal overdue: shows as a warning
    m.outage_chance = 0.004;
    m.config = {{"headers", Json::object()}};
    int64_t start = now - 20 * kHour;
    Monitor& s = add_seeded(w, m,
                            {{now - 12 * kDay, now - 12 * kDay + 3 * kMin, "Timed out after 10 s"},
                             {start, start + 65 * kMin, "HTTP 503 Service Unavailable"}},
                            now);
    if (Incident* i = incident_of(*this, s.id, start)) {
      i->acknowledged_at = start + 4 * kMin;
      i->acknowledged_by = user.name;
      Update resolved = i->updates.back();
      i->updates = {
          {next_update_id++, "investigating", "Checkout is failing for some customers. We're looking into it.", true,
           user.name, user.email, start + 6 * kMin},
          {next_update_id++, "identified", "A bad deploy of the payments service. Rolling back now.", true,
           "Sam Rivera", "sam@acme.example", start + 21 * kMin},
          {next_update_id++, "update", "Rollback needs a cache flush on the EU nodes; Sam is on it.", false, user.name,
           user.email, start + 30 * kMin},
          {next_update_id++, "monitoring", "The rollback is out. Orders are going through again; we're watching it.",
           true, "Sam Rivera", "sam@acme.example", start + 52 * kMin},
          resolved,
      };
    }
  }
  if (!free) {
    Monitor m;
    m.name = "Marketing blog";
    m.type = "http";
    m.url = "https://blog.acme.example/";
    m.interval_sec = interval(300);
    m.base_latency_ms = 320;
    m.maintenance = true;
    m.config = {{"headers", Json::object()}};
    add_seeded(w, std::move(m), {}, now);
  }
  {
    Monitor m;
    m.name = "Postgres primary";
    m.type = "tcp";
    m.url = "tcp://db-1.acme.internal:5432";
    m.interval_sec = interval(60);
    m.base_latency_ms = 4;
    add_seeded(w, std::move(m), {}, now);
  }
  if (!free) {
    Monitor m;
    m.name = "Game server EU";
    m.type = "udp";
    m.url = "udp://eu1.play.acme.example:27015";
    m.interval_sec = interval(60);
    m.base_latency_ms = 28;
    m.outage_chance = 0.006;
    m.config = {{"udp_send", "ff ff ff ff 54 53 6f 75 72 63 65 00"}, {"udp_expect", "49"}, {"udp_hex", true}};
    add_seeded(w, std::move(m),
               {{now - 2 * kDay - 5 * kHour, now - 2 * kDay - 5 * kHour + 18 * kMin, "No reply within 10 s"}}, now);
  }
  {
    Monitor m;
    m.name = "Edge router";
    m.type = "ping";
    m.url = "203.0.113.10";
    m.interval_sec = interval(60);
    m.base_latency_ms = 22;
    add_seeded(w, std::move(m),
               {{now - 3 * kDay - 7 * kHour, now - 3 * kDay - 7 * kHour + 4 * kMin, "No reply to 3 pings"}}, now);
  }
  {
    Monitor m;
    m.name = "Orders API";
    m.type = "api";
    m.url = "https://api.acme.example/v1/orders/health";
    m.interval_sec = interval(60);
    m.base_latency_ms = 140;
    m.ssl_expires_at = now + 52 * kDay;
    slow(m, 800, 900);
    Json steps = Json::array();
    Json extract = Json::array();
    if (p.multi_step_checks) {
      extract = Json::array({{{"name", "token"}, {"path", "data.token"}}});
      steps = Json::array(
          {{{"method", "GET"},
            {"url", "https://api.acme.example/v1/orders?limit=1"},
            {"headers", {{"Authorization", "Bearer {{token}}"}}},
            {"body", ""},
            {"expected_status", 200},
            {"assertions", Json::array({{{"path", "data.items.length"}, {"op", "greater_than"}, {"value", "0"}}})},
            {"extract", Json::array()}}});
    }
    m.config = {{"method", "POST"},
                {"headers", {{"Content-Type", "application/json"}}},
                {"body", "{\"user\": \"uptime-probe\"}"},
                {"expected_status", 200},
                {"assertions", Json::array({{{"path", "status"}, {"op", "equals"}, {"value", "ok"}},
                                            {{"path", "data.queue_depth"}, {"op", "less_than"}, {"value", "500"}}})},
                {"extract", extract},
                {"steps", steps}};
    int64_t start = now - 6 * kDay - 2 * kHour;
    Monitor& s = add_seeded(w, std::move(m),
                            {{start, start + 22 * kMin, "Assertion failed: status equals ok (got \"degraded\")"}}, now);
    if (Incident* i = incident_of(*this, s.id, start)) {
      // Acknowledged by someone who has since left the team.
      i->acknowledged_at = start + 3 * kMin;
      Update resolved = i->updates.back();
      i->updates = {{next_update_id++, "investigating", "Queue workers are behind; orders are delayed, not lost.",
                     false, "", "lee@acme.example", start + 5 * kMin},
                    resolved};
    }
  }
  {
    Monitor m;
    m.name = "acme.example MX";
    m.type = "dns";
    m.url = "acme.example";
    m.interval_sec = interval(300);
    m.base_latency_ms = 12;
    m.config = {{"record_type", "MX"}, {"expected", {"mx1.acme.example", "mx2.acme.example"}}, {"resolver", "1.1.1.1"}};
    add_seeded(w, std::move(m), {}, now);
  }
  if (p.heartbeat_monitors) {
    Monitor m;
    m.name = "Nightly database backup";
    m.type = "heartbeat";
    m.interval_sec = 86400;
    m.config = {{"grace_sec", 3600}};
    add_seeded(w, std::move(m),
               {{now - 17 * kDay - 2 * kHour, now - 17 * kDay + 3 * kHour, "No ping received in time"}}, now);
  }
  {
    Monitor m;
    m.name = "Stripe";
    m.type = "service";
    m.url = find_service("stripe")->status_url;
    m.interval_sec = interval(300);
    m.base_latency_ms = 150;
    m.config = {{"service", "stripe"}, {"components", {"api", "checkout"}}};
    add_seeded(w, std::move(m), {}, now);
  }
  if (!free) {
    Monitor m;
    m.name = "AWS us-east-1";
    m.type = "service";
    m.url = find_service("aws")->status_url;
    m.interval_sec = interval(300);
    m.base_latency_ms = 170;
    m.config = {{"service", "aws"}, {"components", {"us-east-1"}}, {"alert_on", "degraded"}};
    add_seeded(w, std::move(m), {}, now);
  }
  {
    Monitor m;
    m.name = "Support bot (OpenAI)";
    m.type = "llm";
    m.url = "https://api.openai.com/v1/chat/completions";
    m.interval_sec = interval(300);
    m.base_latency_ms = 900;
    m.outage_chance = 0.003;
    m.llm_api_key = "sk-demo-4f9a1c7e2b8d";
    slow(m, 4000, 1800);
    m.config = {
        {"llm_provider", "openai"}, {"llm_model", "gpt-5-mini"}, {"llm_prompt", "Reply with the single word OK."},
        {"llm_expect", "OK"},       {"llm_max_tokens", 64},      {"llm_max_latency_ms", 10000},
        {"headers", Json::object()}};
    add_seeded(w, std::move(m), {}, now);
  }
  {
    Monitor m;
    m.name = "Staging API";
    m.type = "http";
    m.url = "https://staging.acme.example/health";
    m.interval_sec = interval(60);
    m.base_latency_ms = 210;
    m.config = {{"headers", Json::object()}};
    int64_t start = now - 25 * kMin;
    Monitor& s = add_seeded(w, std::move(m), {{start, kOngoing, "HTTP 500 Internal Server Error"}}, now);
    s.outage_left = 400;  // comes back by itself after a while
    if (Incident* i = incident_of(*this, s.id, start)) {
      i->updates = {{next_update_id++, "investigating", "Staging returns 500 after this morning's migration.", true,
                     "Sam Rivera", "sam@acme.example", start + 7 * kMin},
                    {next_update_id++, "update", "Migration 0042 locks the sessions table. Don't deploy to staging.",
                     false, user.name, user.email, start + 15 * kMin}};
    }
  }
  if (!free) {
    Monitor m;
    m.name = "Status page";
    m.type = "http";
    m.url = "https://status.acme.example/";
    m.interval_sec = interval(300);
    m.base_latency_ms = 90;
    m.paused = true;
    m.config = {{"headers", Json::object()}};
    add_seeded(w, std::move(m), {}, now);
  }
}

void World::seed_workspace_staging(Workspace& w, int64_t now) {
  int iv = std::max(60, w.plan.min_interval_sec);
  Monitor a;
  a.name = "Staging web";
  a.type = "http";
  a.url = "https://staging-www.acme.example/";
  a.interval_sec = iv;
  a.base_latency_ms = 260;
  a.config = {{"headers", Json::object()}};
  add_seeded(w, std::move(a), {}, now);
  Monitor b;
  b.name = "Staging database";
  b.type = "tcp";
  b.url = "tcp://db.staging.acme.internal:5432";
  b.interval_sec = iv;
  b.base_latency_ms = 6;
  add_seeded(w, std::move(b), {}, now);
  Monitor c;
  c.name = "Preview deploys";
  c.type = "http";
  c.url = "https://preview.acme.example/";
  c.interval_sec = std::max(300, iv);
  c.base_latency_ms = 410;
  c.outage_chance = 0.01;
  c.config = {{"headers", Json::object()}};
  add_seeded(w, std::move(c), {{now - 4 * kDay, now - 4 * kDay + 40 * kMin, "HTTP 404 Not Found"}}, now);
}

void World::seed_load(Workspace& w, int count, int64_t now) {
  static const char* types[] = {"http", "tcp", "udp", "ping", "api", "dns", "heartbeat", "service", "llm"};
  static const int intervals[] = {60, 300, 900};
  for (int i = 1; i <= count; ++i) {
    Monitor m;
    m.type = types[(i - 1) % 9];
    if (m.type == "heartbeat" && !w.plan.heartbeat_monitors) m.type = "http";
    char num[16];
    std::snprintf(num, sizeof num, "%05d", i);
    m.id = std::string("mon_load_") + num;
    std::string host = std::string("svc-") + num + ".load.acme.example";
    m.name = "Load " + m.type + " " + num;
    m.interval_sec = std::max(intervals[i % 3], w.plan.min_interval_sec);
    m.created_at = now - 40 * kDay;
    m.base_latency_ms = 20 + static_cast<int>(rng() % 300);
    if (m.type == "http") {
      m.url = "https://" + host + "/";
      m.config = {{"headers", Json::object()}};
    } else if (m.type == "api") {
      m.url = "https://" + host + "/health";
      m.config = {{"method", "GET"},       {"headers", Json::object()},   {"body", ""},
                  {"expected_status", 0},  {"assertions", Json::array()}, {"extract", Json::array()},
                  {"steps", Json::array()}};
    } else if (m.type == "tcp" || m.type == "udp") {
      m.url = m.type + "://" + host + ":" + (m.type == "tcp" ? "5432" : "27015");
    } else if (m.type == "ping" || m.type == "dns") {
      m.url = host;
      if (m.type == "dns") m.config = {{"record_type", "A"}, {"expected", Json::array()}, {"resolver", ""}};
    } else if (m.type == "heartbeat") {
      m.interval_sec = 3600;
      m.config = {{"grace_sec", 300}};
    } else if (m.type == "service") {
      const ServiceInfo& s = services()[static_cast<size_t>(i) % services().size()];
      m.url = s.status_url;
      m.config = {{"service", s.id}, {"components", Json::array()}};
    } else {
      m.url = "https://api.openai.com/v1/chat/completions";
      m.config = {
          {"llm_provider", "openai"}, {"llm_model", "gpt-5-mini"}, {"llm_prompt", "Reply with the single word OK."},
          {"llm_expect", "OK"},       {"llm_max_tokens", 64},      {"llm_max_latency_ms", 0},
          {"headers", Json::object()}};
    }
    if (rng() % 50 == 0) m.outage_chance = 0.002;
    std::vector<Outage> outages;
    if (rng() % 20 == 0) {
      int64_t start = now - static_cast<int64_t>(rng() % (29 * kDay)) - kHour;
      outages.push_back({start, start + static_cast<int64_t>(5 + rng() % 40) * kMin, default_error(m, rng)});
    }
    add_seeded(w, std::move(m), outages, now);
  }
}

void World::seed() {
  int64_t now = now_s();
  Plan plan = plan_named(opts.plan).value_or(*plan_named("crest"));
  workspaces.push_back({"ws_acme_prod", "Acme Production", "acme-production", now - 400 * kDay, plan, {}});
  workspaces.push_back({"ws_acme_staging", "Acme Staging", "acme-staging", now - 200 * kDay, plan, {}});
  seed_workspace_acme(workspaces[0], now);
  seed_workspace_staging(workspaces[1], now);
  if (opts.extra_monitors > 0) seed_load(workspaces[0], opts.extra_monitors, now);

  // Number the incidents in the order they started, as the service would have.
  std::vector<Incident> all;
  for (auto& [id, i] : incidents) all.push_back(std::move(i));
  std::sort(all.begin(), all.end(), [](const Incident& a, const Incident& b) { return a.started_at < b.started_at; });
  incidents.clear();
  open_incident.clear();
  next_incident_id = 1001;
  for (auto& i : all) {
    i.id = next_incident_id++;
    if (!i.resolved_at) open_incident[i.monitor_id] = i.id;
    incidents.emplace(i.id, std::move(i));
  }
}

}  // namespace sim
