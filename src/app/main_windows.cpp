// The tarnwick executable for Windows: the shell put together with the Win32
// desktop (WebView2 windows, the notification-area icon, toasts, the Run key,
// the restart registration) and the local API service.
#include <windows.h>

#include <shellapi.h>
#include <shobjidl.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/agent.h"
#include "app/start.h"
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

const app::HelpFacts kHelp{.hiddenStart = "the start with Windows"};

}  // namespace

int main() {
  std::vector<std::string> args = commandLineArgs();
  // The installer's step after it makes the Start-menu shortcut: the
  // properties that toasts need, which it can't write itself. 0 when done.
  if (args.size() == 2 && args[0] == "--register-shortcut") {
    if (auto err = platform::RegisterToastShortcut(args[1], app::kAppID)) {
      attachConsole();
      std::fprintf(stderr, "tarnwick: %s\n", err.Message().c_str());
      std::fflush(stderr);
      return 1;
    }
    return 0;
  }
  if (auto status = app::AnswerInfoSwitch(args, kHelp, attachConsole)) return *status;

  // Started by COM to answer a toast click: the click shows what it needs
  // once it arrives; the start itself shows nothing.
  const bool byCOM = std::any_of(args.begin(), args.end(), [](const std::string& a) {
    return _stricmp(a.c_str(), "-Embedding") == 0 || _stricmp(a.c_str(), "/Embedding") == 0;
  });
  if (byCOM) args.push_back("--hidden");

  // Toasts and the taskbar group the agent's windows under this id.
  SetCurrentProcessExplicitAppUserModelID(platform::win::Widen(app::kAppID).c_str());

  app::AgentDeps d;
  const platform::Bytes icon64 = icon::PNG(64, false);
  // The notifier's balloons go to the application's tray icon.
  auto notifications = platform::NewNotificationHub();
  d.newNotifier = [icon64, notifications] {
    platform::ToastOptions o;
    o.appName = app::kAppName;
    o.appID = app::kAppID;
    o.iconPNG = icon64;
    return platform::NewWindowsNotifier(std::move(o), notifications);
  };
  d.newApplication = [notifications](app::Handler pages) {
    platform::WinAppOptions o;
    o.id = app::kAppID;
    o.name = app::kAppName;
    o.pages = std::move(pages);
    o.windowIcon = icon::PNG(256, false);
    o.notifications = notifications;
    return platform::NewWin32Application(std::move(o));
  };
  d.openURL = platform::OpenURLWithShell;
  platform::RunKeyOptions ro;
  ro.appName = app::kAppName;
  d.autostart = platform::NewRunKeyAutostart(ro);
  d.restart = platform::NewAppRestartGuard();
  d.showFatal = [](const std::string& message) { platform::ShowFatalError(app::kAppName, message); };
  // Windows protects the session itself and WinHTTP follows the system's proxy settings.
  app::RunAgentAndExit(args, std::move(d), nullptr, nullptr);
}
