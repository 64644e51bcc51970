// "GET /api/state?since=TAG": the change answers between the states the agent
// handed out, how long it knows a tag, and what a poll's monitors answer
// must be for the agent to keep it. The page's side, and random sequences
// through both, are in the dashboard's differential test.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cloud/local_api.h"
#include "cloud/state_change.h"
#include "core/url.h"
#include "support/local_api.h"
#include "support/session_access.h"
#include "support/watcher_access.h"

namespace {

using Json = nlohmann::json;

struct Agent {
  support::SessionSeed seed;
  support::LocalAPI h{&seed};

  void Poll(const std::string& monitors) {
    cloud::WatcherTestAccess::Process(cloud::SessionTestAccess::WatcherOf(*h.svc), nullptr,
                                      std::make_shared<std::string>(monitors), std::make_shared<std::string>("[]"));
  }
  // The whole state's tag (the page's first read).
  std::string Tag() { return h.Call("GET", "/api/state").headers.GetOr("ETag"); }
  core::Response Since(const std::string& tag) {
    return h.Call("GET", "/api/state", "", "since=" + core::QueryEscape(tag));
  }
};

// n monitors; those in `moved` have a second check.
std::string monitors(int n, const std::vector<int>& moved = {}, bool spaced = false) {
  std::string s = "[";
  for (int i = 0; i < n; ++i) {
    bool more = std::find(moved.begin(), moved.end(), i) != moved.end();
    if (i) s += spaced ? ",\n  " : ",";
    s += R"({"id":"m)" + std::to_string(i) + R"(","status":"up","recent":[{"up":true})";
    s += more ? R"(,{"up":false}]})" : "]}";
  }
  return s + "]";
}

std::vector<std::string> idsOf(const Json& list) {
  std::vector<std::string> out;
  for (const auto& m : list) out.push_back(m.is_string() ? m.get<std::string>() : m["id"].get<std::string>());
  return out;
}

TEST(StateChange, AnswersEachHeldTagWithWhatChangedSinceIt) {
  Agent a;
  a.Poll(monitors(4));
  const std::string t1 = a.Tag();
  a.Poll(monitors(4, {1}, /*spaced=*/true));
  const std::string t2 = a.Tag();
  a.Poll(monitors(3, {1, 2}));
  const std::string t3 = a.Tag();

  struct Case {
    const char* held;
    std::string since;
    int status;
    bool change;
    std::vector<std::string> changed, removed;
  };
  const Case cases[] = {
      {"the current state", t3, 304, false, {}, {}},
      // Two windows that polled at different moments: each from its own tag.
      {"the state one poll back", t2, 200, true, {"m2"}, {"m3"}},
      {"the state two polls back", t1, 200, true, {"m1", "m2"}, {"m3"}},
      {"a tag never handed out", "\"0123\"", 200, false, {}, {}},
      {"no tag at all", "", 200, false, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.held);
    auto r = a.Since(c.since);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.headers.GetOr("ETag"), t3);
    if (c.status != 200) continue;
    auto j = Json::parse(r.body);
    EXPECT_EQ(j.contains("since"), c.change) << r.body;
    if (!c.change) {
      EXPECT_EQ(idsOf(j["data"]["monitors"]), (std::vector<std::string>{"m0", "m1", "m2"}));
      continue;
    }
    EXPECT_EQ(j["tag"], t3);
    EXPECT_EQ(idsOf(j["monitors"]["changed"]), c.changed);
    EXPECT_EQ(idsOf(j["monitors"]["removed"]), c.removed);
    EXPECT_EQ(idsOf(j["monitors"]["order"]), (std::vector<std::string>{"m0", "m1", "m2"}));
    EXPECT_TRUE(j["data"].contains("fetched_at"));
    EXPECT_FALSE(j.contains("parts"));  // nothing but the data moved on
  }
}

TEST(StateChange, OnlyThePartsThatChangedAreSent) {
  Agent a;
  a.Poll(monitors(2));
  const std::string t1 = a.Tag();
  a.h.svc->Navigate("monitor", "m1");
  auto r = a.Since(t1);
  ASSERT_EQ(r.status, 200);
  auto j = Json::parse(r.body);
  EXPECT_EQ(j["parts"], Json({{"nav", {{"seq", 1}, {"page", "monitor"}, {"id", "m1"}}}})) << r.body;
  EXPECT_FALSE(j.contains("data"));
  EXPECT_FALSE(j.contains("monitors"));
}

TEST(StateChange, AMonitorListWithoutIdsOrWithAnIdTwiceIsSentWhole) {
  Agent a;
  a.Poll(R"([{"id":"a","n":1},{"id":"b"}])");
  const std::string t1 = a.Tag();
  a.Poll(R"([{"id":"a","n":2},{"id":"a"}])");
  auto j = Json::parse(a.Since(t1).body);
  EXPECT_EQ(j["monitors"], Json({{"list", Json::parse(R"([{"id":"a","n":2,"down":false},{"id":"a","down":false}])")}}));
}

// The bound on what the history keeps: at most eight tags and four distinct
// monitor lists, however many polls and other changes come.
TEST(StateChange, KeepsABoundedHistoryAndAnswersOlderTagsWhole) {
  Agent a;
  std::vector<std::string> tags;
  for (int i = 0; i < 12; ++i) {
    std::vector<int> all;
    for (int k = 0; k < 50; ++k) all.push_back(k);
    a.Poll(monitors(50, i % 2 ? all : std::vector<int>{}));
    tags.push_back(a.Tag());
    a.h.svc->Navigate("monitor", "m" + std::to_string(i));  // a second tag with the same list
    tags.push_back(a.Tag());
  }
  // The last four lists, two tags each.
  for (size_t i = 0; i + 1 < tags.size(); ++i) {
    SCOPED_TRACE(i);
    auto j = Json::parse(a.Since(tags[i]).body);
    EXPECT_EQ(j.contains("since"), i + 8 >= tags.size());
  }

  cloud::StateHistory history(8, 2);
  cloud::State st;
  for (int i = 0; i < 30; ++i) {
    st.nav.seq = i;
    if (i % 3 == 0) {
      st.data.monitors = std::make_shared<const std::string>("[]");
      st.data.monitorList = std::make_shared<cloud::MonitorList>();
    }
    std::string body;
    history.Current(st, &body);
    auto [tagsKept, lists] = history.Kept();
    EXPECT_LE(tagsKept, 8u);
    EXPECT_LE(lists, 2u);
  }
  // Three tags a list: the list bound is met before the tag bound.
  EXPECT_EQ(history.Kept(), std::make_pair(size_t{6}, size_t{2}));
}

TEST(StateChange, AMonitorsAnswerTheAgentRefusesKeepsTheLastGoodList) {
  Agent a;
  a.Poll(monitors(2));
  const std::string t1 = a.Tag();
  // A lone UTF-16 surrogate, which the page's JSON.parse would take: the agent refuses the answer.
  a.Poll(R"([{"id":"m0","name":"\ud800"}])");
  auto j = Json::parse(a.h.Call("GET", "/api/state").body);
  EXPECT_EQ(idsOf(j["data"]["monitors"]), (std::vector<std::string>{"m0", "m1"}));
  EXPECT_NE(j["data"]["error"].get<std::string>().find("monitors answer could not be read"), std::string::npos)
      << j["data"]["error"];
  // The page that holds the last good state is told of the error alone.
  auto change = Json::parse(a.Since(t1).body);
  EXPECT_TRUE(change["data"].contains("error")) << change;
  EXPECT_FALSE(change.contains("monitors")) << change;
}

}  // namespace

// Every part the whole state can carry travels in a change too, including the
// ones that appear only now and then (the service's wait, an error, offline):
// a part the change answer doesn't know would stay stale on the page.
TEST(StateChange, EveryOptionalPartComesAndGoesInAChange) {
  cloud::State plain;
  plain.version = "0.4.0";
  cloud::State busy = plain;
  busy.platform = "linux";
  busy.data.retryAt = core::SysTime{} + std::chrono::hours(24 * 365 * 50);
  busy.data.error = "the service asked to wait";
  busy.data.offline = true;

  cloud::StateHistory history;
  std::string body;
  const auto from = history.Current(plain, &body);
  const auto to = history.Current(busy, &body);
  const Json whole = Json::parse(body);

  Json came = Json::parse(cloud::StateChangeJson(busy, *from, *to));
  EXPECT_EQ(came["parts"]["platform"], "linux") << came.dump();
  for (const char* key : {"retry_at", "error", "offline"}) {
    SCOPED_TRACE(key);
    ASSERT_TRUE(whole["data"].contains(key));
    EXPECT_EQ(came["data"][key], whole["data"][key]) << came.dump();
  }

  const auto back = history.Current(plain, &body);
  Json went = Json::parse(cloud::StateChangeJson(plain, *to, *back));
  ASSERT_TRUE(went.contains("data_removed")) << went.dump();
  auto removed = went["data_removed"].get<std::vector<std::string>>();
  std::sort(removed.begin(), removed.end());
  EXPECT_EQ(removed, (std::vector<std::string>{"error", "offline", "retry_at"})) << went.dump();
}
