// The pass-through under "/api/v1/" and the external-link check, against the
// fake service.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "cloud/local_api.h"
#include "core/context.h"
#include "core/log.h"
#include "support/local_api.h"

namespace {

using namespace std::chrono_literals;

// Checks the pass-through on two levels: cloud::ProxyAllowed alone, on bare service paths, and
// then whole calls through support::LocalAPI, whose fake service records what reached it. A test
// registers answers with fake.On, makes a call with Call and reads back ApiRequests or Count, so
// it can assert both the local answer and what was or wasn't sent. A route nobody registered
// answers 404, which tells a forwarded call from one refused with 403. The last test uses the same
// harness for external links, where h.opened takes the place of the recorded requests.
TEST(ProxyAllowed, EachRuleWithAnAllowedPathAndARefusedNeighbour) {
  struct Case {
    const char* method;
    const char* path;
    bool allowed;
  };
  // These paths lack the "/api/v1" prefix that the full calls further down carry. A refused row
  // stays close to an allowed one, differing in the method, its letter case or one segment, so a
  // pattern that gets too loose shows up as a single failing row.
  const Case cases[] = {
      // 1-4: the workspace and its lists
      {"GET", "/workspaces/ws_1", true},
      {"PATCH", "/workspaces/ws_1", false},
      {"GET", "/workspaces/ws_1/monitors", true},
      {"GET", "/workspaces/ws_1/monitors/extra", false},
      {"POST", "/workspaces/ws_1/monitors", true},
      {"POST", "/workspaces//monitors", false},
      {"GET", "/workspaces/ws_1/incidents", true},
      {"POST", "/workspaces/ws_1/incidents", false},
      // 5-10: one monitor
      {"GET", "/monitors/abc", true},
      {"PUT", "/monitors/abc", false},
      {"PATCH", "/monitors/abc", true},
      {"PATCH", "/monitors/abc/", false},
      {"DELETE", "/monitors/abc", true},
      {"DELETE", "/monitors/abc/check", false},
      {"POST", "/monitors/abc/check", true},
      {"GET", "/monitors/abc/check", false},
      {"GET", "/monitors/abc/series", true},
      {"GET", "/monitors/abc/settings", false},
      {"GET", "/monitors/abc/incidents", true},
      {"get", "/monitors/abc/incidents", false},
      // 11-13: incidents, numbers only
      {"GET", "/incidents/12", true},
      {"GET", "/incidents/12a", false},
      {"POST", "/incidents/12/updates", true},
      {"DELETE", "/incidents/12/updates", false},
      {"POST", "/incidents/12/acknowledge", true},
      {"POST", "/incidents/x/acknowledge", false},
      // 14-17: lists for the editor
      {"GET", "/regions", true},
      {"GET", "/regions/eu", false},
      {"GET", "/public/services", true},
      {"GET", "/public/services/x", false},
      {"GET", "/services/detect", true},
      {"POST", "/services/detect", false},
      {"GET", "/services/github/status", true},
      {"GET", "/services/status", false},
      // ".." anywhere is refused even where a pattern matches
      {"GET", "/monitors/a..b", false},
      {"GET", "/monitors/..", false},
      {"GET", "/workspaces/../monitors", false},
      // not anchored would let these through
      {"GET", "/x/regions", false},
      {"GET", "/regions?x=1", false},
      {"GET", "", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cloud::ProxyAllowed(c.method, c.path), c.allowed) << c.method << " " << c.path;
  }
  // Pins the list to the 17 rules numbered above, so a rule added without its own rows here fails
  // the test.
  EXPECT_EQ(cloud::ProxyRules().size(), 17u);
}

// Every field keeps its default. Harness hands out the address of this object, so it has to
// outlive each harness, which namespace scope gives it.
const support::SessionSeed kSignedIn;

// The page's own headers ride along with every call; none may reach the service.
struct Harness : support::LocalAPI {
  // A null seed means signed out, as in Harness h(false). The two headers are set here so that
  // every call carries them and a test can tell the session's token from the page's.
  explicit Harness(bool signedIn = true) : support::LocalAPI(signedIn ? &kSignedIn : nullptr) {
    pageHeaders.Set("Authorization", "Bearer from-the-page");
    pageHeaders.Set("Cookie", "a=b");
  }
};

TEST(Proxy, ForwardsAnAllowedRequestWithTheTokenAndNotThePagesHeaders) {
  Harness h;
  // The space after the comma is deliberate: the body is compared as text below, so parsing the
  // answer and writing it out again would fail the test.
  h.fake.On("GET", "/api/v1/monitors/abc", {200, R"({"id":"abc", "name":"API"})"});
  // A GET has no use for a body, so this one has to be dropped on the way; the service must see an
  // empty one.
  auto r = h.Call("GET", "/api/v1/monitors/abc", R"({"ignored":true})");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, R"({"id":"abc", "name":"API"})");
  EXPECT_EQ(r.headers.GetOr("Content-Type"), "application/json");
  EXPECT_EQ(r.headers.GetOr("Cache-Control"), "no-store");
  auto sent = h.ApiRequests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].headers.GetOr("Authorization"), "Bearer access-1");
  EXPECT_FALSE(sent[0].headers.Has("Cookie"));
  EXPECT_EQ(sent[0].body, "");
}

TEST(Proxy, RefusesWhatIsNotOnTheListWithoutAskingTheService) {
  Harness h;
  // Only the first element has to name std::pair. It deduces a pair of const char*, and the braced
  // elements after it are converted to that type.
  for (auto [method, path] : {std::pair{"PUT", "/api/v1/monitors/abc"},
                              {"GET", "/api/v1/monitors/abc/settings"},
                              {"GET", "/api/v1/incidents/12a"},
                              {"GET", "/api/v1/monitors/a..b"},
                              {"POST", "/api/v1/services/detect"},
                              {"HEAD", "/api/v1/regions"}}) {
    SCOPED_TRACE(std::string(method) + " " + path);
    auto r = h.Call(method, path, "{}");
    EXPECT_EQ(r.status, 403);
    EXPECT_EQ(r.body, "{\"error\":\"The desktop app can't do that. Use the web app.\"}\n");
  }
  // Looked at once, after the loop, because nothing clears the fake in between: one forwarded call
  // out of the six would be enough to fail here.
  EXPECT_TRUE(h.fake.Requests().empty());
}

// Paths as the transport hands them over (already decoded once), and what
// the service then receives: the exact request target, or nothing at all.
TEST(Proxy, SendsExactlyThePathItCheckedOrNothing) {
  Harness h;
  // Some servers take these headers as a replacement method or path. Passed on, they could turn a
  // request that was checked as one thing into another.
  h.pageHeaders.Set("X-HTTP-Method-Override", "DELETE");
  h.pageHeaders.Set("X-Original-URL", "/api/v1/monitors/abc");
  struct Case {
    std::string method;
    std::string path;
    std::string query;
    std::string target;  // empty: refused with 403
  };
  // "/monitors/" is 10 characters, so the id has 2038 and the service path is exactly 2048. The
  // "/api/v1" prefix doesn't count towards the limit, and one more "x" is refused below.
  const std::string longID(2048 - std::string("/monitors/").size(), 'x');
  // A target is the decoded path encoded again: "%" becomes "%25", "?" becomes "%3F" and "#"
  // becomes "%23". An id of "%2e" therefore goes out as "%252e", which the service decodes back to
  // the very id that was checked.
  const Case cases[] = {
      // "." segments would be squashed on the way to a path that was never checked.
      {"POST", "/api/v1/monitors/./check", "", ""},
      {"GET", "/api/v1/monitors/.", "", ""},
      {"GET", "/api/v1/./regions", "", ""},
      {"GET", "/api/v1/monitors/abc/.", "", ""},
      // "%2e" in the URL arrives as "."; a literal "%2e" is an id like any other.
      {"GET", "/api/v1/monitors/%2e", "", "/api/v1/monitors/%252e"},
      {"GET", "/api/v1/monitors/%2e%2e", "", "/api/v1/monitors/%252e%252e"},
      {"GET", "/api/v1/monitors/.abc", "", "/api/v1/monitors/.abc"},
      // empty segments
      {"POST", "/api/v1/monitors//check", "", ""},
      {"GET", "/api/v1//regions", "", ""},
      {"GET", "/api/v1/regions/", "", ""},
      {"GET", "/api/v1/", "", ""},
      // length: 2 KiB of service path is the most
      {"GET", "/api/v1/monitors/" + longID, "", "/api/v1/monitors/" + longID},
      {"GET", "/api/v1/monitors/" + longID + "x", "", ""},
      {"GET", "/api/v1/monitors/" + std::string(1 << 20, 'x'), "", ""},
      // an encoded slash has become a real one by now and is checked as such
      {"GET", "/api/v1/monitors/a/b", "", ""},
      {"POST", "/api/v1/monitors/a/check", "", "/api/v1/monitors/a/check"},
      // "?", "#" and "%" inside an id stay inside it
      {"GET", "/api/v1/monitors/a?b", "", "/api/v1/monitors/a%3Fb"},
      {"GET", "/api/v1/monitors/a#b", "x=1", "/api/v1/monitors/a%23b?x=1"},
      {"GET", "/api/v1/monitors/50%", "", "/api/v1/monitors/50%25"},
      {"GET", "/api/v1/regions?x=1", "", ""},
      // methods are compared exactly
      {"get", "/api/v1/monitors/abc", "", ""},
      {"Patch", "/api/v1/monitors/abc", "", ""},
      {"PATCH", "/api/v1/monitors/abc", "", "/api/v1/monitors/abc"},
  };
  for (const auto& c : cases) {
    // Cut to 80 characters because one case has an id of 1 MiB, which would flood the failure
    // output.
    SCOPED_TRACE(c.method + " " + c.path.substr(0, 80));
    // Recorded requests add up over the loop, so they are cleared first and sent holds this case's
    // request alone.
    h.fake.ClearRequests();
    auto r = h.Call(c.method, c.path, "", c.query);
    auto sent = h.ApiRequests();
    if (c.target.empty()) {
      EXPECT_EQ(r.status, 403);
      EXPECT_TRUE(sent.empty());
      continue;
    }
    EXPECT_EQ(r.status, 404);  // the fake knows none of these
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method, c.method);
    // Compares the raw target, not a decoded path. Sent as "a?b" instead of "a%3Fb", the id would
    // shrink to "a" with "b" as its query.
    EXPECT_EQ(sent[0].target, c.target);
    EXPECT_FALSE(sent[0].headers.Has("X-HTTP-Method-Override"));
    EXPECT_FALSE(sent[0].headers.Has("X-Original-URL"));
  }
}

TEST(Proxy, AnAnswerOverTheReadLimitIsAnErrorNotACutSuccess) {
  Harness h;
  const size_t limit = 8 << 20;
  // The two brackets take this body to 8388610 bytes, two over the limit. Cut at 8 MiB it would be
  // a lone "[" and blanks, handed to the page as a success.
  h.fake.On("GET", "/api/v1/monitors/big", {200, "[" + std::string(limit, ' ') + "]"});
  h.fake.On("GET", "/api/v1/monitors/full", {200, std::string(limit, ' ')});
  auto big = h.Call("GET", "/api/v1/monitors/big");
  EXPECT_EQ(big.status, 502);
  EXPECT_EQ(big.body, "{\"error\":\"Tarnwick's answer was too large.\"}\n");
  // Exactly 8 MiB still passes, so the limit is inclusive. The body is nothing but blanks, which
  // also shows that a successful answer isn't checked for being valid JSON.
  auto full = h.Call("GET", "/api/v1/monitors/full");
  EXPECT_EQ(full.status, 200);
  EXPECT_EQ(full.body.size(), limit);
}

TEST(Proxy, ForwardsTheQueryByteForByteAndKeepsDecodedSegmentsInThePath) {
  Harness h;
  h.fake.On("GET", "/api/v1/services/detect", {200, "[]"});
  // Parsing this query and building it again would probably change it: "%7E" could come back as
  // "~", "+" as "%20", the empty part in "&&" could vanish and "z" could gain a "=".
  const std::string query = "url=https%3A%2F%2Fexample.com%2F%3Fa%3D1&x=a+b&y=%7E&&z";
  EXPECT_EQ(h.Call("GET", "/api/v1/services/detect", "", query).status, 200);

  // The path arrives decoded: a "?" inside an id must not start a query.
  h.fake.On("GET", "/api/v1/monitors/a?b c", {200, R"({"id":"a?b c"})"});
  EXPECT_EQ(h.Call("GET", "/api/v1/monitors/a?b c").status, 200);

  auto sent = h.ApiRequests();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].rawQuery, query);
  // The "?" and the space are back in the decoded path, and the query below is empty, so the whole
  // id travelled as one segment.
  EXPECT_EQ(sent[1].path, "/api/v1/monitors/a?b c");
  EXPECT_EQ(sent[1].rawQuery, "");
}

TEST(Proxy, BodiesGoOnlyWhereTheyBelong) {
  Harness h;
  h.fake.On("POST", "/api/v1/monitors/abc/check", {200, R"({"status":"up"})"});
  h.fake.On("DELETE", "/api/v1/monitors/abc", {204, ""});
  h.fake.On("PATCH", "/api/v1/monitors/abc", {200, R"({"paused":true})"});

  EXPECT_EQ(h.Call("POST", "/api/v1/monitors/abc/check", "").status, 200);
  // A body on DELETE is dropped rather than refused: the call succeeds and the service receives
  // nothing in it.
  EXPECT_EQ(h.Call("DELETE", "/api/v1/monitors/abc", R"({"confirm":true})").status, 204);
  EXPECT_EQ(h.Call("PATCH", "/api/v1/monitors/abc", R"({"paused":true})").status, 200);
  // One byte over 262144, which is 256 KiB.
  auto tooBig = h.Call("PATCH", "/api/v1/monitors/abc", std::string(262145, ' '));
  EXPECT_EQ(tooBig.status, 400);
  EXPECT_EQ(tooBig.body, "{\"error\":\"That request wasn't valid.\"}\n");

  auto sent = h.ApiRequests();
  // Three and not four: the oversized PATCH was answered with 400 here and never left.
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].body, "");
  // With no body there is no Content-Type either; the PATCH below, which has one, carries
  // application/json.
  EXPECT_FALSE(sent[0].headers.Has("Content-Type"));
  EXPECT_EQ(sent[1].body, "");
  EXPECT_EQ(sent[2].body, R"({"paused":true})");
  EXPECT_EQ(sent[2].headers.GetOr("Content-Type"), "application/json");

  // Exactly at the limit still goes through.
  EXPECT_EQ(h.Call("PATCH", "/api/v1/monitors/abc", std::string(262144, ' ')).status, 200);
}

TEST(Proxy, RelaysSuccessAs200OrNoContentAndFailuresInTheLocalForm) {
  Harness h;
  // The service's 201 reaches the page as a plain 200 with the body unchanged.
  h.fake.On("POST", "/api/v1/workspaces/ws_1/monitors", {201, R"({"id":"new"})"});
  h.fake.On("GET", "/api/v1/monitors/gone", {404, R"({"error":"That monitor doesn't exist."})"});
  // This body isn't JSON, so there is no "error" text to take over and the local message is built
  // from the status line. The 404 above has one, and its text is kept.
  h.fake.On("GET", "/api/v1/regions", {503, "upstream down"});

  auto created = h.Call("POST", "/api/v1/workspaces/ws_1/monitors", R"({"name":"x"})");
  EXPECT_EQ(created.status, 200);
  EXPECT_EQ(created.body, R"({"id":"new"})");

  auto missing = h.Call("GET", "/api/v1/monitors/gone");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, "{\"error\":\"That monitor doesn't exist.\"}\n");

  auto down = h.Call("GET", "/api/v1/regions");
  EXPECT_EQ(down.status, 503);
  EXPECT_EQ(down.body, "{\"error\":\"Tarnwick answered 503 Service Unavailable.\"}\n");

  // Has to come after the calls that need an answer. From here on the failure is in the
  // connection, which gives 502 instead of a relayed status.
  h.fake.Stop();
  auto offline = h.Call("GET", "/api/v1/monitors/abc");
  auto logs = h.Logs();
  EXPECT_EQ(offline.status, 502);
  EXPECT_EQ(offline.body, "{\"error\":\"can't reach Tarnwick. Check your connection\"}\n");
  // One line for the whole test: the unreachable service is logged, while the relayed 404 and 503
  // add nothing.
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_NE(logs[0].find("GET /api/v1/monitors/abc: can't reach Tarnwick"), std::string::npos);
}

TEST(Proxy, SignedOutIs401AndSendsNothing) {
  // The path used here is on the allowed list, so the 401 comes from the missing session and not
  // from the path check.
  Harness h(false);
  auto r = h.Call("GET", "/api/v1/regions");
  EXPECT_EQ(r.status, 401);
  EXPECT_EQ(r.body, "{\"error\":\"You're signed out. Sign in again.\"}\n");
  EXPECT_TRUE(h.fake.Requests().empty());
}

// The watcher polls on a 15-second tick; a poll within a second can only come
// from a wake.
TEST(Proxy, WakesTheWatcherAfterASuccessfulChangeOnly) {
  Harness h;
  h.fake.On("GET", "/api/v1/workspaces/ws_1", {200, R"({"id":"ws_1"})"});
  h.fake.On("GET", "/api/v1/workspaces/ws_1/monitors", {200, "[]"});
  h.fake.On("GET", "/api/v1/workspaces/ws_1/incidents", {200, "[]"});
  h.fake.On("GET", "/api/v1/regions", {200, "[]"});
  h.fake.On("PATCH", "/api/v1/monitors/abc", {204, ""});
  h.fake.On("DELETE", "/api/v1/monitors/gone", {404, R"({"error":"gone"})"});
  auto [ctx, cancel] = core::WithCancel(core::Context::Background());
  // The init-capture gives the thread its own copy of ctx. Before C++20 a lambda can't capture a
  // structured binding by its plain name.
  std::thread run([&, ctx = ctx] { h.svc->Run(ctx); });
  auto polls = [&] { return h.fake.Count("GET", "/api/v1/workspaces/ws_1/monitors"); };
  // Waits until the first poll has reached the incidents list, so the counts below start from a
  // finished poll and don't race with start-up.
  ASSERT_TRUE(h.fake.WaitForCount("GET", "/api/v1/workspaces/ws_1/incidents", 1, 5s));

  EXPECT_EQ(h.Call("GET", "/api/v1/regions").status, 200);
  EXPECT_EQ(h.Call("DELETE", "/api/v1/monitors/gone").status, 404);
  EXPECT_EQ(h.Call("PUT", "/api/v1/monitors/abc").status, 403);
  // The three calls above are a read, a change that failed and a change that was refused. The
  // pause gives a mistaken wake time to show up as a second poll.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(polls(), 1u);

  auto patched = h.Call("PATCH", "/api/v1/monitors/abc", R"({"paused":true})");
  EXPECT_EQ(patched.status, 204);
  EXPECT_EQ(patched.body, "");
  EXPECT_TRUE(h.fake.WaitForCount("GET", "/api/v1/workspaces/ws_1/monitors", 2, 3s));
  // The order matters: Run gets its signal to end through this context, and join returns only once
  // Run has.
  cancel();
  run.join();
}

TEST(OpenExternal, OpensOnlyHttpsPagesOfTheListedHosts) {
  // Signed out on purpose: opening a link doesn't depend on a session.
  Harness h(false);
  struct Case {
    std::string url;
    std::string opened;  // empty: refused with 400
  };
  const Case cases[] = {
      {"https://platform.openai.com/api-keys", "https://platform.openai.com/api-keys"},
      {"https://console.anthropic.com/settings/keys?tab=1#new",
       "https://console.anthropic.com/settings/keys?tab=1#new"},
      {"HTTPS://aistudio.google.com/apikey", "https://aistudio.google.com/apikey"},
      {"https://openrouter.ai:443/settings/keys", "https://openrouter.ai:443/settings/keys"},
      {"https://user@api.together.ai/settings", "https://api.together.ai/settings"},
      {"http://platform.openai.com/api-keys", ""},
      {"https://Platform.openai.com/api-keys", ""},
      {"https://evilplatform.openai.com/", ""},
      {"https://platform.openai.com.evil.example/", ""},
      {"https://openrouter.ai@evil.example/", ""},
      {"https://evil.example/?https://openrouter.ai", ""},
      {"javascript:alert(1)", ""},
      {"platform.openai.com/api-keys", ""},
      {"https://platform.openai.com/\r\nx", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    h.opened.clear();
    // Building the body with dump escapes the line break in one of the cases, so it arrives inside
    // the url value instead of making the JSON invalid.
    auto r = h.Call("POST", "/api/open-external", nlohmann::json({{"url", c.url}}).dump());
    if (c.opened.empty()) {
      EXPECT_EQ(r.status, 400);
      EXPECT_TRUE(h.opened.empty());
    } else {
      EXPECT_EQ(r.status, 204);
      // Comparing the whole vector also proves that the link was opened just once.
      EXPECT_EQ(h.opened, std::vector<std::string>{c.opened});
    }
  }
  EXPECT_EQ(cloud::AllowedExternalHosts().size(), 9u);
  for (const auto& host : cloud::AllowedExternalHosts()) {
    // Hosts are matched with their case, as the refused "Platform" row shows, so an entry with a
    // capital letter would miss the usual lower-case URL.
    for (char ch : host) EXPECT_FALSE(ch >= 'A' && ch <= 'Z') << host;
  }
}

}  // namespace
