#pragma once
// What the pieces of the Windows desktop share: the UI thread's queue, the
// one WebView2 environment, the balloon fallback of the notifier.
#include <windows.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "platform/desktop.h"
#include "platform/notifier.h"
#include "platform/windows/gui/win_gui.h"

namespace platform::win {

class WebEnvironment;

// The application as the windows and the tray icon see it. UI thread unless
// said otherwise.
class Host {
 public:
  virtual ~Host() = default;
  // Any thread.
  virtual void Post(std::function<void()> fn) = 0;
  virtual const WinAppOptions& options() const = 0;
  virtual WebEnvironment& web() = 0;
  virtual HICON windowIcon(bool small) = 0;
};

std::unique_ptr<Window> NewWebWindow(Host& host, const WindowOptions& opts);
std::unique_ptr<TrayIcon> NewNotifyIcon(Host& host);

// The tray icon's view of a window it places; `w` must come from NewWebWindow.
HWND WindowHandle(Window& w);
// When the window last hid itself because another took the focus.
std::chrono::steady_clock::time_point HiddenOnFocusLoss(Window& w);

// A PNG as an icon of `size` pixels; null when it can't be decoded.
HICON IconFromPNG(const Bytes& png, int size);

// Balloons of the notification-area icon: the notifier's fallback. The tray
// icon registers itself while it is on the panel. Any thread.
class BalloonHost {
 public:
  virtual ~BalloonHost() = default;
  virtual core::Error ShowBalloon(const Notification& n) = 0;
};
void SetBalloonHost(BalloonHost* host);
// Shows `n` as a balloon; an error while there is no tray icon.
core::Error ShowBalloon(const Notification& n);
// A click on a balloon, from the tray icon's window.
void BalloonClicked(const nlohmann::json& data);

// Called with the answer of a toast or a balloon; set by the notifier.
void SetResponseSink(std::function<void(const NotificationResponse&)> sink);

// The DPI of `hwnd` (96 = 100 %); the system's where unknown.
UINT DpiFor(HWND hwnd);

}  // namespace platform::win
