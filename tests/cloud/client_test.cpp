#include "cloud/client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <thread>

#include "cloud/contract.h"
#include "cloud/store.h"
#include "core/base64.h"
#include "core/file.h"
#include "core/log.h"
#include "core/url.h"
#include "support/client_access.h"
#include "support/fake_service.h"

namespace {

using namespace std::chrono_literals;
using support::Answer;
using support::TokenBody;

constexpr const char* kToken = "/api/v1/oauth/token";
constexpr const char* kRevoke = "/api/v1/oauth/revoke";
constexpr const char* kMonitors = "/api/v1/workspaces/ws_1/monitors";

using Clock = std::chrono::steady_clock;

// Records the order of the client's callbacks.
struct Calls {
  std::mutex mu;
  std::vector<std::string> seen;
  cloud::ClientCallbacks Callbacks() {
    return {.changed = [this] { Add("changed"); }, .ended = [this] { Add("ended"); }};
  }
  void Add(const char* s) {
    std::lock_guard lk(mu);
    seen.push_back(s);
  }
  std::vector<std::string> All() {
    std::lock_guard lk(mu);
    return seen;
  }
};

class ClientTest : public ::testing::Test {
 protected:
  std::shared_ptr<cloud::Client> make(const support::SessionSeed& seed = {},
                                      cloud::TimeLimits limits = {.requestTimeout = 3s}) {
    return support::MakeClient(svc, home, seed, calls.Callbacks(), limits);
  }
  std::string sessionFile() { return cloud::ReadFile(home.SessionPath()).value; }
  std::string signedOutFile() { return "{\n  \"site\": \"" + svc.URL() + "\",\n  \"client_id\": \"client-1\"\n}"; }
  // Numbered tokens: the n-th refresh answers access-n and refresh-(n+1).
  void countingTokens(long long expiresIn = 3600, std::string scope = "read write", std::string ws = "") {
    svc.Handle("POST", kToken, [this, expiresIn, scope, ws](const support::Recorded&) {
      int n = ++refreshes;
      return Answer{200,
                    TokenBody("access-" + std::to_string(n), "refresh-" + std::to_string(n + 1), expiresIn, scope, ws)};
    });
  }

  support::TempHome home;
  support::FakeService svc;
  Calls calls;
  std::atomic<int> refreshes{0};
};

TEST_F(ClientTest, A401IsRetriedOnceWithAFreshToken) {
  auto c = make();
  countingTokens();
  svc.Queue("GET", kMonitors, Answer{401, R"({"error":"token expired"})"});
  svc.On("GET", kMonitors, Answer{200, R"([{"id":"m1"}])"});

  auto got = c->Do(core::Context::Background(), "GET", "/workspaces/ws_1/monitors");
  ASSERT_TRUE(got.Ok()) << got.err.Message();
  EXPECT_EQ(got.value, R"([{"id":"m1"}])");
  auto api = svc.Requests("GET", kMonitors);
  ASSERT_EQ(api.size(), 2u);
  EXPECT_EQ(api[0].headers.GetOr("Authorization"), "Bearer access-1");
  EXPECT_EQ(api[1].headers.GetOr("Authorization"), "Bearer access-2");
  // The second refresh used the refresh token the first one returned.
  auto tok = svc.Requests("POST", kToken);
  ASSERT_EQ(tok.size(), 2u);
  EXPECT_EQ(tok[0].body, "client_id=client-1&grant_type=refresh_token&refresh_token=refresh-1");
  EXPECT_EQ(tok[1].body, "client_id=client-1&grant_type=refresh_token&refresh_token=refresh-2");
  EXPECT_TRUE(calls.All().empty());

  // Both API attempts answering 401: the caller gets the service's 401 and stays signed in.
  svc.Queue("GET", kMonitors, Answer{401, R"({"error":"no access to this workspace"})"});
  svc.Queue("GET", kMonitors, Answer{401, R"({"error":"no access to this workspace"})"});
  got = c->Do(core::Context::Background(), "GET", "/workspaces/ws_1/monitors");
  const auto* api401 = got.err.As<cloud::APIError>();
  ASSERT_NE(api401, nullptr) << got.err.Message();
  EXPECT_EQ(api401->status, 401);
  EXPECT_EQ(got.err.Message(), "no access to this workspace");
  EXPECT_TRUE(c->Account().signedIn);
}

TEST_F(ClientTest, InvalidGrantEndsTheSessionOnce) {
  auto c = make();
  auto before = c->Account();
  ASSERT_TRUE(before.signedIn);
  svc.On("POST", kToken, Answer{400, R"({"error":"invalid_grant","error_description":"revoked"})"});

  auto got = c->Do(core::Context::Background(), "GET", "/workspaces/ws_1/monitors");
  EXPECT_TRUE(got.err.Is(cloud::errSignedOut)) << got.err.Message();
  auto after = c->Account();
  EXPECT_FALSE(after.signedIn);
  EXPECT_EQ(after.generation, before.generation + 1);
  EXPECT_EQ(calls.All(), (std::vector<std::string>{"changed", "ended"}));
  EXPECT_EQ(sessionFile(), signedOutFile());

  // Later requests fail at once, without asking the service again.
  got = c->Do(core::Context::Background(), "GET", "/workspaces/ws_1/monitors");
  EXPECT_TRUE(got.err.Is(cloud::errSignedOut));
  EXPECT_EQ(svc.Count("POST", kToken), 1u);
  EXPECT_EQ(svc.Count("GET", kMonitors), 0u);
  EXPECT_EQ(calls.All().size(), 2u);
}

TEST_F(ClientTest, AStoredTokenThatCannotBeOpenedEndsTheSession) {
  struct Case {
    const char* name;
    std::string stored;
  } cases[] = {
      {"not base64", "not*base64"},
      {"not protected by this user", core::Base64Encode("TWP1 some other user's bytes......", core::Base64::Std)},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    support::WriteSession(home, svc.URL(), {});
    auto text = cloud::ReadFile(home.SessionPath()).value;
    auto j = nlohmann::ordered_json::parse(text);
    j["refresh_token"] = tc.stored;
    ASSERT_FALSE(cloud::WriteJson(home.SessionPath(), j));
    Calls local;
    auto c = cloud::NewClient(svc.URL(), home.ConfigDir(), local.Callbacks());
    auto got = c->Do(core::Context::Background(), "GET", "/workspaces/ws_1/monitors");
    EXPECT_TRUE(got.err.Is(cloud::errSignedOut));
    EXPECT_EQ(local.All(), (std::vector<std::string>{"changed", "ended"}));
    EXPECT_EQ(sessionFile(), signedOutFile());
  }
  EXPECT_EQ(svc.Count("POST", kToken), 0u);
}

TEST_F(ClientTest, ConcurrentRequestsShareOneRefresh) {
  auto c = make();
  svc.On("POST", kToken, [] {
    Answer a{200, TokenBody("access-1", "refresh-2")};
    a.delay = 300ms;
    return a;
  }());
  svc.On("GET", kMonitors, Answer{200, "[]"});

  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      if (c->Do(core::Context::Background(), "GET", "/workspaces/ws_1/monitors").Ok()) ++ok;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), 8);
  EXPECT_EQ(svc.Count("POST", kToken), 1u);
  for (const auto& r : svc.Requests("GET", kMonitors)) EXPECT_EQ(r.headers.GetOr("Authorization"), "Bearer access-1");
}

TEST_F(ClientTest, ARefreshAnswerArrivingAfterSignOutIsDropped) {
  auto c = make();
  svc.On("POST", kToken, [] {
    Answer a{200, TokenBody("access-late", "refresh-late")};
    a.delay = 500ms;
    return a;
  }());
  svc.On("POST", kRevoke, Answer{200, "{}"});

  core::Result<std::string> got;
  std::thread t([&] { got = c->Do(core::Context::Background(), "GET", "/workspaces/ws_1/monitors"); });
  ASSERT_TRUE(svc.WaitForCount("POST", kToken, 1, 2s));
  c->Logout(core::Context::Background());
  t.join();

  EXPECT_TRUE(got.err.Is(cloud::errSignedOut)) << got.err.Message();
  EXPECT_FALSE(c->Account().signedIn);
  EXPECT_EQ(sessionFile(), signedOutFile());
  EXPECT_EQ(svc.Count("GET", kMonitors), 0u);
}

TEST_F(ClientTest, EndSessionForAnOlderGenerationChangesNothing) {
  auto c = make();
  auto g = c->Account().generation;
  ASSERT_FALSE(cloud::ClientTestAccess::Store(*c, true, "access-1", "refresh-new", 3600, "read write", "ws_2"));
  cloud::ClientTestAccess::EndSession(*c, g);
  auto a = c->Account();
  EXPECT_TRUE(a.signedIn);
  EXPECT_EQ(a.workspaceId, "ws_2");
  EXPECT_EQ(calls.All(), (std::vector<std::string>{"changed"}));
}

TEST_F(ClientTest, ScopeDecidesCanWrite) {
  auto c = make({.canWrite = false});
  struct Case {
    std::string scope;
    bool canWrite;
  } cases[] = {
      {"read write", true}, {"write read", true},      {"write", true},           {"read", false},
      {"", false},          {"read readwrite", false}, {"read write:all", false},
  };
  for (const auto& tc : cases) {
    ASSERT_FALSE(cloud::ClientTestAccess::Store(*c, false, "a", "r", 3600, tc.scope, ""));
    EXPECT_EQ(c->Account().canWrite, tc.canWrite) << '"' << tc.scope << '"';
    EXPECT_EQ(sessionFile().find("\"can_write\": true") != std::string::npos, tc.canWrite) << tc.scope;
  }
}

TEST_F(ClientTest, RefreshKeepsOrReplacesTheWorkspace) {
  struct Case {
    std::string answered, kept;
  } cases[] = {{"", "ws_1"}, {"ws_9", "ws_9"}};
  for (const auto& tc : cases) {
    support::WriteSession(home, svc.URL(), {});
    auto c = cloud::NewClient(svc.URL(), home.ConfigDir());
    svc.On("POST", kToken, Answer{200, TokenBody("a", "r", 3600, "read write", tc.answered)});
    svc.On("GET", kMonitors, Answer{200, "[]"});
    ASSERT_TRUE(c->Do(core::Context::Background(), "GET", "/workspaces/ws_1/monitors").Ok());
    EXPECT_EQ(c->Account().workspaceId, tc.kept);
    EXPECT_NE(sessionFile().find("\"workspace_id\": \"" + tc.kept + "\""), std::string::npos);
  }
}

TEST_F(ClientTest, ATokenWithoutLifetimeIsRefreshedBeforeEveryRequest) {
  for (long long expiresIn : {0LL, -1LL /* member left out */}) {
    SCOPED_TRACE(expiresIn);
    auto c = make();
    refreshes = 0;
    svc.ClearRequests();
    countingTokens(expiresIn);
    svc.On("GET", kMonitors, Answer{200, "[]"});
    for (int i = 0; i < 3; ++i)
      ASSERT_TRUE(c->Do(core::Context::Background(), "GET", "/workspaces/ws_1/monitors").Ok());
    EXPECT_EQ(svc.Count("POST", kToken), 3u);
  }
  // A token with a lifetime is reused.
  auto c = make();
  svc.ClearRequests();
  countingTokens(3600);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(c->Do(core::Context::Background(), "GET", "/workspaces/ws_1/monitors").Ok());
  EXPECT_EQ(svc.Count("POST", kToken), 1u);
}

TEST_F(ClientTest, TokenEndpointFailuresLeaveTheSession) {
  auto host = svc.URL().substr(std::string("http://").size());
  struct Case {
    Answer answer;
    std::string text;
  } cases[] = {
      {{400, R"({"error":"server_error","error_description":"try again later"})"}, "sign-in failed: try again later"},
      {{400, R"({"error":"temporarily_unavailable"})"}, "sign-in failed: temporarily_unavailable"},
      {{200, R"({"access_token":"a"})"}, "sign-in failed: the server returned no tokens"},
      {{502, "<html>bad gateway</html>", {}, "text/html"}, "unexpected answer from " + host + " (502 Bad Gateway)"},
      {{200, R"({"access_token":"a","refresh_token":"r","expires_in":"soon"})"},
       "unexpected answer from " + host + " (200 OK)"},
      // An answer past 1 MiB is cut there and so no longer decodes.
      {{200, R"({"access_token":"a","refresh_token":"r","pad":")" + std::string(1 << 20, 'x') + "\"}"},
       "unexpected answer from " + host + " (200 OK)"},
  };
  auto c = make();
  for (const auto& tc : cases) {
    svc.Queue("POST", kToken, tc.answer);
    auto got = c->Do(core::Context::Background(), "GET", "/workspaces/ws_1/monitors");
    EXPECT_EQ(got.err.Message(), tc.text);
    EXPECT_FALSE(got.err.Is(cloud::errSignedOut));
    EXPECT_TRUE(c->Account().signedIn);
  }
  EXPECT_TRUE(calls.All().empty());
  EXPECT_EQ(svc.Count("GET", kMonitors), 0u);
}

TEST_F(ClientTest, ErrorAnswersBecomeAPIErrors) {
  struct Case {
    Answer answer;
    int status;
    std::string message;
  } cases[] = {
      {{502, "<html>upstream down</html>", {}, "text/html"}, 502, "Tarnwick answered 502 Bad Gateway."},
      {{502, R"({"error":""})"}, 502, "Tarnwick answered 502 Bad Gateway."},
      {{503, R"({"error":42})"}, 503, "Tarnwick answered 503 Service Unavailable."},
      {{402, R"({"error":"Your plan allows 10 monitors."})"}, 402, "Your plan allows 10 monitors."},
      {{404, R"({"error":"monitor not found"})"}, 404, "monitor not found"},
      {{302, ""}, 302, "Tarnwick answered 302 Found."},
  };
  auto c = make();
  svc.ServeTokens();
  for (const auto& tc : cases) {
    svc.Queue("GET", "/api/v1/monitors/m1", tc.answer);
    auto got = c->Do(core::Context::Background(), "GET", "/monitors/m1");
    const auto* e = got.err.As<cloud::APIError>();
    ASSERT_NE(e, nullptr) << tc.message;
    EXPECT_EQ(e->status, tc.status);
    EXPECT_EQ(e->message, tc.message);
    EXPECT_EQ(got.err.Message(), tc.message);
  }
}

TEST_F(ClientTest, RequestsCarryExactlyTheirHeaders) {
  auto c = make();
  svc.ServeTokens();
  svc.On("GET", kMonitors, Answer{200, "[]"});
  svc.On("POST", kMonitors, Answer{201, R"({"id":"m2"})"});
  svc.On("POST", "/api/v1/monitors/m1/check", Answer{202, "{}"});

  ASSERT_TRUE(c->Do(core::Context::Background(), "GET", "/workspaces/ws_1/monitors?limit=5").Ok());
  auto created = c->Do(core::Context::Background(), "POST", "/workspaces/ws_1/monitors",
                       nlohmann::json{{"name", "Shop"}, {"url", "https://shop.example"}});
  ASSERT_TRUE(created.Ok());
  EXPECT_EQ(created.value, R"({"id":"m2"})");
  ASSERT_TRUE(c->Do(core::Context::Background(), "POST", "/monitors/m1/check").Ok());

  // Names of the headers other than the transport's own (Host, Content-Length,
  // Connection), and their values.
  auto names = [](const support::Recorded& r) {
    std::map<std::string, std::string> out;
    for (const auto& [k, v] : r.headers.All()) {
      if (!core::EqualFold(k, "Host") && !core::EqualFold(k, "Content-Length") && !core::EqualFold(k, "Connection"))
        out[k] = v;
    }
    return out;
  };
  using M = std::map<std::string, std::string>;
  auto tok = svc.Requests("POST", kToken);
  ASSERT_EQ(tok.size(), 1u);
  EXPECT_EQ(names(tok[0]), (M{{"Accept", "application/json"},
                              {"Content-Type", "application/x-www-form-urlencoded"},
                              {"User-Agent", "TarnwickDesktop/0.4.0"}}));
  auto get = svc.Requests("GET", kMonitors);
  ASSERT_EQ(get.size(), 1u);
  EXPECT_EQ(get[0].rawQuery, "limit=5");
  const M base{
      {"Accept", "application/json"}, {"Authorization", "Bearer access-1"}, {"User-Agent", "TarnwickDesktop/0.4.0"}};
  EXPECT_EQ(names(get[0]), base);
  auto post = svc.Requests("POST", kMonitors);
  ASSERT_EQ(post.size(), 1u);
  M withBody = base;
  withBody["Content-Type"] = "application/json";
  EXPECT_EQ(names(post[0]), withBody);
  EXPECT_EQ(nlohmann::json::parse(post[0].body), (nlohmann::json{{"name", "Shop"}, {"url", "https://shop.example"}}));
  auto check = svc.Requests("POST", "/api/v1/monitors/m1/check");
  ASSERT_EQ(check.size(), 1u);
  EXPECT_EQ(names(check[0]), base);
  EXPECT_EQ(check[0].body, "");
}

TEST_F(ClientTest, AnswersAreReadUpTo8MiBAndALongerOneIsAnError) {
  auto c = make({}, {.requestTimeout = 20s});  // room for slow (sanitizer) builds
  svc.ServeTokens();
  svc.On("GET", "/api/v1/monitors/m1/series", Answer{200, std::string(cloud::kAPIBodyLimit, 'x')});
  svc.On("GET", "/api/v1/monitors/m2/series", Answer{200, std::string(cloud::kAPIBodyLimit + 4096, 'x')});
  auto got = c->Do(core::Context::Background(), "GET", "/monitors/m1/series");
  ASSERT_TRUE(got.Ok()) << got.err.Message();
  EXPECT_EQ(got.value.size(), cloud::kAPIBodyLimit);
  auto cut = c->Do(core::Context::Background(), "GET", "/monitors/m2/series");
  ASSERT_FALSE(cut.Ok());
  EXPECT_EQ(cut.err.Message(), "Tarnwick's answer was too large.");
}

TEST_F(ClientTest, TransportFailuresGiveTheConnectionText) {
  auto c = make({}, {.requestTimeout = 300ms});
  svc.ServeTokens();
  Answer slow{200, "[]"};
  slow.delay = 3s;
  Answer dropped{200, "[]"};
  dropped.drop = true;
  for (const auto& a : {slow, dropped}) {
    svc.Queue("GET", kMonitors, a);
    auto start = Clock::now();
    auto got = c->Do(core::Context::Background(), "GET", "/workspaces/ws_1/monitors");
    EXPECT_EQ(got.err.Message(), "can't reach Tarnwick. Check your connection");
    EXPECT_FALSE(got.err.Is(core::ErrCanceled));
    EXPECT_LT(Clock::now() - start, 2s);
    EXPECT_TRUE(c->Account().signedIn);
  }

  // Nothing listening: the refresh itself cannot reach the service.
  support::FakeService gone;
  std::string url = gone.URL();
  gone.Stop();
  support::WriteSession(home, url, {});
  auto off = cloud::NewClient(url, home.ConfigDir());
  auto got = off->Do(core::Context::Background(), "GET", "/workspaces/ws_1/monitors");
  EXPECT_EQ(got.err.Message(), "can't reach Tarnwick. Check your connection");
  EXPECT_TRUE(off->Account().signedIn);
}

TEST_F(ClientTest, CancellingARequestGivesTheCancellation) {
  auto c = make();
  svc.ServeTokens();
  svc.On("GET", kMonitors, Answer::Hang());
  auto [ctx, cancel] = core::WithCancel(core::Context::Background());
  Clock::time_point cancelledAt;
  std::thread canceller([&, cancel = cancel] {
    svc.WaitForCount("GET", kMonitors, 1, 2s);
    std::this_thread::sleep_for(50ms);
    cancelledAt = Clock::now();
    cancel();
  });
  auto got = c->Do(ctx, "GET", "/workspaces/ws_1/monitors");
  auto returnedAt = Clock::now();
  canceller.join();
  EXPECT_TRUE(got.err.Is(core::ErrCanceled)) << got.err.Message();
  EXPECT_LT(returnedAt - cancelledAt, 1000ms);

  // Already cancelled: nothing is sent.
  svc.ClearRequests();
  got = c->Do(ctx, "GET", "/workspaces/ws_1/monitors");
  EXPECT_TRUE(got.err.Is(core::ErrCanceled));
  EXPECT_EQ(svc.Count("GET", kMonitors), 0u);
}

TEST_F(ClientTest, LogoutRevokesAndSignsOutEvenWhenTheServiceHangs) {
  auto c = make({}, {.requestTimeout = 3s, .revokeTimeout = 1s});
  svc.On("POST", kRevoke, Answer::Hang());
  auto g = c->Account().generation;

  auto start = Clock::now();
  c->Logout(core::Context::Background());
  auto took = Clock::now() - start;
  EXPECT_GE(took, 950ms);
  EXPECT_LT(took, 4s);

  auto a = c->Account();
  EXPECT_FALSE(a.signedIn);
  EXPECT_EQ(a.generation, g + 1);
  EXPECT_EQ(calls.All(), (std::vector<std::string>{"changed"}));
  EXPECT_EQ(sessionFile(), signedOutFile());
  auto rev = svc.Requests("POST", kRevoke);
  ASSERT_EQ(rev.size(), 1u);
  EXPECT_EQ(rev[0].body, "client_id=client-1&token=refresh-1&token_type_hint=refresh_token");
  EXPECT_EQ(rev[0].headers.GetOr("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(rev[0].headers.GetOr("User-Agent"), "TarnwickDesktop/0.4.0");
  EXPECT_FALSE(rev[0].headers.Has("Accept"));
  EXPECT_FALSE(rev[0].headers.Has("Authorization"));

  // Signed out already: nothing is sent, the file is saved again and changed still runs.
  ASSERT_EQ(std::remove(home.SessionPath().c_str()), 0);
  c->Logout(core::Context::Background());
  EXPECT_EQ(svc.Count("POST", kRevoke), 1u);
  EXPECT_EQ(sessionFile(), signedOutFile());
  EXPECT_EQ(calls.All(), (std::vector<std::string>{"changed", "changed"}));
}

TEST_F(ClientTest, LogoutCompletesAndLogsWhenTheRevocationIsRefused) {
  std::vector<std::string> logs;
  core::SetLogSink([&](std::string_view l) { logs.emplace_back(l); });
  auto c = make();
  svc.On("POST", kRevoke, Answer{401, R"({"error":"invalid_client"})"});
  c->Logout(core::Context::Background());
  core::SetLogSink(nullptr);
  EXPECT_FALSE(c->Account().signedIn);
  EXPECT_EQ(sessionFile(), signedOutFile());
  EXPECT_EQ(calls.All(), (std::vector<std::string>{"changed"}));
  auto rev = svc.Requests("POST", kRevoke);
  ASSERT_EQ(rev.size(), 1u);
  EXPECT_EQ(core::ParseQuery(rev[0].body), (std::map<std::string, std::string>{
                                               {"token", "refresh-1"},
                                               {"token_type_hint", "refresh_token"},
                                               {"client_id", "client-1"},
                                           }));
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_NE(logs[0].find("sign-out: Tarnwick refused to revoke the session (401 Unauthorized, invalid_client)"),
            std::string::npos)
      << logs[0];
  EXPECT_EQ(logs[0].find("refresh-1"), std::string::npos);
}

TEST_F(ClientTest, AFailedSaveAfterRefreshKeepsTokensInMemory) {
  auto c = make();
  svc.ServeTokens("access-1", "refresh-2");
  svc.On("GET", kMonitors, Answer{200, "[]"});
  // A directory where the temporary copy would go makes the save fail.
  ASSERT_FALSE(core::MkdirAll(home.SessionPath() + ".tmp"));
  auto before = sessionFile();
  auto got = c->Do(core::Context::Background(), "GET", "/workspaces/ws_1/monitors");
  EXPECT_FALSE(got.Ok());
  EXPECT_EQ(sessionFile(), before);
  // The new access token is cached: the next request needs no refresh.
  ASSERT_TRUE(c->Do(core::Context::Background(), "GET", "/workspaces/ws_1/monitors").Ok());
  EXPECT_EQ(svc.Count("POST", kToken), 1u);
  EXPECT_EQ(svc.Requests("GET", kMonitors).back().headers.GetOr("Authorization"), "Bearer access-1");
}

}  // namespace
