#include "platform/windows/gui/instance.h"

#include <sddl.h>

#include "platform/windows/wide.h"

namespace platform::win {

namespace {

// Tags the WM_COPYDATA of a hand-over, so no other sender's data is read as one.
constexpr ULONG_PTR kHandOverTag = 0x54574b31;  // "TWK1"

std::wstring userSID() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
  std::wstring out;
  DWORD n = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &n);
  std::string buf(n, '\0');
  if (n && GetTokenInformation(token, TokenUser, buf.data(), n, &n)) {
    LPWSTR s = nullptr;
    if (ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buf.data())->User.Sid, &s)) {
      out = s;
      LocalFree(s);
    }
  }
  CloseHandle(token);
  return out;
}

std::wstring windowClass(const std::wstring& key) { return L"TarnwickInstance:" + key; }

core::Error lastError(const char* what) {
  return core::Error::New(std::string(what) + ": error " + std::to_string(GetLastError()));
}

}  // namespace

// Global\: one agent per Windows user, whatever session it runs in. Two
// sessions of one user (a console and a remote one) share the data folder and
// the refresh token, and two agents would each renew that token and end the
// other's session. The SID keeps users apart. A launch in another session
// cannot reach the running agent's window (window messages stay in their
// session): it reports that and ends.
std::wstring MutexName(const std::wstring& key) { return L"Global\\" + key; }

std::string PackArgs(const std::vector<std::string>& args) {
  std::string out;
  for (const std::string& a : args) {
    out += a;
    out.push_back('\0');
  }
  return out;
}

std::vector<std::string> UnpackArgs(std::string_view data) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < data.size()) {
    size_t end = data.find('\0', start);
    if (end == std::string_view::npos) end = data.size();  // a missing last terminator
    out.emplace_back(data.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

InstanceLock::~InstanceLock() {
  if (window_) DestroyWindow(window_);
  if (mutex_) CloseHandle(mutex_);
}

core::Result<std::unique_ptr<InstanceLock>> InstanceLock::Acquire(const std::string& id) {
  std::unique_ptr<InstanceLock> l(new InstanceLock);
  const std::wstring sid = userSID();
  l->key_ = Widen(id) + L"-" + (sid.empty() ? L"user" : sid);
  const std::wstring name = MutexName(l->key_);
  HANDLE m = CreateMutexW(nullptr, FALSE, name.c_str());
  const DWORD err = GetLastError();
  if (!m) {
    // A mutex of this name made by another user cannot be opened: not ours, but taken.
    if (err == ERROR_ACCESS_DENIED) return l;
    return core::Error::New("failed to initialize single instance manager: error " + std::to_string(err));
  }
  if (err == ERROR_ALREADY_EXISTS) {
    CloseHandle(m);
    return l;
  }
  l->mutex_ = m;
  return l;
}

core::Error InstanceLock::Listen(std::function<void(const std::vector<std::string>&)> received) {
  received_ = std::move(received);
  const std::wstring cls = windowClass(key_);
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = wndProc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = cls.c_str();
  if (!RegisterClassExW(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) return lastError("register class");
  window_ = CreateWindowExW(0, cls.c_str(), cls.c_str(), 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, this);
  if (!window_) return lastError("instance window");
  return {};
}

LRESULT CALLBACK InstanceLock::wndProc(HWND h, UINT msg, WPARAM w, LPARAM l) {
  if (msg == WM_NCCREATE) {
    SetWindowLongPtrW(h, GWLP_USERDATA,
                      reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTW*>(l)->lpCreateParams));
  } else if (msg == WM_COPYDATA) {
    auto* self = reinterpret_cast<InstanceLock*>(GetWindowLongPtrW(h, GWLP_USERDATA));
    const auto* cd = reinterpret_cast<const COPYDATASTRUCT*>(l);
    if (!self || !cd || cd->dwData != kHandOverTag) return FALSE;
    std::vector<std::string> args =
        UnpackArgs(std::string_view(static_cast<const char*>(cd->lpData), cd->lpData ? cd->cbData : 0));
    // Answer the sender first: it waits in SendMessage while the hook runs.
    ReplyMessage(TRUE);
    if (self->received_) self->received_(args);
    return TRUE;
  }
  return DefWindowProcW(h, msg, w, l);
}

core::Error InstanceLock::HandOver(const std::vector<std::string>& args, DWORD waitMs) {
  const std::wstring cls = windowClass(key_);
  const ULONGLONG until = GetTickCount64() + waitMs;
  HWND target = nullptr;
  for (;;) {
    target = FindWindowExW(HWND_MESSAGE, nullptr, cls.c_str(), nullptr);
    if (target || GetTickCount64() >= until) break;
    Sleep(50);
  }
  if (!target) return core::Error::New("the running instance does not answer");
  // The running agent shows its window in answer; let it take the foreground.
  DWORD pid = 0;
  GetWindowThreadProcessId(target, &pid);
  if (pid) AllowSetForegroundWindow(pid);
  std::string data = PackArgs(args);
  COPYDATASTRUCT cd{};
  cd.dwData = kHandOverTag;
  cd.cbData = static_cast<DWORD>(data.size());
  cd.lpData = data.data();
  DWORD_PTR result = 0;
  if (!SendMessageTimeoutW(target, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&cd), SMTO_ABORTIFHUNG, 10000, &result) ||
      !result) {
    return lastError("hand over to the running instance");
  }
  return {};
}

}  // namespace platform::win
