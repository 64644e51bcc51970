// The Windows desktop test's hands and eyes inside Wine: signs a data folder in
// to the simulator as a user would in the browser, posts the shell's tray
// callback messages to the agent's tray window, lists the agent's windows
// with the texts they show, types keys into a window of the agent, reads the
// balloons that the notification area shows, and asks the shell itself how
// it talks to a notification-area icon and whether its dialogs take Escape.
// The sockets header goes before windows.h, which would otherwise bring the old one.
#include <winsock2.h>

#include <windows.h>

#include <commctrl.h>
#include <httplib.h>
#include <shellapi.h>

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <iostream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "cloud/client.h"
#include "cloud/signin.h"
#include "cloud/store.h"
#include "platform/windows/wide.h"

namespace {

using platform::win::Narrow;
using platform::win::Widen;

struct URL {
  std::string origin;  // scheme://host:port
  std::string target;  // path and query
};

URL split(const std::string& url) {
  const auto scheme = url.find("://");
  const auto slash = url.find('/', scheme == std::string::npos ? 0 : scheme + 3);
  if (slash == std::string::npos) return {url, "/"};
  return {url.substr(0, slash), url.substr(slash)};
}

std::string formEscape(const std::string& s) {
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", c);
      out += buf;
    }
  }
  return out;
}

// What a user does in the browser: open the consent page, allow read and
// write for the first workspace, follow the redirect back to the app.
void consent(const std::string& authorizeURL) {
  const URL u = split(authorizeURL);
  httplib::Client sim(u.origin);
  sim.set_url_encode(false);
  auto page = sim.Get(u.target);
  if (!page || page->status != 200) {
    std::cerr << "helper: consent page " << authorizeURL << ": no page\n";
    return;
  }
  std::smatch m1, m2;
  std::regex consentRe("name=\"consent\" value=\"([^\"]+)\"");
  std::regex workspaceRe("<option value=\"([^\"]+)\"");
  if (!std::regex_search(page->body, m1, consentRe) || !std::regex_search(page->body, m2, workspaceRe)) {
    std::cerr << "helper: no consent form\n";
    return;
  }
  const std::string form =
      "consent=" + formEscape(m1[1]) + "&workspace_id=" + formEscape(m2[1]) + "&access=write&decision=allow";
  auto answer = sim.Post("/oauth/authorize", form, "application/x-www-form-urlencoded");
  if (!answer || answer->status / 100 != 3) {
    std::cerr << "helper: consent refused\n";
    return;
  }
  const URL back = split(answer->get_header_value("Location"));
  httplib::Client app(back.origin);
  app.set_url_encode(false);
  app.Get(back.target);
}

// Signs the agent's own data folder (%APPDATA%\Tarnwick) in.
int signin(const std::string& site) {
  auto dir = cloud::Dir();
  if (!dir.Ok()) {
    std::cerr << "helper: " << dir.err.Message() << "\n";
    return 1;
  }
  auto client = cloud::NewClient(site, dir.value);
  auto signIn = std::make_shared<cloud::BrowserSignIn>(client, [](const std::string& url) {
    std::thread(consent, url).detach();
    return core::Error();
  });
  signIn->StartLogin(false);
  for (int i = 0; i < 300; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (client->Account().signedIn) return 0;
    if (signIn->Login().status == "error") break;
  }
  std::cerr << "helper: sign-in failed: " << signIn->Login().error << "\n";
  return 1;
}

// The tray icon's callback message and id, as the agent registers them.
constexpr UINT kTrayCallback = WM_APP + 2;
constexpr UINT kTrayIconID = 1;

// Posts the events in order, as the shell does for one click (a shell that
// took version 4 sends WM_LBUTTONUP, then NIN_SELECT).
int tray(const std::vector<std::string>& events) {
  std::vector<UINT> codes;
  for (const std::string& event : events) {
    UINT code = 0;
    if (event == "select") code = NIN_SELECT;
    if (event == "keyselect") code = NIN_KEYSELECT;
    if (event == "contextmenu") code = WM_CONTEXTMENU;
    if (event == "lbuttonup") code = WM_LBUTTONUP;
    if (event == "rbuttonup") code = WM_RBUTTONUP;
    if (!code) {
      std::cerr << "helper: unknown tray event " << event << "\n";
      return 2;
    }
    codes.push_back(code);
  }
  HWND h = FindWindowW(L"TarnwickTray", nullptr);
  if (!h) {
    std::cerr << "helper: no tray window\n";
    return 1;
  }
  // Version 4 puts the anchor point (the icon's) into wParam.
  const WPARAM anchor = MAKEWPARAM(400, 300);
  for (UINT code : codes) {
    if (!PostMessageW(h, kTrayCallback, anchor, MAKELPARAM(code, kTrayIconID))) return 1;
  }
  return 0;
}

// The texts that a dialog's controls show, joined by "/".
BOOL CALLBACK addText(HWND h, LPARAM out) {
  wchar_t text[512] = L"";
  GetWindowTextW(h, text, 512);
  if (text[0] && IsWindowVisible(h)) {
    auto& all = *reinterpret_cast<std::wstring*>(out);
    if (!all.empty()) all += L"/";
    all += text;
  }
  return TRUE;
}

// One line for each top-level window of the agent's kinds:
// "class|title|WxH|shown|texts" (texts: those of a dialog's controls).
BOOL CALLBACK listOne(HWND h, LPARAM) {
  wchar_t cls[128] = L"", title[256] = L"";
  GetClassNameW(h, cls, 128);
  GetWindowTextW(h, title, 256);
  const std::wstring c = cls;
  if (c != L"TarnwickWebWindow" && c != L"#32768" && c != L"#32770" && c != L"TarnwickTray") return TRUE;
  RECT r{};
  GetWindowRect(h, &r);
  std::wstring texts;
  if (c == L"#32770") EnumChildWindows(h, addText, reinterpret_cast<LPARAM>(&texts));
  for (wchar_t& ch : texts) {
    if (ch == L'\n' || ch == L'\r' || ch == L'|') ch = L' ';
  }
  std::printf("%s|%s|%ldx%ld|%s|%s\n", Narrow(c).c_str(), Narrow(title).c_str(), r.right - r.left, r.bottom - r.top,
              IsWindowVisible(h) ? "shown" : "hidden", Narrow(texts).c_str());
  return TRUE;
}

int windows() {
  EnumWindows(listOne, 0);
  std::fflush(stdout);
  return 0;
}

// The balloons on screen, one a line: "title|text". A balloon is a tooltip
// window of the notification area's process, so its title and text are read
// through memory lent in that process.
BOOL CALLBACK balloonOne(HWND h, LPARAM seen) {
  wchar_t cls[64] = L"";
  GetClassNameW(h, cls, 64);
  if (std::wstring(cls) != TOOLTIPS_CLASSW) return TRUE;
  const LONG style = GetWindowLongW(h, GWL_STYLE);
  char about[64];
  std::snprintf(about, sizeof about, " %lx%s", static_cast<unsigned long>(style), IsWindowVisible(h) ? "+shown" : "");
  *reinterpret_cast<std::string*>(seen) += about;
  if (!IsWindowVisible(h) || !(style & TTS_BALLOON)) return TRUE;
  DWORD pid = 0;
  GetWindowThreadProcessId(h, &pid);
  HANDLE p = OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE, FALSE, pid);
  if (!p) {
    std::cerr << "helper: a balloon of process " << pid << " that can't be read: " << GetLastError() << "\n";
    return TRUE;
  }
  constexpr size_t kChars = 1024;
  struct Lent {
    TTTOOLINFOW tool;
    TTGETTITLE title;
    wchar_t titleText[kChars];
    wchar_t text[kChars];
  };
  auto* remote = static_cast<Lent*>(VirtualAllocEx(p, nullptr, sizeof(Lent), MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
  if (!remote) {
    std::cerr << "helper: no memory lent by process " << pid << ": " << GetLastError() << "\n";
    CloseHandle(p);
    return TRUE;
  }
  Lent local{};
  // The first tool, whose text the tooltip keeps; then its text and the title into the lent buffers.
  local.tool.cbSize = sizeof local.tool;
  WriteProcessMemory(p, remote, &local, sizeof local, nullptr);
  DWORD_PTR ok = 0;
  if (SendMessageTimeoutW(h, TTM_ENUMTOOLSW, 0, reinterpret_cast<LPARAM>(&remote->tool), SMTO_BLOCK, 2000, &ok) && ok &&
      ReadProcessMemory(p, &remote->tool, &local.tool, sizeof local.tool, nullptr)) {
    local.tool.lpszText = remote->text;
    local.title.dwSize = sizeof local.title;
    local.title.cch = kChars;
    local.title.pszTitle = remote->titleText;
    WriteProcessMemory(p, remote, &local, offsetof(Lent, titleText), nullptr);
    DWORD_PTR ignored = 0;
    SendMessageTimeoutW(h, TTM_GETTEXTW, kChars, reinterpret_cast<LPARAM>(&remote->tool), SMTO_BLOCK, 2000, &ignored);
    SendMessageTimeoutW(h, TTM_GETTITLE, 0, reinterpret_cast<LPARAM>(&remote->title), SMTO_BLOCK, 2000, &ignored);
    ReadProcessMemory(p, remote, &local, sizeof local, nullptr);
    local.titleText[kChars - 1] = local.text[kChars - 1] = 0;
    std::wstring line = std::wstring(local.titleText) + L"|" + local.text;
    for (wchar_t& ch : line) {
      if (ch == L'\n' || ch == L'\r') ch = L' ';
    }
    std::printf("%s\n", Narrow(line).c_str());
  } else {
    std::cerr << "helper: the balloon of process " << pid << " named no tool (" << ok << ")\n";
  }
  VirtualFreeEx(p, remote, 0, MEM_RELEASE);
  CloseHandle(p);
  return TRUE;
}

int balloons() {
  std::string seen;  // the tooltips' styles, for a failure's message
  EnumWindows(balloonOne, reinterpret_cast<LPARAM>(&seen));
  std::fflush(stdout);
  std::cerr << "helper: tooltip windows:" << seen << "\n";
  return 0;
}

// Whether the shell takes version 4 from a notification-area icon of this
// helper's own ("4") or keeps to the classic messages ("classic"): which
// callback messages the agent's icon must act on follows from it.
int trayVersion() {
  WNDCLASSW wc{};
  wc.lpfnWndProc = DefWindowProcW;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"TarnwickTestTrayProbe";
  RegisterClassW(&wc);
  HWND h = CreateWindowW(wc.lpszClassName, L"", 0, 0, 0, 0, 0, nullptr, nullptr, wc.hInstance, nullptr);
  NOTIFYICONDATAW d{};
  d.cbSize = sizeof d;
  d.hWnd = h;
  d.uID = 1;
  d.uFlags = NIF_MESSAGE | NIF_ICON;
  d.uCallbackMessage = WM_APP;
  d.hIcon = LoadIconW(nullptr, reinterpret_cast<LPCWSTR>(IDI_APPLICATION));
  if (!h || !Shell_NotifyIconW(NIM_ADD, &d)) {
    std::cerr << "helper: the shell took no icon\n";
    return 1;
  }
  d.uVersion = NOTIFYICON_VERSION_4;
  const bool four = Shell_NotifyIconW(NIM_SETVERSION, &d);
  Shell_NotifyIconW(NIM_DELETE, &d);
  DestroyWindow(h);
  std::printf("%s\n", four ? "4" : "classic");
  std::fflush(stdout);
  return 0;
}

// Presses VK in the first shown window of class CLS (a menu, "#32768", or a
// dialog, "#32770"), as the keyboard would.
int key(const std::string& cls, const std::string& vk) {
  const std::wstring c = Widen(cls);
  HWND found = nullptr;
  for (HWND h = FindWindowExW(nullptr, nullptr, c.c_str(), nullptr); h;
       h = FindWindowExW(nullptr, h, c.c_str(), nullptr)) {
    if (IsWindowVisible(h)) {
      found = h;
      break;
    }
  }
  if (!found) {
    std::cerr << "helper: no shown window of class " << cls << "\n";
    return 1;
  }
  UINT code = 0;
  if (vk == "up") code = VK_UP;
  if (vk == "down") code = VK_DOWN;
  if (vk == "return") code = VK_RETURN;
  if (vk == "escape") code = VK_ESCAPE;
  if (vk == "space") code = VK_SPACE;
  if (!code) return 2;
  // To the window with the focus when it is one of this dialog's, else to the dialog.
  DWORD tid = GetWindowThreadProcessId(found, nullptr);
  GUITHREADINFO gi{};
  gi.cbSize = sizeof gi;
  HWND target = found;
  if (GetGUIThreadInfo(tid, &gi) && gi.hwndFocus) target = gi.hwndFocus;
  const LPARAM scan = static_cast<LPARAM>(MapVirtualKeyW(code, MAPVK_VK_TO_VSC)) << 16;
  PostMessageW(target, WM_KEYDOWN, code, 1 | scan);
  PostMessageW(target, WM_KEYUP, code, 1 | scan | (1u << 30) | (1u << 31));
  return 0;
}

// Whether this system's task dialog takes a posted Escape as its cancel:
// shows one of its own, as the agent asks its questions (cancellation
// allowed, two buttons), presses Escape in it as `key` does and prints
// "escape" when it closed as cancelled, "ignored" when it stayed (it is then
// closed by its button).
constexpr wchar_t kProbeTitle[] = L"TarnwickEscapeProbe";

int escapeProbe() {
  using TaskDialogIndirectFn = HRESULT(WINAPI*)(const TASKDIALOGCONFIG*, int*, int*, BOOL*);
  HMODULE cc = LoadLibraryW(L"comctl32.dll");
  auto taskDialog =
      cc ? reinterpret_cast<TaskDialogIndirectFn>(reinterpret_cast<void*>(GetProcAddress(cc, "TaskDialogIndirect")))
         : nullptr;
  if (!taskDialog) {
    std::cerr << "helper: this system has no task dialog\n";
    return 1;
  }
  int pressed = 0;
  std::thread shown([&] {
    TASKDIALOG_BUTTON buttons[] = {{100, L"Quit"}, {101, L"Keep running"}};
    TASKDIALOGCONFIG c{};
    c.cbSize = sizeof c;
    c.dwFlags = TDF_ALLOW_DIALOG_CANCELLATION;
    c.pszWindowTitle = kProbeTitle;
    c.pszMainInstruction = L"Escape?";
    c.pButtons = buttons;
    c.cButtons = 2;
    c.nDefaultButton = 101;
    if (FAILED(taskDialog(&c, &pressed, nullptr, nullptr))) pressed = -1;
  });
  HWND dialog = nullptr;
  for (int i = 0; i < 100 && !dialog; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    dialog = FindWindowW(L"#32770", kProbeTitle);
    if (dialog && !IsWindowVisible(dialog)) dialog = nullptr;
  }
  if (!dialog) {
    shown.detach();
    std::cerr << "helper: the probe's task dialog did not show\n";
    return 1;
  }
  key("#32770", "escape");
  for (int i = 0; i < 50 && IsWindow(dialog); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const bool stayed = IsWindow(dialog);
  if (stayed) SendMessageW(dialog, TDM_CLICK_BUTTON, 101, 0);
  shown.join();
  std::printf("%s\n", !stayed && pressed == IDCANCEL ? "escape" : "ignored");
  std::fflush(stdout);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string cmd = argc > 1 ? argv[1] : "";
  if (cmd == "signin" && argc == 3) return signin(argv[2]);
  if (cmd == "tray" && argc >= 3) return tray(std::vector<std::string>(argv + 2, argv + argc));
  if (cmd == "windows" && argc == 2) return windows();
  if (cmd == "key" && argc == 4) return key(argv[2], argv[3]);
  if (cmd == "balloons" && argc == 2) return balloons();
  if (cmd == "tray-version" && argc == 2) return trayVersion();
  if (cmd == "escape-probe" && argc == 2) return escapeProbe();
  std::cerr << "usage: helper signin SITE | tray select|keyselect|contextmenu|lbuttonup|rbuttonup... | windows |\n"
               "              key CLASS up|down|return|escape|space | balloons | tray-version |\n"
               "              escape-probe\n";
  return 2;
}
