// The shell's Backend over the local API service of the cloud module.
#include "app/backend_cloud.h"

#include <mutex>

#include "cloud/answers.h"
#include "cloud/service.h"

namespace app {

namespace {

class CloudBackend : public Backend {
 public:
  explicit CloudBackend(std::shared_ptr<cloud::Service> s) : svc_(std::move(s)) {}

  Summary TraySummary() override { return svc_->Watcher->Summary(); }
  bool StartWithLogin() override { return svc_->Settings().StartWithWindows; }
  core::Error SetStartWithLogin(bool on) override { return svc_->setSettings(on, svc_->Settings().Notify); }
  void Navigate(const std::string& page, const std::string& id) override { svc_->Navigate(page, id); }
  core::Error Acknowledge(const core::ContextPtr& ctx, int64_t id) override { return svc_->Acknowledge(ctx, id); }
  core::Error Snooze(const std::string& id, std::chrono::minutes length) override {
    return svc_->SnoozeFor(id, length);
  }
  void Refresh() override { svc_->Watcher->Refresh(); }
  void SetNetwork(bool available) override { svc_->Watcher->SetNetwork(available); }
  void Run(const core::ContextPtr& ctx) override { svc_->Run(ctx); }
  bool Stop(std::chrono::milliseconds limit) override {
    svc_->Client->CancelLogin();
    return svc_->Client->waitForAttempts(limit);
  }
  std::string Site() override { return svc_->Client->Site(); }
  Handler MakeHandler(Actions a) override { return svc_->Handler(std::move(a)); }
  std::vector<Notice> StartNotices() override {
    if (svc_->StartNotice().empty()) return {};
    return {Notice{cloud::kSettingsResetTitle, svc_->StartNotice()}};
  }

  StatusFacts Status() override {
    StatusFacts f;
    f.Tray = svc_->Watcher->Summary();
    const cloud::Data d = svc_->Watcher->Data();
    f.SignedIn = svc_->Client->Account().SignedIn;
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

  core::Result<std::string> FindMonitor(const std::string& monitor) override {
    if (!svc_->Client->Account().SignedIn) return core::Error::New("Tarnwick is signed out; sign in first");
    auto ms = monitors(svc_->Watcher->Data().Monitors);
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

 private:
  using monitorList = std::shared_ptr<const std::vector<cloud::monitorStatus>>;

  // The decoded monitors answer; decoded again only when a poll brought a new one.
  monitorList monitors(const cloud::RawJSON& raw) {
    if (!raw || raw->empty()) return nullptr;
    std::lock_guard lock(decodedMu_);
    if (raw != decodedFrom_) {
      auto ms = cloud::decodeMonitors(*raw);
      decoded_ = ms.ok() ? std::make_shared<const std::vector<cloud::monitorStatus>>(std::move(ms.value)) : nullptr;
      decodedFrom_ = raw;
    }
    return decoded_;
  }

  std::shared_ptr<cloud::Service> svc_;
  std::mutex decodedMu_;  // guards the two below; held only while decoding
  cloud::RawJSON decodedFrom_;
  monitorList decoded_;
};

}  // namespace

core::Result<std::unique_ptr<Backend>> NewCloudBackend(const std::string& site, const std::string& dir,
                                                       platform::OpenURLFunc open, NotifyFunc notify) {
  auto svc = cloud::NewService(site, dir, std::move(open), std::move(notify));
  if (!svc.ok()) return svc.err;
  return std::unique_ptr<Backend>(std::make_unique<CloudBackend>(std::move(svc.value)));
}

}  // namespace app
