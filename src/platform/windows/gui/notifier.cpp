// Notifications: toasts of the Windows notification platform where the
// agent can send them, else balloons of its notification-area icon.
#include <windows.h>

#include <atomic>
#include <map>
#include <mutex>

#include "core/log.h"
#include "platform/windows/gui/internal.h"
#include "platform/windows/gui/toast.h"

namespace platform {

namespace win {
namespace {

class WindowsNotifier final : public Notifier {
 public:
  WindowsNotifier(std::shared_ptr<NotificationHub> hub, std::unique_ptr<ToastSender> toasts)
      : hub_(std::move(hub)), toasts_(std::move(toasts)) {}

  core::Error RegisterCategory(const std::string& id, std::vector<NotificationAction> actions) override {
    if (id.empty()) return core::Error::New("notification: empty category id");
    std::lock_guard<std::mutex> lk(mu_);
    categories_[id] = std::move(actions);
    return {};
  }

  core::Error Send(const Notification& n) override { return send(n, {}); }

  core::Error SendWithActions(const Notification& n) override {
    std::vector<NotificationAction> actions;
    {
      std::lock_guard<std::mutex> lk(mu_);
      if (auto it = categories_.find(n.categoryID); it != categories_.end()) actions = it->second;
    }
    return send(n, actions);
  }

  void OnResponse(std::function<void(const NotificationResponse&)> handler) override {
    hub_->SetResponseSink(handler);
    if (toasts_) {
      if (auto err = toasts_->Start(std::move(handler))) {
        core::Logf("%s; showing balloons instead", err.Message().c_str());
      } else {
        started_ = true;
      }
    }
  }

 private:
  core::Error send(const Notification& n, const std::vector<NotificationAction>& actions) {
    if (n.id.empty() || n.title.empty()) return core::Error::New("notification: empty id or title");
    // Its answer may come back through a later launch's hand-over, which
    // acts only on notifications of this run.
    RememberRaisedNotification(n);
    if (toasts_ && started_) {
      auto err = toasts_->Send(n, actions);
      if (!err) return {};
      // Each failed toast becomes a balloon; the reason is logged once.
      if (!loggedFailure_.exchange(true)) core::Logf("%s; showing balloons instead", err.Message().c_str());
    }
    return hub_->ShowBalloon(n);
  }

  std::shared_ptr<NotificationHub> hub_;
  std::unique_ptr<ToastSender> toasts_;  // null where toasts can't be sent
  std::atomic<bool> started_{false}, loggedFailure_{false};
  std::mutex mu_;  // guards categories_
  std::map<std::string, std::vector<NotificationAction>> categories_;
};

}  // namespace

void NotificationHub::SetBalloonHost(BalloonHost* host) {
  std::lock_guard<std::mutex> lk(mu_);
  balloons_ = host;
}

core::Error NotificationHub::ShowBalloon(const Notification& n) {
  std::lock_guard<std::mutex> lk(mu_);
  if (!balloons_) return core::Error::New("no notification area to show the notification in");
  return balloons_->ShowBalloon(n);
}

void NotificationHub::SetResponseSink(std::function<void(const NotificationResponse&)> sink) {
  std::lock_guard<std::mutex> lk(mu_);
  sink_ = std::move(sink);
}

void NotificationHub::BalloonClicked(const nlohmann::json& data, const std::string& id) {
  std::function<void(const NotificationResponse&)> sink;
  {
    std::lock_guard<std::mutex> lk(mu_);
    sink = sink_;
  }
  if (!sink) return;
  NotificationResponse r;
  r.actionIdentifier = kDefaultAction;
  r.userInfo = data;
  r.id = id;
  sink(r);
}

std::unique_ptr<Notifier> NewNotifierWith(std::shared_ptr<NotificationHub> hub, std::unique_ptr<ToastSender> toasts) {
  return std::make_unique<WindowsNotifier>(std::move(hub), std::move(toasts));
}

}  // namespace win

std::shared_ptr<win::NotificationHub> NewNotificationHub() { return std::make_shared<win::NotificationHub>(); }

std::unique_ptr<Notifier> NewWindowsNotifier(ToastOptions opts, std::shared_ptr<win::NotificationHub> hub) {
  return win::NewNotifierWith(std::move(hub), win::NewToastSender(opts));
}

}  // namespace platform
