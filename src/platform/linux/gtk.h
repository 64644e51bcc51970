#pragma once
// The GTK / libnotify implementations of the platform interfaces; the web
// views come from a module of their own (web_views.h).
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/desktop.h"
#include "platform/notifier.h"

namespace platform {

struct GtkAppOptions {
  std::string id;    // the per-session instance id, "com.tarnwick.desktop"
  std::string name;  // the application name shown by the desktop
  // The web views' pages are "<scheme>://app/<path>"; every request to the
  // scheme goes to `pages`. No network port is opened.
  std::string scheme = "tarnwick";
  RequestHandler pages;
  // Draws the windows' icon as PNG images of several sizes. Called once, on
  // a thread of its own, when the first window maps: drawing the large sizes
  // takes longer than the rest of the start, and a hidden agent needs none.
  std::function<std::vector<Bytes>()> drawWindowIcons;
  // Holds the instance lock when there is no $XDG_RUNTIME_DIR.
  std::string lockDir;
  // The windows' web views (and their web process) are dropped once every
  // window has been hidden this long; zero: kept for good.
  std::chrono::milliseconds releaseViewsAfter{std::chrono::minutes(10)};
  // Log how long each window's page takes to paint after it was asked to
  // show (the footprint benchmark reads these lines).
  bool timePaints = false;
};

std::unique_ptr<Application> NewGtkApplication(GtkAppOptions opts);

// The default browser through GIO.
core::Error OpenURLInBrowser(const std::string& url);

struct NotifierOptions {
  std::string appName;       // "Tarnwick"
  std::string iconName;      // the themed application icon, used when installed
  Bytes iconPNG;             // shown when the themed icon is not installed
  std::string desktopEntry;  // the desktop file's name without ".desktop", so the server ties toasts to it
};

// Freedesktop notifications through libnotify. Sends fail with an error
// when no notification service answers on the session bus.
std::unique_ptr<Notifier> NewLibnotifyNotifier(NotifierOptions opts);

}  // namespace platform
