// Snoozed monitors: expiry on either clock, the file, the route, and the
// notifications they hold back.
#include "cloud/snooze.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "cloud/local_api.h"
#include "support/client_access.h"
#include "support/local_api.h"
#include "support/session_access.h"
#include "support/watcher_access.h"

namespace {

using namespace std::chrono_literals;

// Clocks that move only when told.
struct FakeClock {
  core::SysTime wall = *core::ParseRFC3339("2026-12-15T14:00:00Z");
  std::chrono::steady_clock::time_point steady{1000h};
  cloud::SnoozeClock get() {
    return {[this] { return wall; }, [this] { return steady; }};
  }
  void Pass(std::chrono::nanoseconds d) {
    wall += d;
    steady += d;
  }
};

void writeAll(const std::string& path, const std::string& text) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path) << text;
}

TEST(Snoozes, ExpireOnWhicheverClockSaysSoFirst) {
  struct Case {
    const char* name;
    std::chrono::minutes wallMoves, steadyMoves;
    bool active;
  };
  const Case cases[] = {
      {"within the hour", 59min, 59min, true},
      {"the hour passed", 61min, 61min, false},
      {"clock set back five hours, an hour passed all the same", -5h + 61min, 61min, false},
      {"clock set back, half an hour passed", -5h + 30min, 30min, true},
      {"clock jumped ahead past the end", 2h, 1min, false},
      // A suspend stops the steady clock but not the wall clock.
      {"slept through the end", 3h, 0min, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    support::TempHome home;
    FakeClock clock;
    cloud::Snoozes z(home.ConfigDir(), clock.get());
    ASSERT_TRUE(z.Until("m1", clock.wall + 1h).Ok());
    EXPECT_TRUE(z.Active("m1"));
    clock.wall += c.wallMoves;
    clock.steady += c.steadyMoves;
    EXPECT_EQ(z.Active("m1"), c.active);
    EXPECT_EQ(z.List().size(), c.active ? 1u : 0u);
  }
}

TEST(Snoozes, SurviveARestartButNeverGrowWhenTheClockWasSetBack) {
  support::TempHome home;
  FakeClock clock;
  {
    cloud::Snoozes z(home.ConfigDir(), clock.get());
    ASSERT_TRUE(z.Until("m1", clock.wall + 1h).Ok());
    ASSERT_TRUE(z.Until("m2", clock.wall + 10min).Ok());
    ASSERT_TRUE(z.UntilUp("m3").Ok());
  }
  // Restarted with the clock three hours back: m1 still lasts one hour, not four.
  FakeClock later;
  later.wall = clock.wall - 3h;
  cloud::Snoozes z(home.ConfigDir(), later.get());
  z.Load();
  auto list = z.List();
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list["m1"], (cloud::Snooze{clock.wall + 1h, false}));
  EXPECT_EQ(list["m3"], (cloud::Snooze{std::nullopt, true}));
  later.steady += 11min;
  EXPECT_FALSE(z.Active("m2"));
  later.steady += 50min;
  EXPECT_FALSE(z.Active("m1"));
  EXPECT_TRUE(z.Active("m3"));

  // Restarted after the end: the expired ones are gone.
  FakeClock after;
  after.wall = clock.wall + 2h;
  cloud::Snoozes z2(home.ConfigDir(), after.get());
  z2.Load();
  EXPECT_EQ(z2.List().size(), 1u);
}

TEST(Snoozes, UntilUpEndsWhenAPollSeesItUpOrGone) {
  support::TempHome home;
  FakeClock clock;
  cloud::Snoozes z(home.ConfigDir(), clock.get());
  ASSERT_TRUE(z.UntilUp("a").Ok());
  ASSERT_TRUE(z.UntilUp("b").Ok());
  ASSERT_TRUE(z.UntilUp("c").Ok());
  ASSERT_TRUE(z.Until("d", clock.wall + 1h).Ok());
  z.Seen({{"a", "down"}, {"b", "up"}, {"d", "up"}});  // c is gone; d waits for its time
  EXPECT_TRUE(z.Active("a"));
  EXPECT_FALSE(z.Active("b"));
  EXPECT_FALSE(z.Active("c"));
  EXPECT_TRUE(z.Active("d"));
  // The file says the same.
  cloud::Snoozes reread(home.ConfigDir(), clock.get());
  reread.Load();
  EXPECT_EQ(reread.List().size(), 2u);
}

TEST(Snoozes, RefusesTimesBehindOrTooFarAhead) {
  support::TempHome home;
  FakeClock clock;
  cloud::Snoozes z(home.ConfigDir(), clock.get());
  EXPECT_TRUE(z.Until("m1", clock.wall).Is(cloud::errBadSnooze));
  EXPECT_TRUE(z.Until("m1", clock.wall + cloud::kMaxSnooze + 1s).Is(cloud::errBadSnooze));
  EXPECT_TRUE(z.Until("", clock.wall + 1h).Is(cloud::errBadSnooze));
  EXPECT_TRUE(z.List().empty());
  EXPECT_FALSE(std::filesystem::exists(home.ConfigDir() + "/snoozes.json"));
}

TEST(Snoozes, ADamagedFileCostsOnlyTheSnoozes) {
  const char* damaged[] = {"{not json", R"({"m1": {"until": "tomorrow", "set_at": "2026-12-15T14:00:00Z"}})",
                           R"(["m1"])",
                           R"({"m1": {"until": "9999-12-31T00:00:00Z", "set_at": "2026-12-15T14:00:00Z"}})"};
  for (const char* text : damaged) {
    SCOPED_TRACE(text);
    support::LocalAPI h;  // builds a service over the files below on the next start
    const std::string dir = h.home.ConfigDir();
    writeAll(dir + "/snoozes.json", text);
    writeAll(dir + "/settings.json", R"({"notify": false})");
    auto svc = cloud::NewSession("http://127.0.0.1:9", dir, nullptr, nullptr);
    ASSERT_TRUE(svc.Ok());
    EXPECT_TRUE(cloud::SessionTestAccess::SnoozesOf(*svc.value).List().empty());
    EXPECT_FALSE(svc.value->Settings().notify);  // the settings are untouched
    EXPECT_TRUE(svc.value->StartNotices().empty());
    EXPECT_FALSE(std::filesystem::exists(dir + "/snoozes.json"));
    EXPECT_TRUE(std::filesystem::exists(dir + "/snoozes.json.damaged"));
    auto logs = h.Logs();
    ASSERT_FALSE(logs.empty());
    EXPECT_NE(logs.back().find("the snoozes were dropped, the file was moved to"), std::string::npos) << logs.back();
    // And snoozing works again.
    EXPECT_TRUE(svc.value->Snooze("m1", 60min).Ok());
    EXPECT_TRUE(std::filesystem::exists(dir + "/snoozes.json"));
  }
}

TEST(SnoozeRoute, SetShowClear) {
  support::LocalAPI h;
  auto state = [&] { return nlohmann::json::parse(h.Call("GET", "/api/state").body)["snoozes"]; };
  const auto until = core::SysTime(std::chrono::system_clock::now().time_since_epoch()) + 1h;

  auto r = h.Call("PUT", "/api/snoozes/m1", R"({"until": ")" + core::FormatRFC3339UTC(until) + R"("})");
  ASSERT_EQ(r.status, 200) << r.body;
  auto shown = core::ParseRFC3339(nlohmann::json::parse(r.body)["until"].get<std::string>());
  ASSERT_TRUE(shown);
  EXPECT_EQ(*shown, until);
  ASSERT_EQ(h.Call("PUT", "/api/snoozes/m 2", R"({"until_up": true})").status, 200);
  EXPECT_EQ(state()["m 2"], nlohmann::json({{"until_up", true}}));
  EXPECT_TRUE(state()["m1"].contains("until"));

  // Bad requests change nothing.
  for (const char* body : {R"({})", R"({"until_up": true, "until": "2030-01-01T00:00:00Z"})", R"({"until": "soon"})",
                           R"({"until": "2001-01-01T00:00:00Z"})", R"({"until_up": "yes"})", ""}) {
    SCOPED_TRACE(body);
    EXPECT_EQ(h.Call("PUT", "/api/snoozes/m3", body).status, 400);
  }
  EXPECT_EQ(h.Call("PUT", "/api/snoozes/", R"({"until_up": true})").status, 400);
  EXPECT_EQ(h.Call("PUT", "/api/snoozes/a/b", R"({"until_up": true})").status, 400);
  EXPECT_EQ(h.Call("POST", "/api/snoozes/m1", R"({"until_up": true})").status, 405);
  EXPECT_EQ(state().size(), 2u);

  EXPECT_EQ(h.Call("DELETE", "/api/snoozes/m1").status, 204);
  EXPECT_EQ(h.Call("DELETE", "/api/snoozes/m1").status, 204);  // already gone: still done
  EXPECT_EQ(state(), nlohmann::json({{"m 2", {{"until_up", true}}}}));
}

TEST(SnoozeRoute, HoldsBackOnlyThatMonitorsNotifications) {
  support::LocalAPI h;
  cloud::Event a{.monitorId = "a", .name = "A", .reason = "timeout"};
  cloud::Event b{.monitorId = "b", .name = "B", .reason = "timeout"};
  ASSERT_EQ(h.Call("PUT", "/api/snoozes/a", R"({"until_up": true})").status, 200);
  cloud::WatcherTestAccess::Notify(cloud::SessionTestAccess::WatcherOf(*h.svc), {a, b});
  cloud::WatcherTestAccess::Notify(cloud::SessionTestAccess::WatcherOf(*h.svc), {a});  // nothing left to hand on
  // The session's end is never snoozed.
  cloud::ClientTestAccess::RaiseEnded(cloud::SessionTestAccess::ClientOf(*h.svc));
  {
    std::lock_guard lk(h.mu);
    ASSERT_EQ(h.events.size(), 1u);
    EXPECT_EQ(h.events[0], b);
    EXPECT_EQ(h.signedOuts, 1);
    h.events.clear();
  }
  // A poll that sees it up ends the snooze, so its "back up" shows.
  cloud::WatcherTestAccess::Polled(cloud::SessionTestAccess::WatcherOf(*h.svc), {{"a", "up"}});
  cloud::Event aUp{.monitorId = "a", .name = "A", .up = true};
  cloud::WatcherTestAccess::Notify(cloud::SessionTestAccess::WatcherOf(*h.svc), {aUp});
  std::lock_guard lk(h.mu);
  ASSERT_EQ(h.events.size(), 1u);
  EXPECT_EQ(h.events[0], aUp);
}

}  // namespace
