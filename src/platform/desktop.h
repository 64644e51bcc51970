#pragma once
// What the shell needs from the desktop: the application and its main loop,
// windows with web views, the tray icon, question dialogs, the browser.
// Implementations live in platform/<os>/; the shell and its tests only see
// these interfaces. Unless a method says otherwise it must be called on the
// UI thread (the thread that runs the main loop).
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/http.h"

namespace platform {

using Bytes = std::vector<uint8_t>;

// Serves every request of the web views (scheme requests of the windows'
// pages). Called on a worker thread, several at once; may block.
using RequestHandler = std::function<core::Response(const core::Request&)>;

struct WindowOptions {
  std::string name;   // "main", "tray"
  std::string title;  // empty: none
  int width = 800, height = 600;
  int minWidth = 0, minHeight = 0;  // 0: no minimum
  std::string url;                  // page path and query, "/" or "/?view=tray"
  bool hidden = false;              // not shown at creation
  bool resizable = true;
  bool frameless = false;
  bool alwaysOnTop = false;
  bool skipTaskbar = false;
  bool hideOnFocusLoss = false;
  bool hideOnEscape = false;
};

class Window {
 public:
  virtual ~Window() = default;
  virtual void Show() = 0;
  virtual void Hide() = 0;
  virtual bool IsVisible() const = 0;
  virtual bool IsMinimised() const = 0;
  virtual void Unminimise() = 0;
  virtual bool IsFullscreen() const = 0;
  virtual void Unfullscreen() = 0;
  virtual bool IsMaximised() const = 0;
  virtual void Unmaximise() = 0;
  // Raises the window and gives it the keyboard focus.
  virtual void Focus() = 0;
  // Runs when the user asks to close the window (title bar, keyboard,
  // taskbar). Returning false keeps the window open.
  virtual void OnClose(std::function<bool()> hook) = 0;
};

struct MenuItem {
  std::string label;  // empty: a separator
  std::function<void()> action;
};

class TrayIcon {
 public:
  virtual ~TrayIcon() = default;
  virtual void SetImage(const Bytes& png) = 0;
  // The alert state that the image shows; a tray host may bring an icon
  // that needs attention forward.
  virtual void SetAttention(bool on) = 0;
  virtual void SetTooltip(const std::string& text) = 0;
  virtual void SetMenu(std::vector<MenuItem> items) = 0;
  // A left click toggles `window` beside the icon, `offset` pixels in from
  // the work area's edge on the panel's side.
  virtual void AttachWindow(Window& window, int offset) = 0;
  // Whether a tray host shows the icon now. While none does, the icon keeps
  // watching for one and goes up as soon as one appears.
  virtual bool Shown() const = 0;
  // Takes the icon off the panel for good.
  virtual void Remove() = 0;
};

struct Question {
  std::string title;
  std::string message;
  std::vector<std::string> buttons;  // in display order
  std::string defaultButton;
  std::string cancelButton;  // the answer for Escape and for closing the dialog
};

struct AppHooks {
  // Primary instance only, on the UI thread, before the loop runs: create
  // the windows, the tray icon and the rest of the UI here.
  std::function<void()> startup;
  // Once the loop runs, on a background thread.
  std::function<void()> started;
  // A later launch handed over its arguments (program path excluded); UI thread.
  std::function<void(const std::vector<std::string>&)> secondLaunch;
  // At quit, before the loop ends; UI thread.
  std::function<void()> shutdown;
};

class Application {
 public:
  virtual ~Application() = default;
  // Takes the per-session instance lock and runs the loop until Quit. When
  // another instance holds the lock, hands `args` (program path excluded)
  // over to it and returns 0 at once without calling any hook. An error
  // means the instance lock or the loop could not be set up.
  virtual core::Result<int> Run(const std::vector<std::string>& args, AppHooks hooks) = 0;
  // Any thread: runs the shutdown hook and ends the loop.
  virtual void Quit() = 0;
  // Any thread: queues `fn` for the UI thread and returns at once. Queued
  // work runs in order.
  virtual void Post(std::function<void()> fn) = 0;

  virtual std::unique_ptr<Window> NewWindow(const WindowOptions& opts) = 0;
  virtual std::unique_ptr<TrayIcon> NewTrayIcon() = 0;
  // Shows a question without an owner window; `answer` gets the pressed
  // button's label (the cancel button's for Escape or close).
  virtual void Ask(const Question& q, std::function<void(const std::string&)> answer) = 0;
};

// Opens `url` in the user's default browser. Any thread. An error only when
// nothing could be launched.
using OpenURLFunc = std::function<core::Error(const std::string& url)>;

}  // namespace platform
