#include "app/shell.h"

#include <gtest/gtest.h>

#include <thread>

#include "fakes.h"

namespace {

using Lines = std::vector<std::string>;

TEST(TrayStatus, TooltipAndImageFromTheSummary) {
  const core::SysTime held = *core::ParseRFC3339("2026-12-18T14:05:30Z");
  const std::string heldAt = core::FormatLocalClock(held);
  struct Case {
    app::Summary s;
    std::string tooltip;
    bool alert;
  };
  const std::vector<Case> cases = {
      {{false, 0, 0}, "Tarnwick: signed out", false},
      // The image follows Down alone, even while signed out.
      {{false, 4, 2}, "Tarnwick: signed out", true},
      {{true, 0, 0}, "Tarnwick: no monitors yet", false},
      {{true, 5, 0}, "Tarnwick: all monitors up", false},
      {{true, 5, 1}, "Tarnwick: 1 monitor down", true},
      {{true, 5, 3}, "Tarnwick: 3 monitors down", true},
      {{true, 0, -1}, "Tarnwick: no monitors yet", false},
      {{true, 7, -1}, "Tarnwick: all monitors up", false},
      // The service asked to wait: the counts stand, and when the next check comes is said.
      {{true, 5, 1, held}, "Tarnwick: 1 monitor down; the service asked to wait, next check at " + heldAt, true},
      {{true, 5, 0, held}, "Tarnwick: all monitors up; the service asked to wait, next check at " + heldAt, false},
      {{false, 0, 0, held}, "Tarnwick: the service asked to wait, next check at " + heldAt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tooltip);
    EXPECT_EQ(app::TrayTooltip(c.s), c.tooltip);
    EXPECT_EQ(app::TrayAlert(c.s), c.alert);
  }
}

class WatchTrayTest : public testing::Test {
 protected:
  void start(std::chrono::milliseconds tick = std::chrono::milliseconds(5)) {
    std::tie(ctx, cancel) = core::WithCancel(core::Context::Background());
    loop = std::thread([this, tick] { app::WatchTray(ctx, svc, ui, tray, images, tick); });
  }
  void stop() {
    cancel();
    loop.join();
  }
  // Waits until the loop has read the summary `n` more times.
  void ticks(int n) {
    int target;
    {
      std::lock_guard<std::mutex> l(svc.mu);
      target = svc.summaryReads + n;
    }
    readsReach(target);
  }
  // Waits until the loop has read the summary `target` times in all.
  void readsReach(int target) {
    for (int i = 0; i < 2000; ++i) {
      {
        std::lock_guard<std::mutex> l(svc.mu);
        if (svc.summaryReads >= target) return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    FAIL() << "the loop stopped reading the summary";
  }

  fakes::Backend svc;
  fakes::QueueOnlyApp ui;
  fakes::Journal journal;
  fakes::Tray tray{journal};
  app::TrayImages images{{1}, {2}};
  core::ContextPtr ctx;
  core::CancelFunc cancel;
  std::thread loop;
};

TEST_F(WatchTrayTest, AppliesEachChangeOnceOnTheUIThread) {
  svc.SetSummary({false, 0, 0});
  start();
  ticks(3);
  // The first check applies at once (the loop starts from Down -1), and only once.
  EXPECT_EQ(ui.PostedCount(), 1u);
  EXPECT_TRUE(journal.Take().empty()) << "tray touched off the UI thread";
  ui.RunAll();
  EXPECT_EQ(journal.Take(), (Lines{"tray.SetImage", "tray.SetTooltip Tarnwick: signed out"}));
  EXPECT_EQ(tray.image, images.normal);

  svc.SetSummary({true, 5, 3});
  ticks(3);
  svc.SetSummary({true, 6, 3});  // Total alone changes: applied again
  ticks(3);
  svc.SetSummary({true, 6, 0});
  ticks(3);
  stop();
  EXPECT_EQ(ui.PostedCount(), 4u);
  ui.RunAll();
  EXPECT_EQ(journal.Take(), (Lines{"tray.SetImage", "tray.SetTooltip Tarnwick: 3 monitors down", "tray.SetImage",
                                   "tray.SetTooltip Tarnwick: 3 monitors down", "tray.SetImage",
                                   "tray.SetTooltip Tarnwick: all monitors up"}));
  EXPECT_EQ(tray.image, images.normal);
}

TEST_F(WatchTrayTest, NothingIsQueuedAfterCancellation) {
  // A long tick: after its first read the loop only waits, so a change made
  // now is seen by nothing but a read after the cancellation.
  svc.SetSummary({true, 1, 1});
  start(std::chrono::hours(1));
  readsReach(1);
  svc.SetSummary({true, 1, 0});
  cancel();
  std::this_thread::sleep_for(std::chrono::milliseconds(30));  // the loop may still be running
  EXPECT_EQ(ui.PostedCount(), 1u);
  loop.join();
  EXPECT_EQ(ui.PostedCount(), 1u);
  ui.RunAll();
  EXPECT_EQ(tray.image, images.alert);
}

TEST(HiddenStart, OnlyTheExactArgument) {
  struct Case {
    std::vector<std::string> args;
    bool hidden;
  };
  const std::vector<Case> cases = {
      {{}, false},
      {{"--hidden"}, true},
      {{"--verbose", "--hidden", "x"}, true},
      {{"--Hidden"}, false},
      {{"--hidden=1"}, false},
      {{"-hidden"}, false},
      {{" --hidden"}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(app::HiddenStart(c.args), c.hidden) << testing::PrintToString(c.args);
  }
}

TEST(ShowMain, HidesTheTrayThenShowsRestoresAndFocuses) {
  struct Case {
    std::string name;
    bool minimised, fullscreen, maximised;
    std::string restore;  // empty: nothing to restore
  };
  const std::vector<Case> cases = {
      {"normal", false, false, false, ""},
      {"minimised", true, false, true, "main.Unminimise"},
      {"fullscreen", false, true, true, "main.Unfullscreen"},
      {"maximised", false, false, true, "main.Unmaximise"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fakes::Journal j;
    fakes::Window main(j, app::MainWindowOptions(true));
    fakes::Window tray(j, app::TrayWindowOptions());
    main.minimised = c.minimised;
    main.fullscreen = c.fullscreen;
    main.maximised = c.maximised;
    app::ShowMain(main, &tray);
    Lines want{"tray.Hide", "main.Show"};
    if (!c.restore.empty()) want.push_back(c.restore);
    want.push_back("main.Focus");
    EXPECT_EQ(j.Take(), want);
  }
}

TEST(HideOnClose, ClosingHidesAndKeepsTheWindow) {
  fakes::Journal j;
  for (auto opts : {app::MainWindowOptions(false), app::TrayWindowOptions()}) {
    fakes::Window w(j, opts);
    w.visible = true;
    app::HideOnClose(w);
    EXPECT_FALSE(w.RequestClose()) << opts.name;
    EXPECT_FALSE(w.visible);
  }
}

TEST(WindowOptions, MainAndTray) {
  auto m = app::MainWindowOptions(false);
  EXPECT_EQ(m.title, "Tarnwick");
  EXPECT_EQ(std::make_pair(m.width, m.height), std::make_pair(1180, 780));
  EXPECT_EQ(std::make_pair(m.minWidth, m.minHeight), std::make_pair(880, 600));
  EXPECT_EQ(m.url, "/");
  EXPECT_FALSE(m.hidden);
  EXPECT_TRUE(app::MainWindowOptions(true).hidden);
  auto t = app::TrayWindowOptions();
  EXPECT_EQ(std::make_pair(t.width, t.height), std::make_pair(340, 470));
  EXPECT_EQ(t.url, "/?view=tray");
  EXPECT_TRUE(t.hidden && t.frameless && t.alwaysOnTop && t.skipTaskbar && t.hideOnFocusLoss && t.hideOnEscape &&
              !t.resizable);
}

}  // namespace
