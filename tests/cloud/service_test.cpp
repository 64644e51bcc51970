// The local API's routes, error form, request decoding, state record,
// notifications and navigation, all through the handler that the transports
// call.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "cloud/local_api.h"
#include "core/bridge.h"
#include "core/context.h"
#include "core/log.h"
#include "support/client_access.h"
#include "support/local_api.h"
#include "support/session_access.h"
#include "support/watcher_access.h"

namespace {

using namespace std::chrono_literals;

using Harness = support::LocalAPI;

nlohmann::json bodyOf(const core::Response& r) { return nlohmann::json::parse(r.body); }

void expectJSONError(const core::Response& r, int status, const std::string& text) {
  EXPECT_EQ(r.status, status);
  EXPECT_EQ(r.headers.GetOr("Content-Type"), "application/json");
  EXPECT_EQ(r.headers.GetOr("Cache-Control"), "no-store");
  EXPECT_EQ(r.body, nlohmann::json({{"error", text}}).dump() + "\n");
}

TEST(WithErrors, AnswersEachKindOfErrorInItsFormAndLogsOnlyTheUnknownOnes) {
  std::vector<std::string> lines;
  core::SetLogSink([&](std::string_view l) { lines.emplace_back(l); });
  struct Case {
    core::Error err;
    int status;
    std::string text;
    bool logged;
  };
  const Case cases[] = {
      {core::Wrapf(cloud::errSignedOut, "poll"), 401, "You're signed out. Sign in again.", false},
      {core::Wrapf(cloud::MakeApiError(404, "No such monitor."), "get"), 404, "No such monitor.", false},
      {core::Wrapf(cloud::errBadRequest, "decode"), 400, "That request wasn't valid.", false},
      {core::Wrapf(cloud::errBadSnooze, "snooze"), 400, "That request wasn't valid.", false},
      {core::Error::New("can't reach Tarnwick. Check your connection"), 502,
       "can't reach Tarnwick. Check your connection", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    lines.clear();
    auto h = cloud::WithErrors([&](core::Response& w, const core::Request&) {
      w.status = 299;  // a half-written answer is replaced
      w.body = "partial";
      return c.err;
    });
    core::Request req;
    req.method = "POST";
    req.path = "/api/x y";
    expectJSONError(h(req), c.status, c.text);
    if (c.logged) {
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_NE(lines[0].find("POST /api/x y: " + c.text), std::string::npos) << lines[0];
    } else {
      EXPECT_TRUE(lines.empty());
    }
  }
  core::SetLogSink(nullptr);
}

TEST(Decode, RefusesEveryBrokenBodyWith400AndStartsNoSignIn) {
  Harness h;
  const std::string big(70000, ' ');
  struct Case {
    std::string name, body;
  };
  const Case refused[] = {
      {"no body", ""},
      {"text for a boolean", R"({"signup": "yes"})"},
      {"number for a boolean", R"({"signup": 1})"},
      {"malformed", R"({"signup": tru})"},
      {"not an object", R"([true])"},
      {"value running past 64 KiB", R"({"pad":")" + std::string(70000, 'x') + R"(","signup":true})"},
      {"value starting past 64 KiB", big + "{}"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    expectJSONError(h.Call("POST", "/api/login", c.body), 400, "That request wasn't valid.");
  }
  EXPECT_EQ(cloud::SessionTestAccess::SignInOf(*h.svc).Login().status, "");
  EXPECT_TRUE(h.Logs().empty());
}

// The sign-in opens the browser with the sign-up page only when "signup" was
// read as true, so the opened URL shows what the decoder made of the body.
TEST(Decode, ReadsOneValueAndLeavesTheRestAlone) {
  struct Case {
    std::string name, body;
    bool signup;
  };
  const Case accepted[] = {
      {"empty object", "{}", false},
      {"null", "null", false},
      {"null member", R"({"signup": null})", false},
      {"unknown members", R"({"other": [1, {"a": 2}], "signup": true})", true},
      {"trailing bytes, even past 64 KiB", R"({"signup": true} )" + std::string(70000, 'x'), true},
  };
  for (const auto& c : accepted) {
    SCOPED_TRACE(c.name);
    Harness h;
    h.fake.On("POST", "/api/v1/oauth/register", {200, R"({"client_id":"c1"})"});
    auto r = h.Call("POST", "/api/login", c.body);
    EXPECT_EQ(r.status, 204);
    EXPECT_EQ(r.body, "");
    std::string url;
    for (int i = 0; i < 200 && url.empty(); i++) {
      {
        std::lock_guard lk(h.mu);
        if (!h.opened.empty()) url = h.opened[0];
      }
      if (url.empty()) std::this_thread::sleep_for(10ms);
    }
    ASSERT_FALSE(url.empty());
    EXPECT_EQ(url.find(h.fake.URL() + "/signup?next=") == 0, c.signup) << url;
  }
}

TEST(Open, RefusesPathsThatCouldLeaveTheSite) {
  support::SessionSeed seed;
  Harness h(&seed);
  for (std::string path : {"", "app", "https://evil.example", "//evil.example/x", "/a\\b", "/a\rb", "/a\nb"}) {
    SCOPED_TRACE(path);
    expectJSONError(h.Call("POST", "/api/open", nlohmann::json({{"path", path}}).dump()), 400,
                    "That request wasn't valid.");
  }
  EXPECT_TRUE(h.opened.empty());
}

TEST(Open, SendsAppPathsToTheWorkspaceWithItsIDEscaped) {
  support::SessionSeed seed;
  seed.workspaceID = "a b";
  Harness h(&seed);
  const std::pair<std::string, std::string> cases[] = {
      {"/app/settings/billing", "/w/a%20b/settings/billing"},
      {"/app", "/w/a%20b"},
      {"/app/", "/w/a%20b/"},
      {"/apps", "/apps"},
      {"/app?x", "/app?x"},
      {"/pricing?plan=team#faq", "/pricing?plan=team#faq"},
  };
  for (const auto& [path, want] : cases) {
    SCOPED_TRACE(path);
    EXPECT_EQ(h.Call("POST", "/api/open", nlohmann::json({{"path", path}}).dump()).status, 204);
    ASSERT_FALSE(h.opened.empty());
    EXPECT_EQ(h.opened.back(), h.fake.URL() + want);
  }
}

TEST(Open, LeavesAppAloneWithoutAWorkspaceAndReportsABrowserFailure) {
  Harness h;
  h.openErr = core::Error::New("no browser");
  expectJSONError(h.Call("POST", "/api/open", R"({"path":"/app/alerts"})"), 502, "no browser");
  ASSERT_EQ(h.opened.size(), 1u);
  EXPECT_EQ(h.opened[0], h.fake.URL() + "/app/alerts");
  auto logs = h.Logs();
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_NE(logs[0].find("POST /api/open: no browser"), std::string::npos);
}

// The dashboard words its texts for the system the agent runs on.
#ifdef _WIN32
constexpr const char* kThisPlatform = "windows";
#else
constexpr const char* kThisPlatform = "linux";
#endif

TEST(State, SignedOutHasTheFullShapeWithEmptyData) {
  Harness h;
  auto r = h.Call("GET", "/api/state");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.headers.GetOr("Content-Type"), "application/json");
  EXPECT_EQ(r.headers.GetOr("Cache-Control"), "no-store");
  EXPECT_EQ(r.body, R"({"account":{"signed_in":false,"can_write":false},"login":{"status":""},"data":{},)"
                    R"("settings":{"start_with_windows":true,"notify":true},"nav":{"seq":0},"snoozes":{},"site":")" +
                        h.fake.URL() + R"(","version":"0.4.0","platform":")" + kThisPlatform + "\"}\n");
}

// The workspace and incidents go in as the service wrote them; the monitors
// in the agent's one form (keys in order, no blanks) with its "down" verdict.
TEST(State, EmbedsTheWatchersAnswersWithoutAskingTheService) {
  support::SessionSeed seed;
  Harness h(&seed);
  const std::string ws = R"({"id":"ws_1", "name":"Ops"})";
  const std::string sent = R"([ {"status":"down","id":"m1","latency":1.50, "paused":true} ])";
  const std::string mons = R"([{"down":false,"id":"m1","latency":1.5,"paused":true,"status":"down"}])";
  const std::string incs = R"([])";
  cloud::WatcherTestAccess::Process(cloud::SessionTestAccess::WatcherOf(*h.svc), std::make_shared<std::string>(ws),
                                    std::make_shared<std::string>(sent), std::make_shared<std::string>(incs));
  h.svc->Navigate("monitor", "m1");

  auto r = h.Call("GET", "/api/state");
  ASSERT_EQ(r.status, 200);
  EXPECT_NE(r.body.find(R"("data":{"workspace":)" + ws + R"(,"monitors":)" + mons + R"(,"incidents":)" + incs +
                        R"(,"fetched_at":")"),
            std::string::npos)
      << r.body;
  auto j = bodyOf(r);
  EXPECT_EQ(j["account"], nlohmann::json({{"signed_in", true}, {"workspace_id", "ws_1"}, {"can_write", true}}));
  EXPECT_EQ(j["nav"], nlohmann::json({{"seq", 1}, {"page", "monitor"}, {"id", "m1"}}));
  EXPECT_FALSE(j["data"]["fetched_at"].get<std::string>().empty());
  EXPECT_TRUE(h.fake.Requests().empty());

  auto head = h.Call("HEAD", "/api/state");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.body, "");
}

TEST(State, AnUnchangedStateIsAnEmpty304AndAnyChangeANewTag) {
  support::SessionSeed seed;
  Harness h(&seed);
  auto first = h.Call("GET", "/api/state");
  const std::string tag = first.headers.GetOr("ETag");
  ASSERT_EQ(first.status, 200);
  ASSERT_GE(tag.size(), 3u);

  core::Request again;
  again.method = "GET";
  again.path = "/api/state";
  again.headers.Set("If-None-Match", tag);
  auto same = h.handler(again);
  EXPECT_EQ(same.status, 304);
  EXPECT_EQ(same.body, "");
  EXPECT_EQ(same.headers.GetOr("ETag"), tag);

  h.svc->Navigate("monitor", "m1");
  auto changed = h.handler(again);
  EXPECT_EQ(changed.status, 200);
  EXPECT_NE(changed.headers.GetOr("ETag"), tag);
  EXPECT_EQ(bodyOf(changed)["nav"]["page"], "monitor");
  // Without a tag the answer is the whole state, as it always was.
  EXPECT_EQ(h.Call("GET", "/api/state").body, changed.body);

  // New answers from the service make a new tag, which then holds until the
  // next change.
  cloud::WatcherTestAccess::Process(cloud::SessionTestAccess::WatcherOf(*h.svc), std::make_shared<std::string>("{}"),
                                    std::make_shared<std::string>("[]"), std::make_shared<std::string>("[]"));
  again.headers.Set("If-None-Match", h.handler(again).headers.GetOr("ETag"));
  cloud::WatcherTestAccess::Process(cloud::SessionTestAccess::WatcherOf(*h.svc), std::make_shared<std::string>("{}"),
                                    std::make_shared<std::string>(R"([{"id":"m9"}])"),
                                    std::make_shared<std::string>("[]"));
  auto polled = h.handler(again);
  EXPECT_EQ(polled.status, 200);
  EXPECT_EQ(bodyOf(polled)["data"]["monitors"][0]["id"], "m9");
  again.headers.Set("If-None-Match", polled.headers.GetOr("ETag"));
  EXPECT_EQ(h.handler(again).status, 304);
}

TEST(Router, AnswersUnknownPathsAndWrongMethodsInPlainText) {
  Harness h;
  auto notFound = h.Call("GET", "/api/nope");
  EXPECT_EQ(notFound.status, 404);
  EXPECT_EQ(notFound.body, "404 page not found\n");
  EXPECT_EQ(notFound.headers.GetOr("Content-Type"), "text/plain; charset=utf-8");
  for (auto [method, path] : {std::pair{"DELETE", "/api/state"}, {"GET", "/api/login"}, {"POST", "/api/settings"}}) {
    SCOPED_TRACE(path);
    auto r = h.Call(method, path);
    EXPECT_EQ(r.status, 405);
    EXPECT_EQ(r.headers.GetOr("Content-Type"), "text/plain; charset=utf-8");
  }
  EXPECT_EQ(h.Call("GET", "/api/state/").status, 404);
}

TEST(Settings, ChangingStartAtLoginCallsTheShellFirstAndSavesBoth) {
  Harness h;
  auto r = h.Call("PUT", "/api/settings", R"({"notify": false})");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body, "{\"start_with_windows\":false,\"notify\":false}\n");
  EXPECT_EQ(h.autostartCalls, std::vector<bool>{false});
  EXPECT_EQ(h.svc->Settings(), (cloud::Settings{false, false}));
  EXPECT_EQ(bodyOf(h.Call("GET", "/api/state"))["settings"],
            nlohmann::json({{"start_with_windows", false}, {"notify", false}}));

  // The same start-at-login value again does not bother the shell.
  r = h.Call("PUT", "/api/settings", R"({"start_with_windows": false, "notify": true})");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(h.autostartCalls.size(), 1u);
  auto loaded = cloud::LoadSettings(h.home.ConfigDir());
  ASSERT_TRUE(loaded.Ok());
  EXPECT_EQ(loaded.value, (cloud::Settings{false, true}));
}

TEST(Settings, AFailedAutostartChangeSavesNothing) {
  Harness h;
  h.autostartErr = core::Error::New("the autostart folder is read-only");
  expectJSONError(h.Call("PUT", "/api/settings", R"({"start_with_windows": false, "notify": false})"), 502,
                  "the autostart folder is read-only");
  EXPECT_EQ(h.svc->Settings(), (cloud::Settings{true, true}));
  EXPECT_FALSE(std::filesystem::exists(h.home.ConfigDir() + "/settings.json"));
}

TEST(Settings, AFailedWriteKeepsTheSettingsInMemory) {
  Harness h;
  std::filesystem::create_directories(h.home.ConfigDir() + "/settings.json");  // the rename cannot replace it
  auto r = h.Call("PUT", "/api/settings", R"({"start_with_windows": true, "notify": false})");
  EXPECT_EQ(r.status, 502);
  EXPECT_EQ(h.svc->Settings(), (cloud::Settings{true, true}));
  EXPECT_EQ(bodyOf(h.Call("GET", "/api/state"))["settings"]["notify"], true);
}

TEST(Notify, OnlyWhileOnAndReadAtTheMomentOfTheEvent) {
  Harness h;
  cloud::Event down{.monitorId = "m1", .name = "API", .reason = "timeout", .incidentId = 7};
  ASSERT_EQ(h.Call("PUT", "/api/settings", R"({"start_with_windows": true, "notify": false})").status, 200);
  cloud::WatcherTestAccess::Notify(cloud::SessionTestAccess::WatcherOf(*h.svc), {down});
  cloud::ClientTestAccess::RaiseEnded(cloud::SessionTestAccess::ClientOf(*h.svc));
  EXPECT_TRUE(h.events.empty());
  EXPECT_EQ(h.signedOuts, 0);

  ASSERT_EQ(h.Call("PUT", "/api/settings", R"({"start_with_windows": true, "notify": true})").status, 200);
  cloud::WatcherTestAccess::Notify(cloud::SessionTestAccess::WatcherOf(*h.svc), {down});
  ASSERT_EQ(h.events.size(), 1u);
  EXPECT_EQ(h.events[0], down);
}

// A refresh that the service refuses ends the session; the client's ended
// callback must reach the shell as a sign-out.
TEST(Notify, ASessionEndedByTheServiceRaisesTheSignOutEvent) {
  support::SessionSeed seed;
  Harness h(&seed);
  h.fake.On("POST", "/api/v1/oauth/token", {400, R"({"error":"invalid_grant"})"});
  expectJSONError(h.Call("GET", "/api/v1/regions"), 401, "You're signed out. Sign in again.");
  EXPECT_EQ(h.signedOuts, 1);
  EXPECT_TRUE(h.events.empty());
  auto state = bodyOf(h.Call("GET", "/api/state"));
  EXPECT_EQ(state["account"]["signed_in"], false);
  EXPECT_EQ(state["login"]["error"], "Your session ended. Sign in again.");
}

TEST(Navigate, RaisesSeqOnEveryCallEvenForTheSamePage) {
  Harness h;
  h.svc->Navigate("monitor", "m1");
  h.svc->Navigate("monitor", "m1");
  EXPECT_EQ(bodyOf(h.Call("GET", "/api/state"))["nav"],
            nlohmann::json({{"seq", 2}, {"page", "monitor"}, {"id", "m1"}}));
  h.svc->Navigate("", "");
  EXPECT_EQ(bodyOf(h.Call("GET", "/api/state"))["nav"], nlohmann::json({{"seq", 3}}));
}

TEST(Navigate, AnOldRequestKeepsOnlyItsNumber) {
  // A page made long after the request (a window's view made again) must not
  // open it; a page that saw the number already ignores it anyway.
  Harness h;
  cloud::SessionTestAccess::SetNavFresh(*h.svc, 50ms);
  h.svc->Navigate("monitor", "m1");
  EXPECT_EQ(bodyOf(h.Call("GET", "/api/state"))["nav"]["page"], "monitor");
  std::this_thread::sleep_for(80ms);
  EXPECT_EQ(bodyOf(h.Call("GET", "/api/state"))["nav"], nlohmann::json({{"seq", 1}}));
}

TEST(Actions, ShowQuitAndTestNotification) {
  Harness h;
  EXPECT_EQ(h.Call("POST", "/api/show").status, 204);
  EXPECT_EQ(h.shown, 1);
  EXPECT_EQ(h.Call("POST", "/api/quit").status, 204);
  for (int i = 0; i < 200 && h.quits == 0; i++) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(h.quits, 1);
  EXPECT_EQ(h.Call("POST", "/api/test-notification").status, 204);

  h.testErr = core::Error::New("no notification service");
  expectJSONError(h.Call("POST", "/api/test-notification"), 502, "no notification service");
  auto logs = h.Logs();
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_NE(logs[0].find("POST /api/test-notification: no notification service"), std::string::npos);

  // Without the shell's callbacks the routes still answer.
  auto bare = h.svc->MakeHandler({});
  core::Request req;
  req.method = "POST";
  for (auto path : {"/api/show", "/api/quit", "/api/test-notification"}) {
    req.path = path;
    EXPECT_EQ(bare(req).status, 204) << path;
  }
}

// The watcher runs with its normal 15-second tick, so a second poll within a
// second or two can only come from a wake.
struct Running {
  Harness& h;
  core::ContextPtr ctx;
  core::CancelFunc cancel;
  std::thread t;
  explicit Running(Harness& harness) : h(harness) {
    // A wake polls within the tests' patience, and one that shouldn't have come shows within their 300 ms.
    cloud::WatcherTestAccess::SetGap(cloud::SessionTestAccess::WatcherOf(*h.svc), 50ms);
    std::tie(ctx, cancel) = core::WithCancel(core::Context::Background());
    t = std::thread([this] { h.svc->Run(ctx); });
  }
  ~Running() {
    cancel();
    t.join();
  }
  size_t Polls() const { return h.fake.Count("GET", "/api/v1/workspaces/ws_1/monitors"); }
};

void scriptWorkspace(support::FakeService& fake) {
  fake.On("GET", "/api/v1/workspaces/ws_1", {200, R"({"id":"ws_1"})"});
  fake.On("GET", "/api/v1/workspaces/ws_1/monitors", {200, R"([])"});
  fake.On("GET", "/api/v1/workspaces/ws_1/incidents", {200, R"([])"});
}

TEST(Acknowledge, PostsTheIncidentAndWakesTheWatcherOnlyOnSuccess) {
  support::SessionSeed seed;
  Harness h(&seed);
  scriptWorkspace(h.fake);
  h.fake.On("POST", "/api/v1/incidents/7/acknowledge", {200, R"({"ok":true})"});
  h.fake.On("POST", "/api/v1/incidents/8/acknowledge", {404, R"({"error":"No such incident."})"});
  Running run(h);
  ASSERT_TRUE(h.fake.WaitForCount("GET", "/api/v1/workspaces/ws_1/incidents", 1, 5s));

  auto err = h.svc->Acknowledge(core::Context::Background(), 8);
  ASSERT_TRUE(err);
  ASSERT_NE(err.As<cloud::APIError>(), nullptr);
  EXPECT_EQ(err.As<cloud::APIError>()->status, 404);
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(run.Polls(), 1u);

  EXPECT_FALSE(h.svc->Acknowledge(core::Context::Background(), 7));
  auto posts = h.fake.Requests("POST", "/api/v1/incidents/7/acknowledge");
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].body, "");
  EXPECT_TRUE(h.fake.WaitForCount("GET", "/api/v1/workspaces/ws_1/monitors", 2, 3s));
}

TEST(Refresh, WakesTheWatcher) {
  support::SessionSeed seed;
  Harness h(&seed);
  scriptWorkspace(h.fake);
  Running run(h);
  ASSERT_TRUE(h.fake.WaitForCount("GET", "/api/v1/workspaces/ws_1/incidents", 1, 5s));
  EXPECT_EQ(h.Call("POST", "/api/refresh").status, 204);
  EXPECT_TRUE(h.fake.WaitForCount("GET", "/api/v1/workspaces/ws_1/monitors", 2, 3s));
}

TEST(Logout, SignsOutAndAnswers204) {
  support::SessionSeed seed;
  Harness h(&seed);
  h.fake.On("POST", "/api/v1/oauth/revoke", {200, "{}"});
  EXPECT_EQ(h.Call("POST", "/api/logout").status, 204);
  EXPECT_EQ(bodyOf(h.Call("GET", "/api/state"))["account"]["signed_in"], false);
  EXPECT_EQ(h.fake.Count("POST", "/api/v1/oauth/revoke"), 1u);
}

}  // namespace

// While pass-through calls wait for a slow service, the state is still answered on the threads of the local kinds;
// a call whose page went away stops at once instead of holding its thread until the time limit.
TEST(PassThrough, StateIsAnsweredWhileServiceCallsHangAndAGonePageCancelsThem) {
  support::SessionSeed seed;
  Harness h(&seed);
  h.fake.On("GET", "/api/v1/regions", support::Answer::Hang());
  h.pageHeaders.Set("Referer", "tarnwick://app/");
  // Not a structured binding: the lambdas below capture `page`, which
  // clang-tidy-14's parser rejects for a binding.
  auto cancellable = core::WithCancel(core::Context::Background());
  core::ContextPtr page = cancellable.first;
  auto leave = cancellable.second;

  core::BridgeWorkers workers;
  std::mutex mu;
  std::condition_variable cv;
  std::vector<int> statuses;
  auto post = [&](const std::string& path) {
    core::Request r;
    r.path = path;
    r.headers = h.pageHeaders;
    r.ctx = page;
    EXPECT_TRUE(workers.Post(r, [&, r] {
      int status = h.handler(r).status;
      std::lock_guard lk(mu);
      statuses.push_back(status);
      cv.notify_all();
    }));
  };
  for (size_t i = 0; i < core::kServiceWorkers + 2; ++i) post("/api/v1/regions");
  ASSERT_TRUE(h.fake.WaitForCount("GET", "/api/v1/regions", core::kServiceWorkers, 10s));
  post("/api/state");
  {
    std::unique_lock lk(mu);
    ASSERT_TRUE(cv.wait_for(lk, 10s, [&] { return statuses.size() == 1; })) << "the state waited for the service";
    EXPECT_EQ(statuses[0], 200);
  }

  // The page goes away: every call on its behalf ends now, those still queued too.
  const auto left = std::chrono::steady_clock::now();
  leave();
  std::unique_lock lk(mu);
  ASSERT_TRUE(cv.wait_for(lk, 10s, [&] { return statuses.size() == core::kServiceWorkers + 3; }));
  EXPECT_LT(std::chrono::steady_clock::now() - left, 10s);
}

// A write the user just made (an "Acknowledge") goes to the service while reads hang on every read thread with more
// queued behind them; reads beyond the queue's bound are refused at once, to be answered 503 by the bridge, rather
// than waiting for the time limits of all before them.
TEST(PassThrough, AWriteNeverWaitsBehindQueuedReadsAndTheReadQueueIsBounded) {
  support::SessionSeed seed;
  Harness h(&seed);
  h.fake.On("GET", "/api/v1/regions", support::Answer::Hang());
  h.fake.On("POST", "/api/v1/incidents/7/acknowledge", {200, R"({"ok":true})"});
  h.pageHeaders.Set("Referer", "tarnwick://app/");
  auto cancellable = core::WithCancel(core::Context::Background());
  core::ContextPtr page = cancellable.first;
  auto leave = cancellable.second;

  core::BridgeWorkers workers;
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::pair<std::string, int>> answers;
  auto post = [&](const std::string& method, const std::string& path) {
    core::Request r;
    r.method = method;
    r.path = path;
    r.headers = h.pageHeaders;
    r.ctx = page;
    return workers.Post(r, [&, r] {
      int status = h.handler(r).status;
      std::lock_guard lk(mu);
      answers.emplace_back(r.method, status);
      cv.notify_all();
    });
  };
  for (size_t i = 0; i < core::kServiceWorkers; ++i) EXPECT_TRUE(post("GET", "/api/v1/regions"));
  ASSERT_TRUE(h.fake.WaitForCount("GET", "/api/v1/regions", core::kServiceWorkers, 10s));
  size_t queued = 0;
  while (queued < core::kMaxQueuedReads && post("GET", "/api/v1/regions")) ++queued;
  EXPECT_EQ(queued, core::kMaxQueuedReads) << "reads were refused before the queue was full";
  EXPECT_FALSE(post("GET", "/api/v1/regions")) << "a read beyond the bound was queued";
  // The local kinds are not held by the service's reads either.
  EXPECT_TRUE(post("GET", "/api/state"));

  ASSERT_TRUE(post("POST", "/api/v1/incidents/7/acknowledge"));
  EXPECT_TRUE(h.fake.WaitForCount("POST", "/api/v1/incidents/7/acknowledge", 1, 10s)) << "the write waited for reads";
  {
    std::unique_lock lk(mu);
    EXPECT_TRUE(cv.wait_for(lk, 10s, [&] {
      return std::find(answers.begin(), answers.end(), std::pair<std::string, int>("POST", 200)) != answers.end();
    }));
  }

  // The page goes away: the hanging and queued reads end now.
  leave();
  std::unique_lock lk(mu);
  EXPECT_TRUE(
      cv.wait_for(lk, 20s, [&] { return answers.size() == core::kServiceWorkers + core::kMaxQueuedReads + 2; }));
}
