#pragma once
// Toasts of the Windows notification platform, sent under the agent's
// AppUserModelID; their answers come back through a COM activator that the
// toast registration names.
#include <windows.h>

#include <functional>
#include <memory>
#include <optional>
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
  // UI thread. Registers the application for toasts (the running instance
  // only: the registration is written to the user's registry), offers the
  // activator to COM and takes the answers. An error means toasts can't be used.
  virtual core::Error Start(std::function<void(const NotificationResponse&)> handler) = 0;
};

// Hands out the activation factory of a WinRT class (RoGetActivationFactory);
// tests hand the sender fakes of the toast manager and notifier through it.
using WinRTFactory = std::function<HRESULT(const std::wstring& runtimeClass, REFIID iid, void** out)>;

// Null when this Windows has no toast platform. `factory` empty: the system's.
std::unique_ptr<ToastSender> NewToastSender(const ToastOptions& opts, WinRTFactory factory = nullptr);

// The toast's XML: title, body, the buttons, the header of the group (titled
// with `n.groupTitle`, else the group), the sound, the reminder scenario for
// a time-sensitive one, the notification's image (a monitor's status) in
// place of the application's logo at `logo` (a file path; empty: none);
// the activation arguments carry the button's id, the toast's id and category
// and the data.
std::string ToastXML(const Notification& n, const std::vector<NotificationAction>& actions,
                     const std::wstring& logo = {});

// The tag under which a group's toasts replace each other in the
// notification center (at most 64 characters, as Windows allows).
std::wstring ToastTag(const std::string& group);

// The answer encoded in a toast's activation arguments.
NotificationResponse DecodeToastArguments(const std::string& args);

// A start by COM to answer a toast click ("-Embedding") while another
// instance runs: offers the activator in this process, waits up to `waitMs`
// for the click and returns its arguments, to be handed over.
std::optional<std::string> AwaitToastActivation(const std::string& appID, DWORD waitMs);

// The arguments of a click: answered as if the activator of this process had
// received them. Any thread.
void DeliverToastActivation(const std::string& args);

// Notes that this run raised `n` (a toast or the balloon in its place). Any
// thread.
void RememberRaisedNotification(const Notification& n);

// A click handed over by a later launch (a start by COM): answered as
// DeliverToastActivation does when it names a notification this run raised,
// with that notification's own category and data (never what the message
// says they are); anything else is logged and ignored (false). The hand-over is a channel
// that other programs of the user can write to, and the answer acts on the
// service under this user's session. Any thread.
bool DeliverHandedOverToastActivation(const std::string& args);

// The answer that DeliverHandedOverToastActivation gives on; none for one it
// ignores.
std::optional<NotificationResponse> HandedOverToastAnswer(const std::string& args);

}  // namespace platform::win
