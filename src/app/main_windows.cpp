// The tarnwick executable for Windows: the shell put together with the Win32
// desktop (WebView2 windows, the notification-area icon, toasts, the Run key,
// the restart registration) and the local API service.
#include <windows.h>

#include <shellapi.h>
#include <shobjidl.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/agent.h"
#include "app/backend_cloud.h"
#include "cloud/contract.h"
#include "cloud/store.h"
#include "core/assets.h"
#include "core/serve.h"
#include "core/version.h"
#include "icon/icon.h"
#include "platform/windows/autostart.h"
#include "platform/windows/gui/win_gui.h"
#include "platform/windows/restart.h"
#include "platform/windows/wide.h"

namespace {

// The arguments after the program path, as UTF-8.
std::vector<std::string> commandLineArgs() {
  std::vector<std::string> args;
  int argc = 0;
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (!argv) return args;
  for (int i = 1; i < argc; ++i) args.push_back(platform::win::Narrow(argv[i]));
  LocalFree(argv);
  return args;
}

// A windowed program has no console: unless its output goes to a file or a
// pipe, print into the console it was started from.
void attachConsole() {
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  if (out != nullptr && out != INVALID_HANDLE_VALUE) return;
  if (AttachConsole(ATTACH_PARENT_PROCESS)) {
    std::freopen("CONOUT$", "w", stdout);
    std::freopen("CONOUT$", "w", stderr);
  }
}

void printHelp() {
  std::printf(
      "Usage: tarnwick [--hidden]\n\n"
      "%s.\n"
      "\n"
      "  --hidden    start with only the tray icon, as the start with Windows does\n"
      "  --version   print the version and exit\n"
      "  --help      print this help and exit\n"
      "\n"
      "Other arguments are ignored. A second start hands over to the running agent,\n"
      "which shows its dashboard.\n"
      "\n"
      "Environment:\n"
      "  TARNWICK_URL     the service to use (default %s)\n",
      app::kDescription, std::string(cloud::kDefaultSite).c_str());
}

}  // namespace

int main() {
  std::vector<std::string> args = commandLineArgs();
  // Answered before the single-instance check, so they work while the agent runs.
  for (const std::string& a : args) {
    if (a == "--version") {
      attachConsole();
      std::printf("Tarnwick %s\n", core::kVersion.data());
      std::fflush(stdout);
      return 0;
    }
    if (a == "--help") {
      attachConsole();
      printHelp();
      std::fflush(stdout);
      return 0;
    }
  }

  // Toasts and the taskbar group the agent's windows under this id.
  SetCurrentProcessExplicitAppUserModelID(platform::win::Widen(app::kAppID).c_str());

  app::AgentDeps d;
  d.dir = [] { return cloud::Dir(); };
  d.site = [] { return cloud::SiteFromEnv(); };
  const platform::Bytes icon64 = icon::PNG(64, false);
  d.newNotifier = [icon64] {
    platform::ToastOptions o;
    o.appName = app::kAppName;
    o.appID = app::kAppID;
    o.iconPNG = icon64;
    return platform::NewWindowsNotifier(std::move(o));
  };
  d.newBackend = app::NewCloudBackend;
  d.newApplication = [](app::Handler pages) {
    platform::WinAppOptions o;
    o.id = app::kAppID;
    o.name = app::kAppName;
    o.pages = std::move(pages);
    o.windowIcon = icon::PNG(256, false);
    return platform::NewWin32Application(std::move(o));
  };
  d.files = core::ServeFiles(core::EmbeddedFiles(core::FindAsset));
  d.openURL = platform::OpenURLWithShell;
  platform::RunKeyOptions ro;
  ro.appName = app::kAppName;
  d.autostart = platform::NewRunKeyAutostart(ro);
  d.restart = platform::NewAppRestartGuard();
  d.showFatal = [](const std::string& message) { platform::ShowFatalError(app::kAppName, message); };
  const int status = app::runAgent(args, std::move(d));
  // Work that outlived the bounded wait (a request stuck in the network) must
  // not race the static destructors: end here, without running them.
  std::fflush(nullptr);
  std::_Exit(status);
}
