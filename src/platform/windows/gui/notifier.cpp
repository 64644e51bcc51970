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
  explicit WindowsNotifier(std::unique_ptr<ToastSender> toasts) : toasts_(std::move(toasts)) {}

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
    SetResponseSink(handler);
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
    if (toasts_ && started_) {
      auto err = toasts_->Send(n, actions);
      if (!err) return {};
      // Each failed toast becomes a balloon; the reason is logged once.
      if (!loggedFailure_.exchange(true)) core::Logf("%s; showing balloons instead", err.Message().c_str());
    }
    return ShowBalloon(n);
  }

  std::unique_ptr<ToastSender> toasts_;  // null where toasts can't be sent
  std::atomic<bool> started_{false}, loggedFailure_{false};
  std::mutex mu_;  // guards categories_
  std::map<std::string, std::vector<NotificationAction>> categories_;
};

}  // namespace

std::unique_ptr<Notifier> NewNotifierWith(std::unique_ptr<ToastSender> toasts) {
  return std::make_unique<WindowsNotifier>(std::move(toasts));
}

}  // namespace win

std::unique_ptr<Notifier> NewWindowsNotifier(ToastOptions opts) {
  return win::NewNotifierWith(win::NewToastSender(opts));
}

}  // namespace platform
