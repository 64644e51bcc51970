#include "app/shell.h"

#include <algorithm>

#include "core/log.h"
#include "icon/icon.h"

namespace app {

platform::WindowOptions MainWindowOptions(bool hidden) {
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

platform::WindowOptions TrayWindowOptions() {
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

bool HiddenStart(const std::vector<std::string>& args) {
  return std::find(args.begin(), args.end(), "--hidden") != args.end();
}

void ShowMain(platform::Window& main, platform::Window* tray) {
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

void HideOnClose(platform::Window& w) {
  w.OnClose([&w] {
    w.Hide();
    return false;
  });
}

TrayImages DrawTrayImages() {
  TrayImages t;
  t.normal = icon::PNG(kTraySize, false);
  t.alert = icon::PNG(kTraySize, true);
  return t;
}

namespace {

std::string countsTooltip(const Summary& s) {
  if (s.down == 1) return "Tarnwick: 1 monitor down";
  if (s.down > 1) return "Tarnwick: " + std::to_string(s.down) + " monitors down";
  if (s.total == 0) return "Tarnwick: no monitors yet";
  return "Tarnwick: all monitors up";
}

}  // namespace

std::string TrayTooltip(const Summary& s) {
  // While the service holds the polls back the counts are as old as the
  // last answer; the tooltip says so and when the next check comes.
  if (s.retryAt) {
    std::string wait = "the service asked to wait, next check at " + core::FormatLocalClock(*s.retryAt);
    return s.signedIn ? countsTooltip(s) + "; " + wait : "Tarnwick: " + wait;
  }
  if (!s.signedIn) return "Tarnwick: signed out";
  return countsTooltip(s);
}

bool TrayAlert(const Summary& s) { return s.down > 0; }

void WatchTray(const core::ContextPtr& ctx, Backend& svc, platform::Application& app, platform::TrayIcon& tray,
               const TrayImages& images, std::chrono::milliseconds tick) {
  Summary last{false, 0, -1};
  auto next = core::Context::Clock::now();
  while (!ctx->Done()) {
    const Summary s = svc.TraySummary();
    if (!(s == last)) {
      const bool alert = TrayAlert(s);
      std::string tip = TrayTooltip(s);
      app.Post([&tray, &images, alert, tip = std::move(tip)] {
        tray.SetImage(alert ? images.alert : images.normal);
        tray.SetAttention(alert);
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

void EnsureVisible(const core::ContextPtr& ctx, platform::Application& app, platform::TrayIcon& tray,
                   std::function<void()> show, std::chrono::milliseconds wait) {
  if (ctx->WaitFor(wait)) return;
  const double seconds = std::chrono::duration<double>(wait).count();
  app.Post([&tray, show = std::move(show), seconds] {
    if (tray.Shown()) return;
    core::Logf(
        "no system tray found within %g s (no StatusNotifier host, no XEmbed tray); showing the main window; "
        "the tray icon goes up when a tray appears",
        seconds);
    show();
  });
}

namespace {

core::Response refuse(int status, std::string_view text) {
  core::Response resp;
  resp.status = status;
  resp.headers.Set("Content-Type", "application/json");
  resp.headers.Set("Cache-Control", "no-store");
  resp.body = "{\"error\":\"" + std::string(text) + "\"}\n";
  return resp;
}

// "application/json", with any parameters ("; charset=utf-8") and case.
bool isJSONType(std::string_view type) {
  type = type.substr(0, type.find(';'));
  while (!type.empty() && (type.back() == ' ' || type.back() == '\t')) type.remove_suffix(1);
  while (!type.empty() && (type.front() == ' ' || type.front() == '\t')) type.remove_prefix(1);
  return core::EqualFold(type, "application/json");
}

// WebKit leaves the Origin header out of a page's requests to its own
// custom-scheme origin, so the Referer stands in when Origin is absent; a page
// of any other origin names itself in Origin.
bool fromOrigin(const core::Request& r, const std::string& origin) {
  if (auto o = r.headers.Get("Origin")) return *o == origin;
  const std::string ref = r.headers.GetOr("Referer");
  return ref.size() > origin.size() && ref.compare(0, origin.size(), origin) == 0 && ref[origin.size()] == '/';
}

}  // namespace

Handler GuardApi(Handler api, std::string origin) {
  return [api = std::move(api), origin = std::move(origin)](const core::Request& r) {
    if (r.method != "GET" && r.method != "HEAD" && !fromOrigin(r, origin)) {
      return refuse(403, "That request didn't come from the dashboard.");
    }
    if (!r.body.empty() && !isJSONType(r.headers.GetOr("Content-Type"))) {
      return refuse(415, "That request wasn't JSON.");
    }
    return api(r);
  };
}

}  // namespace app
