// The tarnwick executable: the shell put together with the Linux desktop
// (GTK, WebKitGTK, libnotify, XDG autostart) and the local API service.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/agent.h"
#include "app/backend_cloud.h"
#include "cloud/store.h"
#include "core/assets.h"
#include "icon/icon.h"
#include "platform/linux/autostart.h"
#include "platform/linux/fatal_dialog.h"
#include "platform/linux/gtk.h"
#include "platform/linux/restart.h"

namespace {

// Tests shorten the restart's minimum uptime; nothing else reads this.
std::chrono::seconds restartMinUptime() {
  if (const char* v = std::getenv("TARNWICK_RESTART_MIN_UPTIME")) {
    char* end = nullptr;
    const long s = std::strtol(v, &end, 10);
    if (end != v && *end == '\0' && s >= 0) return std::chrono::seconds(s);
  }
  return std::chrono::seconds(60);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  for (const std::string& a : args) {
    if (a == "--version") {
      std::printf("Tarnwick %s\n", app::kVersion);
      return 0;
    }
  }

  app::AgentDeps d;
  d.dir = [] { return cloud::Dir(); };
  d.site = [] { return cloud::SiteFromEnv(); };
  const platform::Bytes icon64 = icon::PNG(64, false);
  d.newNotifier = [icon64] {
    return platform::NewLibnotifyNotifier({app::kAppName, app::kIconName, icon64});
  };
  d.newBackend = app::NewCloudBackend;
  d.newApplication = [](app::Handler pages) {
    platform::GtkAppOptions o;
    o.id = app::kAppID;
    o.name = app::kAppName;
    o.pages = std::move(pages);
    for (int n : {16, 32, 48, 64, 128, 256}) o.windowIcons.push_back(icon::PNG(n, false));
    return platform::NewGtkApplication(std::move(o));
  };
  d.files = app::serveFiles(core::FindAsset);
  d.openURL = platform::OpenURLInBrowser;
  platform::AutostartOptions ao;
  ao.appName = app::kAppName;
  ao.comment = app::kDescription;
  ao.iconName = app::kIconName;
  d.autostart = platform::NewXDGAutostart(ao);
  platform::RestartOptions ro;
  ro.minUptime = restartMinUptime();
  d.restart = platform::NewRestartGuard(ro);
  d.showFatal = [](const std::string& message) { platform::ShowFatalError(app::kAppName, message); };
  const int status = app::runAgent(args, std::move(d));
  // Work that outlived the bounded wait (a request stuck in the network) must
  // not race the static destructors: end here, without running them.
  std::fflush(nullptr);
  std::_Exit(status);
}
