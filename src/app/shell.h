#pragma once
// The desktop shell's pieces that do not depend on how the agent is put
// together: the windows' behaviour, the tray status, the request routing.
#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/backend.h"
#include "core/context.h"
#include "platform/desktop.h"

namespace app {

inline constexpr const char* kAppID = "com.tarnwick.desktop";
inline constexpr const char* kAppName = "Tarnwick";
inline constexpr const char* kIconName = "tarnwick";
inline constexpr const char* kDescription = "Your Tarnwick monitors in the system tray";
inline constexpr int kTraySize = 64;
inline constexpr int kTrayOffset = 8;
inline constexpr std::chrono::milliseconds kTrayTick{2000};
// How long a tray host has after start-up to show the icon before the main
// window is shown instead.
inline constexpr std::chrono::milliseconds kTrayHostWait{5000};

platform::WindowOptions MainWindowOptions(bool hidden);
platform::WindowOptions TrayWindowOptions();

// "--hidden" among the arguments (program path excluded), matched exactly.
bool HiddenStart(const std::vector<std::string>& args);

// Hides the tray pop-up, then shows, restores and focuses the main window.
// UI thread.
void ShowMain(platform::Window& main, platform::Window* tray);

// Makes a close request hide `w` instead of closing it.
void HideOnClose(platform::Window& w);

struct TrayImages {
  platform::Bytes normal;
  platform::Bytes alert;
};
TrayImages DrawTrayImages();

std::string TrayTooltip(const Summary& s);
bool TrayAlert(const Summary& s);

// Keeps the tray icon's image and tooltip in step with the summary: reads it
// at once and then every `tick`, queues an update to the UI thread for each
// change, and returns when ctx ends.
void WatchTray(const core::ContextPtr& ctx, Backend& svc, platform::Application& app, platform::TrayIcon& tray,
               const TrayImages& images, std::chrono::milliseconds tick = kTrayTick);

// An agent that nobody can see can't be reached, not even to quit it: when
// no tray host shows `tray` within `wait`, logs why and queues `show` (the
// main window) once. The icon itself keeps waiting for a host. Returns at
// once when ctx ends first.
void EnsureVisible(const core::ContextPtr& ctx, platform::Application& app, platform::TrayIcon& tray,
                   std::function<void()> show, std::chrono::milliseconds wait = kTrayHostWait);

// The origin of the dashboard's pages in the web views.
inline constexpr const char* kPageOrigin = "tarnwick://app";

// The local API as the web views reach it. A request that changes something
// (any method but GET and HEAD) must come from `origin` (by its Origin, or
// its Referer where the view sends no Origin; 403 otherwise), and
// one that carries a body must say it is JSON (415 otherwise), so that no
// other page can drive the agent, not even with a plain form.
Handler GuardApi(Handler api, std::string origin);

}  // namespace app
