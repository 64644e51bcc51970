// The service API under /api/v1: workspaces, monitors, checks, series, incidents, regions
// and the outside-service catalogue. Every route but the catalogue needs a bearer token;
// changing routes need the "write" scope.
#include <algorithm>
#include <set>
#include <sstream>

#include "catalog.h"
#include "http.h"
#include "util.h"

namespace sim {

namespace {

using Req = httplib::Request;
using Res = httplib::Response;

// Every object's keys in reverse order, recursively.
nlohmann::ordered_json reversed_keys(const nlohmann::ordered_json& v) {
  if (v.is_array()) {
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const auto& x : v) out.push_back(reversed_keys(x));
    return out;
  }
  if (!v.is_object()) return v;
  std::vector<std::pair<std::string, const nlohmann::ordered_json*>> members;
  for (auto it = v.begin(); it != v.end(); ++it) members.emplace_back(it.key(), &it.value());
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  for (auto it = members.rbegin(); it != members.rend(); ++it) out[it->first] = reversed_keys(*it->second);
  return out;
}

// The same JSON written another way, as a service might: "pretty" indented, "reordered" with keys reversed.
std::string relayout(const std::string& body, const std::string& layout) {
  auto v = nlohmann::ordered_json::parse(body);
  if (layout == "pretty") return v.dump(2);
  return reversed_keys(v).dump();
}

const std::set<std::string> kTypes = {"http", "tcp", "udp", "ping", "api", "dns", "heartbeat", "service", "llm"};
const std::set<std::string> kStages = {"investigating", "identified", "monitoring", "resolved", "update"};
const std::set<std::string> kMethods = {"GET", "POST", "PUT", "PATCH", "DELETE", "HEAD"};
const std::set<std::string> kRecordTypes = {"A", "AAAA", "CNAME", "MX", "TXT", "NS"};

struct LlmProvider {
  const char* id;
  const char* name;
  const char* endpoint;
};
const LlmProvider kProviders[] = {
    {"openai", "OpenAI", "https://api.openai.com/v1/chat/completions"},
    {"anthropic", "Anthropic", "https://api.anthropic.com/v1/messages"},
    {"gemini", "Google Gemini", "https://generativelanguage.googleapis.com/v1beta/openai/chat/completions"},
    {"mistral", "Mistral", "https://api.mistral.ai/v1/chat/completions"},
    {"groq", "Groq", "https://api.groq.com/openai/v1/chat/completions"},
    {"deepseek", "DeepSeek", "https://api.deepseek.com/chat/completions"},
    {"xai", "xAI", "https://api.x.ai/v1/chat/completions"},
    {"openrouter", "OpenRouter", "https://openrouter.ai/api/v1/chat/completions"},
    {"together", "Together AI", "https://api.together.xyz/v1/chat/completions"},
    {"custom", "Custom", ""},
};
const LlmProvider* provider(const std::string& id) {
  for (const auto& p : kProviders) {
    if (id == p.id) return &p;
  }
  return nullptr;
}

const char kNotFound[] = "Not found: this monitor doesn't exist or was deleted.";
const char kIncidentNotFound[] = "Not found: this incident doesn't exist.";

// The outcome of checking a request: a status and a message for {"error": ...}.
struct Problem {
  int status;
  std::string message;
};

// Checks the bearer token (caller holds the lock). Writes the refusal and returns nothing
// when the request may not go on.
std::optional<Grant> authenticate(World& w, const Req& req, Res& res, bool write) {
  std::string header = req.get_header_value("Authorization");
  if (header.size() < 7 || lower(header.substr(0, 7)) != "bearer ") {
    res.set_header("WWW-Authenticate", "Bearer");
    send_error(res, 401, "Sign in to use the API: the request has no access token.");
    return std::nullopt;
  }
  std::string token = trim(header.substr(7));
  auto it = w.access_tokens.find(token);
  if (it == w.access_tokens.end() || it->second.expires <= now_s()) {
    res.set_header("WWW-Authenticate", "Bearer error=\"invalid_token\"");
    send_error(res, 401, "The access token has expired or isn't valid.");
    return std::nullopt;
  }
  Grant g{it->second.workspace_id, (" " + it->second.scope + " ").find(" write ") != std::string::npos};
  if (write && !g.can_write) {
    res.set_header("WWW-Authenticate", "Bearer error=\"insufficient_scope\", scope=\"write\"");
    send_error(res, 403, "This app has read-only access to the workspace.");
    return std::nullopt;
  }
  return g;
}

// The workspace of the path, when the token may use it.
Workspace* granted_workspace(World& w, const Grant& g, const std::string& id, Res& res) {
  Workspace* ws = w.workspace(id);
  if (!ws) {
    send_error(res, 404, "Not found: no such workspace.");
    return nullptr;
  }
  if (ws->id != g.workspace_id) {
    send_error(res, 403, "This sign-in doesn't include that workspace.");
    return nullptr;
  }
  return ws;
}

Monitor* granted_monitor(World& w, const Grant& g, const std::string& id, Res& res) {
  Monitor* m = w.monitor(id);
  if (!m || m->workspace_id != g.workspace_id) {
    send_error(res, 404, kNotFound);
    return nullptr;
  }
  return m;
}

Incident* granted_incident(World& w, const Grant& g, const std::string& text, Res& res) {
  bool digits = !text.empty() && text.size() <= 18 &&
                std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
  Incident* i = digits ? w.incident(std::stoll(text)) : nullptr;
  if (!i || i->workspace_id != g.workspace_id) {
    send_error(res, 404, kIncidentNotFound);
    return nullptr;
  }
  return i;
}

std::optional<Json> json_body(const Req& req, Res& res) {
  Json body = Json::parse(req.body.empty() ? "{}" : req.body, nullptr, false);
  if (!body.is_object()) {
    send_error(res, 400, "The request body must be a JSON object.");
    return std::nullopt;
  }
  return body;
}

bool is_int(const Json& j) { return j.is_number_integer() || j.is_number_unsigned(); }

std::string plan_text(const Plan& p) { return "the " + p.name + " plan"; }

std::optional<std::string> normalise_host_port(const std::string& type, std::string url) {
  url = trim(url);
  std::string prefix = type + "://";
  if (lower(url.substr(0, prefix.size())) == prefix) url = url.substr(prefix.size());
  size_t colon = url.rfind(':');
  if (colon == std::string::npos || colon == 0) return std::nullopt;
  std::string host = url.substr(0, colon), port = url.substr(colon + 1);
  if (port.empty() || port.size() > 5 || !std::all_of(port.begin(), port.end(), ::isdigit)) return std::nullopt;
  int p = std::stoi(port);
  if (p < 1 || p > 65535) return std::nullopt;
  if (host.find_first_of(" /\\@?#") != std::string::npos) return std::nullopt;
  return prefix + host + ":" + port;
}

bool plain_host(const std::string& s) {
  return !s.empty() && s.size() <= 253 && s.find("://") == std::string::npos &&
         s.find_first_of(" /\\@?#") == std::string::npos;
}

std::optional<Problem> check_headers(const Json& headers, const char* where) {
  if (!headers.is_object()) return Problem{400, std::string(where) + " headers must be an object of texts."};
  for (const auto& [k, v] : headers.items()) {
    if (!v.is_string() || k.empty()) return Problem{400, std::string(where) + " headers must be an object of texts."};
  }
  return std::nullopt;
}

std::optional<Problem> check_request_list(const Json& c, const char* key, size_t max, const char* what) {
  if (!c.contains(key)) return std::nullopt;
  if (!c[key].is_array()) return Problem{400, std::string(key) + " must be a list."};
  if (c[key].size() > max) return Problem{400, "At most " + std::to_string(max) + " " + what + " per request."};
  for (const auto& a : c[key]) {
    if (!a.is_object()) return Problem{400, std::string(key) + " must be a list of objects."};
  }
  return std::nullopt;
}

// Validates a monitor's config for its type and keeps what the service stores.
std::optional<Problem> apply_config(World& w, const Plan& plan, Monitor& m, Json config, const Monitor* before) {
  if (!config.is_object()) return Problem{400, "config must be an object."};
  if (config.contains("headers")) {
    if (auto p = check_headers(config["headers"], "The")) return p;
  }
  if (m.type == "api") {
    std::string method = config.value("method", std::string("GET"));
    if (!kMethods.count(method)) return Problem{400, "Unknown method: " + method};
    for (const char* key : {"assertions", "extract"}) {
      if (auto p =
              check_request_list(config, key, key[0] == 'a' ? 20 : 10, key[0] == 'a' ? "assertions" : "saved values"))
        return p;
    }
    if (config.contains("steps")) {
      if (!config["steps"].is_array()) return Problem{400, "steps must be a list."};
      size_t n = config["steps"].size();
      if (n > 5) return Problem{400, "At most 5 further steps."};
      size_t had = before && before->config.contains("steps") && before->config["steps"].is_array()
                       ? before->config["steps"].size()
                       : 0;
      if (n > had && !plan.multi_step_checks) {
        return Problem{402, "Multi-step checks are part of the Birch and Crest plans; " + plan_text(plan) +
                                " doesn't include them."};
      }
      for (const auto& s : config["steps"]) {
        if (!s.is_object()) return Problem{400, "steps must be a list of objects."};
        if (!kMethods.count(s.value("method", std::string("GET")))) return Problem{400, "Unknown method in a step."};
        auto u = parse_url(trim(s.value("url", std::string())));
        if (!u || (u->scheme != "http" && u->scheme != "https"))
          return Problem{400, "Every step needs an http:// or https:// URL."};
        if (s.contains("headers")) {
          if (auto p = check_headers(s["headers"], "A step's")) return p;
        }
        if (auto p = check_request_list(s, "assertions", 20, "assertions")) return p;
        if (auto p = check_request_list(s, "extract", 10, "saved values")) return p;
      }
    }
  } else if (m.type == "dns") {
    std::string rt = config.value("record_type", std::string("A"));
    if (!kRecordTypes.count(rt)) return Problem{400, "Unknown record type: " + rt};
    if (config.contains("expected") && !config["expected"].is_array())
      return Problem{400, "expected must be a list of texts."};
  } else if (m.type == "service") {
    const ServiceInfo* s = find_service(config.value("service", std::string()));
    if (!s) return Problem{400, "Choose a service to watch."};
    Json comps = config.value("components", Json::array());
    if (!comps.is_array()) return Problem{400, "components must be a list."};
    for (const auto& c : comps) {
      if (!c.is_string() || !has_component(*s, c.get<std::string>())) {
        return Problem{400,
                       "Unknown component of " + s->name + ": " + (c.is_string() ? c.get<std::string>() : c.dump())};
      }
    }
    if (s->pick == "regions" && comps.empty()) return Problem{400, "Choose the regions you use."};
    std::string alert_on = config.value("alert_on", std::string());
    if (!alert_on.empty() && alert_on != "degraded") return Problem{400, "alert_on must be \"degraded\" or left out."};
    m.url = s->status_url;
  } else if (m.type == "llm") {
    const LlmProvider* p = provider(config.value("llm_provider", std::string("openai")));
    if (!p) return Problem{400, "Unknown LLM provider."};
    config["llm_provider"] = p->id;
    std::string model = trim(config.value("llm_model", std::string()));
    if (model.empty()) return Problem{400, "Enter the model's ID."};
    if (std::string(p->id) == "custom") {
      auto u = parse_url(trim(config.value("llm_base_url", std::string())));
      if (!u || (u->scheme != "https" && u->scheme != "http")) return Problem{400, "Enter the API's base URL."};
      std::string base = trim(config["llm_base_url"].get<std::string>());
      while (!base.empty() && base.back() == '/') base.pop_back();
      m.url = base + "/chat/completions";
    } else {
      config.erase("llm_base_url");
      m.url = p->endpoint;
    }
    std::string key = config.contains("llm_api_key") && config["llm_api_key"].is_string()
                          ? trim(config["llm_api_key"].get<std::string>())
                          : "";
    config.erase("llm_api_key");
    config.erase("llm_api_key_hint");
    if (!key.empty()) {
      m.llm_api_key = key;  // an empty key keeps the saved one
    } else if (m.llm_api_key.empty() && std::string(p->id) != "custom") {
      return Problem{400, "Enter an API key for " + std::string(p->name) + "."};
    }
    if (config.contains("llm_max_tokens") &&
        (!is_int(config["llm_max_tokens"]) || config["llm_max_tokens"].get<int64_t>() < 0 ||
         config["llm_max_tokens"].get<int64_t>() > 4096)) {
      return Problem{400, "Max reply tokens must be between 1 and 4096."};
    }
    if (config.contains("llm_max_latency_ms") &&
        (!is_int(config["llm_max_latency_ms"]) || config["llm_max_latency_ms"].get<int64_t>() < 0 ||
         config["llm_max_latency_ms"].get<int64_t>() > 30000)) {
      return Problem{400, "The latency limit must be between 0.1 and 30 seconds."};
    }
  } else if (m.type == "heartbeat") {
    if (config.contains("grace_sec") && (!is_int(config["grace_sec"]) || config["grace_sec"].get<int64_t>() < 0)) {
      return Problem{400, "grace_sec must be a whole number of seconds."};
    }
  }
  (void)w;
  m.config = std::move(config);
  return std::nullopt;
}

// Applies the editor's fields to `m` (a copy when editing). `before` is the stored monitor
// when editing, so that features it already has stay allowed after a plan change.
std::optional<Problem> apply_fields(World& w, const Plan& plan, Monitor& m, const Json& body, const Monitor* before) {
  if (body.contains("name")) {
    if (!body["name"].is_string()) return Problem{400, "name must be a text."};
    m.name = trim(body["name"].get<std::string>());
    if (m.name.size() > 120) return Problem{400, "The name can have at most 120 characters."};
  }
  if (body.contains("keyword")) {
    if (!body["keyword"].is_string()) return Problem{400, "keyword must be a text."};
    m.keyword = body["keyword"].get<std::string>();
    if (m.keyword.size() > 200) return Problem{400, "The keyword can have at most 200 characters."};
  }
  if (body.contains("paused")) {
    if (!body["paused"].is_boolean()) return Problem{400, "paused must be true or false."};
    m.paused = body["paused"].get<bool>();
  }
  if (body.contains("maintenance")) {
    if (!body["maintenance"].is_boolean()) return Problem{400, "maintenance must be true or false."};
    m.maintenance = body["maintenance"].get<bool>();
  }
  if (body.contains("interval_sec")) {
    if (!is_int(body["interval_sec"])) return Problem{400, "interval_sec must be a whole number of seconds."};
    int64_t iv = body["interval_sec"].get<int64_t>();
    if (iv < (m.type == "heartbeat" ? 60 : 30) || iv > 604800)
      return Problem{400, "That check interval isn't offered."};
    if (m.type != "heartbeat" && iv < plan.min_interval_sec && !(before && before->interval_sec == iv)) {
      return Problem{402, "Checks more often than every " + std::to_string(plan.min_interval_sec / 60) +
                              " minutes aren't part of " + plan_text(plan) + "."};
    }
    m.interval_sec = static_cast<int>(iv);
  }
  if (body.contains("url") && m.type != "heartbeat" && m.type != "service" && m.type != "llm") {
    if (!body["url"].is_string()) return Problem{400, "url must be a text."};
    std::string url = trim(body["url"].get<std::string>());
    if (m.type == "http" || m.type == "api") {
      auto u = parse_url(url);
      if (!u || (u->scheme != "http" && u->scheme != "https")) {
        return Problem{400, "Enter a web address that starts with https:// or http://."};
      }
      if (m.url != url) m.ssl_expires_at.reset();
      m.url = url;
    } else if (m.type == "tcp" || m.type == "udp") {
      auto hp = normalise_host_port(m.type, url);
      if (!hp) return Problem{400, "Enter a host and port, such as db.example.com:5432."};
      m.url = *hp;
    } else if (!plain_host(url)) {
      return Problem{400, m.type == "dns" ? "Enter a domain, such as example.com." : "Enter a hostname or IP address."};
    } else {
      m.url = url;
    }
  }
  const bool slow_type = m.type != "heartbeat" && m.type != "service";
  if (body.contains("slow_alert_ms") || body.contains("slow_window_sec")) {
    auto whole = [&](const char* key, int64_t current) -> int64_t {
      if (!body.contains(key)) return current;
      return is_int(body[key]) ? body[key].get<int64_t>() : -1;
    };
    int64_t ms = whole("slow_alert_ms", m.slow_alert_ms);
    int64_t win = whole("slow_window_sec", m.slow_window_sec);
    if (ms < 0 || win < 0 || ms > 30000 || win > 86400)
      return Problem{400, "slow_alert_ms and slow_window_sec must be whole numbers."};
    if (!slow_type) ms = 0;
    if (ms > 0 && !plan.slow_alerts && !(before && before->slow_alert_ms == ms)) {
      return Problem{402, "Slow-response alerts are part of the Birch and Crest plans; " + plan_text(plan) +
                              " doesn't include them."};
    }
    if (ms > 0 && win == 0) return Problem{400, "Choose the window that the response time is measured over."};
    m.slow_alert_ms = static_cast<int>(ms);
    m.slow_window_sec = static_cast<int>(win);
  }
  if ((body.contains("regions") || body.contains("region")) && m.type != "heartbeat" && m.type != "service") {
    std::vector<std::string> chosen;
    if (body.contains("regions")) {
      if (!body["regions"].is_array()) return Problem{400, "regions must be a list of region ids."};
      for (const auto& r : body["regions"]) {
        if (!r.is_string()) return Problem{400, "regions must be a list of region ids."};
        chosen.push_back(r.get<std::string>());
      }
    } else {
      if (!body["region"].is_string()) return Problem{400, "region must be a region id."};
      chosen.push_back(body["region"].get<std::string>());
    }
    std::vector<std::string> clean;
    for (auto r : chosen) {
      if (r == kMainRegion) r = "";
      if (!r.empty() && std::find(probe_regions().begin(), probe_regions().end(), r) == probe_regions().end()) {
        return Problem{400, "Unknown region: " + r};
      }
      if (std::find(clean.begin(), clean.end(), r) == clean.end()) clean.push_back(r);
    }
    if (clean.empty()) clean.push_back("");
    bool beyond_main = clean.size() > 1 || !clean[0].empty();
    bool unchanged = before && before->region == clean[0] &&
                     before->extra_regions == std::vector<std::string>(clean.begin() + 1, clean.end());
    if (beyond_main && !plan.choose_region && !unchanged) {
      return Problem{402, "Choosing check regions is part of the Birch and Crest plans; " + plan_text(plan) +
                              " checks from the main region."};
    }
    m.region = clean[0];
    m.extra_regions.assign(clean.begin() + 1, clean.end());
  }
  if (body.contains("config")) {
    if (auto p = apply_config(w, plan, m, body["config"], before)) return p;
  } else if (!before && (m.type == "service" || m.type == "llm")) {
    if (auto p = apply_config(w, plan, m, Json::object(), before)) return p;
  }
  return std::nullopt;
}

std::string default_name(const Monitor& m) {
  if (m.type == "heartbeat") return "Heartbeat";
  if (m.type == "service") {
    const ServiceInfo* s = find_service(m.config.value("service", std::string()));
    return s ? s->name : "Service";
  }
  if (m.type == "llm") {
    const LlmProvider* p = provider(m.config.value("llm_provider", std::string()));
    return std::string(p && std::string(p->id) != "custom" ? p->name : "LLM") + " " +
           m.config.value("llm_model", std::string());
  }
  std::string u = m.url;
  for (const char* s : {"tcp://", "udp://", "https://", "http://"}) {
    if (u.rfind(s, 0) == 0) u = u.substr(std::string(s).size());
  }
  return u;
}

int base_latency_for(const std::string& type, std::mt19937_64& rng) {
  int lo = 80, span = 200;
  if (type == "tcp" || type == "dns") lo = 4, span = 25;
  if (type == "udp" || type == "ping") lo = 12, span = 50;
  if (type == "llm") lo = 500, span = 900;
  return lo + static_cast<int>(rng() % static_cast<uint64_t>(span));
}

Json incident_list(World& w, const std::string& workspace_id, const std::string& monitor_id) {
  std::vector<const Incident*> list;
  for (const auto& [id, i] : w.incidents) {
    if (i.workspace_id == workspace_id && (monitor_id.empty() || i.monitor_id == monitor_id)) list.push_back(&i);
  }
  std::sort(list.begin(), list.end(), [](const Incident* a, const Incident* b) {
    return a->started_at != b->started_at ? a->started_at > b->started_at : a->id > b->id;
  });
  // Open incidents always, then the newest resolved ones.
  constexpr size_t kMaxResolved = 200;
  size_t resolved = 0;
  Json out = Json::array();
  for (const Incident* i : list) {
    if (i->resolved_at && resolved++ >= kMaxResolved) continue;
    out.push_back(w.incident_item_json(*i));
  }
  return out;
}

}  // namespace

void register_api(httplib::Server& srv, World& world) {
  World& w = world;

  srv.Get(R"(/api/v1/workspaces/([^/]+))", [&](const Req& req, Res& res) {
    std::lock_guard lock(w.mu);
    auto g = authenticate(w, req, res, false);
    if (!g) return;
    if (Workspace* ws = granted_workspace(w, *g, req.matches[1], res)) send_json(res, 200, w.workspace_json(*ws));
  });

  srv.Get(R"(/api/v1/workspaces/([^/]+)/monitors)", [&](const Req& req, Res& res) {
    std::string body;
    {
      std::lock_guard lock(w.mu);
      auto g = authenticate(w, req, res, false);
      if (!g) return;
      Workspace* ws = granted_workspace(w, *g, req.matches[1], res);
      if (!ws) return;
      body.reserve(ws->monitor_ids.size() * 4096);
      body = "[";
      for (const auto& id : ws->monitor_ids) {
        const Monitor* m = w.monitor(id);
        if (!m) continue;
        if (body.size() > 1) body += ',';
        body += w.monitor_text(*m, false);
      }
      body += ']';
    }
    if (w.opts.json_layout != "compact") body = relayout(body, w.opts.json_layout);
    res.set_header("Cache-Control", "no-store");
    res.set_content(body, "application/json");
  });

  srv.Post(R"(/api/v1/workspaces/([^/]+)/monitors)", [&](const Req& req, Res& res) {
    std::lock_guard lock(w.mu);
    auto g = authenticate(w, req, res, true);
    if (!g) return;
    Workspace* ws = granted_workspace(w, *g, req.matches[1], res);
    if (!ws) return;
    auto body = json_body(req, res);
    if (!body) return;
    std::string type = body->value("type", Json("")).is_string() ? body->value("type", std::string()) : "";
    if (!kTypes.count(type)) return send_error(res, 400, "Choose a monitor type.");
    const Plan& plan = ws->plan;
    if (static_cast<int>(ws->monitor_ids.size()) >= plan.max_monitors) {
      return send_error(
          res, 402,
          "Your plan includes " + std::to_string(plan.max_monitors) + " monitors. Upgrade on the website to add more.");
    }
    if (type == "heartbeat" && !plan.heartbeat_monitors) {
      return send_error(
          res, 402,
          "Heartbeat monitors are part of the Birch and Crest plans; " + plan_text(plan) + " doesn't include them.");
    }
    Monitor m;
    m.type = type;
    m.workspace_id = ws->id;
    m.interval_sec = type == "heartbeat" ? 3600 : std::max(300, plan.min_interval_sec);
    bool needs_url = type != "heartbeat" && type != "service" && type != "llm";
    if (needs_url &&
        (!body->contains("url") || !(*body)["url"].is_string() || trim((*body)["url"].get<std::string>()).empty())) {
      return send_error(res, 400, "Enter the address to check.");
    }
    if (auto p = apply_fields(w, plan, m, *body, nullptr)) return send_error(res, p->status, p->message);
    m.id = w.new_monitor_id("");
    m.created_at = now_s();
    m.status = "pending";
    if (m.name.empty()) m.name = default_name(m);
    if (type == "heartbeat") {
      m.ping_token = random_token(18);
      m.url = w.ping_url(m);
    }
    m.base_latency_ms = base_latency_for(type, w.rng);
    m.next_due_tick = w.tick_count + 1;
    ws->monitor_ids.push_back(m.id);
    Monitor& stored = w.monitors.emplace(m.id, std::move(m)).first->second;
    send_json(res, 201, w.monitor_json(stored, true));
  });

  srv.Get(R"(/api/v1/workspaces/([^/]+)/incidents)", [&](const Req& req, Res& res) {
    std::lock_guard lock(w.mu);
    auto g = authenticate(w, req, res, false);
    if (!g) return;
    if (Workspace* ws = granted_workspace(w, *g, req.matches[1], res))
      send_json(res, 200, incident_list(w, ws->id, ""));
  });

  srv.Get(R"(/api/v1/monitors/([^/]+))", [&](const Req& req, Res& res) {
    std::lock_guard lock(w.mu);
    auto g = authenticate(w, req, res, false);
    if (!g) return;
    if (Monitor* m = granted_monitor(w, *g, req.matches[1], res)) {
      send_json(res, 200, Json{{"monitor", w.monitor_json(*m, true)}, {"stats", w.stats_json(*m, now_s())}});
    }
  });

  srv.Patch(R"(/api/v1/monitors/([^/]+))", [&](const Req& req, Res& res) {
    std::lock_guard lock(w.mu);
    auto g = authenticate(w, req, res, true);
    if (!g) return;
    Monitor* m = granted_monitor(w, *g, req.matches[1], res);
    if (!m) return;
    auto body = json_body(req, res);
    if (!body) return;
    if (body->contains("type") && (*body)["type"] != m->type) {
      return send_error(res, 400, "A monitor's type can't be changed. Add a new monitor instead.");
    }
    Workspace* ws = w.workspace(m->workspace_id);
    Monitor edited = *m;
    if (auto p = apply_fields(w, ws->plan, edited, *body, m)) return send_error(res, p->status, p->message);
    if (edited.name.empty()) edited.name = default_name(edited);
    bool resumed = m->paused && !edited.paused;
    *m = std::move(edited);
    if (resumed) {
      m->status = "pending";
      m->fail_streak = 0;
      m->next_due_tick = w.tick_count + 1;
    }
    send_json(res, 200, w.monitor_json(*m, true));
  });

  srv.Delete(R"(/api/v1/monitors/([^/]+))", [&](const Req& req, Res& res) {
    std::lock_guard lock(w.mu);
    auto g = authenticate(w, req, res, true);
    if (!g) return;
    if (Monitor* m = granted_monitor(w, *g, req.matches[1], res)) {
      w.delete_monitor(m->id);
      res.status = 204;
    }
  });

  srv.Post(R"(/api/v1/monitors/([^/]+)/check)", [&](const Req& req, Res& res) {
    std::lock_guard lock(w.mu);
    auto g = authenticate(w, req, res, true);
    if (!g) return;
    Monitor* m = granted_monitor(w, *g, req.matches[1], res);
    if (!m) return;
    if (m->type == "heartbeat")
      return send_error(res, 400, "Heartbeat monitors wait for pings; they can't be checked on demand.");
    if (m->paused) return send_error(res, 409, "This monitor is paused. Resume it to check it.");
    size_t before = m->recent.size();
    int64_t last = m->last_checked_at.value_or(0);
    w.run_check(*m, now_s());
    bool checked = m->last_checked_at.value_or(0) != last || m->recent.size() != before;
    send_json(res, 200,
              Json{{"check", checked ? w.check_json(*m, m->recent.back()) : Json(nullptr)},
                   {"monitor", w.monitor_json(*m, true)}});
  });

  srv.Get(R"(/api/v1/monitors/([^/]+)/series)", [&](const Req& req, Res& res) {
    std::lock_guard lock(w.mu);
    auto g = authenticate(w, req, res, false);
    if (!g) return;
    Monitor* m = granted_monitor(w, *g, req.matches[1], res);
    if (!m) return;
    std::string range = req.has_param("range") ? req.get_param_value("range") : "24h";
    if (range != "24h" && range != "7d" && range != "30d") return send_error(res, 400, "range must be 24h, 7d or 30d.");
    send_json(res, 200, w.series_json(*m, range, now_s()));
  });

  srv.Get(R"(/api/v1/monitors/([^/]+)/incidents)", [&](const Req& req, Res& res) {
    std::lock_guard lock(w.mu);
    auto g = authenticate(w, req, res, false);
    if (!g) return;
    if (Monitor* m = granted_monitor(w, *g, req.matches[1], res))
      send_json(res, 200, incident_list(w, m->workspace_id, m->id));
  });

  srv.Get(R"(/api/v1/incidents/([^/]+))", [&](const Req& req, Res& res) {
    std::lock_guard lock(w.mu);
    auto g = authenticate(w, req, res, false);
    if (!g) return;
    if (Incident* i = granted_incident(w, *g, req.matches[1], res)) send_json(res, 200, w.incident_detail_json(*i));
  });

  srv.Post(R"(/api/v1/incidents/([^/]+)/updates)", [&](const Req& req, Res& res) {
    std::lock_guard lock(w.mu);
    auto g = authenticate(w, req, res, true);
    if (!g) return;
    Incident* i = granted_incident(w, *g, req.matches[1], res);
    if (!i) return;
    auto body = json_body(req, res);
    if (!body) return;
    std::string status =
        body->value("status", Json("update")).is_string() ? body->value("status", std::string("update")) : "";
    if (!kStages.count(status))
      return send_error(res, 400, "Choose a stage: investigating, identified, monitoring, resolved or update.");
    if (!body->contains("message") || !(*body)["message"].is_string() ||
        trim((*body)["message"].get<std::string>()).empty()) {
      return send_error(res, 400, "Write what's happening.");
    }
    std::string message = (*body)["message"].get<std::string>();
    size_t chars =
        static_cast<size_t>(std::count_if(message.begin(), message.end(), [](char c) { return (c & 0xC0) != 0x80; }));
    if (chars > 2000) return send_error(res, 400, "The message can have at most 2000 characters.");
    if (body->contains("public") && !(*body)["public"].is_boolean())
      return send_error(res, 400, "public must be true or false.");
    Update u{w.next_update_id++, status, message, body->value("public", true), w.user.name, w.user.email, now_s()};
    i->updates.push_back(u);
    send_json(res, 201, w.update_json(u));
  });

  srv.Post(R"(/api/v1/incidents/([^/]+)/acknowledge)", [&](const Req& req, Res& res) {
    std::lock_guard lock(w.mu);
    auto g = authenticate(w, req, res, true);
    if (!g) return;
    Incident* i = granted_incident(w, *g, req.matches[1], res);
    if (!i) return;
    if (i->resolved_at) return send_error(res, 409, "This incident is already resolved.");
    if (!i->acknowledged_at) {
      i->acknowledged_at = now_s();
      i->acknowledged_by = w.user.name;
    }
    send_json(res, 200, w.incident_detail_json(*i));
  });

  srv.Get("/api/v1/regions", [&](const Req& req, Res& res) {
    std::lock_guard lock(w.mu);
    if (authenticate(w, req, res, false)) send_json(res, 200, regions_json());
  });

  // The catalogue is public: it is also shown on the website to visitors.
  srv.Get("/api/v1/public/services", [&](const Req&, Res& res) { send_json(res, 200, catalog_json()); });

  srv.Get("/api/v1/services/detect", [&](const Req& req, Res& res) {
    std::lock_guard lock(w.mu);
    if (!authenticate(w, req, res, false)) return;
    auto u = parse_url(req.get_param_value("url"));
    std::string host = u ? u->host : lower(trim(req.get_param_value("url")));
    Json found = nullptr;
    for (const auto& s : services()) {
      if (!host.empty() && (host == s.site || (host.size() > s.site.size() && host.ends_with("." + s.site)))) {
        found = {{"id", s.id}, {"name", s.name}, {"site", s.site}, {"category", s.category}};
        break;
      }
    }
    send_json(res, 200, Json{{"service", found}});
  });

  srv.Get(R"(/api/v1/services/([^/]+)/status)", [&](const Req& req, Res& res) {
    std::lock_guard lock(w.mu);
    if (!authenticate(w, req, res, false)) return;
    const ServiceInfo* s = find_service(req.matches[1]);
    if (!s) return send_error(res, 404, "Not found: no such service in the catalogue.");
    send_json(res, 200, service_status_json(*s, now_s()));
  });
}

}  // namespace sim
