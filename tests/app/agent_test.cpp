#include "app/agent.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>

#include "core/log.h"
#include "fakes.h"
#include "icon/icon.h"

namespace {

// The agent on fakes; the test drives it from its own thread while the
// agent's "UI thread" runs inside RunAgent.
class AgentTest : public testing::Test {
 protected:
  ~AgentTest() override {
    if (run.valid() && app && app->WaitRunning()) {
      app->Quit();
      run.wait();
    }
  }

  app::AgentDeps deps() {
    app::AgentDeps d;
    d.dir = [this]() -> core::Result<std::string> {
      if (dirError) return dirError;
      return std::string("/tmp/tarnwick-test");
    };
    d.site = [] { return std::string("https://site.example"); };
    d.newNotifier = [this] {
      auto n = std::make_unique<fakes::Notifier>();
      notifier = n.get();
      return n;
    };
    d.newBackend = [this](const std::string& site, const std::string& dir, platform::OpenURLFunc open,
                          app::EventSink& events) -> core::Result<std::shared_ptr<app::Backend>> {
      backendArgs = site + " " + dir;
      sink = &events;
      openFn = std::move(open);
      if (backendError) return backendError;
      auto b = std::make_unique<fakes::Backend>();
      b->startAtLogin = startAtLogin;
      b->site = site;
      if (!noticeBody.empty()) b->notices = {{"Your settings were reset", noticeBody}};
      svc = b.get();
      return std::shared_ptr<app::Backend>(std::move(b));
    };
    d.newApplication = [this](app::Handler pages) {
      auto a = std::make_unique<fakes::App>();
      a->secondInstance = secondInstance;
      a->trayShown = trayShown;
      this->pages = std::move(pages);
      app = a.get();
      appReady.set_value();
      return a;
    };
    d.files = [](const core::Request&) {
      core::Response r;
      r.body = "file";
      return r;
    };
    d.openURL = [this](const std::string& url) {
      opened.push_back(url);
      return core::Error();
    };
    auto as = std::make_unique<fakes::Autostart>();
    autostart = as.get();
    d.autostart = std::move(as);
    auto rg = std::make_unique<fakes::RestartGuard>();
    restart = rg.get();
    d.restart = std::move(rg);
    d.newSystemEvents = [this] {
      auto e = std::make_unique<fakes::SystemEvents>();
      systemEvents = e.get();
      return e;
    };
    d.trayTick = std::chrono::milliseconds(5);
    d.trayHostWait = trayHostWait;
    return d;
  }

  void start(std::vector<std::string> args) {
    auto ready = appReady.get_future();
    run = std::async(std::launch::async, [this, args] { return app::RunAgent(args, deps()); });
    ASSERT_EQ(ready.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    ASSERT_TRUE(app->WaitRunning());
  }

  // Waits for `pred` on the UI thread.
  bool eventually(std::function<bool()> pred) {
    for (int i = 0; i < 500; ++i) {
      bool ok = false;
      app->OnUi([&] { ok = pred(); });
      if (ok) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

  core::Error dirError, backendError;
  bool secondInstance = false;
  bool startAtLogin = false;
  bool trayShown = true;
  std::chrono::milliseconds trayHostWait{5000};
  std::promise<void> appReady;
  std::future<int> run;
  fakes::App* app = nullptr;
  fakes::Backend* svc = nullptr;
  fakes::Notifier* notifier = nullptr;
  fakes::Autostart* autostart = nullptr;
  fakes::RestartGuard* restart = nullptr;
  fakes::SystemEvents* systemEvents = nullptr;
  app::Handler pages;
  app::EventSink* sink = nullptr;
  platform::OpenURLFunc openFn;
  std::string backendArgs;
  std::string noticeBody;
  std::vector<std::string> opened;
};

TEST_F(AgentTest, StartsHiddenWithTrayMenuAndBackgroundWork) {
  startAtLogin = true;
  start({"--hidden"});
  EXPECT_EQ(backendArgs, "https://site.example /tmp/tarnwick-test");
  auto* main = app->WindowNamed("main");
  auto* tray = app->WindowNamed("tray");
  ASSERT_TRUE(main && tray);
  EXPECT_TRUE(main->opts.hidden);
  EXPECT_FALSE(main->visible);
  EXPECT_TRUE(tray->opts.hidden);

  ASSERT_TRUE(app->tray);
  EXPECT_EQ(app->tray->attached, tray);
  EXPECT_EQ(app->tray->offset, 8);
  std::vector<std::string> labels;
  for (auto& it : app->tray->menu) labels.push_back(it.label);
  EXPECT_EQ(labels, (std::vector<std::string>{"Open Tarnwick", "Open the web app", "", "Quit"}));
  ASSERT_EQ(notifier->categories.size(), 2u);
  EXPECT_TRUE(notifier->handler);

  // Once started: restart registered, watcher running, tray loop applying
  // the first status, start at login renewed.
  EXPECT_TRUE(eventually([&] { return app->tray->tooltip == "Tarnwick: signed out"; }));
  EXPECT_TRUE(eventually([&] { return svc->running.load(); }));
  app->OnUi([&] { EXPECT_EQ(app->tray->image, icon::PNG(64, false)); });
  EXPECT_EQ(restart->registered, (std::vector<std::string>{"--hidden"}));
  EXPECT_TRUE(eventually([&] {
    std::lock_guard<std::mutex> l(autostart->mu);
    return autostart->calls == std::vector<std::string>{"enable --hidden"};
  }));

  svc->SetSummary({true, 2, 1});
  EXPECT_TRUE(eventually([&] { return app->tray->tooltip == "Tarnwick: 1 monitor down"; }));
  app->OnUi([&] { EXPECT_EQ(app->tray->image, icon::PNG(64, true)); });

  app->OnUi([&] { app->tray->Choose("Open Tarnwick"); });
  EXPECT_TRUE(main->visible);
  app->OnUi([&] { app->tray->Choose("Open the web app"); });
  EXPECT_EQ(opened, (std::vector<std::string>{"https://site.example/app"}));
}

TEST_F(AgentTest, WindowShownWithoutHiddenAndAutostartLeftAloneWhenOff) {
  start({"--Hidden"});
  EXPECT_TRUE(app->WindowNamed("main")->visible);
  ASSERT_TRUE(app->WaitStarted());  // the start-up's autostart renewal would be made by now
  std::lock_guard<std::mutex> l(autostart->mu);
  EXPECT_TRUE(autostart->calls.empty());
}

// Turned off in the desktop's startup settings: the entry is left as the
// user set it and the setting reads as off.
TEST_F(AgentTest, AutostartTurnedOffByTheUserIsRespected) {
  startAtLogin = true;
  auto d = deps();
  autostart->turnedOff = true;
  auto ready = appReady.get_future();
  run = std::async(std::launch::async,
                   [d = std::move(d)]() mutable { return app::RunAgent({"--hidden"}, std::move(d)); });
  ASSERT_EQ(ready.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  ASSERT_TRUE(app->WaitRunning());
  EXPECT_TRUE(eventually([&] { return !svc->startAtLogin; }));
  EXPECT_TRUE(eventually([&] { return svc->running.load(); }));
  std::lock_guard<std::mutex> l(autostart->mu);
  EXPECT_TRUE(autostart->calls.empty());
}

TEST_F(AgentTest, PagesRouteToTheAPIAndTheFiles) {
  start({});
  core::Request r;
  r.path = "/api/state";
  EXPECT_EQ(pages(r).body, "api");
  r.path = "/api";
  EXPECT_EQ(pages(r).body, "file");
  r.path = "/";
  EXPECT_EQ(pages(r).body, "file");

  // Writes pass the origin guard on the way the agent wires it: from the dashboard only.
  core::Request w;
  w.method = "PUT";
  w.path = "/api/settings";
  w.body = "{}";
  w.headers.Set("Content-Type", "application/json");
  w.headers.Set("Referer", "tarnwick://app/");
  EXPECT_EQ(pages(w).body, "api");
  w.headers.Set("Origin", "https://evil.example");
  EXPECT_EQ(pages(w).status, 403);
  w.headers.Del("Origin");
  w.headers.Set("Content-Type", "text/plain");
  EXPECT_EQ(pages(w).status, 415);
  std::lock_guard<std::mutex> l(svc->mu);
  EXPECT_EQ(std::count(svc->apiRequests.begin(), svc->apiRequests.end(), "PUT /api/settings"), 1);
}

TEST_F(AgentTest, ActionsOfTheLocalAPI) {
  start({"--hidden"});
  auto& a = svc->actions;
  ASSERT_TRUE(a.showDashboard && a.quit && a.setAutostart && a.testNotification);

  a.showDashboard();  // from a request thread: queued, not waited for
  EXPECT_TRUE(eventually([&] { return app->WindowNamed("main")->visible; }));

  EXPECT_TRUE(a.testNotification().Ok());
  EXPECT_EQ(notifier->SentSoFar().at(0).n.title, "Tarnwick alerts are on");

  ASSERT_TRUE(app->WaitStarted());  // setting off: the start-up renews nothing
  EXPECT_TRUE(a.setAutostart(false).Ok());
  autostart->failWith = core::Error::New("autostart: write entry: disk full");
  EXPECT_EQ(a.setAutostart(true).Message(), "autostart: write entry: disk full");
  {
    std::lock_guard<std::mutex> l(autostart->mu);
    EXPECT_EQ(autostart->calls, (std::vector<std::string>{"disable", "enable --hidden"}));
  }

  // Waking from sleep and a keyring that came up poll at once; the network's comings and goings reach the watcher.
  ASSERT_TRUE(systemEvents && systemEvents->started);
  app->OnUi([&] {
    systemEvents->h.resumed();
    systemEvents->h.keyring();
    systemEvents->h.network(false);
    systemEvents->h.network(true);
  });
  EXPECT_EQ(svc->refreshes.load(), 2);
  {
    std::lock_guard<std::mutex> l(svc->mu);
    EXPECT_EQ(svc->network, (std::vector<bool>{false, true}));
  }

  // Events go to the notifier.
  sink->MonitorsChanged({{"m1", "Shop", "https://shop.example", false, "timeout", 3}});
  auto sent = notifier->SentSoFar();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].n.title, "Shop is down");
  EXPECT_TRUE(sent[1].withActions);

  // A click on a toast's body opens the monitor.
  platform::NotificationResponse resp;
  resp.actionIdentifier = platform::kDefaultAction;
  resp.userInfo = {{"monitor_id", "m1"}};
  app->WindowNamed("main")->visible = false;
  notifier->handler(resp);
  EXPECT_EQ(svc->Navs(), (std::vector<std::string>{"monitor:m1"}));
  EXPECT_TRUE(eventually([&] { return app->WindowNamed("main")->visible; }));
}

TEST_F(AgentTest, QuitAsksFirstAndOnlyQuitEnds) {
  start({"--hidden"});
  EXPECT_TRUE(eventually([&] { return svc->running.load(); }));
  app->OnUi([&] { app->tray->Choose("Quit"); });
  svc->actions.quit();  // a second request while the question is open
  ASSERT_TRUE(eventually([&] { return app->questions.size() == 1; }));
  const auto& q = app->questions[0];
  EXPECT_EQ(q.title, "Quit Tarnwick?");
  EXPECT_EQ(q.message,
            "You won't get alerts on this PC until you open Tarnwick again. Closing the window keeps "
            "it running in the tray instead.");
  EXPECT_EQ(q.buttons, (std::vector<std::string>{"Quit", "Keep running"}));
  EXPECT_EQ(q.defaultButton, "Keep running");
  EXPECT_EQ(q.cancelButton, "Keep running");

  app->OnUi([&] { app->answers[0]("Keep running"); });
  EXPECT_EQ(run.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  EXPECT_FALSE(app->tray->removed);
  EXPECT_FALSE(restart->disarmed);

  svc->actions.quit();
  ASSERT_TRUE(eventually([&] { return app->questions.size() == 2; }));
  app->OnUi([&] { app->answers[1]("Quit"); });
  ASSERT_EQ(run.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(run.get(), 0);
  EXPECT_TRUE(app->tray->removed);
  EXPECT_TRUE(restart->disarmed);
  EXPECT_TRUE(svc->ranToEnd);  // the background context was cancelled
  EXPECT_TRUE(svc->stopped);   // and the sign-in stopped
}

// Background work that won't end holds the exit up for the bound only.
TEST_F(AgentTest, TheEndWaitsForBackgroundWorkOnlySoLong) {
  auto d = deps();
  d.stopLimit = std::chrono::milliseconds(200);
  auto ready = appReady.get_future();
  run = std::async(std::launch::async, [d = std::move(d)]() mutable { return app::RunAgent({}, std::move(d)); });
  ASSERT_EQ(ready.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  ASSERT_TRUE(app->WaitRunning());
  EXPECT_TRUE(eventually([&] { return svc->running.load(); }));
  svc->stopHangs = true;
  const auto t0 = std::chrono::steady_clock::now();
  app->OnUi([&] { app->Quit(); });
  ASSERT_EQ(run.wait_for(std::chrono::seconds(2)), std::future_status::ready);
  EXPECT_EQ(run.get(), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(1500));
  EXPECT_TRUE(svc->ranToEnd);
  EXPECT_TRUE(restart->disarmed);
}

TEST_F(AgentTest, SecondInstanceHandsOverAndBuildsNothing) {
  secondInstance = true;
  run = std::async(std::launch::async, [this] { return app::RunAgent({}, deps()); });
  ASSERT_EQ(run.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(run.get(), 0);
  EXPECT_TRUE(app->windows.empty());
  EXPECT_EQ(app->tray, nullptr);
  EXPECT_FALSE(svc->running);
  EXPECT_TRUE(restart->registered.empty());
}

TEST_F(AgentTest, StartNoticesAreSentOnceStarted) {
  noticeBody = "Tarnwick couldn't read its settings file.";
  start({"--hidden"});
  EXPECT_TRUE(eventually([&] { return notifier->SentSoFar().size() == 1; }));
  auto sent = notifier->SentSoFar();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].n.title, "Your settings were reset");
  EXPECT_EQ(sent[0].n.body, "Tarnwick couldn't read its settings file.");
  EXPECT_FALSE(sent[0].n.id.empty());
}

TEST_F(AgentTest, SecondLaunchShowsTheMainWindow) {
  start({"--hidden"});
  app->OnUi([&] { app->WindowNamed("tray")->visible = true; });
  app->OnUi([&] { app->hooks.secondLaunch({"--hidden"}); });
  EXPECT_TRUE(eventually([&] { return app->WindowNamed("main")->visible; }));
  EXPECT_FALSE(app->WindowNamed("tray")->visible);
}

// Started hidden, the agent is visible only through its tray icon; with no
// tray host to show it, the main window comes up once instead.
TEST_F(AgentTest, NoTrayHostShowsTheMainWindowOnce) {
  struct Case {
    const char* name;
    bool shownAtStart;
    int hostAfterMs;  // a host shows the icon this long after start; -1: never
    bool mainShown;
  };
  const Case cases[] = {
      {"a host from the start", true, -1, false},
      {"a host within the wait", false, 20, false},
      {"no host at all", false, -1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::mutex mu;
    std::vector<std::string> lines;
    core::SetLogSink([&](std::string_view l) {
      std::lock_guard<std::mutex> lock(mu);
      lines.emplace_back(l);
    });
    trayShown = c.shownAtStart;
    trayHostWait = std::chrono::milliseconds(150);
    appReady = {};
    start({"--hidden"});
    auto* main = app->WindowNamed("main");
    if (c.hostAfterMs >= 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(c.hostAfterMs));
      app->tray->shown = true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    bool visible = false;
    app->OnUi([&] { visible = main->visible; });
    EXPECT_EQ(visible, c.mainShown);
    if (c.mainShown) {
      // Once only: hidden again, it stays hidden.
      app->OnUi([&] { main->Hide(); });
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      app->OnUi([&] { visible = main->visible; });
      EXPECT_FALSE(visible);
    }
    app->Quit();
    EXPECT_EQ(run.get(), 0);
    core::SetLogSink(nullptr);
    int why = 0;
    for (const auto& l : lines) why += l.find("no system tray found within 0.15 s") != std::string::npos;
    EXPECT_EQ(why, c.mainShown ? 1 : 0);
  }
}

TEST_F(AgentTest, StartUpFailuresEndWithStatusOne) {
  std::vector<std::string> lines;
  std::vector<std::string> shown;
  core::SetLogSink([&](std::string_view l) { lines.emplace_back(l); });
  auto withDialog = [&] {
    auto d = deps();
    d.showFatal = [&](const std::string& m) { shown.push_back(m); };
    return d;
  };
  dirError = core::Error::New("neither $XDG_CONFIG_HOME nor $HOME is set");
  EXPECT_EQ(app::RunAgent({}, withDialog()), 1);
  dirError = {};
  backendError = core::Error::New("cannot open display");
  EXPECT_EQ(app::RunAgent({}, withDialog()), 1);
  core::SetLogSink(nullptr);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("neither $XDG_CONFIG_HOME nor $HOME is set"), std::string::npos);
  EXPECT_NE(lines[1].find("cannot open display"), std::string::npos);
  // The same failures shown to the user, not only logged.
  EXPECT_EQ(shown, (std::vector<std::string>{"neither $XDG_CONFIG_HOME nor $HOME is set", "cannot open display"}));
  EXPECT_EQ(app, nullptr);  // nothing of the desktop was made
}

}  // namespace
