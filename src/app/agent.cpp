#include "app/agent.h"

#include <algorithm>
#include <atomic>
#include <future>
#include <mutex>
#include <thread>

#include "app/status_feed.h"
#include "core/log.h"
#include "core/serve.h"

namespace app {

platform::Question QuitQuestion() {
  platform::Question q;
  q.title = kQuitTitle;
  q.message = kQuitMessage;
  q.buttons = {kQuitButton, kKeepButton};
  q.defaultButton = kKeepButton;
  q.cancelButton = kKeepButton;
  return q;
}

core::Error ApplyAutostart(platform::Autostart& a, bool enabled) {
  return enabled ? a.Enable({"--hidden"}) : a.Disable();
}

void KeepAlive(platform::RestartGuard& g) {
  if (auto err = g.Register({"--hidden"})) {
    core::Logf("restart registration: %s", err.Message().c_str());
  }
}

namespace {

class Agent {
 public:
  Agent(std::vector<std::string> args, AgentDeps deps) : args_(std::move(args)), d_(std::move(deps)) {}

  int Run() {
    auto dir = d_.dir();
    if (!dir.Ok()) return fail(dir.err);
    notifier_ = d_.newNotifier();
    const std::string site = d_.site();
    sink_ = std::make_unique<NotifierSink>(*notifier_);
    auto svc = d_.newBackend(site, dir.value, d_.openURL, *sink_);
    if (!svc.Ok()) return fail(svc.err);
    svc_ = std::move(svc.value);

    std::tie(bg_, cancel_) = core::WithCancel(core::Context::Background());

    Actions actions;
    actions.showDashboard = [this] { queueShowMain(); };
    actions.quit = [this] { confirmQuit(); };
    if (d_.autostart) {
      actions.setAutostart = [this](bool on) { return ApplyAutostart(*d_.autostart, on); };
    }
    actions.testNotification = [this] { return SendTestNotification(*notifier_); };
    Handler api = svc_->MakeHandler(std::move(actions));

    if (!d_.files) return fail(core::Error::New("the embedded dashboard is missing"));
    app_ = d_.newApplication(core::RouteAPI(GuardApi(std::move(api), kPageOrigin), d_.files));

    responder_ = std::make_unique<ToastResponder>(
        bg_, *svc_, *notifier_, [this] { queueShowMain(); }, ToastResponder::Options{d_.ackTimeout, nullptr});

    platform::AppHooks hooks;
    hooks.startup = [this] { startup(); };
    hooks.started = [this] { onStarted(); };
    hooks.secondLaunch = [this](const std::vector<std::string>&) { queueShowMain(); };
    hooks.shutdown = [this] { shutdown(); };
    auto res = app_->Run(args_, std::move(hooks));

    // Whatever ended the loop, the process ends on purpose, and the
    // background work ends with it.
    if (d_.restart) d_.restart->Disarm();
    cancel_();
    stopWorkers();
    if (!res.Ok()) return fail(res.err);
    return res.value;
  }

 private:
  int fail(const core::Error& err) {
    if (d_.restart) d_.restart->Disarm();
    core::Logf("%s", err.Message().c_str());
    // Started with the desktop session, nobody reads standard error.
    if (d_.showFatal) d_.showFatal(err.Message());
    return 1;
  }

  // UI thread, primary instance only.
  void startup() {
    main_ = app_->NewWindow(MainWindowOptions(HiddenStart(args_)));
    HideOnClose(*main_);
    tray_ = app_->NewWindow(TrayWindowOptions());
    HideOnClose(*tray_);
    images_ = DrawTrayImages();
    icon_ = app_->NewTrayIcon();
    icon_->SetImage(images_.normal);
    icon_->SetTooltip(kAppName);
    icon_->AttachWindow(*tray_, kTrayOffset);
    icon_->SetMenu({
        {"Open Tarnwick", [this] { showMainNow(); }},
        {"Open the web app", [this] { openWebApp(); }},
        {"", nullptr},
        {"Quit", [this] { confirmQuit(); }},
    });
    RegisterDownCategory(*notifier_);
    RegisterBurstCategory(*notifier_);
    notifier_->OnResponse([this](const platform::NotificationResponse& r) { responder_->OnToastResponse(r); });
    if (d_.newSystemEvents) {
      // After a sleep, a network outage or a keyring that came up late the last poll is stale: poll at once.
      events_ = d_.newSystemEvents();
      events_->Start(
          {[this] { svc_->Refresh(); }, [this](bool up) { svc_->SetNetwork(up); }, [this] { svc_->Refresh(); }});
    }
    if (d_.newStatusBus) statusBus_ = d_.newStatusBus(statusRequests());
  }

  // What the status bus may ask; it calls these on its own thread.
  platform::StatusRequests statusRequests() {
    platform::StatusRequests r;
    r.showMain = [this] { queueShowMain(); };
    r.showMonitor = [this](const std::string& monitor) -> core::Error {
      auto id = svc_->FindMonitor(monitor);
      if (!id.Ok()) return id.err;
      svc_->Navigate("monitor", id.value);
      queueShowMain();
      return {};
    };
    r.checkNow = [this] { svc_->Refresh(); };
    return r;
  }

  // A background thread, once the loop runs.
  void onStarted() {
    if (d_.restart) KeepAlive(*d_.restart);
    for (const Notice& n : svc_->StartNotices()) {
      if (auto err = SendNotice(*notifier_, n)) core::Logf("notification: %s", err.Message().c_str());
    }
    std::lock_guard<std::mutex> lock(workersMu_);
    if (bg_->Done()) return;
    workers_.emplace_back([this] { svc_->Run(bg_); });
    workers_.emplace_back([this] { WatchTray(bg_, *svc_, *app_, *icon_, images_, d_.trayTick); });
    if (statusBus_) workers_.emplace_back([this] { WatchStatus(bg_, *svc_, *statusBus_, d_.statusTick); });
    workers_.emplace_back([this] {
      EnsureVisible(
          bg_, *app_, *icon_, [this] { showMainNow(); }, d_.trayHostWait);
    });
    if (d_.autostart && svc_->StartWithLogin()) {
      if (d_.autostart->TurnedOffByUser()) {
        // The user's word in the desktop's startup settings wins: the setting follows it.
        core::Log("autostart: turned off in the desktop's startup settings; start at login is now off");
        if (auto err = svc_->SetStartWithLogin(false)) core::Logf("settings: %s", err.Message().c_str());
      } else if (auto err = ApplyAutostart(*d_.autostart, true)) {
        core::Logf("autostart: %s", err.Message().c_str());
      }
    }
  }

  void shutdown() {
    if (d_.restart) d_.restart->Disarm();
    cancel_();
    if (icon_) icon_->Remove();
  }

  // Main thread, after the loop and the cancel: joins the watcher and the
  // tray loop and stops a running sign-in, all within d_.stopLimit. A thread
  // that doesn't end in time is left to the process's end.
  void stopWorkers() {
    std::vector<std::thread> ws;
    {
      std::lock_guard<std::mutex> lock(workersMu_);
      ws.swap(workers_);
    }
    const auto deadline = std::chrono::steady_clock::now() + d_.stopLimit;
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    std::thread stopper([ws = std::move(ws), svc = svc_.get(), deadline, done]() mutable {
      for (auto& t : ws) t.join();
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      svc->Stop(std::max(left, std::chrono::milliseconds(0)));
      done->set_value();
    });
    if (finished.wait_until(deadline) == std::future_status::ready) {
      stopper.join();
    } else {
      core::Logf("background work still running after %lld ms; ending anyway",
                 static_cast<long long>(d_.stopLimit.count()));
      stopper.detach();
    }
  }

  void showMainNow() {
    if (main_) ShowMain(*main_, tray_.get());
  }

  void queueShowMain() {
    app_->Post([this] { showMainNow(); });
  }

  void openWebApp() {
    if (d_.openURL) (void)d_.openURL(svc_->Site() + "/app");
  }

  void confirmQuit() {
    app_->Post([this] {
      if (asking_) return;  // one question at a time
      asking_ = true;
      app_->Ask(QuitQuestion(), [this](const std::string& pressed) {
        asking_ = false;
        if (pressed == kQuitButton) app_->Quit();
      });
    });
  }

  std::vector<std::string> args_;
  AgentDeps d_;
  std::unique_ptr<platform::Notifier> notifier_;
  std::unique_ptr<NotifierSink> sink_;  // the session's events, to notifier_
  std::shared_ptr<Backend> svc_;
  core::ContextPtr bg_;
  core::CancelFunc cancel_;
  std::unique_ptr<platform::Application> app_;
  std::unique_ptr<ToastResponder> responder_;
  std::unique_ptr<platform::Window> main_, tray_;
  std::unique_ptr<platform::TrayIcon> icon_;
  std::unique_ptr<platform::SystemEvents> events_;
  std::unique_ptr<platform::StatusBus> statusBus_;
  TrayImages images_;
  bool asking_ = false;  // UI thread only
  std::mutex workersMu_;
  std::vector<std::thread> workers_;
};

}  // namespace

int RunAgent(const std::vector<std::string>& args, AgentDeps deps) {
  // The agent lives until the process ends: tasks that may still run at exit
  // (acknowledgements, scheme requests) must never see it destroyed.
  auto* agent = new Agent(args, std::move(deps));
  return agent->Run();
}

}  // namespace app
