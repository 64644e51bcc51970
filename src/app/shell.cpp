#include "app/shell.h"

#include <algorithm>

#include "icon/icon.h"

namespace app {

platform::WindowOptions mainWindowOptions(bool hidden) {
  platform::WindowOptions o;
  o.name = "main";
  o.title = kAppName;
  o.width = 1180;
  o.height = 780;
  o.minWidth = 880;
  o.minHeight = 600;
  o.url = "/";
  o.hidden = hidden;
  return o;
}

platform::WindowOptions trayWindowOptions() {
  platform::WindowOptions o;
  o.name = "tray";
  o.width = 340;
  o.height = 470;
  o.url = "/?view=tray";
  o.hidden = true;
  o.resizable = false;
  o.frameless = true;
  o.alwaysOnTop = true;
  o.skipTaskbar = true;
  o.hideOnFocusLoss = true;
  o.hideOnEscape = true;
  return o;
}

bool hiddenStart(const std::vector<std::string>& args) {
  return std::find(args.begin(), args.end(), "--hidden") != args.end();
}

void showMain(platform::Window& main, platform::Window* tray) {
  if (tray) tray->Hide();
  main.Show();
  if (main.IsMinimised()) {
    main.Unminimise();
  } else if (main.IsFullscreen()) {
    main.Unfullscreen();
  } else if (main.IsMaximised()) {
    main.Unmaximise();
  }
  main.Focus();
}

void hideOnClose(platform::Window& w) {
  w.OnClose([&w] {
    w.Hide();
    return false;
  });
}

TrayImages drawTrayImages() {
  TrayImages t;
  t.normal = icon::PNG(kTraySize, false);
  t.alert = icon::PNG(kTraySize, true);
  return t;
}

std::string trayTooltip(const Summary& s) {
  if (!s.SignedIn) return "Tarnwick: signed out";
  if (s.Down == 1) return "Tarnwick: 1 monitor down";
  if (s.Down > 1) return "Tarnwick: " + std::to_string(s.Down) + " monitors down";
  if (s.Total == 0) return "Tarnwick: no monitors yet";
  return "Tarnwick: all monitors up";
}

bool trayAlert(const Summary& s) { return s.Down > 0; }

void watchTray(const core::ContextPtr& ctx, Backend& svc, platform::Application& app,
               platform::TrayIcon& tray, const TrayImages& images, std::chrono::milliseconds tick) {
  Summary last{false, 0, -1};
  auto next = core::Context::Clock::now();
  while (!ctx->Done()) {
    const Summary s = svc.summary();
    if (!(s == last)) {
      const bool alert = trayAlert(s);
      std::string tip = trayTooltip(s);
      app.Post([&tray, &images, alert, tip = std::move(tip)] {
        tray.SetImage(alert ? images.alert : images.normal);
        tray.SetTooltip(tip);
      });
      last = s;
    }
    // A steady ticker: each check is due one tick after the previous was due.
    next += tick;
    const auto now = core::Context::Clock::now();
    if (next < now) next = now;
    if (ctx->WaitFor(next - now)) return;
  }
}

}  // namespace app
