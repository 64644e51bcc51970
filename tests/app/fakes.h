/*
 * Lets tests drive the shell without a desktop or a service behind it. App::Run makes the calling
 * thread the UI thread and drains the queue that Post fills, while other threads keep in step
 * through OnUi, WaitRunning and WaitStarted. Windows and tray icons made by an App write to its
 * one journal, so the order of operations across them can be checked. Close hooks, menu actions
 * and dialog answers are only stored until a test fires them.
 */
#pragma once
// Test doubles of the platform and the local API service, recording what the
// shell asks of them.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/backend.h"
#include "platform/desktop.h"
#include "platform/notifier.h"
#include "platform/system.h"
#include "platform/system_events.h"

namespace fakes {

// One ordered record of window and tray operations, shared by the fakes.
struct Journal {
  std::mutex mu;
  std::vector<std::string> lines;
  void Add(std::string s) {
    std::lock_guard<std::mutex> l(mu);
    lines.push_back(std::move(s));
  }
  // Hands over the lines and empties the record under one lock, so a second Take returns only what
  // was added after the first.
  std::vector<std::string> Take() {
    std::lock_guard<std::mutex> l(mu);
    return std::exchange(lines, {});
  }
};

class Window : public platform::Window {
 public:
  // The flag reads the member opts, because o has already been moved from. This works only while
  // opts is declared before visible, as members are initialised in declaration order.
  Window(Journal& j, platform::WindowOptions o) : j(j), opts(std::move(o)), visible(!opts.hidden) {}
  void Show() override {
    visible = true;
    j.Add(opts.name + ".Show");
  }
  void Hide() override {
    visible = false;
    j.Add(opts.name + ".Hide");
  }
  bool IsVisible() const override { return visible; }
  bool IsMinimised() const override { return minimised; }
  void Unminimise() override {
    minimised = false;
    j.Add(opts.name + ".Unminimise");
  }
  bool IsFullscreen() const override { return fullscreen; }
  void Unfullscreen() override {
    fullscreen = false;
    j.Add(opts.name + ".Unfullscreen");
  }
  bool IsMaximised() const override { return maximised; }
  void Unmaximise() override {
    maximised = false;
    j.Add(opts.name + ".Unmaximise");
  }
  void Focus() override { j.Add(opts.name + ".Focus"); }
  void OnClose(std::function<bool()> hook) override { closeHook = std::move(hook); }
  // What the title bar's close button would do: true when the window closed.
  bool RequestClose() { return closeHook ? closeHook() : true; }

  Journal& j;
  platform::WindowOptions opts;
  bool visible;
  bool minimised = false, fullscreen = false, maximised = false;
  std::function<bool()> closeHook;
};

class Tray : public platform::TrayIcon {
 public:
  explicit Tray(Journal& j) : j(j) {}
  void SetImage(const platform::Bytes& png) override {
    image = png;
    j.Add("tray.SetImage");
  }
  void SetAttention(bool on) override { attention = on; }
  void SetTooltip(const std::string& t) override {
    tooltip = t;
    j.Add("tray.SetTooltip " + t);
  }
  void SetMenu(std::vector<platform::MenuItem> items) override { menu = std::move(items); }
  void AttachWindow(platform::Window& w, int off) override {
    attached = &w;
    offset = off;
  }
  bool Shown() const override { return shown; }
  void Remove() override {
    removed = true;
    j.Add("tray.Remove");
  }
  // Runs the menu item with this label.
  bool Choose(const std::string& label) {
    for (auto& it : menu) {
      // An item without an action is passed over even when its label matches, so true means that
      // something really ran.
      if (it.label == label && it.action) {
        it.action();
        return true;
      }
    }
    return false;
  }

  Journal& j;
  platform::Bytes image;
  std::string tooltip;
  bool attention = false;
  std::atomic<bool> shown{true};  // a tray host shows the icon
  std::vector<platform::MenuItem> menu;
  platform::Window* attached = nullptr;
  int offset = 0;
  bool removed = false;
};

// An application whose "UI thread" is the thread that calls Run: it runs
// the startup hook, starts the started hook on a thread of its own, then
// runs posted work until Quit.
class App : public platform::Application {
 public:
  bool secondInstance = false;
  bool trayShown = true;  // what the tray icon made by NewTrayIcon says
  std::vector<std::string> runArgs;

  core::Result<int> Run(const std::vector<std::string>& args, platform::AppHooks h) override {
    runArgs = args;
    // A second instance leaves before the hooks are stored: none of them runs, running stays false
    // and WaitRunning gives up after five seconds.
    if (secondInstance) return 0;
    hooks = std::move(h);
    uiThread = std::this_thread::get_id();
    // The startup hook finishes before running is set, so whatever it creates exists once
    // WaitRunning returns true.
    if (hooks.startup) hooks.startup();
    {
      std::lock_guard<std::mutex> l(mu);
      running = true;
    }
    cv.notify_all();
    std::thread started;
    if (hooks.started) {
      started = std::thread([this] {
        hooks.started();
        std::lock_guard<std::mutex> l(mu);
        startedDone = true;
        cv.notify_all();
      });
    }
    for (;;) {
      std::function<void()> fn;
      {
        std::unique_lock<std::mutex> l(mu);
        cv.wait(l, [&] { return !queue.empty() || quit; });
        // Quitting doesn't cut the queue short, as the loop ends only when nothing is left. With
        // A, Quit's task and B queued, A runs, then the shutdown hook, then B, and the next pass
        // breaks out.
        if (queue.empty()) break;
        fn = std::move(queue.front());
        queue.pop_front();
      }
      // Runs without the lock, because the work may call Post, which takes mu again.
      fn();
    }
    if (started.joinable()) started.join();
    {
      std::lock_guard<std::mutex> l(mu);
      running = false;
    }
    return 0;
  }
  void Quit() override {
    // Going through the queue puts the shutdown hook on the UI thread, after work posted earlier.
    // The hook runs before the lock is taken, so it may Post. Setting quit needs no wake-up, since
    // the loop that checks it is the one running this task.
    Post([this] {
      if (hooks.shutdown) hooks.shutdown();
      std::lock_guard<std::mutex> l(mu);
      quit = true;
    });
  }
  void Post(std::function<void()> fn) override {
    {
      std::lock_guard<std::mutex> l(mu);
      queue.push_back(std::move(fn));
      ++posted;
    }
    // The loop, WaitRunning and WaitStarted share cv but wait for different things; waking just
    // one could pick a thread whose condition is still false.
    cv.notify_all();
  }
  std::unique_ptr<platform::Window> NewWindow(const platform::WindowOptions& o) override {
    auto w = std::make_unique<Window>(journal, o);
    // Only a borrowed pointer is kept, as the caller owns the window. WindowNamed reads through
    // these pointers, so the windows made so far must still be alive when it is called.
    windows.push_back(w.get());
    return w;
  }
  std::unique_ptr<platform::TrayIcon> NewTrayIcon() override {
    auto t = std::make_unique<Tray>(journal);
    t->shown = trayShown;
    tray = t.get();
    return t;
  }
  // Shows nothing and answers nothing: a test replies by calling the entry in answers that has the
  // same index as the question.
  void Ask(const platform::Question& q, std::function<void(const std::string&)> answer) override {
    std::lock_guard<std::mutex> l(mu);
    questions.push_back(q);
    answers.push_back(std::move(answer));
  }

  // Runs `fn` on the UI thread and waits for it.
  void OnUi(std::function<void()> fn) {
    std::mutex m;
    std::condition_variable c;
    bool done = false;
    // The references to locals stay valid because this call doesn't return before done is set.
    // Don't call it on the UI thread, which would wait for work only it can run, or after the loop
    // has ended.
    Post([&] {
      fn();
      std::lock_guard<std::mutex> l(m);
      done = true;
      // Notified with m still held. After the unlock the waiter may see done, return and destroy
      // c, so a later notify would touch a dead object.
      c.notify_all();
    });
    std::unique_lock<std::mutex> l(m);
    c.wait(l, [&] { return done; });
  }
  bool WaitRunning() {
    std::unique_lock<std::mutex> l(mu);
    return cv.wait_for(l, std::chrono::seconds(5), [&] { return running; });
  }
  // Waits until the started hook has returned.
  bool WaitStarted() {
    std::unique_lock<std::mutex> l(mu);
    // Only a started hook leads to startedDone being set; without one this waits the full five
    // seconds and returns false.
    return cv.wait_for(l, std::chrono::seconds(5), [&] { return startedDone; });
  }
  Window* WindowNamed(const std::string& name) {
    for (auto* w : windows) {
      if (w->opts.name == name) return w;
    }
    return nullptr;
  }
  size_t PostedCount() {
    std::lock_guard<std::mutex> l(mu);
    return posted;
  }

  Journal journal;
  platform::AppHooks hooks;
  std::thread::id uiThread;
  std::vector<Window*> windows;
  Tray* tray = nullptr;
  std::vector<platform::Question> questions;
  std::vector<std::function<void(const std::string&)>> answers;
  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::function<void()>> queue;
  size_t posted = 0;
  bool quit = false;
  bool running = false;
  bool startedDone = false;
};

// Collects posted work without running it.
class QueueOnlyApp : public App {
 public:
  // Post is virtual, so Quit and OnUi end up here too. OnUi then blocks until another thread calls
  // RunAll.
  void Post(std::function<void()> fn) override {
    std::lock_guard<std::mutex> l(mu);
    queue.push_back(std::move(fn));
    ++posted;
  }
  void RunAll() {
    std::deque<std::function<void()>> q;
    {
      std::lock_guard<std::mutex> l(mu);
      // Takes the whole batch first, so the tasks run without the lock. Work they post lands in
      // the emptied queue and waits for the next RunAll.
      q.swap(queue);
    }
    for (auto& fn : q) fn();
  }
};

struct Sent {
  platform::Notification n;
  bool withActions = false;
};

class Notifier : public platform::Notifier {
 public:
  core::Error RegisterCategory(const std::string& id, std::vector<platform::NotificationAction> a) override {
    std::lock_guard<std::mutex> l(mu);
    categories.emplace_back(id, std::move(a));
    return {};
  }
  core::Error Send(const platform::Notification& n) override { return record(n, false); }
  core::Error SendWithActions(const platform::Notification& n) override { return record(n, true); }
  void OnResponse(std::function<void(const platform::NotificationResponse&)> h) override { handler = std::move(h); }
  std::vector<Sent> SentSoFar() {
    std::lock_guard<std::mutex> l(mu);
    return list;
  }

  core::Error failWith;
  std::mutex mu;
  std::vector<Sent> list;
  std::vector<std::pair<std::string, std::vector<platform::NotificationAction>>> categories;
  std::function<void(const platform::NotificationResponse&)> handler;

 private:
  core::Error record(const platform::Notification& n, bool actions) {
    std::lock_guard<std::mutex> l(mu);
    // A failed send leaves no entry, so SentSoFar holds only the toasts that were accepted.
    if (failWith) return failWith;
    list.push_back({n, actions});
    return {};
  }
};

class SystemEvents : public platform::SystemEvents {
 public:
  void Start(platform::SystemEventHandlers handlers) override {
    h = std::move(handlers);
    started = true;
  }
  platform::SystemEventHandlers h;
  bool started = false;
};

class Backend : public app::Backend {
 public:
  app::Summary TraySummary() override {
    std::lock_guard<std::mutex> l(mu);
    ++summaryReads;
    return current;
  }
  void SetSummary(app::Summary s) {
    std::lock_guard<std::mutex> l(mu);
    current = s;
  }
  bool StartWithLogin() override { return startAtLogin; }
  core::Error SetStartWithLogin(bool on) override {
    startAtLogin = on;
    return {};
  }
  void Navigate(const std::string& page, const std::string& id) override {
    std::lock_guard<std::mutex> l(mu);
    navigations.push_back(page + ":" + id);
  }
  core::Error Acknowledge(const core::ContextPtr& ctx, int64_t id) override {
    {
      std::lock_guard<std::mutex> l(mu);
      acknowledged.push_back(id);
    }
    // Waits after mu is released, so Acks already shows the id while the call is pending. Only the
    // end of the context ends the wait, and its error is returned instead of ackError.
    if (ackBlocks) {
      ctx->Wait();
      return ctx->Err();
    }
    return ackError;
  }
  void Refresh() override { ++refreshes; }
  void SetNetwork(bool available) override {
    std::lock_guard<std::mutex> l(mu);
    network.push_back(available);
  }
  core::Error Snooze(const std::string& id, std::chrono::minutes length) override {
    std::lock_guard<std::mutex> l(mu);
    snoozed.push_back(id + ":" + std::to_string(length.count()));
    return {};
  }
  void Run(const core::ContextPtr& ctx) override {
    running = true;
    ctx->Wait();
    running = false;
    ranToEnd = true;
  }
  std::string Site() override { return site; }
  bool Stop(std::chrono::milliseconds limit) override {
    (void)limit;
    if (stopHangs) std::this_thread::sleep_for(std::chrono::seconds(3));  // a sign-in stuck in the network
    stopped = true;
    return true;
  }
  std::vector<app::Notice> StartNotices() override { return notices; }
  app::Handler MakeHandler(app::Actions a) override {
    actions = std::move(a);
    // The handler captures this fake, which must therefore outlive it.
    return [this](const core::Request& r) {
      std::lock_guard<std::mutex> l(mu);
      apiRequests.push_back(r.method + " " + r.path);
      core::Response resp;
      resp.status = 200;
      resp.body = "api";
      return resp;
    };
  }
  std::vector<std::string> Navs() {
    std::lock_guard<std::mutex> l(mu);
    return navigations;
  }
  std::vector<std::string> Snoozes() {
    std::lock_guard<std::mutex> l(mu);
    return snoozed;
  }
  std::vector<int64_t> Acks() {
    std::lock_guard<std::mutex> l(mu);
    return acknowledged;
  }

  std::mutex mu;
  std::vector<std::string> snoozed;
  std::vector<bool> network;
  std::atomic<int> refreshes{0};
  app::Summary current;
  int summaryReads = 0;
  std::atomic<bool> startAtLogin{false};
  // Acknowledge reads ackBlocks and ackError without the lock, so set them while no
  // acknowledgement is running.
  bool ackBlocks = false;
  core::Error ackError;
  std::vector<std::string> navigations;
  std::vector<int64_t> acknowledged;
  std::vector<std::string> apiRequests;
  std::atomic<bool> running{false}, ranToEnd{false}, stopped{false};
  std::atomic<bool> stopHangs{false};
  std::string site = "https://tarnwick.example";
  std::vector<app::Notice> notices;
  app::Actions actions;
};

class Autostart : public platform::Autostart {
 public:
  core::Error Enable(const std::vector<std::string>& args) override {
    std::lock_guard<std::mutex> l(mu);
    // Only the first argument is kept. The call is recorded even when failWith makes it fail.
    calls.push_back("enable " + (args.empty() ? std::string() : args[0]));
    return failWith;
  }
  core::Error Disable() override {
    std::lock_guard<std::mutex> l(mu);
    calls.push_back("disable");
    return failWith;
  }
  bool TurnedOffByUser() override { return turnedOff; }
  std::mutex mu;
  std::vector<std::string> calls;
  core::Error failWith;
  std::atomic<bool> turnedOff{false};
};

class RestartGuard : public platform::RestartGuard {
 public:
  core::Error Register(const std::vector<std::string>& args) override {
    registered = args;
    return {};
  }
  void Disarm() override { disarmed = true; }
  std::vector<std::string> registered;
  std::atomic<bool> disarmed{false};
};

}  // namespace fakes
