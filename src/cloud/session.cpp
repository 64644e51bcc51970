#include "cloud/session.h"

#include "cloud/local_api.h"
#include "cloud/protect.h"
#include "core/timefmt.h"
#include "core/url.h"
#include "platform/status_bus.h"

namespace cloud {

// ---- the shell's Backend ----

app::Summary Session::TraySummary() { return watcher_->Summary(); }

bool Session::StartWithLogin() { return Settings().startAtLogin; }

core::Error Session::SetStartWithLogin(bool on) {
  std::lock_guard lk(mu_);
  if (auto err = cloud::SaveSettings(dir_, on, settings_.notify)) return err;
  settings_.startAtLogin = on;
  return {};
}

void Session::Navigate(const std::string& page, const std::string& id) {
  std::lock_guard lk(mu_);
  nav_.seq++;
  nav_.page = page;
  nav_.id = id;
  navAt_ = std::chrono::steady_clock::now();
}

core::Error Session::Acknowledge(const core::ContextPtr& ctx, int64_t incidentID) {
  auto res = client_->Do(ctx, "POST", "/incidents/" + std::to_string(incidentID) + "/acknowledge");
  if (!res.Ok()) return res.err;
  watcher_->Refresh();
  return {};
}

core::Error Session::Snooze(const std::string& monitorID, std::chrono::minutes length) {
  return snoozes_->Until(monitorID, core::WallNow() + length);
}

void Session::Refresh() { watcher_->Refresh(); }

void Session::SetNetwork(bool available) { watcher_->SetNetwork(available); }

void Session::Run(const core::ContextPtr& ctx) {
  // The keyring may ask the user to unlock it: here, off the UI thread, before the first poll needs the key.
  protection_->PrepareKey();
  watcher_->Run(ctx);
}

bool Session::Stop(std::chrono::milliseconds limit) {
  signIn_->CancelLogin();
  return signIn_->WaitForAttempts(limit);
}

std::string Session::Site() { return client_->Site(); }

app::Handler Session::MakeHandler(Actions actions) { return LocalAPIHandler(shared_from_this(), std::move(actions)); }

std::vector<app::Notice> Session::StartNotices() {
  if (startNotice_.empty()) return {};
  return {app::Notice{kSettingsResetTitle, startNotice_}};
}

app::StatusFacts Session::Status() {
  app::StatusFacts f;
  f.tray = watcher_->Summary();
  const cloud::Data d = watcher_->Data();
  f.signedIn = client_->Account().signedIn;
  f.offline = d.offline;
  f.error = d.error;
  if (auto ms = monitors(d.monitors)) {
    for (const auto& m : *ms) {
      if (IsDown(m)) f.downNames.push_back(m.name);
    }
  }
  return f;
}

core::Result<std::string> Session::FindMonitor(const std::string& monitor) {
  if (!client_->Account().signedIn) return core::Error::New("Tarnwick is signed out; sign in first");
  auto ms = monitors(watcher_->Data().monitors);
  if (!ms) return platform::errMonitorsNotLoaded;
  for (const auto& m : *ms) {
    if (m.id == monitor) return m.id;
  }
  std::vector<std::string> ids;
  for (const auto& m : *ms) {
    if (m.name == monitor) ids.push_back(m.id);
  }
  if (ids.size() == 1) return ids[0];
  if (ids.empty()) return platform::errNoSuchMonitor;
  std::string list;
  for (const auto& id : ids) list += (list.empty() ? "" : ", ") + id;
  return core::Error::New("several monitors are named \"" + monitor + "\"; give one of their ids: " + list);
}

Session::MonitorList Session::monitors(const RawJSON& raw) {
  if (!raw || raw->empty()) return nullptr;
  std::lock_guard lock(decodedMu_);
  if (raw != decodedFrom_) {
    auto ms = DecodeMonitors(*raw);
    decoded_ = ms.Ok() ? std::make_shared<const std::vector<MonitorStatus>>(std::move(ms.value)) : nullptr;
    decodedFrom_ = raw;
  }
  return decoded_;
}

// ---- what the local API asks ----

cloud::Account Session::Account() const { return client_->Account(); }

cloud::Login Session::Login() const { return signIn_->Login(); }

cloud::Data Session::Data() const { return watcher_->Data(); }

cloud::Settings Session::Settings() const {
  std::lock_guard lk(mu_);
  return settings_;
}

cloud::Nav Session::CurrentNav() const {
  std::lock_guard lk(mu_);
  if (std::chrono::steady_clock::now() - navAt_ <= navFresh_) return nav_;
  cloud::Nav old;
  old.seq = nav_.seq;
  return old;
}

std::map<std::string, cloud::Snooze> Session::Snoozes() const { return snoozes_->List(); }

void Session::StartLogin(bool signup) { signIn_->StartLogin(signup); }

void Session::CancelLogin() { signIn_->CancelLogin(); }

void Session::Logout(const core::ContextPtr& ctx) {
  signIn_->ClearStatus();
  client_->Logout(ctx);
}

core::Error Session::SaveSettings(bool startAtLogin, bool notifyOn) {
  std::lock_guard lk(mu_);
  if (auto err = cloud::SaveSettings(dir_, startAtLogin, notifyOn)) return err;
  settings_.startAtLogin = startAtLogin;
  settings_.notify = notifyOn;
  return {};
}

core::Result<std::string> Session::Pass(const core::ContextPtr& ctx, const std::string& method,
                                        const std::string& target, const std::optional<std::string>& body) {
  auto res = client_->DoRaw(ctx, method, target, body);
  if (res.Ok() && method != "GET") watcher_->Refresh();
  return res;
}

core::Error Session::OpenPage(const std::string& path) {
  std::string p = path;
  if (p.starts_with("/app") && (p.size() == 4 || p[4] == '/')) {
    std::string ws = client_->Account().workspaceId;
    if (!ws.empty()) p = "/w/" + core::PathEscape(ws) + p.substr(4);
  }
  return OpenURL(client_->Site() + p);
}

core::Error Session::OpenURL(const std::string& url) {
  if (!opener_) return core::Error::New("no browser to open " + url);
  return opener_(url);
}

core::Error Session::SnoozeUntil(const std::string& monitorID, core::SysTime until) {
  return snoozes_->Until(monitorID, until);
}

core::Error Session::SnoozeUntilUp(const std::string& monitorID) { return snoozes_->UntilUp(monitorID); }

core::Error Session::ClearSnooze(const std::string& monitorID) { return snoozes_->Clear(monitorID); }

// ---- events ----

void Session::monitorsChanged(const std::vector<Event>& changed) {
  if (!events_ || !Settings().notify) return;
  std::vector<Event> shown;
  shown.reserve(changed.size());
  for (const auto& ev : changed) {
    // The tray still counts a snoozed monitor; only its notifications wait.
    if (snoozes_->Active(ev.monitorId)) continue;
    shown.push_back(ev);
  }
  if (!shown.empty()) events_->MonitorsChanged(shown);
}

void Session::signedOut() {
  if (events_ && Settings().notify) events_->SignedOut();
}

// ---- construction ----

core::Result<std::shared_ptr<Session>> NewSession(const std::string& site, const std::string& dir, OpenFunc open,
                                                  app::EventSink* events, SessionOptions options) {
  std::string notice;
  cloud::Settings loaded = LoadSettingsOrDefaults(dir, notice);

  auto s = std::shared_ptr<Session>(new Session());
  // The callbacks hold the session weakly: the client outlives no one, but a
  // sign-in task may still run while a test tears its session down. They run
  // only once the session is built and shared.
  std::weak_ptr<Session> weak = s;
  ClientCallbacks calls;
  calls.changed = [weak] {
    if (auto self = weak.lock()) self->watcher_->Refresh();
  };
  calls.ended = [weak] {
    if (auto self = weak.lock()) {
      self->signIn_->SessionEnded();
      self->signedOut();
    }
  };
  s->protection_ = std::make_shared<Protection>(std::move(options.keyStore));
  s->client_ = NewClient(site, dir, std::move(calls), options.limits, s->protection_, std::move(options.proxies));
  s->signIn_ = std::make_shared<BrowserSignIn>(s->client_, open, options.limits.loginLimit);
  s->dir_ = dir;
  s->settings_ = loaded;
  s->startNotice_ = std::move(notice);
  s->opener_ = std::move(open);
  s->events_ = events;
  s->snoozes_ = std::make_shared<cloud::Snoozes>(dir);
  s->snoozes_->Load();

  std::weak_ptr<cloud::Snoozes> snoozes = s->snoozes_;
  WatcherCallbacks hooks;
  hooks.notify = [weak](const std::vector<Event>& changed) {
    if (auto self = weak.lock()) self->monitorsChanged(changed);
  };
  hooks.polled = [snoozes](const cloud::Watcher::StatusMap& statuses) {
    if (auto z = snoozes.lock()) z->Seen(statuses);
  };
  s->watcher_ = std::make_shared<cloud::Watcher>(s->client_, std::move(hooks));
  return s;
}

}  // namespace cloud
