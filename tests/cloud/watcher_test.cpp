#include "cloud/watcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <random>
#include <thread>

#include "app/shell.h"
#include "cloud/poll_schedule.h"
#include "support/fake_service.h"
#include "support/watcher_access.h"

namespace app {
void PrintTo(const Event& e, std::ostream* os) {
  *os << (e.up ? "up" : "down") << "{" << e.monitorId << ", " << e.name << ", " << e.target << ", " << e.reason << ", "
      << e.incidentId << "}";
}
void PrintTo(const Summary& s, std::ostream* os) {
  *os << "{signed in " << s.signedIn << ", total " << s.total << ", down " << s.down << "}";
}
}  // namespace app

namespace {

using namespace std::chrono_literals;
using cloud::Event;
using cloud::Summary;
using Access = cloud::WatcherTestAccess;
using nlohmann::json;
using support::Answer;

const std::string kWorkspace = "/api/v1/workspaces/ws_1";
const std::string kMonitors = kWorkspace + "/monitors";
const std::string kIncidents = kWorkspace + "/incidents";

// One element of a monitors answer; `extra` is appended inside the object.
std::string mon(const std::string& id, const std::string& status, const std::string& extra = "") {
  return R"({"id":")" + id + R"(","name":"Site )" + id + R"(","url":"https://)" + id + R"(.example","type":"http",)" +
         R"("status":")" + status + "\"" + extra + R"(,"recent":[{"up":true,"latency_ms":12}]})";
}
std::string list(std::initializer_list<std::string> items) {
  std::string s = "[";
  for (const auto& i : items) s += (s.size() > 1 ? "," : "") + i;
  return s + "]";
}
// The monitors the watcher keeps, without the "down" it adds to each, to
// compare by value with what the service sent.
json sent(const cloud::RawJSON& r) {
  auto j = json::parse(*r);
  for (auto& m : j) m.erase("down");
  return j;
}
std::string inc(int id, const std::string& monitor, bool open) {
  return R"({"id":)" + std::to_string(id) + R"(,"monitor_id":")" + monitor + R"(","reason":"x","resolved_at":)" +
         (open ? "null" : R"("2026-12-15T10:00:00Z")") + "}";
}

Event down(const std::string& id, const std::string& reason, int64_t incident = 0) {
  Event e{id, "Site " + id, "https://" + id + ".example"};
  e.reason = reason;
  e.incidentId = incident;
  return e;
}
Event up(const std::string& id) {
  Event e{id, "Site " + id, "https://" + id + ".example"};
  e.up = true;
  return e;
}

std::string str(const cloud::RawJSON& r) { return r ? *r : "<none>"; }

class WatcherTest : public ::testing::Test {
 protected:
  WatcherTest() {
    svc.ServeTokens();
    client = support::MakeClient(svc, home);
    fresh();
    svc.On("GET", kWorkspace, Answer{200, R"({"id":"ws_1","name":"Acme"})"});
    svc.On("GET", kIncidents, Answer{200, "[]"});
  }

  // A new watcher on the same client, its events collected.
  void fresh() {
    w = std::make_unique<cloud::Watcher>(client,
                                         cloud::WatcherCallbacks{.notify = [this](const std::vector<Event>& poll) {
                                           // Handed on without the watcher's lock: reading it here must not block.
                                           auto s = w->Summary();
                                           std::lock_guard lk(mu);
                                           EXPECT_FALSE(poll.empty());
                                           for (const auto& e : poll) {
                                             events.push_back(e);
                                             summariesSeen.push_back(s);
                                           }
                                         }});
  }
  void serve(const std::string& monitors, const std::string& incidents = "[]") {
    svc.On("GET", kMonitors, Answer{200, monitors});
    svc.On("GET", kIncidents, Answer{200, incidents});
  }
  std::vector<Event> pollEvents() {
    {
      std::lock_guard lk(mu);
      events.clear();
    }
    Access::Poll(*w, ctx);
    std::lock_guard lk(mu);
    return events;
  }

  support::TempHome home;
  support::FakeService svc;
  std::shared_ptr<cloud::Client> client;
  std::unique_ptr<cloud::Watcher> w;
  core::ContextPtr ctx = core::Context::Background();
  std::mutex mu;
  std::vector<Event> events;
  std::vector<Summary> summariesSeen;
};

TEST_F(WatcherTest, FirstPollIsSilentAndSetsTheCounts) {
  EXPECT_EQ(w->Summary(), (Summary{false, 0, 0}));
  serve(list({mon("a", "down"), mon("b", "up"), mon("c", "down", R"(,"paused":true)"),
              mon("d", "down", R"(,"maintenance":true)"), mon("e", "pending")}));
  EXPECT_TRUE(pollEvents().empty());
  EXPECT_EQ(w->Summary(), (Summary{true, 5, 1}));
  auto d = w->Data();
  EXPECT_EQ(d.error, "");
  EXPECT_TRUE(d.fetchedAt.has_value());
  EXPECT_EQ(str(d.workspace), R"({"id":"ws_1","name":"Acme"})");
  // Each request carried the workspace id, with no body.
  EXPECT_EQ(svc.Count("GET", kWorkspace), 1u);
  EXPECT_EQ(svc.Count("GET", kMonitors), 1u);
  EXPECT_EQ(svc.Count("GET", kIncidents), 1u);
}

struct TransitionCase {
  const char* name;
  std::string before, after, incidents;
  std::vector<Event> want;
  Summary summary;
};

TEST_F(WatcherTest, StatusChangesRaiseEventsInMonitorOrder) {
  const std::vector<TransitionCase> cases = {
      {"up to down with the last error",
       list({mon("a", "up")}),
       list({mon("a", "down", R"(,"last_error":"connection refused")")}),
       "[]",
       {down("a", "connection refused")},
       {true, 1, 1}},
      {"up to down without an error",
       list({mon("a", "up"), mon("b", "up")}),
       list({mon("a", "down", R"(,"last_error":null)"), mon("b", "down", R"(,"last_error":"")")}),
       "[]",
       {down("a", "It stopped responding."), down("b", "It stopped responding.")},
       {true, 2, 2}},
      {"the first unresolved incident of the monitor",
       list({mon("a", "up")}),
       list({mon("a", "down")}),
       list({inc(5, "a", false), inc(6, "b", true), inc(7, "a", true), inc(8, "a", true)}),
       {down("a", "It stopped responding.", 7)},
       {true, 1, 1}},
      {"pending to down raises, pending to up does not",
       list({mon("a", "pending"), mon("b", "pending")}),
       list({mon("a", "down"), mon("b", "up")}),
       "[]",
       {down("a", "It stopped responding.")},
       {true, 2, 1}},
      {"down to up, up to pending",
       list({mon("a", "down"), mon("b", "up")}),
       list({mon("a", "up"), mon("b", "pending")}),
       "[]",
       {up("a")},
       {true, 2, 0}},
      {"order of the answer, not of the ids",
       list({mon("z", "up"), mon("m", "down"), mon("a", "up")}),
       list({mon("z", "down"), mon("m", "up"), mon("a", "down")}),
       "[]",
       {down("z", "It stopped responding."), up("m"), down("a", "It stopped responding.")},
       {true, 3, 2}},
      {"paused and maintenance: recorded, never counted, never raise",
       list({mon("a", "up"), mon("b", "up"), mon("c", "down", R"(,"paused":true)")}),
       list({mon("a", "down", R"(,"paused":true)"), mon("b", "down", R"(,"maintenance":true)"),
             mon("c", "up", R"(,"paused":true)")}),
       "[]",
       {},
       {true, 3, 0}},
      {"still down when maintenance ends",
       list({mon("a", "down", R"(,"maintenance":true)")}),
       list({mon("a", "down")}),
       "[]",
       {},
       {true, 1, 1}},
      {"new and already down; gone from the list",
       list({mon("a", "up")}),
       list({mon("b", "down")}),
       "[]",
       {},
       {true, 1, 1}},
      {"statuses compare case-sensitively", list({mon("a", "down")}), list({mon("a", "Up")}), "[]", {}, {true, 1, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fresh();
    serve(c.before);
    EXPECT_TRUE(pollEvents().empty());
    summariesSeen.clear();
    serve(c.after, c.incidents);
    EXPECT_EQ(pollEvents(), c.want);
    EXPECT_EQ(w->Summary(), c.summary);
    // By the time an event is handed on, the summary already shows it.
    for (const auto& s : summariesSeen) EXPECT_EQ(s, c.summary);
  }
}

TEST_F(WatcherTest, FailedPollsKeepTheLastGoodData) {
  struct Failure {
    const char* name;
    std::string route;
    Answer answer;
    std::string error;  // the recorded text, or its beginning when it ends in "..."
  };
  Answer dropped{200, "[]"};
  dropped.drop = true;
  const std::vector<Failure> failures = {
      {"network down", kMonitors, dropped, cloud::kConnectionText},
      {"network down at the incidents", kIncidents, dropped, cloud::kConnectionText},
      {"service error", kMonitors, Answer{503, R"({"error":"Down for maintenance."})"}, "Down for maintenance."},
      {"service error without text", kIncidents, Answer{502, "<html>"}, "Tarnwick answered 502 Bad Gateway."},
      {"monitors not JSON", kMonitors, Answer{200, "<html>"}, "the monitors answer could not be read: ..."},
      {"monitors not a list", kMonitors, Answer{200, R"({"monitors":[]})"},
       "the monitors answer could not be read: ..."},
      {"monitor member of the wrong type", kMonitors, Answer{200, R"([{"id":"a","paused":"yes"}])"},
       "the monitors answer could not be read: ..."},
  };
  const std::string good = list({mon("a", "up"), mon("b", "down")});
  for (const auto& f : failures) {
    SCOPED_TRACE(f.name);
    fresh();
    serve(good);
    Access::Poll(*w, ctx);
    auto before = w->Data();
    ASSERT_EQ(sent(before.monitors), json::parse(good));

    svc.Queue("GET", f.route, f.answer);
    svc.On("GET", kMonitors, Answer{200, list({mon("a", "down"), mon("b", "down")})});
    EXPECT_TRUE(pollEvents().empty());
    auto d = w->Data();
    if (f.error.ends_with("...")) {
      EXPECT_TRUE(d.error.starts_with(f.error.substr(0, f.error.size() - 3))) << d.error;
    } else {
      EXPECT_EQ(d.error, f.error);
    }
    EXPECT_EQ(d.monitors, before.monitors);
    EXPECT_EQ(d.incidents, before.incidents);
    EXPECT_EQ(d.fetchedAt, before.fetchedAt);
    EXPECT_EQ(w->Summary(), (Summary{true, 2, 1}));

    // Back again: the change made meanwhile raises its event once, the error goes.
    EXPECT_EQ(pollEvents(), std::vector<Event>{down("a", "It stopped responding.")});
    EXPECT_EQ(w->Data().error, "");
    EXPECT_EQ(w->Summary(), (Summary{true, 2, 2}));
    EXPECT_TRUE(pollEvents().empty());
  }
}

TEST_F(WatcherTest, SignOutDuringAPollDropsItsAnswers) {
  serve(list({mon("a", "up")}));
  Access::Poll(*w, ctx);
  auto before = w->Data();

  // The user signs out while the last answer is on its way.
  svc.On("GET", kMonitors, Answer{200, list({mon("a", "down")})});
  svc.Handle("GET", kIncidents, [this](const support::Recorded&) {
    client->Logout(core::Context::Background());
    return Answer{200, "[]"};
  });
  EXPECT_TRUE(pollEvents().empty());
  EXPECT_EQ(w->Data().monitors, before.monitors);
  EXPECT_EQ(w->Data().error, "");
  EXPECT_EQ(w->Summary(), (Summary{true, 1, 0}));

  svc.ClearRequests();
  EXPECT_TRUE(pollEvents().empty());
  EXPECT_EQ(w->Summary(), (Summary{false, 0, 0}));
  std::string state;
  cloud::AppendJSON(state, w->Data());
  EXPECT_EQ(state, "{}");
  EXPECT_EQ(svc.Count("GET", kMonitors), 0u);  // signed out: only the account is read
}

TEST_F(WatcherTest, ASessionThatCannotBeUsedRecordsNoError) {
  struct Case {
    const char* name;
    std::string clientID;
    bool servedFirst;      // one good poll before the failing one
    Summary afterFailure;  // the failing poll keeps what the watcher had
  };
  const std::vector<Case> cases = {
      // The access token is rejected and so is the refresh token.
      {"the service ended the session", "client-1", true, {true, 1, 0}},
      // A stored session without a client id cannot get a token: every
      // request fails as signed out while the account still looks signed in.
      {"no token can be had", "", false, {false, 0, 0}},
  };
  serve(list({mon("a", "up")}));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    support::TempHome other;
    cloud::Watcher v(support::MakeClient(svc, other, {.clientID = c.clientID}));
    if (c.servedFirst) {
      Access::Poll(v, ctx);
      ASSERT_EQ(v.Summary(), (Summary{true, 1, 0}));
      svc.Queue("GET", kMonitors, Answer{401, R"({"error":"expired"})"});
      svc.Queue("POST", "/api/v1/oauth/token", Answer{400, R"({"error":"invalid_grant"})"});
    }
    Access::Poll(v, ctx);
    EXPECT_EQ(v.Data().error, "");
    EXPECT_EQ(v.Summary(), c.afterFailure);
    Access::Poll(v, ctx);
    EXPECT_EQ(v.Data().error, "");
    EXPECT_EQ(v.Summary(), (Summary{false, 0, 0}));
    EXPECT_FALSE(v.Data().monitors);
  }
}

TEST_F(WatcherTest, CancellationDuringAPollChangesNothing) {
  serve(list({mon("a", "up")}));
  Access::Poll(*w, ctx);
  auto before = w->Data();
  svc.Queue("GET", kMonitors, Answer::Hang());
  auto [c, cancel] = core::WithCancel(ctx);
  std::thread t([&, c = c] { Access::Poll(*w, c); });
  ASSERT_TRUE(svc.WaitForCount("GET", kMonitors, 2, 5s));
  cancel();
  t.join();
  auto d = w->Data();
  EXPECT_EQ(d.error, "");
  EXPECT_EQ(d.monitors, before.monitors);
  EXPECT_EQ(d.fetchedAt, before.fetchedAt);
  EXPECT_EQ(w->Summary(), (Summary{true, 1, 0}));
}

TEST_F(WatcherTest, IncidentsAnswersOfAnotherShapeOnlyCostTheIncidentIDs) {
  struct Case {
    const char* name;
    std::string incidents;
    int64_t incident;
    bool kept;  // the body is kept for the dashboard; else the last good one stays and the error says so
  };
  const std::vector<Case> cases = {
      {"an object", R"({"error":"nope"})", 0, true},
      {"not JSON", "<html>oops</html>", 0, false},
      {"cut short", R"([{"id":3,"monitor_id":"a","resolved_at":null})", 0, false},
      {"an element of the wrong type is skipped",
       R"([{"id":"3","monitor_id":"a","resolved_at":null},{"id":4.5,"monitor_id":"a","resolved_at":null},)"
       R"({"id":9,"monitor_id":"a","resolved_at":{}},7,{"id":8,"monitor_id":"a","extra":{"id":1}}])",
       8, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fresh();
    serve(list({mon("a", "up")}));
    Access::Poll(*w, ctx);
    serve(list({mon("a", "down")}), c.incidents);
    EXPECT_EQ(pollEvents(), std::vector<Event>{down("a", "It stopped responding.", c.incident)});
    EXPECT_EQ(str(w->Data().incidents), c.kept ? c.incidents : "[]");
    EXPECT_EQ(w->Data().error,
              c.kept ? "" : "the incidents answer of Tarnwick isn't valid JSON; the last good one is kept");
  }
}

// The incidents go into the state as received; the monitors as the agent
// writes them (keys in order, no blanks, escapes only where JSON needs them)
// with its "down" verdict.
TEST_F(WatcherTest, AnswersAreSplicedIntoTheStateTheMonitorsInTheAgentsForm) {
  const std::string monitors =
      "[ {\"id\":\"a\", \"name\":\"Caf\\u00e9 \xE2\x9C\x93\",\"status\":\"down\",\"z\":1.50} ]\n";
  const std::string written =
      "[{\"down\":true,\"id\":\"a\",\"name\":\"Caf\xC3\xA9 \xE2\x9C\x93\",\"status\":\"down\",\"z\":1.5}]";
  const std::string incidents = R"([{"id":12,"monitor_id":"a","resolved_at":null,"reason":"5xx"}])";
  serve(monitors, incidents);
  svc.Queue("GET", kWorkspace, Answer{200, "<not json>"});
  Access::Poll(*w, ctx);
  auto d = w->Data();
  EXPECT_EQ(str(d.monitors), written);
  EXPECT_EQ(str(d.incidents), incidents);
  EXPECT_EQ(w->Data().monitors.get(), d.monitors.get());  // shared, not copied

  std::string out = "{\"data\":";
  cloud::AppendJSON(out, d);
  out += "}";
  EXPECT_TRUE(out.find(written) != std::string::npos);
  auto j = json::parse(out)["data"];
  EXPECT_FALSE(j.contains("workspace"));  // an answer that is not JSON is not spliced
  EXPECT_EQ(j["monitors"], json::parse(written));
  EXPECT_EQ(j["incidents"], json::parse(incidents));
  EXPECT_EQ(core::ParseRFC3339(j["fetched_at"].get<std::string>()), d.fetchedAt);
  EXPECT_EQ(j["error"], "the workspace answer of Tarnwick isn't valid JSON; the last good one is kept");

  svc.Queue("GET", kMonitors, Answer{503, R"({"error":"a \"quoted\"\nline"})"});
  Access::Poll(*w, ctx);
  out.clear();
  cloud::AppendJSON(out, w->Data());
  EXPECT_EQ(json::parse(out)["error"], "a \"quoted\"\nline");
}

TEST_F(WatcherTest, WorkspaceIsFetchedAgainOnlyWhenOldEnough) {
  serve(list({mon("a", "up")}));
  Access::SetWorkspaceAge(*w, 150ms);
  Access::Poll(*w, ctx);
  Access::Poll(*w, ctx);
  EXPECT_EQ(svc.Count("GET", kWorkspace), 1u);
  EXPECT_EQ(svc.Count("GET", kMonitors), 2u);

  // A poll that fails after fetching the workspace does not count as a fetch.
  std::this_thread::sleep_for(200ms);
  svc.Queue("GET", kIncidents, Answer{500, "{}"});
  Access::Poll(*w, ctx);
  Access::Poll(*w, ctx);
  EXPECT_EQ(svc.Count("GET", kWorkspace), 3u);
  Access::Poll(*w, ctx);
  EXPECT_EQ(svc.Count("GET", kWorkspace), 3u);
  EXPECT_EQ(svc.Count("GET", kMonitors), 5u);
}

// A workspace answer that isn't JSON keeps the last good one, says so, and
// is asked for again on the next poll rather than after the usual wait.
TEST_F(WatcherTest, AWorkspaceThatIsNotJSONKeepsTheLastGoodOneAndIsAskedForAgain) {
  serve(list({mon("a", "up")}));
  Access::Poll(*w, ctx);
  const std::string good = R"({"id":"ws_1","name":"Acme"})";
  ASSERT_EQ(str(w->Data().workspace), good);

  Access::SetWorkspaceAge(*w, 0ms);
  svc.Queue("GET", kWorkspace, Answer{200, "{\"id\":\"ws_1\",\"na"});
  Access::Poll(*w, ctx);
  auto d = w->Data();
  EXPECT_EQ(str(d.workspace), good);
  EXPECT_EQ(d.error, "the workspace answer of Tarnwick isn't valid JSON; the last good one is kept");
  EXPECT_EQ(sent(d.monitors), json::parse(list({mon("a", "up")})));  // the rest of the poll is kept
  EXPECT_EQ(w->Summary(), (Summary{true, 1, 0}));

  Access::SetWorkspaceAge(*w, 600s);
  svc.On("GET", kWorkspace, Answer{200, R"({"id":"ws_1","name":"Acme 2"})"});
  Access::Poll(*w, ctx);
  EXPECT_EQ(svc.Count("GET", kWorkspace), 3u);
  EXPECT_EQ(str(w->Data().workspace), R"({"id":"ws_1","name":"Acme 2"})");
  EXPECT_EQ(w->Data().error, "");
  Access::Poll(*w, ctx);
  EXPECT_EQ(svc.Count("GET", kWorkspace), 3u);  // good again: the usual wait applies
}

TEST_F(WatcherTest, WakesDuringAPollMergeIntoOne) {
  serve(list({mon("a", "up")}));
  Access::SetTick(*w, 1h);
  Access::SetGap(*w, 50ms);  // the merging is the subject here, not the least time between polls
  Answer slow{200, list({mon("a", "up")})};
  slow.delay = 300ms;
  svc.Queue("GET", kMonitors, slow);
  auto [c, cancel] = core::WithCancel(ctx);
  std::thread run([&, c = c] { w->Run(c); });

  ASSERT_TRUE(svc.WaitForCount("GET", kMonitors, 1, 5s));
  auto start = std::chrono::steady_clock::now();
  w->Refresh();
  w->Refresh();
  w->Refresh();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 250ms);  // never waits for the running poll
  ASSERT_TRUE(svc.WaitForCount("GET", kMonitors, 2, 5s));
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(svc.Count("GET", kMonitors), 2u);

  // An idle watcher polls at once when woken.
  w->Refresh();
  EXPECT_TRUE(svc.WaitForCount("GET", kMonitors, 3, 2s));
  cancel();
  run.join();
}

TEST_F(WatcherTest, TicksPollUntilTheContextEnds) {
  serve(list({mon("a", "up")}));
  Access::SetTick(*w, 30ms);
  Access::SetGap(*w, 1ms);
  auto [c, cancel] = core::WithCancel(ctx);
  std::atomic<bool> returned{false};
  std::thread run([&, c = c] {
    w->Run(c);
    returned = true;
  });
  EXPECT_TRUE(svc.WaitForCount("GET", kMonitors, 4, 5s));
  for (int i = 0; i < 20; ++i) {  // readers on other threads meanwhile
    (void)w->Data();
    (void)w->Summary();
  }
  auto start = std::chrono::steady_clock::now();
  cancel();
  // Counted before the join, while a Run that kept going could still poll;
  // a request already on its way at the cancellation lands first.
  std::this_thread::sleep_for(100ms);
  auto n = svc.Count("GET", kMonitors);
  std::this_thread::sleep_for(150ms);
  EXPECT_EQ(svc.Count("GET", kMonitors), n) << "polled after the context ended";
  while (!returned && std::chrono::steady_clock::now() - start < 1s) std::this_thread::sleep_for(5ms);
  // A Run that never returns aborts the suite here (the thread is left joinable) rather than hanging it.
  ASSERT_TRUE(returned) << "Run did not return within 1 s of the cancellation";
  run.join();
}

TEST(DecodeMonitors, ReadsOnlyTheMembersItNeeds) {
  auto r = cloud::DecodeMonitors(
      R"([{"id":"a","name":"A","url":"https://a","status":"down","paused":false,"maintenance":true,)"
      R"("last_error":"timeout","config":{"id":5,"status":[1]},"recent":[{"status":true}]},)"
      R"({"id":"b","name":null,"last_error":null,"paused":null}])");
  ASSERT_FALSE(r.err) << r.err.Message();
  ASSERT_EQ(r.value.size(), 2u);
  const auto& a = r.value[0];
  EXPECT_EQ(a.id + a.name + a.url + a.status, "aAhttps://adown");
  EXPECT_FALSE(a.paused);
  EXPECT_TRUE(a.maintenance);
  EXPECT_EQ(a.lastError, "timeout");
  EXPECT_EQ(r.value[1].id, "b");
  EXPECT_EQ(r.value[1].lastError, std::nullopt);
  EXPECT_FALSE(r.value[1].paused);
  EXPECT_TRUE(cloud::DecodeMonitors("[]").value.empty());

  for (const char* bad :
       {"", "null", "{}", "[1]", "[null]", "[[]]", R"([{"id":5}])", R"([{"status":{}}])", R"([{"paused":1}])",
        R"([{"maintenance":"true"}])", "[] x", "\xEF\xBB\xBF[]", "[{\"id\":\"\xff\"}]"}) {
    EXPECT_TRUE(cloud::DecodeMonitors(bad).err) << bad;
  }
}

// The bodies the watcher keeps are spliced into the state answer, so what it
// takes for valid JSON must be exactly that.
TEST(ValidJSON, AgreesWithAFullParser) {
  std::vector<std::string> texts = {
      "[]",
      " {} ",
      "null",
      "true",
      "fals",
      "nul",
      "0",
      "-0",
      "01",
      "1.",
      ".5",
      "-",
      "1e",
      "1e+5",
      "1E-05",
      "2.5e3",
      "-12.50",
      "123456789012345678901234567890",
      "[1,]",
      "[,1]",
      "{\"a\":1,}",
      "{\"a\" 1}",
      "{a:1}",
      "{\"a\":}",
      "[1 2]",
      "[[[]]]",
      "[[[]]",
      "]",
      "\"\\u00e9\\ud83d\\ude00\"",
      "\"\\ud83d\"",
      "\"\\ude00\"",
      "\"\\ud83d\\u0041\"",
      "\"\\x\"",
      "\"\\u12G4\"",
      "\"tab\there\"",
      "\"\xC3\xA9\"",
      "\"\xC3\"",
      "\"\xC0\xAF\"",
      "\"\xE0\x80\xAF\"",
      "\"\xED\xA0\x80\"",
      "\"\xF4\x90\x80\x80\"",
      "\"\xF0\x9F\x98\x80\"",
      "\"\xEF\xBB\xBF\"",
      "\"a\"x",
      "[\"\\/\\b\\f\\n\\r\\t\\\"\"]",
      "",
      " ",
      "[1]\n",
      std::string("[0]\0", 4),
      std::string(100000, '[') + std::string(100000, ']'),
      std::string(100000, '['),
      "\xEF\xBB\xBF[]",
  };
  // Random damage to a realistic answer finds the cases nobody thought of.
  const std::string base = list(
      {mon("a", "down", R"(,"last_error":"caf\u00e9 \"x\"","n":-1.5e3,"o":{"p":[true,null]})"), inc(3, "a", true)});
  std::mt19937 rng(7);
  const std::string alphabet = "[]{}\",:\\ -+.0123456789eEtrufalsn\x80\xC3\xFF";
  for (int i = 0; i < 3000; ++i) {
    std::string t = base;
    for (int k = rng() % 3; k >= 0; --k) {
      size_t at = rng() % t.size();
      switch (rng() % 3) {
        case 0:
          t[at] = alphabet[rng() % alphabet.size()];
          break;
        case 1:
          t.erase(at, 1);
          break;
        default:
          t.insert(at, 1, alphabet[rng() % alphabet.size()]);
      }
    }
    texts.push_back(t);
  }
  for (const auto& t : texts) {
    // The parser takes a NUL byte for the end of the text and skips a byte
    // order mark; neither may be spliced into other JSON.
    bool want = json::accept(t) && !t.starts_with("\xEF\xBB\xBF") && t.find('\0') == std::string::npos;
    ASSERT_EQ(cloud::ValidJson(t), want) << t.substr(0, 200);
    bool incidentsValid = false;
    cloud::OpenIncidents(t, &incidentsValid);
    ASSERT_EQ(incidentsValid, want) << t.substr(0, 200);
    auto monitors = cloud::DecodeMonitors(t);
    if (!want) {
      ASSERT_TRUE(monitors.err) << t.substr(0, 200);
    }
  }
}

}  // namespace

TEST_F(WatcherTest, WhileOfflineTheStateSaysSoAndTheNetworksReturnPollsAtOnce) {
  serve(list({mon("a", "up")}));
  Access::SetTick(*w, 1h);
  Access::SetGap(*w, 50ms);
  auto [c, cancel] = core::WithCancel(ctx);
  std::thread run([&, c = c] { w->Run(c); });
  // Until `pred` holds, or five seconds.
  auto until = [](const std::function<bool()>& pred) {
    for (int i = 0; i < 1000 && !pred(); ++i) std::this_thread::sleep_for(5ms);
    return pred();
  };
  ASSERT_TRUE(until([&] { return w->Summary().signedIn; }));

  w->SetNetwork(false);
  EXPECT_TRUE(w->Data().offline);
  // A poll that fails meanwhile is no error to show; the last answers stay.
  svc.On("GET", kMonitors, Answer{503, R"({"error":"unreachable"})"});
  w->Refresh();
  ASSERT_TRUE(svc.WaitForCount("GET", kMonitors, 2, 5s));
  std::this_thread::sleep_for(100ms);
  auto d = w->Data();
  EXPECT_TRUE(d.offline);
  EXPECT_EQ(d.error, "");
  EXPECT_EQ(sent(d.monitors), json::parse(list({mon("a", "up")})));
  std::string out;
  cloud::AppendJSON(out, d);
  EXPECT_NE(out.find(R"("offline":true)"), std::string::npos) << out;

  // Back: a poll at once, without waiting for the tick, and the flag is gone.
  serve(list({mon("a", "down")}));
  w->SetNetwork(true);
  EXPECT_FALSE(w->Data().offline);
  ASSERT_TRUE(until([&] {
    std::lock_guard lk(mu);
    return !events.empty();
  }));
  cancel();
  run.join();
  EXPECT_EQ(events, (std::vector<Event>{down("a", cloud::kNoReasonText)}));
  out.clear();
  cloud::AppendJSON(out, w->Data());
  EXPECT_EQ(out.find("offline"), std::string::npos);

  // A failure with the network up is shown as before.
  svc.On("GET", kMonitors, Answer{503, R"({"error":"unreachable"})"});
  Access::Poll(*w, ctx);
  EXPECT_FALSE(w->Data().error.empty());
}

// The offline flag follows the desktop's word and the polls both ways: a poll that gets through clears it until the
// desktop says "away" again, and a word that comes during a poll outlives that poll.
TEST_F(WatcherTest, OfflineFlagFollowsTheNetworkMonitorAndThePolls) {
  enum Op { Away, Back, Ok, Fail, FailLosingNet, OkLosingNet };
  struct Step {
    Op op;
    bool offline, error;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  } cases[] = {
      {"start offline, then online",
       {{Away, true, false}, {Fail, true, false}, {Back, false, false}, {Fail, false, true}, {Ok, false, false}}},
      {"offline at start, yet the poll gets through", {{Away, true, false}, {Ok, false, false}, {Fail, false, true}}},
      {"service error while online", {{Ok, false, false}, {Fail, false, true}, {Ok, false, false}}},
      {"network lost mid-poll",
       {{Ok, false, false}, {FailLosingNet, true, false}, {OkLosingNet, true, false}, {Ok, false, false}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fresh();
    for (size_t i = 0; i < c.steps.size(); ++i) {
      const Step& s = c.steps[i];
      SCOPED_TRACE("step " + std::to_string(i));
      auto answer = [this, op = s.op](const support::Recorded&) {
        if (op == FailLosingNet || op == OkLosingNet) w->SetNetwork(false);
        if (op == Fail || op == FailLosingNet) return Answer{503, R"({"error":"down for maintenance"})"};
        return Answer{200, list({mon("a", "up")})};
      };
      if (s.op == Away || s.op == Back) {
        w->SetNetwork(s.op == Back);
      } else {
        svc.Handle("GET", kMonitors, answer);
        Access::Poll(*w, ctx);
      }
      auto d = w->Data();
      EXPECT_EQ(d.offline, s.offline);
      EXPECT_EQ(!d.error.empty(), s.error) << d.error;
    }
  }
}

namespace {

// The schedule on a made-up clock: each step happens at `at` seconds and the next poll is then due at `due` seconds
// (a negative `due`: at once).
TEST(PollSchedule, WakesAreSpacedAndTheServicesWaitHoldsThePollsBack) {
  enum Op { Begin, Ok, Fail, SlowDown, Wake, NewSession };
  struct Step {
    double at;
    Op op;
    std::optional<int> asked;  // Retry-After in seconds, for SlowDown
    double due;
    bool held = false;  // the state says when the next check comes
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  } cases[] = {
      {"the first poll comes at once, then the rhythm", {{0, Wake, {}, -1}, {0, Begin, {}, 15}, {1, Ok, {}, 15}}},
      {"a wake after a quiet spell polls at once",
       {{0, Begin, {}, 15}, {1, Ok, {}, 15}, {9, Wake, {}, -1}, {9, Begin, {}, 15}, {9.5, Ok, {}, 15}}},
      {"wakes close together are one poll per 2 s",
       {{0, Begin, {}, 15},
        {0.2, Ok, {}, 15},
        {0.5, Wake, {}, 2},
        {1.5, Wake, {}, 2},
        {2, Begin, {}, 15},
        {2.1, Ok, {}, 15},
        {2.2, Wake, {}, 4}}},
      {"a tick right after a wake's poll waits out the gap",
       {{0, Begin, {}, 15}, {14.5, Wake, {}, -1}, {14.5, Begin, {}, 16.5}, {14.6, Ok, {}, 16.5}}},
      {"a poll longer than the tick: the next tick, no pile-up",
       {{0, Begin, {}, 15}, {40, Fail, {}, -1}, {40, Begin, {}, 45}}},
      {"429 without Retry-After doubles the wait from 15 s up to 15 minutes, a success ends it",
       {{0, Begin, {}, 15},
        {1, SlowDown, {}, 31, true},
        {31, Begin, {}, 45},
        {31, SlowDown, {}, 91, true},
        {91, Begin, {}, 105},
        {91, SlowDown, {}, 211, true},
        {211, Begin, {}, 225},
        {211, SlowDown, {}, 451, true},
        {451, Begin, {}, 465},
        {451, SlowDown, {}, 931, true},
        {931, Begin, {}, 945},
        {931, SlowDown, {}, 1831, true},
        {1831, Begin, {}, 1845},
        {1831, SlowDown, {}, 2731, true},
        {2731, Begin, {}, 2745},
        {2731, Ok, {}, 2745},
        {2745, Begin, {}, 2760},
        {2745, SlowDown, {}, 2775, true}}},
      {"Retry-After is kept to, within the rhythm and 15 minutes",
       {{0, Begin, {}, 15},
        {1, SlowDown, 120, 121, true},
        {121, Begin, {}, 135},
        {121, SlowDown, 3, 136, true},
        {136, Begin, {}, 150},
        {136, SlowDown, 86400, 1036, true},
        {1036, Begin, {}, 1050},
        {1036, Fail, {}, 1050}}},
      {"wakes wait for the service too",
       {{0, Begin, {}, 15}, {1, SlowDown, 600, 601, true}, {2, Wake, {}, 601, true}, {300, Wake, {}, 601, true}}},
      {"another failure goes back to the rhythm",
       {{0, Begin, {}, 15}, {1, SlowDown, {}, 31, true}, {31, Begin, {}, 45}, {32, Fail, {}, 45}}},
      {"a new session isn't held to the old one's wait",
       {{0, Begin, {}, 15}, {1, SlowDown, 600, 601, true}, {5, Wake, {}, 601, true}, {5, NewSession, {}, -1}}},
  };
  using Time = cloud::PollSchedule::Time;
  auto at = [](double seconds) {
    return Time{} + std::chrono::duration_cast<Time::duration>(std::chrono::duration<double>(seconds + 1000));
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cloud::PollSchedule sched;
    for (size_t i = 0; i < c.steps.size(); ++i) {
      const Step& s = c.steps[i];
      SCOPED_TRACE("step " + std::to_string(i) + " at " + std::to_string(s.at) + " s");
      switch (s.op) {
        case Begin:
          sched.Begin(at(s.at));
          break;
        case Ok:
          sched.Succeeded();
          break;
        case Fail:
          sched.Failed();
          break;
        case SlowDown:
          sched.SlowDown(at(s.at), s.asked ? std::optional(std::chrono::seconds(*s.asked)) : std::nullopt);
          break;
        case Wake:
          sched.Wake();
          break;
        case NewSession:
          sched.DropHold();
          break;
      }
      if (s.due < 0) {
        EXPECT_LE(sched.Due(), at(s.at));
      } else {
        EXPECT_EQ(sched.Due(), at(s.due));
      }
      // A poll that begins keeps the wait on show until it has its answer.
      if (s.op != Begin) {
        EXPECT_EQ(sched.HeldUntil().has_value(), s.held);
      }
    }
  }
}

}  // namespace

// The service says "too many requests", or that it is overloaded and for how long: the polls wait, the state and
// the tooltip say until when, and the first success ends it. Other failures change nothing of that.
TEST_F(WatcherTest, WhenTheServiceAsksToWaitTheStateAndTooltipSaySo) {
  struct Case {
    const char* name;
    Answer answer;
    std::optional<int> waits;  // seconds the state says, at least
  } cases[] = {
      {"429 with seconds", Answer{429, R"({"error":"slow down"})", {{"Retry-After", "600"}}}, 600},
      {"429 with a date",
       Answer{429,
              R"({"error":"slow down"})",
              {{"Retry-After", "Fri, 01 Jan 2100 00:00:00 GMT"}}},  // far off: held to the bound
       900},
      {"429 alone", Answer{429, R"({"error":"slow down"})"}, 30},
      {"503 with seconds", Answer{503, R"({"error":"busy"})", {{"Retry-After", "120"}}}, 120},
      {"503 alone", Answer{503, R"({"error":"busy"})"}, std::nullopt},
      {"500 with seconds", Answer{500, R"({"error":"broke"})", {{"Retry-After", "120"}}}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fresh();
    serve(list({mon("a", "down")}));
    Access::Poll(*w, ctx);
    ASSERT_EQ(w->Summary(), (Summary{true, 1, 1}));

    svc.On("GET", kMonitors, c.answer);
    auto before = core::WallNow();
    Access::Poll(*w, ctx);
    auto d = w->Data();
    auto s = w->Summary();
    EXPECT_FALSE(d.error.empty());
    std::string state;
    cloud::AppendJSON(state, d);
    std::string tip = app::TrayTooltip(s);
    if (c.waits) {
      ASSERT_TRUE(d.retryAt.has_value());
      EXPECT_GE(*d.retryAt, before + std::chrono::seconds(*c.waits));
      EXPECT_LE(*d.retryAt, core::WallNow() + std::chrono::seconds(*c.waits) + 1s);
      EXPECT_EQ(s.retryAt, d.retryAt);
      EXPECT_NE(state.find(R"("retry_at":")" + core::FormatRFC3339(*d.retryAt) + "\""), std::string::npos) << state;
      EXPECT_EQ(tip, "Tarnwick: 1 monitor down; the service asked to wait, next check at " +
                         core::FormatLocalClock(*d.retryAt));
    } else {
      EXPECT_FALSE(d.retryAt.has_value());
      EXPECT_FALSE(s.retryAt.has_value());
      EXPECT_EQ(state.find("retry_at"), std::string::npos) << state;
      EXPECT_EQ(tip, "Tarnwick: 1 monitor down");
    }

    // The next answer ends it.
    serve(list({mon("a", "up")}));
    Access::Poll(*w, ctx);
    EXPECT_FALSE(w->Data().retryAt.has_value());
    EXPECT_EQ(w->Summary(), (Summary{true, 1, 0}));
    EXPECT_EQ(app::TrayTooltip(w->Summary()), "Tarnwick: all monitors up");
  }
}

// Whatever wakes the watcher, polls come no closer than the gap; after a quiet spell a wake polls at once; while the
// service asked to wait, wakes wait too. Each "no poll" below has an hour's margin, so a slow machine can't fail it.
TEST_F(WatcherTest, WakesAreSpacedAndHeldWhileTheServiceAsksToWait) {
  serve(list({mon("a", "up")}));
  Access::SetTick(*w, 1h);
  Access::SetGap(*w, 1h);
  {
    auto [c, cancel] = core::WithCancel(ctx);
    std::thread run([&, c = c] { w->Run(c); });
    EXPECT_TRUE(svc.WaitForCount("GET", kMonitors, 1, 5s));
    for (int i = 0; i < 5; ++i) {
      w->Refresh();
      w->SetNetwork(true);
      std::this_thread::sleep_for(40ms);
    }
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(svc.Count("GET", kMonitors), 1u) << "woken within the gap";
    cancel();
    run.join();
  }

  // A quiet spell: the wake polls at once (within the test's patience, nowhere near the hour).
  fresh();
  Access::SetTick(*w, 1h);
  Access::SetGap(*w, 20ms);
  svc.ClearRequests();
  {
    auto [c, cancel] = core::WithCancel(ctx);
    std::thread run([&, c = c] { w->Run(c); });
    EXPECT_TRUE(svc.WaitForCount("GET", kMonitors, 1, 5s));
    std::this_thread::sleep_for(100ms);
    w->Refresh();
    EXPECT_TRUE(svc.WaitForCount("GET", kMonitors, 2, 5s));
    // That poll has its monitors answer once it asks for the incidents: only then may the answer change.
    EXPECT_TRUE(svc.WaitForCount("GET", kIncidents, 2, 5s));

    // Now the service asks for ten minutes: wakes don't poll before then.
    svc.On("GET", kMonitors, Answer{429, R"({"error":"slow down"})", {{"Retry-After", "600"}}});
    std::this_thread::sleep_for(100ms);
    w->Refresh();
    EXPECT_TRUE(svc.WaitForCount("GET", kMonitors, 3, 5s));
    for (int i = 0; i < 5; ++i) {
      std::this_thread::sleep_for(60ms);
      w->Refresh();
    }
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(svc.Count("GET", kMonitors), 3u) << "polled while the service asked to wait";
    cancel();
    run.join();
  }
}
