// The tarnwick executable: the shell put together with the Linux desktop
// (GTK, WebKitGTK, libnotify, XDG autostart) and the local API service.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/agent.h"
#include "app/cli.h"
#include "app/start.h"
#include "cloud/http_transport.h"
#include "cloud/protect.h"
#include "cloud/store.h"
#include "core/log.h"
#include "icon/icon.h"
#include "platform/linux/autostart.h"
#include "platform/linux/fatal_dialog.h"
#include "platform/linux/gtk.h"
#include "platform/linux/heap.h"
#include "platform/linux/keyring.h"
#include "platform/linux/proxy_resolver.h"
#include "platform/linux/restart.h"
#include "platform/linux/status_bus.h"
#include "platform/linux/system_events.h"
#include "platform/linux/web_views.h"

namespace {

// Tests shorten the restart's minimum uptime; nothing else reads this. The
// floor keeps the crash-loop guard on whatever the variable says.
constexpr long kMinUptimeFloor = 3;
std::chrono::seconds restartMinUptime() {
  if (const char* v = std::getenv("TARNWICK_RESTART_MIN_UPTIME")) {
    char* end = nullptr;
    const long s = std::strtol(v, &end, 10);
    if (end != v && *end == '\0' && s >= 0) return std::chrono::seconds(std::max(s, kMinUptimeFloor));
  }
  return std::chrono::seconds(60);
}

// The tests and the footprint benchmark shorten how long the windows stay
// hidden before their web views are dropped (seconds; 0 keeps them).
std::chrono::milliseconds releaseViewsAfter() {
  if (const char* v = std::getenv("TARNWICK_RELEASE_VIEWS_AFTER")) {
    char* end = nullptr;
    const long s = std::strtol(v, &end, 10);
    if (end != v && *end == '\0' && s >= 0) return std::chrono::seconds(s);
  }
  return std::chrono::minutes(10);
}

// The target of /proc/self/exe; empty when it can't be read.
std::string selfExe() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : p.string();
}

const app::HelpFacts kHelp{
    .moreUsage = "       tarnwick status|open|check ...\n",
    .hiddenStart = "the start at login",
    .commands = app::kCommandsHelp,
    .moreEnvironment =
        "  XDG_CONFIG_HOME  holds Tarnwick/ (session and settings) and autostart/\n"
        "  XDG_DATA_HOME    holds Tarnwick/key, the session key when no keyring answers\n",
};

}  // namespace

// GnuTLS comes in with libcurl's chain (RTMP, LDAP) though the agent's own
// requests go through OpenSSL. Left alone, its library constructor sets up
// its whole crypto stack at load, touching about 0.7 MB of code and tables
// in a process that never uses it. GnuTLS asks this hook, which the
// executable's definition overrides, whether to skip that implicit set-up;
// every user of GnuTLS here (RTMP, LDAP, GIO's TLS module) calls
// gnutls_global_init itself before anything else.
extern "C" __attribute__((visibility("default"))) int _gnutls_global_init_skip() { return 1; }

int main(int argc, char** argv) {
  platform::ShareOneHeapArena();  // before any thread starts
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  if (auto status = app::AnswerInfoSwitch(args, kHelp)) return *status;
  // A question for the running agent: no desktop, no restart guard, no second agent.
  if (app::IsAgentCommand(args)) return app::RunAgentCommand(args, *platform::NewSessionStatusClient());

  // Started through the tarnwick command: that is what the start at login
  // and the restart run, not this executable. Only the command beside this
  // agent counts; a variable that names anything else is ignored (and said).
  std::string launcher;
  const std::string self = selfExe();
  if (const char* l = std::getenv("TARNWICK_LAUNCHER"); l && *l) {
    launcher = platform::LauncherOf(l, self, {TARNWICK_LAUNCHER_INSTALLED, "../tarnwick"});
    if (launcher.empty()) core::Logf("TARNWICK_LAUNCHER names no tarnwick command beside %s; ignored", self.c_str());
  }
  ::unsetenv("TARNWICK_LAUNCHER");

  // First thing, so that the guard (a small program of its own) counts the
  // minimum uptime from the agent's start.
  platform::RestartOptions ro;
  ro.executable = launcher;
  ro.minUptime = restartMinUptime();
  std::unique_ptr<platform::RestartGuard> restart = platform::NewRestartGuard(ro);

  platform::LightenWebProcesses();  // sets the environment: before any thread starts

  app::AgentDeps d;
  const platform::Bytes icon64 = icon::PNG(64, false);
  d.newNotifier = [icon64] {
    return platform::NewLibnotifyNotifier({app::kAppName, app::kIconName, icon64, app::kAppID});
  };
  d.newApplication = [](app::Handler pages) {
    platform::GtkAppOptions o;
    o.id = app::kAppID;
    o.name = app::kAppName;
    o.pages = std::move(pages);
    o.drawWindowIcons = [] {
      std::vector<platform::Bytes> pngs;
      for (int n : icon::kAppIconSizes) pngs.push_back(icon::PNG(n, false));
      return pngs;
    };
    if (auto dir = cloud::Dir(); dir.Ok()) o.lockDir = dir.value;
    o.releaseViewsAfter = releaseViewsAfter();
    o.timePaints = std::getenv("TARNWICK_PAINT_TIMES") != nullptr;
    return platform::NewGtkApplication(std::move(o));
  };
  d.openURL = platform::OpenURLInBrowser;
  platform::AutostartOptions ao;
  ao.appName = app::kAppName;
  ao.comment = app::kDescription;
  ao.iconName = app::kIconName;
  if (!launcher.empty()) {
    const char* appImage = std::getenv("APPIMAGE");
    const char* appDir = std::getenv("APPDIR");
    ao.executable =
        platform::ExecutablePath(launcher, platform::AppImageOf(appImage ? appImage : "", appDir ? appDir : "", self));
  }
  d.autostart = platform::NewXDGAutostart(ao);
  d.restart = std::move(restart);
  d.newSystemEvents = [] { return platform::NewSystemEvents(); };
  d.showFatal = [](const std::string& message) { platform::ShowFatalError(app::kAppName, message); };
  d.newStatusBus = [](platform::StatusRequests r) { return platform::NewSessionStatusBus(std::move(r)); };
  // Handed to the session, which asks them only when it runs: the keyring
  // off the UI thread, the proxy settings with the first request. The key
  // belongs to the data folder: a second profile or the demo keeps its own.
  auto dataFolder = cloud::Dir();
  app::RunAgentAndExit(args, std::move(d), platform::NewSecretKeyStore(dataFolder.Ok() ? dataFolder.value : ""),
                       platform::NewDesktopProxyResolver());
}
