#include "cloud/session.h"

#include "cloud/local_api.h"
#include "cloud/protect.h"
#include "core/timefmt.h"
#include "core/url.h"
#include "platform/status_bus.h"

namespace cloud {

// ---- the shell's Backend ----

app::Summary Session::TraySummary() { return watcher->Summary(); }

bool Session::StartWithLogin() { return Settings().StartAtLogin; }

core::Error Session::SetStartWithLogin(bool on) {
  std::lock_guard lk(mu);
  if (auto err = cloud::SaveSettings(dir, on, settings.Notify)) return err;
  settings.StartAtLogin = on;
  return {};
}

void Session::Navigate(const std::string& page, const std::string& id) {
  std::lock_guard lk(mu);
  nav.Seq++;
  nav.Page = page;
  nav.ID = id;
  navAt = std::chrono::steady_clock::now();
}

core::Error Session::Acknowledge(const core::ContextPtr& ctx, int64_t incidentID) {
  auto res = client->Do(ctx, "POST", "/incidents/" + std::to_string(incidentID) + "/acknowledge");
  if (!res.ok()) return res.err;
  watcher->Refresh();
  return {};
}

core::Error Session::Snooze(const std::string& monitorID, std::chrono::minutes length) {
  return snoozes->Until(monitorID, core::WallNow() + length);
}

void Session::Refresh() { watcher->Refresh(); }

void Session::SetNetwork(bool available) { watcher->SetNetwork(available); }

void Session::Run(const core::ContextPtr& ctx) {
  // The keyring may ask the user to unlock it: here, off the UI thread, before the first poll needs the key.
  PrepareProtectionKey();
  watcher->Run(ctx);
}

bool Session::Stop(std::chrono::milliseconds limit) {
  signIn->CancelLogin();
  return signIn->waitForAttempts(limit);
}

std::string Session::Site() { return client->Site(); }

app::Handler Session::MakeHandler(Actions actions) { return LocalAPIHandler(shared_from_this(), std::move(actions)); }

std::vector<app::Notice> Session::StartNotices() {
  if (startNotice.empty()) return {};
  return {app::Notice{kSettingsResetTitle, startNotice}};
}

app::StatusFacts Session::Status() {
  app::StatusFacts f;
  f.Tray = watcher->Summary();
  const cloud::Data d = watcher->Data();
  f.SignedIn = client->Account().SignedIn;
  f.Offline = d.Offline;
  f.Error = d.Error;
  if (auto ms = monitors(d.Monitors)) {
    for (const auto& m : *ms) {
      // The watcher's rule for the tray's count.
      if (m.Status == "down" && !m.Paused && !m.Maintenance) f.DownNames.push_back(m.Name);
    }
  }
  return f;
}

core::Result<std::string> Session::FindMonitor(const std::string& monitor) {
  if (!client->Account().SignedIn) return core::Error::New("Tarnwick is signed out; sign in first");
  auto ms = monitors(watcher->Data().Monitors);
  if (!ms) return platform::errMonitorsNotLoaded;
  for (const auto& m : *ms) {
    if (m.ID == monitor) return m.ID;
  }
  std::vector<std::string> ids;
  for (const auto& m : *ms) {
    if (m.Name == monitor) ids.push_back(m.ID);
  }
  if (ids.size() == 1) return ids[0];
  if (ids.empty()) return platform::errNoSuchMonitor;
  std::string list;
  for (const auto& id : ids) list += (list.empty() ? "" : ", ") + id;
  return core::Error::New("several monitors are named \"" + monitor + "\"; give one of their ids: " + list);
}

Session::monitorList Session::monitors(const RawJSON& raw) {
  if (!raw || raw->empty()) return nullptr;
  std::lock_guard lock(decodedMu);
  if (raw != decodedFrom) {
    auto ms = decodeMonitors(*raw);
    decoded = ms.ok() ? std::make_shared<const std::vector<monitorStatus>>(std::move(ms.value)) : nullptr;
    decodedFrom = raw;
  }
  return decoded;
}

// ---- what the local API asks ----

cloud::Account Session::Account() const { return client->Account(); }

cloud::Login Session::Login() const { return signIn->Login(); }

cloud::Data Session::Data() const { return watcher->Data(); }

cloud::Settings Session::Settings() const {
  std::lock_guard lk(mu);
  return settings;
}

cloud::Nav Session::CurrentNav() const {
  std::lock_guard lk(mu);
  if (std::chrono::steady_clock::now() - navAt <= navFresh) return nav;
  cloud::Nav old;
  old.Seq = nav.Seq;
  return old;
}

std::map<std::string, cloud::Snooze> Session::Snoozes() const { return snoozes->List(); }

void Session::StartLogin(bool signup) { signIn->StartLogin(signup); }

void Session::CancelLogin() { signIn->CancelLogin(); }

void Session::Logout(const core::ContextPtr& ctx) {
  signIn->ClearStatus();
  client->Logout(ctx);
}

core::Error Session::SaveSettings(bool startAtLogin, bool notifyOn) {
  std::lock_guard lk(mu);
  if (auto err = cloud::SaveSettings(dir, startAtLogin, notifyOn)) return err;
  settings.StartAtLogin = startAtLogin;
  settings.Notify = notifyOn;
  return {};
}

core::Result<std::string> Session::Pass(const core::ContextPtr& ctx, const std::string& method,
                                        const std::string& target, const std::optional<std::string>& body) {
  auto res = client->DoRaw(ctx, method, target, body);
  if (res.ok() && method != "GET") watcher->Refresh();
  return res;
}

core::Error Session::OpenPage(const std::string& path) {
  std::string p = path;
  if (p.starts_with("/app") && (p.size() == 4 || p[4] == '/')) {
    std::string ws = client->Account().WorkspaceID;
    if (!ws.empty()) p = "/w/" + core::PathEscape(ws) + p.substr(4);
  }
  return OpenURL(client->Site() + p);
}

core::Error Session::OpenURL(const std::string& url) {
  if (!opener) return core::Error::New("no browser to open " + url);
  return opener(url);
}

core::Error Session::SnoozeUntil(const std::string& monitorID, core::SysTime until) {
  return snoozes->Until(monitorID, until);
}

core::Error Session::SnoozeUntilUp(const std::string& monitorID) { return snoozes->UntilUp(monitorID); }

core::Error Session::ClearSnooze(const std::string& monitorID) { return snoozes->Clear(monitorID); }

// ---- events ----

void Session::monitorsChanged(const std::vector<Event>& changed) {
  if (!events || !Settings().Notify) return;
  std::vector<Event> shown;
  shown.reserve(changed.size());
  for (const auto& ev : changed) {
    // The tray still counts a snoozed monitor; only its notifications wait.
    if (snoozes->Active(ev.MonitorID)) continue;
    shown.push_back(ev);
  }
  if (!shown.empty()) events->MonitorsChanged(shown);
}

void Session::signedOut() {
  if (events && Settings().Notify) events->SignedOut();
}

// ---- construction ----

core::Result<std::shared_ptr<Session>> NewSession(const std::string& site, const std::string& dir, OpenFunc open,
                                                  app::EventSink* events, SessionOptions options) {
  std::string notice;
  cloud::Settings loaded = loadSettingsOrDefaults(dir, notice);

  auto s = std::shared_ptr<Session>(new Session());
  // The callbacks hold the session weakly: the client outlives no one, but a
  // sign-in task may still run while a test tears its session down. They run
  // only once the session is built and shared.
  std::weak_ptr<Session> weak = s;
  ClientCallbacks calls;
  calls.changed = [weak] {
    if (auto self = weak.lock()) self->watcher->Refresh();
  };
  calls.ended = [weak] {
    if (auto self = weak.lock()) {
      self->signIn->SessionEnded();
      self->signedOut();
    }
  };
  s->client = NewClient(site, dir, std::move(calls), options.limits);
  s->signIn = std::make_shared<BrowserSignIn>(s->client, open, options.limits.loginLimit);
  s->dir = dir;
  s->settings = loaded;
  s->startNotice = std::move(notice);
  s->opener = std::move(open);
  s->events = events;
  s->snoozes = std::make_shared<cloud::Snoozes>(dir);
  s->snoozes->Load();

  std::weak_ptr<cloud::Snoozes> snoozes = s->snoozes;
  WatcherCallbacks hooks;
  hooks.notify = [weak](const std::vector<Event>& changed) {
    if (auto self = weak.lock()) self->monitorsChanged(changed);
  };
  hooks.polled = [snoozes](const cloud::Watcher::statusMap& statuses) {
    if (auto z = snoozes.lock()) z->Seen(statuses);
  };
  s->watcher = std::make_shared<cloud::Watcher>(s->client, std::move(hooks));
  return s;
}

}  // namespace cloud
