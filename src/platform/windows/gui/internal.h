#pragma once
// What the pieces of the Windows desktop share: the UI thread's queue, the
// one WebView2 environment, the notification hub between the notifier and
// the tray icon.
#include <windows.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/desktop.h"
#include "platform/notifier.h"
#include "platform/windows/gui/win_gui.h"

namespace platform::win {

class WebEnvironment;
class NotificationHub;

// The application as the windows and the tray icon see it. UI thread unless
// said otherwise.
class Host {
 public:
  virtual ~Host() = default;
  // Any thread.
  virtual void Post(std::function<void()> fn) = 0;
  virtual const WinAppOptions& Options() const = 0;
  virtual WebEnvironment& Web() = 0;
  virtual HICON WindowIcon(bool small) = 0;
  // Any thread.
  virtual NotificationHub& Notifications() = 0;
};

std::unique_ptr<Window> NewWebWindow(Host& host, const WindowOptions& opts);
std::unique_ptr<TrayIcon> NewNotifyIcon(Host& host);

// The tray icon's view of a window it places; `w` must come from NewWebWindow.
HWND WindowHandle(Window& w);
// When the window last hid itself because another took the focus.
std::chrono::steady_clock::time_point HiddenOnFocusLoss(Window& w);

// The tray icon's hidden window while there is one, else null. UI thread.
HWND TrayWindow();

// A PNG as an icon of `size` pixels; null when it can't be decoded.
HICON IconFromPNG(const Bytes& png, int size);

// Balloons of the notification-area icon: the notifier's fallback. Any thread.
class BalloonHost {
 public:
  virtual ~BalloonHost() = default;
  virtual core::Error ShowBalloon(const Notification& n) = 0;
};

// Where the notifier and the tray icon meet: the application holds it (the
// tray icon reaches it through Host) and shares it with its notifier, made
// before it. Any thread.
class NotificationHub {
 public:
  // The tray icon while it is on the panel; null when it goes.
  void SetBalloonHost(BalloonHost* host);
  // Shows `n` as a balloon; an error while there is no tray icon.
  core::Error ShowBalloon(const Notification& n);
  // The handler of the answers, set by the notifier.
  void SetResponseSink(std::function<void(const NotificationResponse&)> sink);
  // A click on a balloon, from the tray icon's window: answered as a click
  // on the notification itself.
  void BalloonClicked(const nlohmann::json& data, const std::string& id);

 private:
  std::mutex mu_;  // guards both below; held while a balloon is handed over
  BalloonHost* balloons_ = nullptr;
  std::function<void(const NotificationResponse&)> sink_;
};

// The DPI of `hwnd` (96 = 100 %); the system's where unknown.
UINT DpiFor(HWND hwnd);
// The DPI of the monitor that holds `r`; the system's where unknown.
UINT DpiForRect(const RECT& r);
// The side of a small icon (the notification area's) at `dpi`.
int SmallIconSize(UINT dpi);

// Makes sure this thread can call COM: a thread that has not chosen an
// apartment joins the multithreaded one, once, until it ends. The UI thread
// is in its single-threaded apartment from the start (WebView2 and the
// shell's dialogs need that) and stays there.
void EnterCOM();

class ToastSender;
// The notifier over `toasts` (null: balloons only) and the balloons of the
// tray icon of `hub`; tests hand it fakes.
std::unique_ptr<Notifier> NewNotifierWith(std::shared_ptr<NotificationHub> hub, std::unique_ptr<ToastSender> toasts);

}  // namespace platform::win
