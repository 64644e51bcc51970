#pragma once
// The Win32 / WebView2 / Windows notification implementations of the
// platform interfaces: the message loop, the single-instance hand-over, the
// windows with their web views, the notification-area icon and the toasts.
#include <memory>
#include <string>
#include <vector>

#include "platform/desktop.h"
#include "platform/notifier.h"

namespace platform {

namespace win {
class NotificationHub;
}

// The link between the application's tray icon and the notifier (the
// balloons that stand in for toasts, and the answers): one for both.
std::shared_ptr<win::NotificationHub> NewNotificationHub();

struct WinAppOptions {
  std::string id;    // the per-user instance id, "com.tarnwick.desktop"
  std::string name;  // "Tarnwick"
  // The web views' pages are "<scheme>://app/<path>"; every request to the
  // scheme goes to `pages`. No network port is opened.
  std::string scheme = "tarnwick";
  RequestHandler pages;
  Bytes windowIcon;  // PNG; the windows' and the dialogs' icon
  // The web views' profile folder; empty: %LOCALAPPDATA%\<name>\WebView2.
  std::string webDataDir;
  // Shared with the notifier (NewWindowsNotifier); null: a hub of its own.
  std::shared_ptr<win::NotificationHub> notifications;
};

std::unique_ptr<Application> NewWin32Application(WinAppOptions opts);

// The default browser through the shell. Only http and https URLs.
core::Error OpenURLWithShell(const std::string& url);

struct ToastOptions {
  std::string appName;  // "Tarnwick", shown on every toast
  std::string appID;    // the AppUserModelID toasts are sent under
  Bytes iconPNG;        // the application icon shown on toasts
};

// Toasts through the Windows notification platform, with buttons for a
// category; where toasts can't be sent (no notification platform, no
// registration), a balloon of the notification-area icon instead, which has no
// buttons and answers a click with kDefaultAction.
// Its balloons go to the tray icon of the application that holds `hub`.
std::unique_ptr<Notifier> NewWindowsNotifier(ToastOptions opts, std::shared_ptr<win::NotificationHub> hub);

// Gives the Start-menu shortcut at `path` the AppUserModelID `appID` and the
// toast activator (made and registered for the user if there is none yet), so
// that toasts can be sent under that id. Only a shortcut that starts this
// executable. For the installer, which can't write these properties itself.
core::Error RegisterToastShortcut(const std::string& path, const std::string& appID);

// A failure at start, shown in a message box (the agent has no console).
void ShowFatalError(const std::string& title, const std::string& message);

}  // namespace platform
