// The shell's Backend over the local API service of the cloud module.
#include "app/backend_cloud.h"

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

 private:
  std::shared_ptr<cloud::Service> svc_;
};

}  // namespace

core::Result<std::unique_ptr<Backend>> NewCloudBackend(const std::string& site, const std::string& dir,
                                                       platform::OpenURLFunc open, NotifyFunc notify) {
  auto svc = cloud::NewService(site, dir, std::move(open), std::move(notify));
  if (!svc.ok()) return svc.err;
  return std::unique_ptr<Backend>(std::make_unique<CloudBackend>(std::move(svc.value)));
}

}  // namespace app
