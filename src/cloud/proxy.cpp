// The pass-through under "/api/v1/": allow-listed requests of the dashboard go
// to the service with the user's token; the pages never see the token. Also
// the check of the outside pages that "POST /api/open-external" may open.
#include <algorithm>
#include <cstring>
#include <optional>
#include <string_view>

#include "cloud/local_api.h"
#include "core/url.h"

namespace cloud {

namespace {

constexpr std::string_view kAnySegment = "[^/]+";
constexpr std::string_view kDigitsSegment = "[0-9]+";

// "/a/b" -> {"a", "b"}; "/" -> {""}; "/a//b/" -> {"a", "", "b", ""}.
std::vector<std::string_view> splitPath(std::string_view path) {
  std::vector<std::string_view> out;
  path.remove_prefix(1);
  for (;;) {
    size_t slash = path.find('/');
    out.push_back(path.substr(0, slash));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return out;
}

bool segmentMatches(std::string_view want, std::string_view got) {
  if (want == kAnySegment) return !got.empty();
  if (want == kDigitsSegment) {
    return !got.empty() && std::all_of(got.begin(), got.end(), [](char c) { return c >= '0' && c <= '9'; });
  }
  return want == got;
}

}  // namespace

const std::vector<ProxyRule>& ProxyRules() {
  static const std::vector<ProxyRule> rules = [] {
    const std::pair<const char*, const char*> table[] = {
        {"GET", "^/workspaces/[^/]+$"},
        {"GET", "^/workspaces/[^/]+/monitors$"},
        {"POST", "^/workspaces/[^/]+/monitors$"},
        {"GET", "^/workspaces/[^/]+/incidents$"},
        {"GET", "^/monitors/[^/]+$"},
        {"PATCH", "^/monitors/[^/]+$"},
        {"DELETE", "^/monitors/[^/]+$"},
        {"POST", "^/monitors/[^/]+/check$"},
        {"GET", "^/monitors/[^/]+/series$"},
        {"GET", "^/monitors/[^/]+/incidents$"},
        {"GET", "^/incidents/[0-9]+$"},
        {"POST", "^/incidents/[0-9]+/updates$"},
        {"POST", "^/incidents/[0-9]+/acknowledge$"},
        {"GET", "^/regions$"},
        {"GET", "^/public/services$"},
        {"GET", "^/services/detect$"},
        {"GET", "^/services/[^/]+/status$"},
    };
    std::vector<ProxyRule> out;
    for (const auto& [method, pattern] : table) {
      // Between "^" and "$"; the "/" inside "[^/]+" must not split it.
      std::string inner(pattern + 1, std::strlen(pattern) - 2);
      for (size_t at; (at = inner.find(kAnySegment)) != std::string::npos;) inner.replace(at, kAnySegment.size(), "*");
      ProxyRule rule{method, pattern, {}};
      for (auto seg : splitPath(inner)) rule.segments.emplace_back(seg == "*" ? kAnySegment : seg);
      out.push_back(std::move(rule));
    }
    return out;
  }();
  return rules;
}

// Built when the program starts, not on the first request.
[[maybe_unused]] static const auto& rulesAtStart = ProxyRules();

bool ProxyAllowed(const std::string& method, const std::string& path) {
  if (path.empty() || path.size() > kProxyPathLimit || path[0] != '/') return false;
  if (path.find("..") != std::string::npos) return false;
  auto segments = splitPath(path);
  // "." and empty segments are squashed by URL normalisation somewhere on the
  // way, after which the path is no longer the one that was checked.
  for (auto seg : segments) {
    if (seg.empty() || seg == ".") return false;
  }
  for (const auto& rule : ProxyRules()) {
    if (rule.method != method || rule.segments.size() != segments.size()) continue;
    bool all = true;
    for (size_t i = 0; i < segments.size() && all; ++i) all = segmentMatches(rule.segments[i], segments[i]);
    if (all) return true;
  }
  return false;
}

const std::set<std::string>& AllowedExternalHosts() {
  static const std::set<std::string> hosts = {
      "platform.openai.com",    // OpenAI
      "console.anthropic.com",  // Anthropic
      "aistudio.google.com",    // Google AI Studio
      "console.mistral.ai",     // Mistral
      "console.groq.com",       // Groq
      "platform.deepseek.com",  // DeepSeek
      "console.x.ai",           // xAI
      "openrouter.ai",          // OpenRouter
      "api.together.ai",        // Together AI
  };
  return hosts;
}

[[maybe_unused]] static const auto& hostsAtStart = AllowedExternalHosts();

namespace {

// The request path arrives decoded. Each segment is escaped again before it
// goes into the service URL, so that a "?" or "#" (or a blank) inside an id
// stays part of that id instead of starting a query of its own.
std::string escapeSegments(const std::string& path) {
  std::string out;
  size_t start = 0;
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    if (slash == std::string::npos) slash = path.size();
    out += core::PathEscape(std::string_view(path).substr(start, slash - start));
    if (slash < path.size()) out += '/';
    start = slash + 1;
  }
  return out;
}

// Blanks are the one byte a URL may carry unescaped through the lax parser
// that we still want to pass on; they are written as %20.
std::string escapeBlanks(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == ' ') {
      out += "%20";
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

core::Error PassThrough(Session& session, core::Response& w, const core::Request& r) {
  std::string path = r.path;
  if (path.starts_with("/api/v1")) path.erase(0, 7);

  if (!ProxyAllowed(r.method, path)) {
    nlohmann::ordered_json body;
    body["error"] = kRefusedText;
    return WriteJsonResponse(w, 403, body);
  }

  std::optional<std::string> body;
  if (r.method != "GET" && r.method != "DELETE") {
    if (r.body.size() > kProxyBodyLimit) return errBadRequest;
    if (!r.body.empty()) body = r.body;
  }

  std::string target = escapeSegments(path);
  if (!r.rawQuery.empty()) target += "?" + r.rawQuery;

  // Cancelled with the request: a page that went away doesn't hold a worker until the time limit.
  // A write wakes the watcher.
  auto res = session.Pass(r.ctx ? r.ctx : core::Context::Background(), r.method, target, body);
  if (!res.Ok()) return res.err;

  w.headers.Set("Cache-Control", "no-store");
  if (res.value.empty()) {
    w.status = 204;
    w.body.clear();
    return {};
  }
  w.status = 200;
  w.headers.Set("Content-Type", "application/json");
  w.body = std::move(res.value);
  return {};
}

core::Result<std::string> ExternalUrl(const std::string& url) {
  // The standard parser refuses control characters; ours is lax, so check here.
  for (unsigned char c : url) {
    if (c < 0x20 || c == 0x7f) return errBadRequest;
  }
  auto u = core::ParseURL(url);
  if (!u || u->scheme != "https" || !AllowedExternalHosts().count(u->host)) return errBadRequest;
  // Written out again from the parsed parts: any user information is dropped
  // and the host is the one that was checked.
  std::string out = "https://" + u->HostPort() + escapeBlanks(u->path);
  if (!u->rawQuery.empty()) out += "?" + escapeBlanks(u->rawQuery);
  if (!u->fragment.empty()) out += "#" + escapeBlanks(u->fragment);
  return out;
}

}  // namespace cloud
