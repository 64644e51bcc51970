// The simulator's world: workspaces, plans, monitors with their check history, incidents,
// OAuth clients and tokens. Everything lives in memory behind one lock.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "options.h"

namespace sim {

using Json = nlohmann::ordered_json;

struct Plan {
  std::string id;
  std::string name;
  int max_monitors = 0;
  int min_interval_sec = 0;
  bool heartbeat_monitors = false;
  bool choose_region = false;
  bool slow_alerts = false;
  bool multi_step_checks = false;
};
std::optional<Plan> plan_named(const std::string& id);

struct Workspace {
  std::string id;
  std::string name;
  std::string slug;
  int64_t created_at = 0;
  Plan plan;
  std::vector<std::string> monitor_ids;  // creation order
};

struct Check {
  int64_t t = 0;
  bool up = true;
  int latency_ms = 0;
  int status_code = 0;  // 0: none
  std::string error;
};

// Aggregate of the checks in one time slot (10 minutes or 1 hour).
struct Bucket {
  int32_t idx = -1;  // slot number since the epoch; -1 means empty
  uint32_t checks = 0;
  uint32_t failures = 0;
  uint32_t ok = 0;
  float avg_ms = 0;
  float p95_ms = 0;
};

constexpr int kFineSlot = 600;   // seconds
constexpr int kFineCount = 144;  // 24 hours
constexpr int kHourSlot = 3600;
constexpr int kHourCount = 24 * 31;  // a little over 30 days
constexpr size_t kRecentMax = 60;
constexpr size_t kLatencyRing = 288;

struct Monitor {
  std::string id;
  std::string workspace_id;
  std::string name;
  std::string type;
  std::string url;
  std::string keyword;
  std::string status = "pending";
  bool paused = false;
  bool maintenance = false;
  int interval_sec = 300;
  int slow_alert_ms = 0;
  int slow_window_sec = 0;
  std::optional<int64_t> ssl_expires_at;
  std::string ping_token;  // heartbeat only
  std::string region;      // "" is the main region
  std::vector<std::string> extra_regions;
  Json config = Json::object();
  std::string llm_api_key;  // kept, never sent back
  int64_t created_at = 0;

  std::deque<Check> recent;  // oldest first
  std::optional<int64_t> last_checked_at;
  std::optional<std::string> last_error;
  std::optional<int> last_latency_ms;
  std::vector<Bucket> fine = std::vector<Bucket>(kFineCount);
  std::vector<Bucket> hourly = std::vector<Bucket>(kHourCount);
  // The check loop runs faster than the monitors' intervals so that the demo moves; the
  // history (uptime, series) takes a check only once per interval, or when the outcome changes.
  int64_t aggregated_at = 0;
  bool aggregated_up = true;
  std::vector<uint16_t> latencies;  // ring of recent successful latencies
  size_t latency_pos = 0;

  // Behaviour of the simulated target.
  int base_latency_ms = 100;
  double outage_chance = 0;  // per check
  int outage_left = 0;       // failing checks still to come
  std::string outage_error;
  int fail_streak = 0;
  std::optional<std::string> forced;  // "up", "down" or "pending"
  std::string forced_error;
  uint64_t next_due_tick = 0;
};

struct Update {
  int64_t id = 0;
  std::string status;
  std::string message;
  bool is_public = true;
  std::string author_name;
  std::string author_email;
  int64_t created_at = 0;
};

struct Incident {
  int64_t id = 0;
  std::string workspace_id;
  std::string monitor_id;
  std::string monitor_name;
  std::string reason;
  int64_t started_at = 0;
  std::optional<int64_t> resolved_at;
  std::optional<int64_t> acknowledged_at;
  std::optional<std::string> acknowledged_by;
  std::vector<Update> updates;
};

struct User {
  std::string name;
  std::string email;
};

struct PendingAuthorization {
  std::string client_id;
  std::string client_name;
  std::string redirect_uri;
  std::string state;
  std::string code_challenge;
  bool wants_write = false;
  int64_t expires = 0;
};

struct AuthCode {
  std::string client_id;
  std::string redirect_uri;
  std::string code_challenge;
  std::string workspace_id;
  std::string scope;
  int64_t expires = 0;
  bool used = false;
  std::string family;  // of the tokens issued for it
};

struct AccessToken {
  std::string workspace_id;
  std::string scope;
  std::string family;
  int64_t expires = 0;
};

struct RefreshToken {
  std::string client_id;
  std::string workspace_id;
  std::string scope;
  std::string family;
  int64_t expires = 0;  // 0: never
  bool used = false;
  bool revoked = false;
};

// What a valid access token grants.
struct Grant {
  std::string workspace_id;
  bool can_write = false;
};

// A monitor's settings as sent by the editor, already checked for shape.
struct MonitorInput;

class World {
 public:
  explicit World(const Options& opts);

  std::mutex mu;  // guards everything below
  Options opts;
  std::string base_url;  // set once the listener is bound
  std::mt19937_64 rng;
  User user;
  std::vector<Workspace> workspaces;
  std::map<std::string, Monitor> monitors;
  std::map<int64_t, Incident> incidents;
  std::map<std::string, int64_t> open_incident;  // monitor id -> incident id
  int64_t next_incident_id = 1041;
  int64_t next_update_id = 5001;
  uint64_t tick_count = 0;
  uint64_t monitor_serial = 0;

  std::map<std::string, PendingAuthorization> pending;  // consent id -> request
  std::map<std::string, AuthCode> codes;
  std::map<std::string, AccessToken> access_tokens;
  std::map<std::string, RefreshToken> refresh_tokens;

  // --- lookups (caller holds mu) ---
  Workspace* workspace(const std::string& id);
  Monitor* monitor(const std::string& id);
  Incident* incident(int64_t id);

  // --- simulation (caller holds mu) ---
  void seed();
  void tick();
  // Runs one check now; a forced state wins over the simulated target.
  void run_check(Monitor& m, int64_t now);
  void record_check(Monitor& m, const Check& c);
  // Applies the outcome of a check to the status and the incidents.
  void apply_outcome(Monitor& m, const Check& c, bool confirmed);
  void open_incident_for(Monitor& m, const std::string& reason, int64_t at);
  void resolve_incident_for(Monitor& m, int64_t at);
  void delete_monitor(const std::string& id);
  std::string new_monitor_id(const std::string& name);
  uint64_t ticks_between(const Monitor& m) const;
  void purge_expired(int64_t now);

  // --- JSON forms (caller holds mu) ---
  Json plan_json(const Plan& p) const;
  Json workspace_json(const Workspace& w) const;
  Json monitor_json(const Monitor& m, bool detail, bool with_recent = true) const;
  // The same record as JSON text, built faster for long lists.
  std::string monitor_text(const Monitor& m, bool detail) const;
  Json check_json(const Monitor& m, const Check& c) const;
  Json stats_json(const Monitor& m, int64_t now) const;
  // range: "24h", "7d" or "30d"
  Json series_json(const Monitor& m, const std::string& range, int64_t now) const;
  Json incident_item_json(const Incident& i) const;
  Json incident_detail_json(const Incident& i) const;
  Json update_json(const Update& u) const;
  std::string ping_url(const Monitor& m) const;

  // Seeding helpers (seed.cpp).
  struct Outage {
    int64_t from;
    int64_t to;  // exclusive; INT64_MAX while ongoing
    std::string error;
  };
  void fill_history(Monitor& m, const std::vector<Outage>& outages, int64_t now);
  Check simulated_check(Monitor& m, int64_t t, bool up, const std::string& error);
  int sample_latency(const Monitor& m);

 private:
  Monitor& add_seeded(Workspace& w, Monitor m, const std::vector<Outage>& outages, int64_t now);
  void seed_workspace_acme(Workspace& w, int64_t now);
  void seed_workspace_staging(Workspace& w, int64_t now);
  void seed_load(Workspace& w, int count, int64_t now);
};

std::string default_error(const Monitor& m, std::mt19937_64& rng);
double uniform(std::mt19937_64& rng);

}  // namespace sim
