#pragma once
// Toasts of the Windows notification platform, sent under the agent's
// AppUserModelID; their answers come back through a COM activator that the
// toast registration names.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/notifier.h"
#include "platform/windows/gui/win_gui.h"

namespace platform::win {

class ToastSender {
 public:
  virtual ~ToastSender() = default;
  // Any thread.
  virtual core::Error Send(const Notification& n, const std::vector<NotificationAction>& actions) = 0;
  // Registers the application for toasts (the running instance only: the
  // registration is written to the user's registry) and takes the answers.
  // An error means toasts can't be used.
  virtual core::Error Start(std::function<void(const NotificationResponse&)> handler) = 0;
};

// Null when this Windows has no toast platform.
std::unique_ptr<ToastSender> NewToastSender(const ToastOptions& opts);

// The toast's XML: title, body, the buttons, the header of the group, the
// sound, the reminder scenario for a time-sensitive one; the activation
// arguments carry the button's id and the data.
std::string ToastXML(const Notification& n, const std::vector<NotificationAction>& actions);

// The answer encoded in a toast's activation arguments.
NotificationResponse DecodeToastArguments(const std::string& args);

}  // namespace platform::win
