#include "platform/windows/gui/instance.h"

#include <sddl.h>
#include <shlobj.h>

#include <algorithm>

#include "core/file.h"
#include "core/log.h"
#include "platform/windows/wide.h"

namespace platform::win {

const core::Error errOtherSession = core::Error::New("the running instance is in another session of this user");
const core::Error errHeldByOther = core::Error::New("held by another user or program");

namespace {

// Wakes the window's thread for the hand-overs that arrived; carries nothing,
// so a message posted by anyone else only drains an empty queue.
constexpr UINT kArrived = WM_APP + 0x54;
// A hand-over is a few arguments; anything longer is refused.
constexpr DWORD kMaxHandOver = 64u << 10;
// How long the running instance waits for a connected sender to write.
constexpr DWORD kReadWaitMs = 5000;

std::wstring processSID(HANDLE process) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(process, TOKEN_QUERY, &token)) return {};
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

const std::wstring& userSID() {
  static const std::wstring sid = processSID(GetCurrentProcess());
  return sid;
}

std::wstring localAppData() {
  PWSTR base = nullptr;
  std::wstring out;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_CREATE, nullptr, &base))) out = base;
  CoTaskMemFree(base);
  return out;
}

core::Error lastError(const std::string& what) { return SysError(what, GetLastError()); }

// The pipe admits this user alone (and the system, which serves it);
// PIPE_REJECT_REMOTE_CLIENTS keeps it to this PC. The first instance is
// made with FILE_FLAG_FIRST_PIPE_INSTANCE: a pipe of that name made by anyone
// else first makes this fail rather than share the name.
HANDLE makePipe(const std::wstring& name, bool first) {
  const std::wstring sddl = L"D:P(A;;GA;;;" + userSID() + L")(A;;GA;;;SY)";
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &sd, nullptr)) {
    return INVALID_HANDLE_VALUE;
  }
  SECURITY_ATTRIBUTES sa{sizeof sa, sd, FALSE};
  HANDLE h = CreateNamedPipeW(name.c_str(),
                              PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0),
                              PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1,
                              kMaxHandOver, kMaxHandOver, 0, &sa);
  const DWORD e = GetLastError();
  LocalFree(sd);
  SetLastError(e);
  return h;
}

// Waits for the overlapped operation that `started` began on `h`; false when
// it failed, `stop` was set or `ms` passed (the operation is then cancelled).
bool await(HANDLE h, OVERLAPPED* ov, BOOL started, HANDLE stop, DWORD ms, DWORD* n) {
  if (!started && GetLastError() != ERROR_IO_PENDING) return false;
  if (!started) {
    HANDLE waits[2] = {stop, ov->hEvent};
    if (WaitForMultipleObjects(2, waits, FALSE, ms) != WAIT_OBJECT_0 + 1) {
      CancelIo(h);
      GetOverlappedResult(h, ov, n, TRUE);
      return false;
    }
  }
  return GetOverlappedResult(h, ov, n, FALSE) != FALSE;
}

}  // namespace

std::wstring PipeName(const std::wstring& key) { return L"\\\\.\\pipe\\" + key; }

bool ProcessRunsAsThisUser(DWORD pid) {
  if (!pid || userSID().empty()) return false;
  HANDLE p = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (!p) return false;
  const std::wstring sid = processSID(p);
  CloseHandle(p);
  return sid == userSID();
}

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
  if (server_.joinable()) {
    SetEvent(stop_);
    server_.join();
  }
  if (stop_) CloseHandle(stop_);
  if (window_) DestroyWindow(window_);
  if (file_ != INVALID_HANDLE_VALUE) CloseHandle(file_);
}

core::Result<std::unique_ptr<InstanceLock>> InstanceLock::Acquire(const std::string& id, const std::string& folder) {
  std::unique_ptr<InstanceLock> l(new InstanceLock);
  const std::wstring& sid = userSID();
  if (sid.empty()) return lastError("cannot read this Windows user's identity for the single-instance lock");
  l->key_ = Widen(id) + L"-" + sid;
  std::wstring dir = Widen(folder);
  if (dir.empty()) {
    const std::wstring base = localAppData();
    if (base.empty()) return core::Error::New("cannot find this Windows user's local application data folder");
    dir = base + L"\\" + Widen(id);
  }
  if (auto err = core::MkdirAll(Narrow(dir))) return core::Wrapf(err, "the single-instance lock's folder");
  l->path_ = dir + L"\\" + Widen(id) + L".lock";
  // No sharing: while the agent holds it, any other open fails with a sharing violation.
  HANDLE f = CreateFileW(l->path_.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                         nullptr);
  if (f != INVALID_HANDLE_VALUE) {
    l->file_ = f;
    return l;
  }
  const DWORD err = GetLastError();
  if (err == ERROR_SHARING_VIOLATION) return l;  // this user's agent runs
  return core::Error::Wrap("cannot take the single-instance lock " + Narrow(l->path_) + ": " + ErrorText(err) +
                               ". It may be held by another user or program; remove the file or give this user "
                               "access to it, then start again",
                           errHeldByOther);
}

core::Error InstanceLock::Listen(std::function<void(const std::vector<std::string>&)> received) {
  received_ = std::move(received);
  const wchar_t* cls = L"TarnwickInstance";
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = wndProc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = cls;
  if (!RegisterClassExW(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) return lastError("register class");
  window_ = CreateWindowExW(0, cls, nullptr, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, this);
  if (!window_) return lastError("instance window");
  HANDLE pipe = makePipe(PipeName(key_), true);
  if (pipe == INVALID_HANDLE_VALUE) {
    const DWORD e = GetLastError();
    if (e == ERROR_ACCESS_DENIED || e == ERROR_PIPE_BUSY) {
      return core::Error::Wrap("the hand-over pipe " + Narrow(PipeName(key_)) + " is taken: " + ErrorText(e),
                               errHeldByOther);
    }
    return SysError("the hand-over pipe", e);
  }
  stop_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!stop_) {
    CloseHandle(pipe);
    return lastError("the hand-over pipe's event");
  }
  server_ = std::thread([this, pipe] { serve(pipe); });
  return {};
}

// The pipe's thread: one sender at a time, each connection one hand-over.
void InstanceLock::serve(HANDLE pipe) {
  OVERLAPPED ov{};
  ov.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  while (ov.hEvent && WaitForSingleObject(stop_, 0) != WAIT_OBJECT_0) {
    ResetEvent(ov.hEvent);
    DWORD n = 0;
    const BOOL now = ConnectNamedPipe(pipe, &ov);
    const bool connected =
        (!now && GetLastError() == ERROR_PIPE_CONNECTED) || await(pipe, &ov, now, stop_, INFINITE, &n);
    if (connected) take(pipe, &ov);
    DisconnectNamedPipe(pipe);
    // A sender that left before it was served: no busy loop on a pipe that keeps failing.
    if (!connected) WaitForSingleObject(stop_, 50);
  }
  if (ov.hEvent) CloseHandle(ov.hEvent);
  CloseHandle(pipe);
}

void InstanceLock::take(HANDLE pipe, OVERLAPPED* ov) {
  // Before anything is read: only a process of this user may steer the
  // agent (show its windows, answer its notifications under its token).
  ULONG sender = 0;
  if (!GetNamedPipeClientProcessId(pipe, &sender) || !ProcessRunsAsThisUser(sender)) {
    core::Logf("hand-over from process %lu ignored: it does not run as this user", sender);
    return;
  }
  std::string data(kMaxHandOver, '\0');
  DWORD n = 0;
  ResetEvent(ov->hEvent);
  BOOL now = ReadFile(pipe, data.data(), kMaxHandOver, nullptr, ov);
  if (!await(pipe, ov, now, stop_, kReadWaitMs, &n)) {
    core::Logf("hand-over from process %lu ignored: %s", sender,
               GetLastError() == ERROR_MORE_DATA ? "too long" : "nothing readable came");
    return;
  }
  data.resize(n);
  {
    std::lock_guard<std::mutex> lk(mu_);
    arrived_.push_back(UnpackArgs(data));
  }
  PostMessageW(window_, kArrived, 0, 0);
  // The sender waits for this byte only. Disconnecting drops what it hasn't
  // read yet, so the pipe stays until it has closed its end; a sender that
  // stays is cut off after a while.
  const char taken = 1;
  ResetEvent(ov->hEvent);
  now = WriteFile(pipe, &taken, 1, nullptr, ov);
  if (!await(pipe, ov, now, stop_, kReadWaitMs, &n)) return;
  char more = 0;
  ResetEvent(ov->hEvent);
  now = ReadFile(pipe, &more, 1, nullptr, ov);
  await(pipe, ov, now, stop_, kReadWaitMs, &n);
}

void InstanceLock::drain() {
  for (;;) {
    std::vector<std::string> args;
    {
      std::lock_guard<std::mutex> lk(mu_);
      if (arrived_.empty()) return;
      args = std::move(arrived_.front());
      arrived_.pop_front();
    }
    if (received_) received_(args);
  }
}

LRESULT CALLBACK InstanceLock::wndProc(HWND h, UINT msg, WPARAM w, LPARAM l) {
  if (msg == WM_NCCREATE) {
    SetWindowLongPtrW(h, GWLP_USERDATA,
                      reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTW*>(l)->lpCreateParams));
  } else if (msg == kArrived) {
    if (auto* self = reinterpret_cast<InstanceLock*>(GetWindowLongPtrW(h, GWLP_USERDATA))) self->drain();
    return 0;
  }
  return DefWindowProcW(h, msg, w, l);
}

core::Error InstanceLock::HandOver(const std::vector<std::string>& args, DWORD waitMs) {
  const std::string data = PackArgs(args);
  if (data.size() > kMaxHandOver) return core::Error::New("the arguments are too long to hand over");
  const std::wstring name = PipeName(key_);
  const ULONGLONG until = GetTickCount64() + waitMs;
  HANDLE pipe = INVALID_HANDLE_VALUE;
  for (;;) {
    // Identification only: the running agent may read who we are, never act as us.
    pipe = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                       SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
    if (pipe != INVALID_HANDLE_VALUE) break;
    const DWORD e = GetLastError();
    const ULONGLONG now = GetTickCount64();
    if (now >= until) return core::Error::New("the running instance does not answer: " + ErrorText(e));
    if (e == ERROR_PIPE_BUSY) {
      WaitNamedPipeW(name.c_str(), static_cast<DWORD>(std::min<ULONGLONG>(until - now, 1000)));
    } else {
      Sleep(50);
    }
  }
  struct Closer {
    HANDLE h;
    ~Closer() { CloseHandle(h); }
  } closer{pipe};
  DWORD mode = PIPE_READMODE_MESSAGE;
  SetNamedPipeHandleState(pipe, &mode, nullptr, nullptr);
  // Nothing goes to a pipe that another user made under our name.
  ULONG server = 0;
  if (!GetNamedPipeServerProcessId(pipe, &server) || !ProcessRunsAsThisUser(server)) {
    return core::Error::Wrap("the hand-over pipe " + Narrow(name) + " belongs to a process of another user",
                             errHeldByOther);
  }
  DWORD mine = 0, theirs = 0;
  if (ProcessIdToSessionId(GetCurrentProcessId(), &mine) && ProcessIdToSessionId(server, &theirs) && mine != theirs) {
    return errOtherSession;
  }
  // The running agent shows its window in answer; let it take the foreground.
  AllowSetForegroundWindow(server);
  DWORD n = 0;
  if (!WriteFile(pipe, data.data(), static_cast<DWORD>(data.size()), &n, nullptr) || n != data.size()) {
    return lastError("hand over to the running instance");
  }
  char taken = 0;
  if (!ReadFile(pipe, &taken, 1, &n, nullptr) || n != 1 || taken != 1) {
    return lastError("the running instance did not take the hand-over");
  }
  return {};
}

}  // namespace platform::win
