// The notification-area icon (Shell_NotifyIcon, version 4): the drawn image,
// the tooltip, the menu on a right click, the attached pop-up on a left
// click, and the balloons the notifier falls back to.
#include <windows.h>

#include <shellapi.h>
#include <windowsx.h>

#include <mutex>
#include <optional>

#include "core/log.h"
#include "platform/placement.h"
#include "platform/windows/gui/internal.h"
#include "platform/windows/wide.h"

namespace platform::win {

HICON IconFromPNG(const Bytes& png, int size) {
  if (png.empty() || size <= 0) return nullptr;
  // Icon resources may hold PNG images; the system decodes and scales them.
  return CreateIconFromResourceEx(const_cast<PBYTE>(png.data()), static_cast<DWORD>(png.size()), TRUE, 0x00030000, size,
                                  size, LR_DEFAULTCOLOR);
}

namespace {

constexpr UINT kCallback = WM_APP + 2;
constexpr UINT kIconID = 1;
constexpr wchar_t kTrayClass[] = L"TarnwickTray";
// A left click on the icon first takes the focus from the pop-up, which then
// hides; a click this soon after that is the same gesture, not a new "show".
constexpr auto kRefocusGrace = std::chrono::milliseconds(500);

HWND trayWindow = nullptr;  // UI thread

template <size_t N>
void copyText(wchar_t (&dst)[N], const std::wstring& src) {
  const size_t n = std::min(src.size(), N - 1);
  std::copy(src.begin(), src.begin() + static_cast<std::ptrdiff_t>(n), dst);
  dst[n] = L'\0';
}

class NotifyIcon final : public TrayIcon, public BalloonHost {
 public:
  explicit NotifyIcon(Host& host) : host_(host) {
    HINSTANCE inst = GetModuleHandleW(nullptr);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = wndProc;
    wc.hInstance = inst;
    wc.lpszClassName = kTrayClass;
    if (!RegisterClassExW(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
      core::Logf("tray: register class: error %lu", GetLastError());
    }
    // A real (never shown) window: the menu needs one that can take the foreground.
    hwnd_ = CreateWindowExW(WS_EX_TOOLWINDOW, kTrayClass, L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, inst, this);
    taskbarCreated_ = RegisterWindowMessageW(L"TaskbarCreated");
    host_.Notifications().SetBalloonHost(this);
    trayWindow = hwnd_;
  }

  ~NotifyIcon() override {
    if (trayWindow == hwnd_) trayWindow = nullptr;
    Remove();
    if (hwnd_) {
      SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
      DestroyWindow(hwnd_);
    }
    if (menu_) DestroyMenu(menu_);
    if (icon_) DestroyIcon(icon_);
  }

  void SetImage(const Bytes& png) override {
    png_ = png;
    HICON next = IconFromPNG(png, iconSize());
    if (!next) {
      core::Log("tray: cannot decode the icon image");
      return;
    }
    if (icon_) DestroyIcon(icon_);
    icon_ = next;
    if (removed_) return;
    if (!added_) {
      add();
    } else {
      NOTIFYICONDATAW d = base();
      d.uFlags = NIF_ICON;
      d.hIcon = icon_;
      Shell_NotifyIconW(NIM_MODIFY, &d);
    }
  }

  void SetTooltip(const std::string& text) override {
    tooltip_ = Widen(text);
    if (!added_ || removed_) return;
    NOTIFYICONDATAW d = base();
    d.uFlags = NIF_TIP | NIF_SHOWTIP;
    copyText(d.szTip, tooltip_);
    Shell_NotifyIconW(NIM_MODIFY, &d);
  }

  void SetMenu(std::vector<MenuItem> items) override {
    items_ = std::move(items);
    if (menu_) DestroyMenu(menu_);
    menu_ = CreatePopupMenu();
    for (size_t i = 0; i < items_.size(); ++i) {
      if (items_[i].label.empty()) {
        AppendMenuW(menu_, MF_SEPARATOR, 0, nullptr);
      } else {
        AppendMenuW(menu_, MF_STRING, i + 1, Widen(items_[i].label).c_str());
      }
    }
  }

  // The notification area has no attention state; the red image says it.
  void SetAttention(bool) override {}

  // The taskbar took the icon (it is added again when the taskbar restarts).
  bool Shown() const override { return added_ && !removed_; }

  void AttachWindow(Window& window, int offset) override {
    window_ = &window;
    offset_ = offset;
  }

  void Remove() override {
    host_.Notifications().SetBalloonHost(nullptr);
    if (added_ && !removed_) {
      NOTIFYICONDATAW d = base();
      Shell_NotifyIconW(NIM_DELETE, &d);
    }
    removed_ = true;
  }

  core::Error ShowBalloon(const Notification& n) override {
    if (n.id.empty() || n.title.empty()) return core::Error::New("notification: empty id or title");
    host_.Post([this, n] {
      if (!added_ || removed_) return;
      NOTIFYICONDATAW d = base();
      d.uFlags = NIF_INFO;
      copyText(d.szInfoTitle, Widen(n.title));
      copyText(d.szInfo, Widen(n.body));
      d.dwInfoFlags = NIIF_USER | NIIF_LARGE_ICON;
      d.hBalloonIcon = host_.WindowIcon(false);
      if (Shell_NotifyIconW(NIM_MODIFY, &d)) {
        balloonData_ = n.data;
        balloonID_ = n.id;
      }
    });
    return {};
  }

 private:
  // The icon's side at the DPI of the monitor it sits on (the taskbar of
  // each monitor may have a scale of its own); the system's until it is there.
  int iconSize() const {
    NOTIFYICONIDENTIFIER id{};
    id.cbSize = sizeof id;
    id.hWnd = hwnd_;
    id.uID = kIconID;
    RECT r{};
    const UINT dpi = added_ && SUCCEEDED(Shell_NotifyIconGetRect(&id, &r)) ? DpiForRect(r) : DpiFor(nullptr);
    return SmallIconSize(dpi);
  }

  // The scale or the monitors changed: draw the icon again at the new size.
  void redraw() {
    if (!png_.empty() && !removed_) SetImage(Bytes(png_));
  }

  NOTIFYICONDATAW base() const {
    NOTIFYICONDATAW d{};
    d.cbSize = sizeof d;
    d.hWnd = hwnd_;
    d.uID = kIconID;
    return d;
  }

  void add() {
    NOTIFYICONDATAW d = base();
    d.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_SHOWTIP;
    d.uCallbackMessage = kCallback;
    d.hIcon = icon_;
    copyText(d.szTip, tooltip_);
    // Fails while there is no taskbar (Explorer starting); TaskbarCreated adds it then.
    added_ = Shell_NotifyIconW(NIM_ADD, &d);
    if (!added_) {
      if (!missingLogged_) core::Log("tray: the notification area is not there yet");
      missingLogged_ = true;
      return;
    }
    d.uVersion = NOTIFYICON_VERSION_4;
    version4_ = Shell_NotifyIconW(NIM_SETVERSION, &d);
    // Added at the system's scale: now that it has a place, at its monitor's.
    if (iconSize() != GetSystemMetrics(SM_CXSMICON)) redraw();
  }

  void toggle() {
    if (!window_) return;
    if (window_->IsVisible()) {
      window_->Hide();
      return;
    }
    if (std::chrono::steady_clock::now() - HiddenOnFocusLoss(*window_) < kRefocusGrace) return;
    place();
    window_->Show();
    window_->Focus();
  }

  void place() {
    HWND wh = WindowHandle(*window_);
    if (!wh) return;
    NOTIFYICONIDENTIFIER id{};
    id.cbSize = sizeof id;
    id.hWnd = hwnd_;
    id.uID = kIconID;
    RECT ir{};
    std::optional<Rect> icon;
    HMONITOR mon = nullptr;
    if (SUCCEEDED(Shell_NotifyIconGetRect(&id, &ir))) {
      icon = Rect{ir.left, ir.top, ir.right - ir.left, ir.bottom - ir.top};
      mon = MonitorFromRect(&ir, MONITOR_DEFAULTTONEAREST);
    } else {
      POINT cursor{};
      GetCursorPos(&cursor);
      mon = MonitorFromPoint(cursor, MONITOR_DEFAULTTONEAREST);
    }
    MONITORINFO mi{};
    mi.cbSize = sizeof mi;
    if (!GetMonitorInfoW(mon, &mi)) return;
    const Rect screen{mi.rcMonitor.left, mi.rcMonitor.top, mi.rcMonitor.right - mi.rcMonitor.left,
                      mi.rcMonitor.bottom - mi.rcMonitor.top};
    const Rect work{mi.rcWork.left, mi.rcWork.top, mi.rcWork.right - mi.rcWork.left, mi.rcWork.bottom - mi.rcWork.top};
    RECT wr{};
    GetWindowRect(wh, &wr);
    const int offset = MulDiv(offset_, static_cast<int>(DpiFor(wh)), 96);
    const Point p = PlaceBesideTray(screen, work, icon, wr.right - wr.left, wr.bottom - wr.top, offset);
    SetWindowPos(wh, nullptr, p.x, p.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  }

  void showMenu(int x, int y) {
    if (!menu_) return;
    // Without the foreground the menu would not close on a click elsewhere.
    SetForegroundWindow(hwnd_);
    UINT flags = TPM_RETURNCMD | TPM_RIGHTBUTTON | TPM_NONOTIFY;
    flags |= GetSystemMetrics(SM_MENUDROPALIGNMENT) ? TPM_RIGHTALIGN : TPM_LEFTALIGN;
    const UINT cmd = static_cast<UINT>(TrackPopupMenuEx(menu_, flags, x, y, hwnd_, nullptr));
    PostMessageW(hwnd_, WM_NULL, 0, 0);
    if (cmd >= 1 && cmd <= items_.size() && items_[cmd - 1].action) items_[cmd - 1].action();
  }

  // The shell's word about the icon. A shell that took version 4 sends
  // NIN_SELECT, NIN_KEYSELECT and WM_CONTEXTMENU (with the anchor point in
  // `w`) after the mouse messages; one that didn't sends only the classic
  // mouse messages, which then stand for them.
  void callback(UINT event, WPARAM w) {
    POINT cursor{};
    switch (event) {
      case NIN_SELECT:
      case NIN_KEYSELECT:
        toggle();
        break;
      case WM_CONTEXTMENU:
        showMenu(GET_X_LPARAM(w), GET_Y_LPARAM(w));
        break;
      case WM_LBUTTONUP:
        if (!version4_) toggle();
        break;
      case WM_RBUTTONUP:
        if (!version4_) {
          GetCursorPos(&cursor);
          showMenu(cursor.x, cursor.y);
        }
        break;
      case NIN_BALLOONUSERCLICK:
        host_.Notifications().BalloonClicked(balloonData_, balloonID_);
        break;
      default:
        break;
    }
  }

  static LRESULT CALLBACK wndProc(HWND h, UINT msg, WPARAM w, LPARAM l) {
    if (msg == WM_NCCREATE) {
      SetWindowLongPtrW(h, GWLP_USERDATA,
                        reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTW*>(l)->lpCreateParams));
    }
    auto* self = reinterpret_cast<NotifyIcon*>(GetWindowLongPtrW(h, GWLP_USERDATA));
    if (self && msg == kCallback) {
      self->callback(LOWORD(l), w);
      return 0;
    }
    if (self && (msg == WM_DPICHANGED || msg == WM_DISPLAYCHANGE)) {
      self->redraw();
      return 0;
    }
    if (self && msg == self->taskbarCreated_ && self->taskbarCreated_ != 0) {
      // Explorer restarted: the icon it had is gone.
      if (!self->removed_ && self->icon_) self->add();
      return 0;
    }
    return DefWindowProcW(h, msg, w, l);
  }

  Host& host_;
  HWND hwnd_ = nullptr;
  UINT taskbarCreated_ = 0;
  HICON icon_ = nullptr;
  std::wstring tooltip_;
  HMENU menu_ = nullptr;
  std::vector<MenuItem> items_;
  Window* window_ = nullptr;
  int offset_ = 0;
  bool added_ = false, removed_ = false, missingLogged_ = false, version4_ = false;
  Bytes png_;                                              // the image shown, drawn again when the scale changes
  nlohmann::json balloonData_ = nlohmann::json::object();  // the last balloon's; UI thread
  std::string balloonID_;
};

}  // namespace

std::unique_ptr<TrayIcon> NewNotifyIcon(Host& host) { return std::make_unique<NotifyIcon>(host); }

HWND TrayWindow() { return trayWindow; }

}  // namespace platform::win
