// The application: the message loop on the main thread (the UI thread), a
// message-only window that runs the work other threads post, the instance
// lock with the hand-over, and the question dialog.
#include <windows.h>

#include <commctrl.h>
#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <mutex>
#include <thread>

#include "core/log.h"
#include "platform/windows/gui/instance.h"
#include "platform/windows/gui/internal.h"
#include "platform/windows/gui/toast.h"
#include "platform/windows/gui/webenv.h"
#include "platform/windows/wide.h"

namespace platform {

namespace win {

UINT DpiFor(HWND hwnd) {
  using GetDpiForWindowFn = UINT(WINAPI*)(HWND);
  using GetDpiForSystemFn = UINT(WINAPI*)();
  static const auto forWindow = reinterpret_cast<GetDpiForWindowFn>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
  static const auto forSystem = reinterpret_cast<GetDpiForSystemFn>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetDpiForSystem")));
  if (hwnd && forWindow) {
    if (UINT d = forWindow(hwnd)) return d;
  }
  if (forSystem) return forSystem();
  HDC dc = GetDC(nullptr);
  const int d = GetDeviceCaps(dc, LOGPIXELSX);
  ReleaseDC(nullptr, dc);
  return d > 0 ? static_cast<UINT>(d) : 96;
}

UINT DpiForRect(const RECT& r) {
  using GetDpiForMonitorFn = HRESULT(WINAPI*)(HMONITOR, int, UINT*, UINT*);
  static const auto forMonitor = [] {
    HMODULE shcore = LoadLibraryExW(L"shcore.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    return shcore ? reinterpret_cast<GetDpiForMonitorFn>(
                        reinterpret_cast<void*>(GetProcAddress(shcore, "GetDpiForMonitor")))
                  : nullptr;
  }();
  UINT x = 0, y = 0;
  // 0: MDT_EFFECTIVE_DPI, the scale the user chose for that monitor.
  if (forMonitor && SUCCEEDED(forMonitor(MonitorFromRect(&r, MONITOR_DEFAULTTONEAREST), 0, &x, &y)) && x) return x;
  return DpiFor(nullptr);
}

int SmallIconSize(UINT dpi) {
  using ForDpiFn = int(WINAPI*)(int, UINT);
  static const auto forDpi = reinterpret_cast<ForDpiFn>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetSystemMetricsForDpi")));
  if (forDpi) {
    if (int n = forDpi(SM_CXSMICON, dpi); n > 0) return n;
  }
  return MulDiv(16, static_cast<int>(dpi ? dpi : 96), 96);
}

void EnterCOM() {
  struct Apartment {
    HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    ~Apartment() {
      if (SUCCEEDED(hr)) CoUninitialize();
    }
  };
  // RPC_E_CHANGED_MODE on a thread already in an apartment (the UI thread's): it stays there.
  thread_local Apartment apartment;
}

namespace {

constexpr UINT kRunQueued = WM_APP + 1;
// A start by COM for a toast click hands the click over under this argument.
constexpr const char* kToastActivation = "--toast-activation";

bool startedByCOM(const std::vector<std::string>& args) {
  for (const std::string& a : args) {
    if (_stricmp(a.c_str(), "-Embedding") == 0 || _stricmp(a.c_str(), "/Embedding") == 0) return true;
  }
  return false;
}
constexpr wchar_t kQueueClass[] = L"TarnwickQueue";

// Where the single-instance lock lives: the application's folder in the
// user's local application data (per user, never roaming).
std::string lockFolder(const std::string& name) {
  PWSTR base = nullptr;
  std::string out;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_CREATE, nullptr, &base))) {
    out = Narrow(std::wstring(base) + L"\\" + Widen(name));
  }
  CoTaskMemFree(base);
  return out;
}

class WinApp final : public Application, public Host {
 public:
  explicit WinApp(WinAppOptions opts) : opts_(std::move(opts)) {
    if (!opts_.notifications) opts_.notifications = NewNotificationHub();
  }

  ~WinApp() override {
    for (HICON i : icons_) {
      if (i) DestroyIcon(i);
    }
  }

  core::Result<int> Run(const std::vector<std::string>& args, AppHooks hooks) override {
    auto lock = InstanceLock::Acquire(opts_.id, lockFolder(opts_.name));
    if (!lock.Ok()) return lock.err;
    lock_ = std::move(lock.value);
    if (!lock_->Primary()) {
      std::vector<std::string> handed = args;
      if (startedByCOM(args)) {
        // COM started this process for a click on a toast because the running
        // agent had not offered its activator yet: take the click here and
        // hand it over, rather than show the dashboard as a second start would.
        auto click = AwaitToastActivation(opts_.id, 10000);
        if (!click) {
          core::Log("started for a toast click that never came");
          return 0;
        }
        handed = {kToastActivation, *click};
      }
      if (auto err = lock_->HandOver(handed)) {
        core::Logf("second launch: %s", err.Message().c_str());
        // Someone else's pipe under our name: the user must hear of it, even at login.
        if (err.Is(errHeldByOther)) return err;
        const bool hidden = std::find(args.begin(), args.end(), "--hidden") != args.end();
        if (!hidden && !startedByCOM(args)) {
          ShowFatalError(opts_.name, err.Is(errOtherSession)
                                         ? opts_.name + " is already running for this Windows user, in another session."
                                         : opts_.name + " is already running but did not answer: " + err.Message());
        }
      }
      return 0;
    }
    hooks_ = std::move(hooks);
    // WebView2 and the shell's dialogs want a single-threaded apartment here.
    const HRESULT co = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    INITCOMMONCONTROLSEX icc{sizeof icc, ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&icc);
    if (auto err = makeQueueWindow()) return err;
    if (auto err = lock_->Listen([this](const std::vector<std::string>& a) {
          if (!a.empty() && a[0] == kToastActivation) {
            // Only an answer to a toast of this run is acted on.
            if (a.size() == 2) DeliverHandedOverToastActivation(a[1]);
          } else if (hooks_.secondLaunch) {
            hooks_.secondLaunch(a);
          }
        })) {
      return err;
    }
    icons_[0] = IconFromPNG(opts_.windowIcon, GetSystemMetrics(SM_CXICON));
    icons_[1] = IconFromPNG(opts_.windowIcon, GetSystemMetrics(SM_CXSMICON));
    if (hooks_.startup) hooks_.startup();
    Post([this] {
      if (hooks_.started) std::thread(hooks_.started).detach();
    });
    MSG msg;
    int status = 0;
    for (;;) {
      const BOOL r = GetMessageW(&msg, nullptr, 0, 0);
      if (r == 0) {
        status = static_cast<int>(msg.wParam);
        break;
      }
      if (r == -1) {
        status = -1;
        break;
      }
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    {
      std::lock_guard<std::mutex> lk(mu_);
      ended_ = true;
      queue_.clear();
    }
    // COM and the web views stay up: the process ends soon after, and the
    // windows (owned by the shell) still hold their views.
    (void)co;
    if (status == -1) return core::Error::New("the message loop failed: error " + std::to_string(GetLastError()));
    return 0;
  }

  void Quit() override {
    Post([this] {
      if (quitting_) return;
      quitting_ = true;
      if (hooks_.shutdown) hooks_.shutdown();
      PostQuitMessage(0);
    });
  }

  void Post(std::function<void()> fn) override {
    HWND target = nullptr;
    {
      std::lock_guard<std::mutex> lk(mu_);
      if (ended_) return;
      queue_.push_back(std::move(fn));
      // One wake-up per batch: the window drains the whole queue.
      if (!wakePending_ && queueWindow_) {
        wakePending_ = true;
        target = queueWindow_;
      }
    }
    if (target) PostMessageW(target, kRunQueued, 0, 0);
  }

  std::unique_ptr<Window> NewWindow(const WindowOptions& opts) override {
    auto w = NewWebWindow(*this, opts);
    if (opts.name == "main") main_ = w.get();
    return w;
  }
  std::unique_ptr<TrayIcon> NewTrayIcon() override { return NewNotifyIcon(*this); }

  void Ask(const Question& q, std::function<void(const std::string&)> answer) override {
    const std::string pressed = ask(q);
    if (answer) answer(pressed);
  }

  const WinAppOptions& Options() const override { return opts_; }
  WebEnvironment& Web() override {
    if (!env_) {
      env_ = std::make_unique<WebEnvironment>(opts_);
      env_->SetPoster([this](std::function<void()> fn) { Post(std::move(fn)); });
    }
    return *env_;
  }
  HICON WindowIcon(bool small) override { return icons_[small ? 1 : 0]; }
  NotificationHub& Notifications() override { return *opts_.notifications; }

 private:
  core::Error makeQueueWindow() {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = queueProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = kQueueClass;
    if (!RegisterClassExW(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
      return core::Error::New("register the queue window: error " + std::to_string(GetLastError()));
    }
    HWND h = CreateWindowExW(0, kQueueClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, this);
    if (!h) return core::Error::New("create the queue window: error " + std::to_string(GetLastError()));
    std::lock_guard<std::mutex> lk(mu_);
    queueWindow_ = h;
    // Work posted before the window existed.
    if (!queue_.empty()) {
      wakePending_ = true;
      PostMessageW(h, kRunQueued, 0, 0);
    }
    return {};
  }

  static LRESULT CALLBACK queueProc(HWND h, UINT msg, WPARAM w, LPARAM l) {
    if (msg == WM_NCCREATE) {
      SetWindowLongPtrW(h, GWLP_USERDATA,
                        reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTW*>(l)->lpCreateParams));
    } else if (msg == kRunQueued) {
      if (auto* self = reinterpret_cast<WinApp*>(GetWindowLongPtrW(h, GWLP_USERDATA))) self->drain();
      return 0;
    }
    return DefWindowProcW(h, msg, w, l);
  }

  // Runs the queued work in order. A modal loop inside a piece of work (the
  // quit question) dispatches the queue's wake-ups too; those leave the work
  // queued for this drain to run after the piece that waits, in order.
  void drain() {
    if (draining_) return;
    draining_ = true;
    for (;;) {
      std::deque<std::function<void()>> batch;
      {
        std::lock_guard<std::mutex> lk(mu_);
        batch.swap(queue_);
        if (batch.empty()) {
          wakePending_ = false;
          break;
        }
      }
      for (auto& fn : batch) {
        if (fn) fn();
      }
    }
    draining_ = false;
  }

  // The window a question belongs to: the main window while it is on screen,
  // else the tray icon's hidden window (the menu's Quit comes from there).
  HWND questionOwner() {
    if (main_) {
      HWND h = WindowHandle(*main_);
      if (h && IsWindowVisible(h) && !IsIconic(h)) return h;
    }
    return TrayWindow();
  }

  std::string ask(const Question& q) {
    HWND owner = questionOwner();
    if (owner) SetForegroundWindow(owner);
    const std::wstring title = Widen(q.title), message = Widen(q.message);
    std::vector<std::wstring> labels;
    for (const std::string& b : q.buttons) labels.push_back(Widen(b));
    auto indexOf = [&](const std::string& label) {
      for (size_t i = 0; i < q.buttons.size(); ++i) {
        if (q.buttons[i] == label) return static_cast<int>(i);
      }
      return -1;
    };
    constexpr int kFirstID = 100;
    using TaskDialogIndirectFn = HRESULT(WINAPI*)(const TASKDIALOGCONFIG*, int*, int*, BOOL*);
    // Present with the common controls 6 of the manifest; looked up so that a
    // process without them still gets a message box.
    HMODULE cc = GetModuleHandleW(L"comctl32.dll");
    auto taskDialog =
        cc ? reinterpret_cast<TaskDialogIndirectFn>(reinterpret_cast<void*>(GetProcAddress(cc, "TaskDialogIndirect")))
           : nullptr;
    if (taskDialog) {
      std::vector<TASKDIALOG_BUTTON> buttons;
      for (size_t i = 0; i < labels.size(); ++i) buttons.push_back({kFirstID + static_cast<int>(i), labels[i].c_str()});
      TASKDIALOGCONFIG c{};
      c.cbSize = sizeof c;
      c.hInstance = GetModuleHandleW(nullptr);
      c.hwndParent = owner;
      c.dwFlags = TDF_ALLOW_DIALOG_CANCELLATION;
      // Beside the main window when it is on screen; the tray's window is
      // never shown, so the dialog then goes to the middle of the screen.
      if (owner && IsWindowVisible(owner)) c.dwFlags |= TDF_POSITION_RELATIVE_TO_WINDOW;
      if (icons_[1]) {
        c.dwFlags |= TDF_USE_HICON_MAIN;
        c.hMainIcon = icons_[0];
      }
      const std::wstring caption = Widen(opts_.name);
      c.pszWindowTitle = caption.c_str();
      c.pszMainInstruction = title.c_str();
      c.pszContent = message.c_str();
      c.pButtons = buttons.data();
      c.cButtons = static_cast<UINT>(buttons.size());
      const int def = indexOf(q.defaultButton);
      if (def >= 0) c.nDefaultButton = kFirstID + def;
      int pressed = 0;
      if (SUCCEEDED(taskDialog(&c, &pressed, nullptr, nullptr))) {
        const int i = pressed - kFirstID;
        if (i >= 0 && i < static_cast<int>(q.buttons.size())) return q.buttons[static_cast<size_t>(i)];
        return q.cancelButton;  // IDCANCEL: Escape or the close box
      }
    }
    // Two buttons at most: Yes for the first, No for the second.
    UINT flags = MB_YESNO | MB_ICONQUESTION | MB_SETFOREGROUND;
    if (indexOf(q.defaultButton) == 1) flags |= MB_DEFBUTTON2;
    std::wstring text = message;
    if (labels.size() >= 2) text += L"\n\nYes: " + labels[0] + L"\nNo: " + labels[1];
    const int r = MessageBoxW(owner, text.c_str(), title.c_str(), flags);
    if (r == IDYES && !q.buttons.empty()) return q.buttons[0];
    if (r == IDNO && q.buttons.size() >= 2) return q.buttons[1];
    return q.cancelButton;
  }

  WinAppOptions opts_;
  AppHooks hooks_;
  std::unique_ptr<InstanceLock> lock_;
  std::unique_ptr<WebEnvironment> env_;
  Window* main_ = nullptr;  // the windows live as long as the loop runs
  HICON icons_[2] = {nullptr, nullptr};
  bool quitting_ = false;  // UI thread
  bool draining_ = false;  // UI thread

  std::mutex mu_;  // guards queue_, queueWindow_, wakePending_, ended_
  std::deque<std::function<void()>> queue_;
  HWND queueWindow_ = nullptr;
  bool wakePending_ = false;
  bool ended_ = false;
};

}  // namespace

}  // namespace win

std::unique_ptr<Application> NewWin32Application(WinAppOptions opts) {
  return std::make_unique<win::WinApp>(std::move(opts));
}

core::Error OpenURLWithShell(const std::string& url) {
  // Only web addresses: the shell would run a file path or another program's scheme.
  if (url.rfind("https://", 0) != 0 && url.rfind("http://", 0) != 0) {
    return core::Error::New("open browser: not a web address: " + url);
  }
  const std::wstring w = win::Widen(url);
  // The shell may hand the address over through COM, and wants a
  // single-threaded apartment for that; this is any thread. A thread that
  // already has its apartment keeps it.
  struct Apartment {
    HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    ~Apartment() {
      if (SUCCEEDED(hr)) CoUninitialize();
    }
  };
  thread_local Apartment apartment;
  const auto r = reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, L"open", w.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  if (r <= 32) return core::Error::New("open browser: error " + std::to_string(r));
  return {};
}

void ShowFatalError(const std::string& title, const std::string& message) {
  MessageBoxW(nullptr, win::Widen(message).c_str(), win::Widen(title).c_str(), MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}

}  // namespace platform
