// Integration tests of tarnwick-sim: each test runs a simulator in-process on a free
// loopback port and talks to it over HTTP.
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <memory>
#include <string>

#include "server.h"
#include "util.h"

namespace {

using sim::Json;

const char kRedirect[] = "http://127.0.0.1:53682/callback";
const char kVerifier[] = "dBjftJeZ4CVP-mJ92K9rHdQ8nQ5tXr3Yc1wE0kLmNoPq";  // 44 characters

struct Answer {
  int status = 0;
  Json body;
  httplib::Headers headers;
};

std::map<std::string, std::string> queryOf(const std::string& url) {
  std::map<std::string, std::string> out;
  auto u = sim::parse_url(url);
  if (!u) return out;
  for (auto& [k, v] : sim::parse_form(u->query).value_or(sim::Form{})) out[k] = v;
  return out;
}

class SimTest : public ::testing::Test {
 protected:
  void start(sim::Options o = {}) {
    o.port = 0;
    if (o.tick_ms == 1000) o.tick_ms = 0;  // checks run only when a test asks
    o.calm = true;
    server = std::make_unique<sim::Simulator>(o);
    std::string error;
    ASSERT_TRUE(server->bind(&error)) << error;
    server->start();
    client = std::make_unique<httplib::Client>("127.0.0.1", server->port());
    client->set_read_timeout(5, 0);
    client->set_url_encode(false);  // paths are sent exactly as built here
  }
  void TearDown() override {
    if (server) server->stop();
  }

  Answer call(const std::string& method, const std::string& path, const Json* body = nullptr,
              const std::string& token = "") {
    httplib::Headers h;
    if (!token.empty()) h.emplace("Authorization", "Bearer " + token);
    std::string text = body ? body->dump() : "";
    httplib::Result r = method == "GET"      ? client->Get(path, h)
                        : method == "DELETE" ? client->Delete(path, h)
                        : method == "PATCH"  ? client->Patch(path, h, text, "application/json")
                                             : client->Post(path, h, text, "application/json");
    Answer a;
    if (!r) return a;
    a.status = r->status;
    a.headers = r->headers;
    a.body = Json::parse(r->body, nullptr, false);
    return a;
  }
  Answer get(const std::string& path, const std::string& token = "") { return call("GET", path, nullptr, token); }
  Answer send(const std::string& method, const std::string& path, const Json& body, const std::string& token = "") {
    return call(method, path, &body, token);
  }

  Answer form(const std::string& path, const std::string& form) {
    auto r = client->Post(path, form, "application/x-www-form-urlencoded");
    Answer a;
    if (!r) return a;
    a.status = r->status;
    a.headers = r->headers;
    a.body = Json::parse(r->body, nullptr, false);
    return a;
  }

  std::string registerClient() {
    Answer a = send("POST", "/api/v1/oauth/register",
                    Json{{"client_name", "Tarnwick for Windows"},
                         {"redirect_uris", {"http://127.0.0.1/callback"}},
                         {"token_endpoint_auth_method", "none"}});
    EXPECT_EQ(a.status, 201);
    return a.body.value("client_id", "");
  }

  std::string authorizePath(const std::string& clientId, const std::string& redirect = kRedirect,
                            const std::string& challenge = sim::sha256_base64url(kVerifier)) {
    return "/oauth/authorize?client_id=" + sim::url_encode(clientId) + "&code_challenge=" + challenge +
           "&code_challenge_method=S256&redirect_uri=" + sim::url_encode(redirect) +
           "&response_type=code&scope=read+write&state=st-42";
  }

  // Loads the consent page and answers it; returns the redirect's query.
  std::map<std::string, std::string> consent(const std::string& authorizePath, const std::string& decision,
                                             const std::string& access = "write",
                                             const std::string& workspace = "ws_acme_prod") {
    auto page = client->Get(authorizePath);
    EXPECT_TRUE(page && page->status == 200)
        << (page ? std::to_string(page->status) + page->get_header_value("Location") : std::string("no answer"));
    if (!page) return {};
    auto at = page->body.find("name=\"consent\" value=\"");
    EXPECT_NE(at, std::string::npos);
    if (at == std::string::npos) return {};
    at += 22;
    std::string consent = page->body.substr(at, page->body.find('"', at) - at);
    auto r = client->Post(
        "/oauth/authorize",
        "consent=" + consent + "&workspace_id=" + workspace + "&access=" + access + "&decision=" + decision,
        "application/x-www-form-urlencoded");
    EXPECT_TRUE(r && r->status == 303);
    if (!r) return {};
    std::string location = r->get_header_value("Location");
    EXPECT_EQ(location.rfind(std::string(kRedirect) + "?", 0), 0u) << location;
    return queryOf(location);
  }

  Answer exchange(const std::string& clientId, const std::string& code, const std::string& verifier = kVerifier,
                  const std::string& redirect = kRedirect) {
    return form("/api/v1/oauth/token", "grant_type=authorization_code&code=" + sim::url_encode(code) +
                                           "&code_verifier=" + sim::url_encode(verifier) + "&client_id=" +
                                           sim::url_encode(clientId) + "&redirect_uri=" + sim::url_encode(redirect));
  }

  Answer refresh(const std::string& clientId, const std::string& refreshToken) {
    return form("/api/v1/oauth/token", "grant_type=refresh_token&refresh_token=" + sim::url_encode(refreshToken) +
                                           "&client_id=" + sim::url_encode(clientId));
  }

  // A whole sign-in; returns the token answer.
  Json signIn(const std::string& access = "write") {
    std::string clientId = registerClient();
    auto q = consent(authorizePath(clientId), "allow", access);
    Answer a = exchange(clientId, q["code"]);
    EXPECT_EQ(a.status, 200) << a.body.dump();
    a.body["client_id"] = clientId;
    return a.body;
  }

  std::string monitorId(const std::string& name) {
    for (const auto& m : get("/sim/monitors").body) {
      if (m["name"] == name) return m["id"];
    }
    ADD_FAILURE() << "no monitor named " << name;
    return "";
  }

  std::unique_ptr<sim::Simulator> server;
  std::unique_ptr<httplib::Client> client;
};

TEST_F(SimTest, SignInWithPkceIssuesTokensForTheChosenWorkspace) {
  start();
  std::string clientId = registerClient();
  auto q = consent(authorizePath(clientId), "allow", "write", "ws_acme_staging");
  EXPECT_EQ(q["state"], "st-42");
  EXPECT_EQ(q["iss"], server->base_url());
  ASSERT_FALSE(q["code"].empty());

  Answer wrong = exchange(clientId, q["code"], std::string(kVerifier).replace(0, 1, "X"));
  EXPECT_EQ(wrong.status, 400);
  EXPECT_EQ(wrong.body["error"], "invalid_grant");
  // The code is spent by the failed attempt: the right verifier no longer helps.
  EXPECT_EQ(exchange(clientId, q["code"]).body["error"], "invalid_grant");

  q = consent(authorizePath(clientId), "allow", "write", "ws_acme_staging");
  EXPECT_EQ(exchange(clientId, q["code"], kVerifier, "http://127.0.0.1:1/callback").body["error"], "invalid_grant")
      << "the redirect URI of the exchange must be the one of the request, port included";

  q = consent(authorizePath(clientId), "allow", "write", "ws_acme_staging");
  Answer ok = exchange(clientId, q["code"]);
  ASSERT_EQ(ok.status, 200) << ok.body.dump();
  EXPECT_EQ(ok.body["scope"], "read write");
  EXPECT_EQ(ok.body["workspace_id"], "ws_acme_staging");
  EXPECT_EQ(ok.body["expires_in"], 3600);
  EXPECT_EQ(ok.body["token_type"], "Bearer");
  EXPECT_FALSE(ok.body.value("refresh_token", "").empty());

  std::string token = ok.body["access_token"];
  Answer ws = get("/api/v1/workspaces/ws_acme_staging", token);
  EXPECT_EQ(ws.status, 200);
  EXPECT_EQ(ws.body["workspace"]["name"], "Acme Staging");
  EXPECT_EQ(get("/api/v1/workspaces/ws_acme_prod/monitors", token).status, 403) << "another workspace";
}

TEST_F(SimTest, RefreshRotatesAndAUsedTokenEndsTheSession) {
  start();
  Json t = signIn();
  Answer first = refresh(t["client_id"], t["refresh_token"]);
  ASSERT_EQ(first.status, 200) << first.body.dump();
  EXPECT_NE(first.body["refresh_token"], t["refresh_token"]);
  EXPECT_EQ(first.body["workspace_id"], "ws_acme_prod");
  EXPECT_EQ(first.body["scope"], "read write");
  EXPECT_EQ(get("/api/v1/regions", first.body["access_token"]).status, 200);

  EXPECT_EQ(refresh(t["client_id"], t["refresh_token"]).body["error"], "invalid_grant");
  // Reuse of a rotated token revokes what was issued after it as well.
  EXPECT_EQ(refresh(t["client_id"], first.body["refresh_token"]).body["error"], "invalid_grant");
  EXPECT_EQ(get("/api/v1/regions", first.body["access_token"]).status, 401);
  EXPECT_EQ(refresh(t["client_id"], "rt_unknown").body["error"], "invalid_grant");

  Json u = signIn();
  ASSERT_EQ(form("/api/v1/oauth/revoke", "token=" + sim::url_encode(u["refresh_token"].get<std::string>())).status,
            200);
  EXPECT_EQ(refresh(u["client_id"], u["refresh_token"]).body["error"], "invalid_grant");
  EXPECT_EQ(get("/api/v1/regions", u["access_token"]).status, 401);
}

TEST_F(SimTest, AuthorizationChecksClientAndRedirect) {
  start();
  Answer bad = send("POST", "/api/v1/oauth/register",
                    Json{{"client_name", "x"}, {"redirect_uris", {"https://evil.example/callback"}}});
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.body["error"], "invalid_redirect_uri");

  std::string clientId = registerClient();
  // The port of a loopback redirect is free; everything else must match the registration.
  EXPECT_EQ(client->Get(authorizePath(clientId, "http://127.0.0.1:9/callback"))->status, 200);
  for (const char* redirect :
       {"http://127.0.0.1:9/other", "http://localhost:9/callback", "https://127.0.0.1/callback"}) {
    auto r = client->Get(authorizePath(clientId, redirect));
    EXPECT_EQ(r->status, 400) << redirect;
    EXPECT_FALSE(r->has_header("Location")) << redirect;
  }
  EXPECT_EQ(client->Get(authorizePath("tw_bogus"))->status, 400);

  auto noPkce = client->Get(authorizePath(clientId, kRedirect, "short"));
  ASSERT_EQ(noPkce->status, 303);
  auto q = queryOf(noPkce->get_header_value("Location"));
  EXPECT_EQ(q["error"], "invalid_request");
  EXPECT_EQ(q["state"], "st-42");

  auto declined = consent(authorizePath(clientId), "deny");
  EXPECT_EQ(declined["error"], "access_denied");
  EXPECT_EQ(declined["state"], "st-42");
  EXPECT_EQ(declined["iss"], server->base_url());
  EXPECT_EQ(declined.count("code"), 0u);
}

TEST_F(SimTest, SignUpPageLeadsToTheAuthorizationOnly) {
  start();
  std::string next = authorizePath(registerClient());
  auto r = client->Get("/signup?next=" + sim::url_encode(next));
  ASSERT_EQ(r->status, 200);
  EXPECT_NE(r->body.find("href=\"" + sim::html_escape(next) + "\""), std::string::npos);
  auto elsewhere = client->Get("/signup?next=" + sim::url_encode("https://evil.example/"));
  EXPECT_EQ(elsewhere->body.find("evil.example"), std::string::npos);
}

TEST_F(SimTest, TokensAreCheckedAndReadOnlyMayNotWrite) {
  start();
  Answer none = get("/api/v1/workspaces/ws_acme_prod/monitors");
  EXPECT_EQ(none.status, 401);
  EXPECT_TRUE(none.body["error"].is_string());
  EXPECT_EQ(get("/api/v1/workspaces/ws_acme_prod/monitors", "at_forged").status, 401);

  Json ro = signIn("read");
  EXPECT_EQ(ro["scope"], "read");
  std::string token = ro["access_token"];
  std::string id = monitorId("Acme website");
  EXPECT_EQ(get("/api/v1/monitors/" + id, token).status, 200);
  struct Write {
    const char* method;
    std::string path;
  } writes[] = {{"PATCH", "/api/v1/monitors/" + id},
                {"POST", "/api/v1/monitors/" + id + "/check"},
                {"DELETE", "/api/v1/monitors/" + id},
                {"POST", "/api/v1/workspaces/ws_acme_prod/monitors"},
                {"POST", "/api/v1/incidents/1001/acknowledge"},
                {"POST", "/api/v1/incidents/1001/updates"}};
  for (const auto& w : writes) {
    Answer a = send(w.method, w.path, Json{{"paused", true}}, token);
    EXPECT_EQ(a.status, 403) << w.method << " " << w.path;
    EXPECT_TRUE(a.body["error"].is_string());
  }

  Json rw = signIn("write");
  ASSERT_EQ(send("POST", "/sim/tokens/expire", Json::object()).status, 200);
  EXPECT_EQ(get("/api/v1/regions", rw["access_token"]).status, 401);
  Answer renewed = refresh(rw["client_id"], rw["refresh_token"]);
  ASSERT_EQ(renewed.status, 200);
  EXPECT_EQ(get("/api/v1/regions", renewed.body["access_token"]).status, 200);
  ASSERT_EQ(send("POST", "/sim/tokens/revoke", Json::object()).status, 200);
  EXPECT_EQ(refresh(rw["client_id"], renewed.body["refresh_token"]).body["error"], "invalid_grant");
}

TEST_F(SimTest, ReadOnlyUserCanOnlyGrantRead) {
  sim::Options o;
  o.read_only = true;
  start(o);
  Json t = signIn("write");
  EXPECT_EQ(t["scope"], "read");
}

TEST_F(SimTest, ForcedDownOpensAnIncidentThatForcedUpResolves) {
  start();
  std::string token = signIn()["access_token"];
  std::string id = monitorId("Postgres primary");
  auto openIncidents = [&] {
    Json list = Json::array();
    for (const auto& i : get("/api/v1/monitors/" + id + "/incidents", token).body) {
      if (i["resolved_at"].is_null()) list.push_back(i);
    }
    return list;
  };
  ASSERT_EQ(openIncidents().size(), 0u);

  ASSERT_EQ(
      send("POST", "/sim/monitors/" + id + "/status", Json{{"status", "down"}, {"error", "Connection refused"}}).status,
      200);
  Json m = get("/api/v1/monitors/" + id, token).body["monitor"];
  EXPECT_EQ(m["status"], "down");
  EXPECT_EQ(m["last_error"], "Connection refused");
  EXPECT_EQ(m["recent"].back()["up"], false);
  Json open = openIncidents();
  ASSERT_EQ(open.size(), 1u);
  EXPECT_EQ(open[0]["reason"], "Connection refused");
  EXPECT_EQ(open[0]["monitor_id"], id);
  int64_t incident = open[0]["id"];

  // The check loop keeps it down while forced.
  ASSERT_EQ(send("POST", "/sim/tick", Json{{"count", 30}}).status, 200);
  EXPECT_EQ(get("/api/v1/monitors/" + id, token).body["monitor"]["status"], "down");
  EXPECT_EQ(openIncidents().size(), 1u);

  Answer ack = send("POST", "/api/v1/incidents/" + std::to_string(incident) + "/acknowledge", Json::object(), token);
  ASSERT_EQ(ack.status, 200);
  Answer posted = send("POST", "/api/v1/incidents/" + std::to_string(incident) + "/updates",
                       Json{{"status", "identified"}, {"message", "Disk full."}, {"public", false}}, token);
  ASSERT_EQ(posted.status, 201) << posted.body.dump();

  ASSERT_EQ(send("POST", "/sim/monitors/" + id + "/status", Json{{"status", "up"}}).status, 200);
  EXPECT_EQ(get("/api/v1/monitors/" + id, token).body["monitor"]["status"], "up");
  EXPECT_EQ(openIncidents().size(), 0u);
  Json detail = get("/api/v1/incidents/" + std::to_string(incident), token).body;
  EXPECT_FALSE(detail["incident"]["resolved_at"].is_null());
  EXPECT_EQ(detail["incident"]["acknowledged_by"], "Dana Demo");
  EXPECT_FALSE(detail["incident"]["acknowledged_at"].is_null());
  ASSERT_EQ(detail["updates"].size(), 2u);
  EXPECT_EQ(detail["updates"][0]["author_name"], "Dana Demo");
  EXPECT_EQ(detail["updates"][0]["public"], false);
  EXPECT_EQ(detail["updates"][1]["status"], "resolved");

  // The workspace list, which the agent polls, agrees.
  for (const auto& i : get("/api/v1/workspaces/ws_acme_prod/incidents", token).body) {
    if (i["id"] == incident) {
      EXPECT_FALSE(i["resolved_at"].is_null());
    }
  }
}

TEST_F(SimTest, MonitorLifecycle) {
  start();
  std::string token = signIn()["access_token"];
  Answer created = send("POST", "/api/v1/workspaces/ws_acme_prod/monitors",
                        Json{{"type", "tcp"},
                             {"name", ""},
                             {"url", "db.example.com:5432"},
                             {"interval_sec", 60},
                             {"regions", {"", "amsterdam"}},
                             {"region", ""}},
                        token);
  ASSERT_EQ(created.status, 201) << created.body.dump();
  std::string id = created.body["id"];
  EXPECT_EQ(created.body["url"], "tcp://db.example.com:5432");
  EXPECT_EQ(created.body["name"], "db.example.com:5432");
  EXPECT_EQ(created.body["status"], "pending");
  EXPECT_EQ(created.body["extra_regions"], Json::array({"amsterdam"}));
  bool listed = false;
  for (const auto& m : get("/api/v1/workspaces/ws_acme_prod/monitors", token).body) listed |= m["id"] == id;
  EXPECT_TRUE(listed);

  Answer checked = send("POST", "/api/v1/monitors/" + id + "/check", Json::object(), token);
  ASSERT_EQ(checked.status, 200);
  EXPECT_EQ(get("/api/v1/monitors/" + id, token).body["monitor"]["recent"].size(), 1u);
  EXPECT_EQ(get("/api/v1/monitors/" + id, token).body["monitor"]["status"], "up");

  EXPECT_EQ(send("PATCH", "/api/v1/monitors/" + id, Json{{"paused", true}}, token).body["paused"], true);
  EXPECT_EQ(send("POST", "/api/v1/monitors/" + id + "/check", Json::object(), token).status, 409);
  Answer resumed = send("PATCH", "/api/v1/monitors/" + id, Json{{"paused", false}, {"name", "Orders DB"}}, token);
  EXPECT_EQ(resumed.body["paused"], false);
  EXPECT_EQ(resumed.body["name"], "Orders DB");
  EXPECT_EQ(send("PATCH", "/api/v1/monitors/" + id, Json{{"type", "udp"}}, token).status, 400);

  Answer series = get("/api/v1/monitors/" + id + "/series?range=7d", token);
  ASSERT_EQ(series.status, 200);
  EXPECT_EQ(series.body["range"], "7d");
  EXPECT_EQ(series.body["buckets"].size(), 84u);
  EXPECT_EQ(get("/api/v1/monitors/" + id + "/series?range=1y", token).status, 400);

  EXPECT_EQ(call("DELETE", "/api/v1/monitors/" + id, nullptr, token).status, 204);
  for (const char* method : {"GET", "DELETE"}) {
    Answer gone = call(method, "/api/v1/monitors/" + id, nullptr, token);
    EXPECT_EQ(gone.status, 404) << method;
    EXPECT_NE(gone.body.value("error", "").find("Not found"), std::string::npos);
  }
}

TEST_F(SimTest, LlmKeyIsKeptButNeverSentBack) {
  start();
  std::string token = signIn()["access_token"];
  Json config{{"llm_provider", "openai"},
              {"llm_model", "gpt-5-mini"},
              {"llm_api_key", "sk-secret-0123456789"},
              {"llm_prompt", "Reply with the single word OK."}};
  Answer created = send("POST", "/api/v1/workspaces/ws_acme_prod/monitors",
                        Json{{"type", "llm"}, {"name", ""}, {"interval_sec", 300}, {"config", config}}, token);
  ASSERT_EQ(created.status, 201) << created.body.dump();
  EXPECT_EQ(created.body.dump().find("sk-secret-0123456789"), std::string::npos);
  EXPECT_TRUE(created.body["config"]["llm_api_key_hint"].is_string());
  std::string id = created.body["id"];
  config["llm_api_key"] = "";  // empty keeps the saved key
  Answer edited = send("PATCH", "/api/v1/monitors/" + id, Json{{"config", config}}, token);
  ASSERT_EQ(edited.status, 200) << edited.body.dump();
  EXPECT_EQ(edited.body["config"]["llm_api_key_hint"], created.body["config"]["llm_api_key_hint"]);
}

TEST_F(SimTest, FreePlanLimitsAnswer402) {
  sim::Options o;
  o.plan = "free";
  start(o);
  std::string token = signIn()["access_token"];
  Json plan = get("/api/v1/workspaces/ws_acme_prod", token).body["plan"];
  EXPECT_EQ(plan["heartbeat_monitors"], false);
  EXPECT_EQ(plan["min_interval_sec"], 300);

  struct Case {
    const char* what;
    Json body;
  } cases[] = {
      {"heartbeat", {{"type", "heartbeat"}, {"name", "Backup"}, {"interval_sec", 3600}}},
      {"1-minute checks", {{"type", "http"}, {"url", "https://a.example/"}, {"interval_sec", 60}}},
      {"another region", {{"type", "http"}, {"url", "https://a.example/"}, {"regions", {"singapore"}}}},
      {"slow alerts",
       {{"type", "http"}, {"url", "https://a.example/"}, {"slow_alert_ms", 800}, {"slow_window_sec", 900}}},
      {"steps",
       {{"type", "api"},
        {"url", "https://a.example/"},
        {"config", {{"method", "GET"}, {"steps", {{{"method", "GET"}, {"url", "https://a.example/2"}}}}}}}},
  };
  for (const auto& c : cases) {
    Answer a = send("POST", "/api/v1/workspaces/ws_acme_prod/monitors", c.body, token);
    EXPECT_EQ(a.status, 402) << c.what << ": " << a.body.dump();
    EXPECT_TRUE(a.body["error"].is_string()) << c.what;
  }

  int room = plan["max_monitors"].get<int>() -
             static_cast<int>(get("/api/v1/workspaces/ws_acme_prod/monitors", token).body.size());
  ASSERT_GT(room, 0);
  Json ok{{"type", "http"}, {"url", "https://b.example/"}, {"interval_sec", 300}};
  for (int i = 0; i < room; ++i)
    ASSERT_EQ(send("POST", "/api/v1/workspaces/ws_acme_prod/monitors", ok, token).status, 201);
  EXPECT_EQ(send("POST", "/api/v1/workspaces/ws_acme_prod/monitors", ok, token).status, 402);
}

TEST_F(SimTest, InjectedFailuresAndRequestLog) {
  start();
  std::string token = signIn()["access_token"];
  ASSERT_EQ(send("DELETE", "/sim/requests", Json::object()).status, 200);
  ASSERT_EQ(send("POST", "/sim/fail", Json{{"path", "/api/v1/workspaces/*"}, {"count", 2}, {"status", 503}}).status,
            200);
  for (int i = 0; i < 2; ++i) {
    Answer a = get("/api/v1/workspaces/ws_acme_prod/monitors", token);
    EXPECT_EQ(a.status, 503);
    EXPECT_EQ(a.body["error"], "Simulated failure");
  }
  EXPECT_EQ(get("/api/v1/workspaces/ws_acme_prod/monitors", token).status, 200);

  ASSERT_EQ(send("POST", "/sim/fail", Json{{"path", "/api/v1/regions"}, {"count", 1}, {"hang_ms", 300}}).status, 200);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(get("/api/v1/regions", token).status, 200);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(290));
  EXPECT_EQ(get("/api/v1/regions/x", token).status, 404) << "an exact path matches only itself";

  Json log = get("/sim/requests").body;
  ASSERT_EQ(log.size(), 5u) << log.dump();
  EXPECT_EQ(log[0]["method"], "GET");
  EXPECT_EQ(log[0]["path"], "/api/v1/workspaces/ws_acme_prod/monitors");
  EXPECT_EQ(log[0]["authorization"], true);
  EXPECT_EQ(log[0]["status"], 503);
  EXPECT_EQ(log[3]["path"], "/api/v1/regions");

  // "Too many requests", saying how long to wait in either form; a wait with no status, or not one line, is refused.
  for (Json retryAfter : {Json(120), Json("Fri, 18 Dec 2026 14:05:00 GMT")}) {
    ASSERT_EQ(
        send("POST", "/sim/fail", Json{{"path", "/api/v1/workspaces/*"}, {"status", 429}, {"retry_after", retryAfter}})
            .status,
        200);
    Answer a = get("/api/v1/workspaces/ws_acme_prod/monitors", token);
    EXPECT_EQ(a.status, 429);
    auto header = a.headers.find("Retry-After");
    ASSERT_NE(header, a.headers.end());
    EXPECT_EQ(header->second, retryAfter.is_string() ? retryAfter.get<std::string>() : retryAfter.dump());
  }
  EXPECT_EQ(send("POST", "/sim/fail", Json{{"path", "/x"}, {"hang_ms", 10}, {"retry_after", 5}}).status, 400);
  EXPECT_EQ(send("POST", "/sim/fail", Json{{"path", "/x"}, {"status", 429}, {"retry_after", "5\r\nX: y"}}).status, 400);
}

TEST_F(SimTest, DroppedConnectionsAndClockJumps) {
  start();
  std::string token = signIn()["access_token"];
  ASSERT_EQ(send("POST", "/sim/fail", Json{{"path", "/api/v1/regions"}, {"drop", true}}).status, 200);
  EXPECT_EQ(get("/api/v1/regions", token).status, 0) << "no answer arrives";
  EXPECT_EQ(get("/api/v1/regions", token).status, 200);

  // An hour forward outlives the token's hour; back again it is good.
  ASSERT_EQ(send("POST", "/sim/clock", Json{{"offset_s", 3600}}).status, 200);
  EXPECT_EQ(get("/api/v1/regions", token).status, 401);
  ASSERT_EQ(send("POST", "/sim/clock", Json{{"offset_s", -3600}}).status, 200);
  EXPECT_EQ(get("/api/v1/regions", token).status, 200);
  EXPECT_EQ(get("/sim/clock").body["offset_s"], -3600);
  ASSERT_EQ(send("POST", "/sim/clock", Json{{"offset_s", 0}}).status, 200);
  EXPECT_EQ(send("POST", "/sim/clock", Json{{"offset_s", "1h"}}).status, 400);
}

TEST_F(SimTest, ThousandsOfMonitorsAreListedAndChecked) {
  sim::Options o;
  o.extra_monitors = 1000;
  start(o);
  httplib::Headers auth{{"Authorization", "Bearer " + signIn()["access_token"].get<std::string>()}};
  auto list = client->Get("/api/v1/workspaces/ws_acme_prod/monitors", auth);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->status, 200);
  auto monitors = Json::parse(list->body);
  ASSERT_TRUE(monitors.is_array());
  EXPECT_GT(monitors.size(), 1000u);
  // The check loop copes with the load (its speed is measured by hand, not here).
  ASSERT_EQ(send("POST", "/sim/tick", Json{{"count", 10}}).status, 200);
}

TEST(SimListen, RefusesNonLoopbackAddresses) {
  for (const char* host : {"0.0.0.0", "192.168.1.10", "127.0.0.1.example"}) {
    sim::Options o;
    o.host = host;
    sim::Simulator s(o);
    std::string error;
    EXPECT_FALSE(s.bind(&error)) << host;
    EXPECT_NE(error.find("loopback"), std::string::npos) << error;
  }
}

}  // namespace
