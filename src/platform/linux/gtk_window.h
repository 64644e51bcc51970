#pragma once
// A window holding a web view of one of the dashboard's pages (made by the
// web views module, web_views.h), and the tray pop-up's behaviour: toggled
// beside the icon, hidden on focus loss.
#include <gtk/gtk.h>

#include <functional>
#include <optional>
#include <string>

#include "platform/desktop.h"
#include "platform/linux/web_views.h"
#include "platform/placement.h"

namespace platform {

class GtkWin : public Window {
 public:
  // `scheme` is the dashboard's URI scheme. The view comes from `views`
  // when the window is first shown, and again after `views` dropped it.
  GtkWin(const WindowOptions& o, const std::string& scheme, WebViews& views);
  ~GtkWin() override;

  void Show() override;
  void Hide() override;
  bool IsVisible() const override { return gtk_widget_get_visible(win_); }
  bool IsMinimised() const override { return state_ & GDK_WINDOW_STATE_ICONIFIED; }
  void Unminimise() override { gtk_window_deiconify(GTK_WINDOW(win_)); }
  bool IsFullscreen() const override { return state_ & GDK_WINDOW_STATE_FULLSCREEN; }
  void Unfullscreen() override { gtk_window_unfullscreen(GTK_WINDOW(win_)); }
  bool IsMaximised() const override { return state_ & GDK_WINDOW_STATE_MAXIMIZED; }
  void Unmaximise() override { gtk_window_unmaximize(GTK_WINDOW(win_)); }
  void Focus() override { gtk_window_present(GTK_WINDOW(win_)); }
  void OnClose(std::function<bool()> hook) override { closeHook_ = std::move(hook); }

  GtkWindow* NativeWindow() const { return GTK_WINDOW(win_); }

  // A click on a tray icon: hides the window when it is shown, else shows
  // and focuses it beside `icon` (screen coordinates; unknown: the panel's
  // far end), `offset` pixels in from the work area's edge.
  void ToggleBeside(std::optional<Rect> icon, int offset);

 private:
  void placeBeside(const std::optional<Rect>& hostIcon, int offset);
  // False when no view could be made (the user has been told why).
  bool makeView();
  void dropView();
  bool allowNavigation(const std::string& uri, bool newWindow);

  static gboolean onDelete(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean onState(GtkWidget*, GdkEventWindowState* ev, gpointer self);
  static gboolean onFocusOut(GtkWidget*, GdkEventFocus*, gpointer self);
  static gboolean onFocusIn(GtkWidget*, GdkEventFocus*, gpointer self);
  static gboolean onKey(GtkWidget*, GdkEventKey* ev, gpointer self);
  static void onShown(GtkWidget*, gpointer self);
  static void onHidden(GtkWidget*, gpointer self);

  GtkWidget* win_ = nullptr;
  WebViews& views_;
  WebViews::Holder holder_;
  GtkWidget* view_ = nullptr;  // none until first shown, and after a release
  std::string origin_;         // "tarnwick://app": the one origin that loads in the view
  WindowOptions opts_;
  GdkWindowState state_ = static_cast<GdkWindowState>(0);
  gint64 lastFocusHide_ = 0;  // when the window last hid itself on focus loss (monotonic µs)
  bool hadFocus_ = false;
  bool layerShell_ = false;  // a layer-shell surface on Wayland: anchored, not moved
  guint showPending_ = 0;
  gint64 askedAt_ = 0;  // when the window was last asked to show, until its page painted (monotonic µs)
  std::function<bool()> closeHook_;
};

}  // namespace platform
