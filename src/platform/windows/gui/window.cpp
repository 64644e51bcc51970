// A top-level window that hosts a WebView2 view of one of the dashboard's
// pages. Closing it only asks the close hook; hiding keeps the page alive.
#include <windows.h>

#include <chrono>

#include "core/log.h"
#include "platform/navigation.h"
#include "platform/windows/gui/internal.h"
#include "platform/windows/gui/webenv.h"
#include "platform/windows/wide.h"

namespace platform::win {

namespace {

constexpr wchar_t kWindowClass[] = L"TarnwickWebWindow";

int scale(int dip, UINT dpi) { return MulDiv(dip, static_cast<int>(dpi), 96); }

class WebWindow final : public Window {
 public:
  WebWindow(Host& host, const WindowOptions& opts) : host_(host), opts_(opts) {}

  ~WebWindow() override {
    if (controller_) controller_->Close();
    if (hwnd_) {
      SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
      DestroyWindow(hwnd_);
    }
  }

  bool Create() {
    HINSTANCE inst = GetModuleHandleW(nullptr);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.style = CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = wndProc;
    wc.hInstance = inst;
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    wc.hIcon = host_.WindowIcon(false);
    wc.hIconSm = host_.WindowIcon(true);
    wc.lpszClassName = kWindowClass;
    if (!RegisterClassExW(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) return false;

    DWORD style = WS_OVERLAPPEDWINDOW, ex = 0;
    if (opts_.frameless) style = WS_POPUP | WS_BORDER;
    if (!opts_.resizable) style &= ~static_cast<DWORD>(WS_THICKFRAME | WS_MAXIMIZEBOX);
    if (opts_.alwaysOnTop) ex |= WS_EX_TOPMOST;
    if (opts_.skipTaskbar) ex |= WS_EX_TOOLWINDOW;
    // Centred on the primary monitor's work area, in its pixels.
    const UINT dpi = DpiFor(nullptr);
    RECT r{0, 0, scale(opts_.width, dpi), scale(opts_.height, dpi)};
    AdjustWindowRectEx(&r, style, FALSE, ex);
    const int w = r.right - r.left, h = r.bottom - r.top;
    RECT work{};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    const int x = work.left + ((work.right - work.left) - w) / 2, y = work.top + ((work.bottom - work.top) - h) / 2;
    const std::wstring title = Widen(opts_.title);
    hwnd_ = CreateWindowExW(ex, kWindowClass, title.c_str(), style, x, y, w, h, nullptr, nullptr, inst, this);
    if (!hwnd_) {
      core::Logf("window %s: error %lu", opts_.name.c_str(), GetLastError());
      return false;
    }
    if (!opts_.hidden) Show();
    return true;
  }

  void Show() override {
    if (!hwnd_) return;
    ShowWindow(hwnd_, IsIconic(hwnd_) ? SW_RESTORE : SW_SHOW);
    if (controller_) controller_->put_IsVisible(TRUE);
    // The view comes with the first show: an agent that stays hidden in the
    // tray loads nothing of WebView2 (its loader, its runtime's processes).
    if (!viewAsked_) {
      viewAsked_ = true;
      host_.Web().WhenReady([this](ICoreWebView2Environment* env, const std::string& error) { attach(env, error); });
    }
  }

  void Hide() override {
    if (!hwnd_) return;
    if (controller_) controller_->put_IsVisible(FALSE);
    // Hiding deactivates the window; that is not a focus loss.
    hiding_ = true;
    ShowWindow(hwnd_, SW_HIDE);
    hiding_ = false;
  }

  bool IsVisible() const override { return hwnd_ && IsWindowVisible(hwnd_); }
  bool IsMinimised() const override { return hwnd_ && IsIconic(hwnd_); }
  void Unminimise() override {
    if (hwnd_) ShowWindow(hwnd_, SW_RESTORE);
  }
  bool IsFullscreen() const override { return fullscreen_; }
  void Unfullscreen() override {
    if (fullscreen_ && view_) view_->ExecuteScript(L"document.exitFullscreen && document.exitFullscreen()", nullptr);
  }
  bool IsMaximised() const override { return hwnd_ && IsZoomed(hwnd_); }
  void Unmaximise() override {
    if (hwnd_) ShowWindow(hwnd_, SW_RESTORE);
  }

  void Focus() override {
    if (!hwnd_) return;
    SetForegroundWindow(hwnd_);
    if (controller_)
      controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
    else
      SetFocus(hwnd_);
  }

  void OnClose(std::function<bool()> hook) override { onClose_ = std::move(hook); }

  HWND Hwnd() const { return hwnd_; }
  // When the window last hid itself because another took the focus.
  std::chrono::steady_clock::time_point HiddenOnFocusLoss() const { return hiddenOnFocusLoss_; }

 private:
  void attach(ICoreWebView2Environment* env, const std::string& error) {
    if (!env) {
      error_ = Widen(error);
      InvalidateRect(hwnd_, nullptr, TRUE);
      return;
    }
    auto created =
        MakeCallback<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, HRESULT, ICoreWebView2Controller*>(
            [this](HRESULT hr, ICoreWebView2Controller* c) -> HRESULT {
              if (FAILED(hr) || !c) {
                char buf[64];
                std::snprintf(buf, sizeof buf, "cannot make the web view: error 0x%08lx",
                              static_cast<unsigned long>(hr));
                core::Logf("window %s: %s", opts_.name.c_str(), buf);
                error_ = Widen(buf);
                InvalidateRect(hwnd_, nullptr, TRUE);
                return S_OK;
              }
              controller_ = c;
              controller_->get_CoreWebView2(&view_);
              setUpView();
              return S_OK;
            });
    env->CreateCoreWebView2Controller(hwnd_, created.Get());
  }

  void setUpView() {
    RECT rc;
    GetClientRect(hwnd_, &rc);
    controller_->put_Bounds(rc);
    controller_->put_IsVisible(IsWindowVisible(hwnd_));
    if (!view_) return;
    WebEnvironment& web = host_.Web();
    const std::wstring filter = Widen(host_.Options().scheme) + L"://*";
    view_->AddWebResourceRequestedFilter(filter.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
    EventRegistrationToken token;
    view_->add_WebResourceRequested(
        MakeCallback<ICoreWebView2WebResourceRequestedEventHandler, ICoreWebView2*,
                     ICoreWebView2WebResourceRequestedEventArgs*>(
            [this, &web](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* a) -> HRESULT {
              web.Serve(a, this);
              return S_OK;
            })
            .Get(),
        &token);
    const std::string origin = web.Origin();
    view_->add_NavigationStarting(
        MakeCallback<ICoreWebView2NavigationStartingEventHandler, ICoreWebView2*,
                     ICoreWebView2NavigationStartingEventArgs*>(
            [this, origin](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* a) -> HRESULT {
              LPWSTR u = nullptr;
              if (FAILED(a->get_Uri(&u))) return S_OK;
              const std::string uri = Narrow(TakeCoTaskString(u));
              const Navigation n = DecideNavigation(uri, origin, false);
              // Another page of ours replaces the one shown: the old page's calls end.
              if (n == Navigation::Load) host_.Web().PageEnded(this);
              if (n != Navigation::Load) a->put_Cancel(TRUE);
              if (n == Navigation::OpenInBrowser) (void)OpenURLWithShell(uri);
              return S_OK;
            })
            .Get(),
        &token);
    view_->add_NewWindowRequested(MakeCallback<ICoreWebView2NewWindowRequestedEventHandler, ICoreWebView2*,
                                               ICoreWebView2NewWindowRequestedEventArgs*>(
                                      [origin](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* a) -> HRESULT {
                                        a->put_Handled(TRUE);  // never a window of the view's own
                                        LPWSTR u = nullptr;
                                        if (FAILED(a->get_Uri(&u))) return S_OK;
                                        const std::string uri = Narrow(TakeCoTaskString(u));
                                        if (DecideNavigation(uri, origin, true) == Navigation::OpenInBrowser)
                                          (void)OpenURLWithShell(uri);
                                        return S_OK;
                                      })
                                      .Get(),
                                  &token);
    view_->add_ContainsFullScreenElementChanged(
        MakeCallback<ICoreWebView2ContainsFullScreenElementChangedEventHandler, ICoreWebView2*,
                     IUnknown*>([this](ICoreWebView2* v, IUnknown*) -> HRESULT {
          BOOL full = FALSE;
          v->get_ContainsFullScreenElement(&full);
          setFullscreen(full);
          return S_OK;
        }).Get(),
        &token);
    if (opts_.hideOnEscape) {
      // The view has the keyboard focus, so Escape reaches it, not the window.
      controller_->add_AcceleratorKeyPressed(
          MakeCallback<ICoreWebView2AcceleratorKeyPressedEventHandler, ICoreWebView2Controller*,
                       ICoreWebView2AcceleratorKeyPressedEventArgs*>(
              [this](ICoreWebView2Controller*, ICoreWebView2AcceleratorKeyPressedEventArgs* a) -> HRESULT {
                COREWEBVIEW2_KEY_EVENT_KIND kind;
                UINT key = 0;
                if (SUCCEEDED(a->get_KeyEventKind(&kind)) && kind == COREWEBVIEW2_KEY_EVENT_KIND_KEY_DOWN &&
                    SUCCEEDED(a->get_VirtualKey(&key)) && key == VK_ESCAPE) {
                  a->put_Handled(TRUE);
                  Hide();
                }
                return S_OK;
              })
              .Get(),
          &token);
    }
    view_->Navigate(web.PageURL(opts_.url).c_str());
  }

  void setFullscreen(bool full) {
    if (full == fullscreen_) return;
    fullscreen_ = full;
    if (full) {
      placement_.length = sizeof placement_;
      GetWindowPlacement(hwnd_, &placement_);
      style_ = GetWindowLongW(hwnd_, GWL_STYLE);
      MONITORINFO mi{};
      mi.cbSize = sizeof mi;
      GetMonitorInfoW(MonitorFromWindow(hwnd_, MONITOR_DEFAULTTONEAREST), &mi);
      SetWindowLongW(hwnd_, GWL_STYLE, style_ & ~static_cast<LONG>(WS_OVERLAPPEDWINDOW));
      SetWindowPos(hwnd_, HWND_TOP, mi.rcMonitor.left, mi.rcMonitor.top, mi.rcMonitor.right - mi.rcMonitor.left,
                   mi.rcMonitor.bottom - mi.rcMonitor.top, SWP_NOOWNERZORDER | SWP_FRAMECHANGED);
    } else {
      SetWindowLongW(hwnd_, GWL_STYLE, style_);
      SetWindowPlacement(hwnd_, &placement_);
      SetWindowPos(hwnd_, nullptr, 0, 0, 0, 0,
                   SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOOWNERZORDER | SWP_FRAMECHANGED);
    }
  }

  static LRESULT CALLBACK wndProc(HWND h, UINT msg, WPARAM w, LPARAM l) {
    if (msg == WM_NCCREATE) {
      SetWindowLongPtrW(h, GWLP_USERDATA,
                        reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTW*>(l)->lpCreateParams));
    }
    auto* self = reinterpret_cast<WebWindow*>(GetWindowLongPtrW(h, GWLP_USERDATA));
    if (self) {
      LRESULT out = 0;
      if (self->handle(msg, w, l, out)) return out;
    }
    return DefWindowProcW(h, msg, w, l);
  }

  bool handle(UINT msg, WPARAM w, LPARAM l, LRESULT& out) {
    switch (msg) {
      case WM_CLOSE:
        if (!onClose_ || onClose_()) DestroyWindow(hwnd_);
        return true;
      case WM_DESTROY:
        hwnd_ = nullptr;
        // Its page goes with it (the environment exists once there is a view).
        if (view_) host_.Web().PageEnded(this);
        return false;
      case WM_SIZE:
        if (controller_) {
          RECT rc;
          GetClientRect(hwnd_, &rc);
          controller_->put_Bounds(rc);
        }
        return false;
      case WM_MOVE:
        if (controller_) controller_->NotifyParentWindowPositionChanged();
        return false;
      case WM_GETMINMAXINFO: {
        auto* mm = reinterpret_cast<MINMAXINFO*>(l);
        if (opts_.minWidth > 0 && opts_.minHeight > 0) {
          const UINT dpi = DpiFor(hwnd_);
          RECT r{0, 0, scale(opts_.minWidth, dpi), scale(opts_.minHeight, dpi)};
          AdjustWindowRectEx(&r, static_cast<DWORD>(GetWindowLongW(hwnd_, GWL_STYLE)), FALSE,
                             static_cast<DWORD>(GetWindowLongW(hwnd_, GWL_EXSTYLE)));
          mm->ptMinTrackSize = {r.right - r.left, r.bottom - r.top};
        }
        out = 0;
        return true;
      }
      case WM_DPICHANGED: {
        const auto* r = reinterpret_cast<const RECT*>(l);
        SetWindowPos(hwnd_, nullptr, r->left, r->top, r->right - r->left, r->bottom - r->top,
                     SWP_NOZORDER | SWP_NOACTIVATE);
        return true;
      }
      case WM_ACTIVATE:
        if (LOWORD(w) == WA_INACTIVE && opts_.hideOnFocusLoss && !hiding_ && IsWindowVisible(hwnd_)) {
          hiddenOnFocusLoss_ = std::chrono::steady_clock::now();
          Hide();
        }
        return false;
      case WM_PAINT:
        if (!error_.empty()) {
          PAINTSTRUCT ps;
          HDC dc = BeginPaint(hwnd_, &ps);
          RECT rc;
          GetClientRect(hwnd_, &rc);
          InflateRect(&rc, -scale(24, DpiFor(hwnd_)), -scale(24, DpiFor(hwnd_)));
          SetBkMode(dc, TRANSPARENT);
          HGDIOBJ old = SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
          DrawTextW(dc, error_.c_str(), -1, &rc, DT_WORDBREAK | DT_CENTER);
          SelectObject(dc, old);
          EndPaint(hwnd_, &ps);
          return true;
        }
        return false;
      default:
        return false;
    }
  }

  Host& host_;
  WindowOptions opts_;
  HWND hwnd_ = nullptr;
  ComPtr<ICoreWebView2Controller> controller_;
  ComPtr<ICoreWebView2> view_;
  std::function<bool()> onClose_;
  std::wstring error_;  // shown in place of the page when there is no web view
  bool fullscreen_ = false;
  bool hiding_ = false;
  bool viewAsked_ = false;  // the view was asked for (on the first show)
  WINDOWPLACEMENT placement_{};
  LONG style_ = 0;
  std::chrono::steady_clock::time_point hiddenOnFocusLoss_{};
};

}  // namespace

std::unique_ptr<Window> NewWebWindow(Host& host, const WindowOptions& opts) {
  auto w = std::make_unique<WebWindow>(host, opts);
  if (!w->Create()) return w;  // a window without a handle does nothing
  return w;
}

HWND WindowHandle(Window& w) { return static_cast<WebWindow&>(w).Hwnd(); }

std::chrono::steady_clock::time_point HiddenOnFocusLoss(Window& w) {
  return static_cast<WebWindow&>(w).HiddenOnFocusLoss();
}

}  // namespace platform::win
