// OAuth 2.0 for public desktop clients: dynamic registration (RFC 7591), the consent page,
// the authorization-code grant with PKCE S256 (RFC 7636), refresh-token rotation and
// revocation (RFC 7009). Loopback redirect URIs match with any port (RFC 8252).
#include <algorithm>
#include <set>
#include <sstream>

#include "http.h"
#include "util.h"

namespace sim {

namespace {

constexpr int64_t kCodeTtl = 120;
constexpr int64_t kConsentTtl = 600;

struct Client {
  std::string name;
  std::vector<std::string> redirect_uris;
};

// Client ids carry their own registration, so they stay valid when the simulator restarts
// while the desktop app keeps its stored id. Registration is open to anyone anyway, so the
// id needs no secret.
std::string encode_client(const Client& c) {
  Json j{{"n", c.name}, {"r", c.redirect_uris}};
  return "tw_" + base64url(j.dump());
}

std::optional<Client> decode_client(const std::string& id) {
  if (id.rfind("tw_", 0) != 0 || id.size() > 2048) return std::nullopt;
  auto raw = base64url_decode(std::string_view(id).substr(3));
  if (!raw) return std::nullopt;
  Json j = Json::parse(*raw, nullptr, false);
  if (!j.is_object() || !j.contains("n") || !j["n"].is_string() || !j.contains("r") || !j["r"].is_array()) {
    return std::nullopt;
  }
  Client c;
  c.name = j["n"].get<std::string>();
  for (const auto& u : j["r"]) {
    if (!u.is_string()) return std::nullopt;
    c.redirect_uris.push_back(u.get<std::string>());
  }
  return c;
}

// A redirect URI that a native app may register: plain http to a loopback IP literal.
bool acceptable_redirect(const std::string& uri) {
  auto u = parse_url(uri);
  return u && u->scheme == "http" && is_loopback_host(u->host) && uri.find('#') == std::string::npos;
}

// The requested URI matches a registered one when all but the port are equal.
bool redirect_matches(const Client& c, const std::string& requested) {
  auto r = parse_url(requested);
  if (!r || !acceptable_redirect(requested)) return false;
  for (const auto& reg : c.redirect_uris) {
    auto g = parse_url(reg);
    if (g && g->scheme == r->scheme && g->host == r->host && g->path == r->path && g->query == r->query) return true;
  }
  return false;
}

std::set<std::string> scope_names(const std::string& scope) {
  std::set<std::string> names;
  std::istringstream in(scope);
  for (std::string s; in >> s;) names.insert(s);
  return names;
}

void oauth_error(httplib::Response& res, int status, const std::string& error, const std::string& description) {
  res.set_header("Pragma", "no-cache");
  send_json(res, status, Json{{"error", error}, {"error_description", description}});
}

std::string with_query(const std::string& uri, const std::vector<std::pair<std::string, std::string>>& params) {
  std::string out = uri;
  char sep = uri.find('?') == std::string::npos ? '?' : '&';
  for (const auto& [k, v] : params) {
    out += sep;
    out += url_encode(k) + "=" + url_encode(v);
    sep = '&';
  }
  return out;
}

void error_page(httplib::Response& res, int status, const std::string& heading, const std::string& text) {
  send_html(res, status,
            page(heading, "<h1>" + html_escape(heading) + "</h1><p class=\"muted\">" + html_escape(text) + "</p>"));
}

std::string initials(const std::string& name) {
  std::string out;
  std::istringstream in(name);
  for (std::string w; in >> w && out.size() < 2;) out += w[0];
  return out;
}

std::string consent_page(World& world, const std::string& consent_id, const PendingAuthorization& p) {
  const bool write_allowed = p.wants_write && !world.opts.read_only;
  auto redirect = parse_url(p.redirect_uri);
  std::string back_to =
      redirect ? redirect->host + (redirect->port >= 0 ? ":" + std::to_string(redirect->port) : "") : p.redirect_uri;
  std::string h;
  h += "<h1>Allow <strong>" + html_escape(p.client_name) + "</strong> to use your Tarnwick account?</h1>";
  h += "<p class=\"muted\">It will see your monitors and incidents" +
       std::string(write_allowed ? " and, if you let it, act on them for you." : ".") + "</p>";
  h += "<div class=\"who\"><span class=\"avatar\" aria-hidden=\"true\">" + html_escape(initials(world.user.name)) +
       "</span><span><b>" + html_escape(world.user.name) + "</b><br><span class=\"muted small\">Signed in as " +
       html_escape(world.user.email) + "</span></span></div>";
  h += "<form method=\"post\" action=\"/oauth/authorize\">";
  h += "<input type=\"hidden\" name=\"consent\" value=\"" + html_escape(consent_id) + "\">";
  h += "<div class=\"field\"><label for=\"workspace\">Workspace</label><select id=\"workspace\" name=\"workspace_id\">";
  for (const auto& w : world.workspaces) {
    h += "<option value=\"" + html_escape(w.id) + "\">" + html_escape(w.name) + "</option>";
  }
  h += "</select></div>";
  h += "<fieldset><legend>Access</legend>";
  h += "<div class=\"option\"><label><input type=\"radio\" id=\"access-write\" name=\"access\" value=\"write\"";
  h += write_allowed ? " checked" : " disabled";
  h += " aria-describedby=\"access-write-hint\">Read &amp; write</label><p id=\"access-write-hint\">";
  if (world.opts.read_only) {
    h += "Your role in these workspaces is read-only.";
  } else if (!p.wants_write) {
    h += "The app asked for read access only.";
  } else {
    h += "See everything, check, pause, add and edit monitors, acknowledge incidents and post updates.";
  }
  h += "</p></div>";
  h += "<div class=\"option\"><label><input type=\"radio\" id=\"access-read\" name=\"access\" value=\"read\"";
  h += write_allowed ? "" : " checked";
  h += " aria-describedby=\"access-read-hint\">Read only</label><p id=\"access-read-hint\">See monitors and "
       "incidents and get alerts, but change nothing.</p></div>";
  h += "</fieldset>";
  h += "<div class=\"actions\"><button type=\"submit\" name=\"decision\" value=\"deny\">Decline</button>"
       "<button type=\"submit\" name=\"decision\" value=\"allow\" class=\"primary\">Allow</button></div>";
  h += "</form>";
  h += "<p class=\"foot muted small\">You'll be sent back to <code>" + html_escape(back_to) +
       "</code> on this computer. You can sign the app out at any time.</p>";
  return page("Allow " + p.client_name, h);
}

Json token_answer(World& world, const std::string& client_id, const std::string& workspace_id, const std::string& scope,
                  const std::string& family, int64_t now) {
  std::string access = "at_" + random_token(32);
  std::string refresh = "rt_" + random_token(32);
  world.access_tokens[access] = {workspace_id, scope, family, now + world.opts.access_ttl};
  world.refresh_tokens[refresh] = {
      client_id, workspace_id, scope, family, world.opts.refresh_ttl > 0 ? now + world.opts.refresh_ttl : 0,
      false,     false};
  return Json{{"access_token", access},   {"token_type", "Bearer"}, {"expires_in", world.opts.access_ttl},
              {"refresh_token", refresh}, {"scope", scope},         {"workspace_id", workspace_id}};
}

void revoke_family(World& world, const std::string& family) {
  std::erase_if(world.access_tokens, [&](const auto& kv) { return kv.second.family == family; });
  for (auto& [k, t] : world.refresh_tokens) {
    if (t.family == family) t.revoked = true;
  }
}

bool valid_verifier(const std::string& v) {
  if (v.size() < 43 || v.size() > 128) return false;
  return std::all_of(v.begin(), v.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_' || c == '~';
  });
}

// The query of the request as a form: "+" is a blank there, as browsers and the desktop
// app encode it (the server library's own parsing keeps "+" as is).
Form query_form(const httplib::Request& req) {
  size_t q = req.target.find('?');
  if (q == std::string::npos) return {};
  return parse_form(std::string_view(req.target).substr(q + 1)).value_or(Form{});
}

}  // namespace

void register_oauth(httplib::Server& srv, World& world) {
  srv.Post("/api/v1/oauth/register", [&](const httplib::Request& req, httplib::Response& res) {
    Json body = Json::parse(req.body, nullptr, false);
    if (!body.is_object()) {
      return oauth_error(res, 400, "invalid_client_metadata", "The registration must be a JSON object.");
    }
    Client c;
    c.name = body.value("client_name", std::string("Unnamed app"));
    if (c.name.empty() || c.name.size() > 100) c.name = "Unnamed app";
    if (!body.contains("redirect_uris") || !body["redirect_uris"].is_array() || body["redirect_uris"].empty() ||
        body["redirect_uris"].size() > 5) {
      return oauth_error(res, 400, "invalid_redirect_uri", "Give one to five redirect URIs.");
    }
    for (const auto& u : body["redirect_uris"]) {
      if (!u.is_string() || u.get<std::string>().size() > 200 || !acceptable_redirect(u.get<std::string>())) {
        return oauth_error(res, 400, "invalid_redirect_uri",
                           "Redirect URIs must be loopback addresses such as http://127.0.0.1/callback.");
      }
      c.redirect_uris.push_back(u.get<std::string>());
    }
    std::string method = body.value("token_endpoint_auth_method", std::string("none"));
    if (method != "none") {
      return oauth_error(res, 400, "invalid_client_metadata",
                         "Only public clients (token_endpoint_auth_method \"none\") can register.");
    }
    if (body.contains("grant_types")) {
      for (const auto& g : body["grant_types"]) {
        if (!g.is_string() || (g != "authorization_code" && g != "refresh_token")) {
          return oauth_error(res, 400, "invalid_client_metadata",
                             "Only the authorization_code and refresh_token grants are offered.");
        }
      }
    }
    send_json(res, 201,
              Json{{"client_id", encode_client(c)},
                   {"client_id_issued_at", now_s()},
                   {"client_name", c.name},
                   {"redirect_uris", c.redirect_uris},
                   {"token_endpoint_auth_method", "none"},
                   {"grant_types", {"authorization_code", "refresh_token"}},
                   {"response_types", {"code"}}});
  });

  srv.Get("/oauth/authorize", [&](const httplib::Request& req, httplib::Response& res) {
    const Form query = query_form(req);
    bool dup = false;
    auto single_param = [&](const httplib::Request&, const std::string& key, bool& duplicate) {
      return form_value(query, key, &duplicate);
    };
    auto client_id = single_param(req, "client_id", dup);
    auto redirect_uri = single_param(req, "redirect_uri", dup);
    auto client = client_id ? decode_client(*client_id) : std::nullopt;
    if (!client) {
      return error_page(res, 400, "This sign-in link isn't valid",
                        "The app that sent you here isn't registered. Start again from the app.");
    }
    if (!redirect_uri || !redirect_matches(*client, *redirect_uri)) {
      return error_page(res, 400, "This sign-in link isn't valid",
                        "The app's return address doesn't match its registration.");
    }
    auto state = single_param(req, "state", dup);
    auto redirect_error = [&](const std::string& error, const std::string& description) {
      std::lock_guard lock(world.mu);
      std::vector<std::pair<std::string, std::string>> q = {{"error", error}, {"error_description", description}};
      if (state) q.emplace_back("state", *state);
      q.emplace_back("iss", world.base_url);
      res.set_redirect(with_query(*redirect_uri, q), 303);
    };
    if (dup) return redirect_error("invalid_request", "A parameter was given more than once.");
    if (form_value(query, "response_type") != "code") {
      return redirect_error("unsupported_response_type", "Only response_type=code is supported.");
    }
    auto challenge = single_param(req, "code_challenge", dup);
    if (form_value(query, "code_challenge_method") != "S256" || !challenge || challenge->size() != 43 ||
        !base64url_decode(*challenge)) {
      return redirect_error("invalid_request", "PKCE with code_challenge_method S256 is required.");
    }
    std::string scope = form_value(query, "scope").value_or("read");
    auto names = scope_names(scope);
    for (const auto& n : names) {
      if (n != "read" && n != "write") return redirect_error("invalid_scope", "Unknown scope: " + n);
    }
    PendingAuthorization p;
    p.client_id = *client_id;
    p.client_name = client->name;
    p.redirect_uri = *redirect_uri;
    p.state = state.value_or("");
    p.code_challenge = *challenge;
    p.wants_write = names.count("write") > 0;
    std::string consent_id = random_token(24);
    std::lock_guard lock(world.mu);
    p.expires = now_s() + kConsentTtl;
    world.pending[consent_id] = p;
    send_html(res, 200, consent_page(world, consent_id, p));
  });

  srv.Post("/oauth/authorize", [&](const httplib::Request& req, httplib::Response& res) {
    auto form = parse_form(req.body);
    if (!form)
      return error_page(res, 400, "Something went wrong", "The form couldn't be read. Start again from the app.");
    std::string consent = form_value(*form, "consent").value_or("");
    std::lock_guard lock(world.mu);
    auto it = world.pending.find(consent);
    if (it == world.pending.end() || it->second.expires < now_s()) {
      return error_page(res, 400, "This sign-in request has expired", "Start again from the app.");
    }
    PendingAuthorization p = it->second;
    world.pending.erase(it);
    std::vector<std::pair<std::string, std::string>> q;
    std::string decision = form_value(*form, "decision").value_or("");
    std::string workspace_id = form_value(*form, "workspace_id").value_or("");
    if (decision != "allow") {
      q = {{"error", "access_denied"}, {"error_description", "The user declined access."}};
    } else if (!world.workspace(workspace_id)) {
      q = {{"error", "invalid_request"}, {"error_description", "Choose one of your workspaces."}};
    } else {
      bool write = form_value(*form, "access").value_or("") == "write" && p.wants_write && !world.opts.read_only;
      std::string code = random_token(32);
      world.codes[code] = {p.client_id,
                           p.redirect_uri,
                           p.code_challenge,
                           workspace_id,
                           write ? "read write" : "read",
                           now_s() + kCodeTtl,
                           false,
                           ""};
      q = {{"code", code}};
    }
    if (!p.state.empty()) q.emplace_back("state", p.state);
    q.emplace_back("iss", world.base_url);
    res.set_redirect(with_query(p.redirect_uri, q), 303);
  });

  srv.Get("/signup", [&](const httplib::Request& req, httplib::Response& res) {
    std::string next = form_value(query_form(req), "next").value_or("");
    // Only a sign-in request on this site may follow the sign-up page.
    if (next.rfind("/oauth/authorize?", 0) != 0) next = "/";
    std::string h;
    h += "<h1>Create your Tarnwick account</h1><p class=\"muted\">Free for 10 monitors. No card needed.</p>";
    h += "<div class=\"field\"><label for=\"name\">Name</label><input type=\"text\" id=\"name\" value=\"" +
         html_escape(world.user.name) + "\" readonly></div>";
    h += "<div class=\"field\"><label for=\"email\">Email</label><input type=\"email\" id=\"email\" value=\"" +
         html_escape(world.user.email) + "\" readonly></div>";
    h += "<p class=\"muted small\">This is a simulated service: the demo account is created for you.</p>";
    h += "<div class=\"actions\"><a class=\"button primary\" href=\"" + html_escape(next) +
         "\">Create account</a></div>";
    h += "<p class=\"foot muted small\">Already have an account? <a href=\"" + html_escape(next) + "\">Sign in</a></p>";
    send_html(res, 200, page("Sign up", h));
  });

  srv.Post("/api/v1/oauth/token", [&](const httplib::Request& req, httplib::Response& res) {
    res.set_header("Pragma", "no-cache");
    if (req.get_header_value("Content-Type").rfind("application/x-www-form-urlencoded", 0) != 0) {
      return oauth_error(res, 400, "invalid_request", "Send the form as application/x-www-form-urlencoded.");
    }
    auto form = parse_form(req.body);
    if (!form) return oauth_error(res, 400, "invalid_request", "The form couldn't be read.");
    bool dup = false;
    auto get = [&](const char* key) { return form_value(*form, key, &dup); };
    auto grant_type = get("grant_type");
    auto client_id = get("client_id");
    int64_t now = now_s();

    if (grant_type == "authorization_code") {
      auto code = get("code");
      auto redirect_uri = get("redirect_uri");
      auto verifier = get("code_verifier");
      if (dup || !code || !redirect_uri || !verifier || !client_id) {
        return oauth_error(res, 400, "invalid_request",
                           "code, redirect_uri, code_verifier and client_id are required, once each.");
      }
      std::lock_guard lock(world.mu);
      auto it = world.codes.find(*code);
      if (it == world.codes.end() || it->second.expires < now) {
        return oauth_error(res, 400, "invalid_grant", "The authorization code is invalid or has expired.");
      }
      AuthCode& c = it->second;
      if (c.used) {
        // A code presented twice: whatever was issued for it can no longer be trusted.
        if (!c.family.empty()) revoke_family(world, c.family);
        return oauth_error(res, 400, "invalid_grant", "The authorization code was already used.");
      }
      c.used = true;  // single use, whatever the outcome below
      if (c.client_id != *client_id)
        return oauth_error(res, 400, "invalid_grant", "The code was issued to another client.");
      if (c.redirect_uri != *redirect_uri) {
        return oauth_error(res, 400, "invalid_grant", "redirect_uri doesn't match the authorization request.");
      }
      if (!valid_verifier(*verifier) || !constant_time_equal(sha256_base64url(*verifier), c.code_challenge)) {
        return oauth_error(res, 400, "invalid_grant", "PKCE verification failed: the code_verifier doesn't match.");
      }
      c.family = random_token(12);
      return send_json(res, 200, token_answer(world, c.client_id, c.workspace_id, c.scope, c.family, now));
    }

    if (grant_type == "refresh_token") {
      auto token = get("refresh_token");
      auto scope = get("scope");
      if (dup || !token || !client_id) {
        return oauth_error(res, 400, "invalid_request", "refresh_token and client_id are required, once each.");
      }
      std::lock_guard lock(world.mu);
      auto it = world.refresh_tokens.find(*token);
      if (it == world.refresh_tokens.end()) {
        return oauth_error(res, 400, "invalid_grant", "The refresh token is not valid.");
      }
      RefreshToken& t = it->second;
      if (t.used) {
        // Reuse of a rotated token means two parties hold it: end the whole session.
        revoke_family(world, t.family);
        return oauth_error(res, 400, "invalid_grant", "The refresh token was already used.");
      }
      if (t.revoked) return oauth_error(res, 400, "invalid_grant", "The refresh token was revoked.");
      if (t.expires != 0 && t.expires < now)
        return oauth_error(res, 400, "invalid_grant", "The refresh token has expired.");
      if (t.client_id != *client_id)
        return oauth_error(res, 400, "invalid_grant", "The refresh token belongs to another client.");
      std::string granted = t.scope;
      if (scope && !scope->empty()) {
        auto have = scope_names(t.scope);
        for (const auto& n : scope_names(*scope)) {
          if (!have.count(n)) return oauth_error(res, 400, "invalid_scope", "The scope asked for exceeds the grant.");
        }
        granted = *scope;
      }
      t.used = true;
      RefreshToken old = t;
      return send_json(res, 200, token_answer(world, old.client_id, old.workspace_id, granted, old.family, now));
    }

    if (dup || !grant_type) return oauth_error(res, 400, "invalid_request", "grant_type is required, once.");
    return oauth_error(res, 400, "unsupported_grant_type", "Only authorization_code and refresh_token are supported.");
  });

  srv.Post("/api/v1/oauth/revoke", [&](const httplib::Request& req, httplib::Response& res) {
    auto form = parse_form(req.body);
    auto token = form ? form_value(*form, "token") : std::nullopt;
    if (!token) return oauth_error(res, 400, "invalid_request", "token is required.");
    std::lock_guard lock(world.mu);
    if (auto it = world.refresh_tokens.find(*token); it != world.refresh_tokens.end()) {
      revoke_family(world, it->second.family);
    } else if (auto at = world.access_tokens.find(*token); at != world.access_tokens.end()) {
      world.access_tokens.erase(at);
    }
    // Unknown tokens are answered the same way (RFC 7009).
    send_json(res, 200, Json::object());
  });
}

}  // namespace sim
