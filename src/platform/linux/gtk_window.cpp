#define G_LOG_DOMAIN "Tarnwick"
#include "platform/linux/gtk_window.h"

#include "core/log.h"
#include "platform/linux/gtk.h"
#include "platform/linux/popup_wayland.h"
#include "platform/linux/sway_ipc.h"
#include "platform/navigation.h"

namespace platform {

namespace {

// A click on the tray icon that arrives this soon after the pop-up hid
// itself on focus loss is the same click that took the focus away.
constexpr gint64 kRefocusWindowMicros = 400 * 1000;
constexpr guint kShowDelayMillis = 100;

// The rectangle around all monitors.
Rect displayBounds(GdkDisplay* display) {
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i) {
    GdkRectangle g{};
    gdk_monitor_get_geometry(gdk_display_get_monitor(display, i), &g);
    if (i == 0 || g.x < x0) x0 = g.x;
    if (i == 0 || g.y < y0) y0 = g.y;
    if (i == 0 || g.x + g.width > x1) x1 = g.x + g.width;
    if (i == 0 || g.y + g.height > y1) y1 = g.y + g.height;
  }
  return Rect{x0, y0, x1 - x0, y1 - y0};
}

}  // namespace

GtkWin::GtkWin(const WindowOptions& o, const std::string& scheme, WebViews& views) : views_(views), opts_(o) {
  win_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  g_object_ref_sink(win_);
  GtkWindow* w = GTK_WINDOW(win_);
  gtk_window_set_title(w, o.title.c_str());
  gtk_window_set_role(w, o.name.c_str());
  gtk_window_set_default_size(w, o.width, o.height);
  if (!o.resizable) {
    // A fixed size through the hints: a window made non-resizable in GTK
    // would take the web view's natural size, which follows the page.
    GdkGeometry g{};
    g.min_width = g.max_width = o.width;
    g.min_height = g.max_height = o.height;
    gtk_window_set_geometry_hints(w, nullptr, &g, static_cast<GdkWindowHints>(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
  }
  gtk_window_set_decorated(w, !o.frameless);
  gtk_window_set_keep_above(w, o.alwaysOnTop);
  gtk_window_set_skip_taskbar_hint(w, o.skipTaskbar);
  gtk_window_set_skip_pager_hint(w, o.skipTaskbar);
  // On Wayland a pop-up menu's type needs a parent window: the tray pop-up is
  // a layer-shell surface there (set up before the window is first mapped),
  // or else an ordinary window.
  const bool wayland = OnWayland();
  if (o.frameless) gtk_window_set_type_hint(w, wayland ? GDK_WINDOW_TYPE_HINT_NORMAL : GDK_WINDOW_TYPE_HINT_POPUP_MENU);
  if (wayland && o.frameless && o.hideOnFocusLoss) layerShell_ = InitLayerPopup(w);
  if (!o.frameless) gtk_window_set_position(w, GTK_WIN_POS_CENTER);

  g_signal_connect(win_, "delete-event", G_CALLBACK(onDelete), this);
  g_signal_connect(win_, "window-state-event", G_CALLBACK(onState), this);
  g_signal_connect(win_, "focus-out-event", G_CALLBACK(onFocusOut), this);
  g_signal_connect(win_, "focus-in-event", G_CALLBACK(onFocusIn), this);
  g_signal_connect(win_, "key-press-event", G_CALLBACK(onKey), this);
  g_signal_connect_after(win_, "show", G_CALLBACK(onShown), this);
  g_signal_connect_after(win_, "hide", G_CALLBACK(onHidden), this);
  origin_ = scheme + "://app";

  holder_.visible = [this] { return IsVisible(); };
  holder_.release = [this] { dropView(); };
  views_.Add(&holder_);
  if (!o.hidden) Show();
}

GtkWin::~GtkWin() {
  if (showPending_) g_source_remove(showPending_);
  views_.Remove(&holder_);
  if (win_) {
    g_signal_handlers_disconnect_by_data(win_, this);
    dropView();
    gtk_widget_destroy(win_);
    g_object_unref(win_);
  }
}

void GtkWin::Show() {
  if (!askedAt_) askedAt_ = g_get_monotonic_time();
  // The page loads while the window maps; a hidden start costs no web process.
  // A window without its view stays hidden: the user was told why.
  if (!view_ && !makeView()) {
    askedAt_ = 0;
    return;
  }
  gtk_widget_show(win_);
}

bool GtkWin::makeView() {
  ViewOptions options;
  options.url = origin_ + (opts_.url.empty() ? "/" : opts_.url);
  options.allow = [this](const std::string& uri, bool newWindow) { return allowNavigation(uri, newWindow); };
  options.painted = [this] {
    if (!askedAt_) return;
    core::Logf("window %s: painted %lld ms after it was asked to show", opts_.name.c_str(),
               static_cast<long long>((g_get_monotonic_time() - askedAt_) / 1000));
    askedAt_ = 0;
  };
  view_ = views_.NewView(std::move(options));
  if (!view_) return false;
  if (opts_.minWidth > 0 || opts_.minHeight > 0) gtk_widget_set_size_request(view_, opts_.minWidth, opts_.minHeight);
  gtk_container_add(GTK_CONTAINER(win_), view_);
  gtk_widget_show(view_);
  return true;
}

void GtkWin::dropView() {
  if (!view_) return;
  GtkWidget* v = view_;
  view_ = nullptr;
  views_.Dropped(v);  // before it goes: nothing of it calls back into this window any more
  gtk_widget_destroy(v);
}

void GtkWin::Hide() {
  hadFocus_ = false;
  gtk_widget_hide(win_);
}

void GtkWin::ToggleBeside(std::optional<Rect> icon, int offset) {
  if (IsVisible()) {
    Hide();
    return;
  }
  if (g_get_monotonic_time() - lastFocusHide_ < kRefocusWindowMicros) return;
  // Shown once the click is over, so that the focus moves made by the click
  // itself (the panel's own handling of press and release) come before the
  // window takes the focus.
  if (showPending_) return;
  // The page starts loading now rather than after the delay.
  askedAt_ = g_get_monotonic_time();
  if (!view_ && !makeView()) {
    askedAt_ = 0;
    return;
  }
  struct Pending {
    GtkWin* win;
    std::optional<Rect> icon;
    int offset;
  };
  showPending_ = g_timeout_add_full(
      G_PRIORITY_DEFAULT, kShowDelayMillis,
      [](gpointer p) -> gboolean {
        auto* s = static_cast<Pending*>(p);
        s->win->showPending_ = 0;
        s->win->placeBeside(s->icon, s->offset);
        s->win->Show();
        s->win->Focus();
        return G_SOURCE_REMOVE;
      },
      new Pending{this, icon, offset}, [](gpointer p) { delete static_cast<Pending*>(p); });
}

void GtkWin::placeBeside(const std::optional<Rect>& hostIcon, int offset) {
  GdkDisplay* display = gdk_display_get_default();
  const bool wayland = OnWayland();
  std::optional<Rect> icon = hostIcon;
  // On Wayland some hosts pass the icon's place on the screen (Plasma's,
  // GNOME's), others a place within their own icon (waybar's).
  if (wayland && icon && !IsScreenPoint(displayBounds(display), *icon)) icon.reset();
  GdkMonitor* mon =
      icon ? gdk_display_get_monitor_at_point(display, icon->x + icon->width / 2, icon->y + icon->height / 2)
           : gdk_display_get_primary_monitor(display);
  if (!mon) mon = gdk_display_get_monitor(display, 0);
  if (!mon) return;
  GdkRectangle geo{}, wa{};
  gdk_monitor_get_geometry(mon, &geo);
  gdk_monitor_get_workarea(mon, &wa);
  const Rect screen{geo.x, geo.y, geo.width, geo.height};
  Rect area{wa.x, wa.y, wa.width, wa.height};
  // Where an anchored surface's margins count from.
  Rect frame = area;
  if (wayland) {
    // GDK knows no work area on Wayland. Sway tells it; elsewhere the panel
    // is where the icon is, and the compositor counts from the monitor's
    // edge (KWin keeps layer surfaces out of layer-shell panels only, and
    // Plasma's panel is not one).
    if (auto free = SwayWorkArea(screen)) {
      area = frame = *free;
      // A point in the free area is not on a panel that reserves space: it
      // is a place in the host's own surface.
      if (icon && !(*free == screen) && icon->x >= free->x && icon->x < free->Right() && icon->y >= free->y &&
          icon->y < free->Bottom()) {
        icon.reset();
      }
    } else if (icon) {
      area = AreaBesidePanel(screen, *icon);
      frame = screen;
    }
  }
  const Point p = PlaceBesideTray(screen, area, icon, opts_.width, opts_.height, offset);
  if (layerShell_) {
    AnchorLayerPopup(NativeWindow(), mon, frame, Rect{p.x, p.y, opts_.width, opts_.height});
  } else if (!wayland) {
    gtk_window_move(NativeWindow(), p.x, p.y);
  }
  // Elsewhere on Wayland the compositor places the window: clients cannot.
}

gboolean GtkWin::onDelete(GtkWidget*, GdkEvent*, gpointer self) {
  auto* w = static_cast<GtkWin*>(self);
  if (w->closeHook_ && !w->closeHook_()) return TRUE;
  return w->closeHook_ ? FALSE : TRUE;  // without a hook windows never close
}

gboolean GtkWin::onState(GtkWidget*, GdkEventWindowState* ev, gpointer self) {
  static_cast<GtkWin*>(self)->state_ = ev->new_window_state;
  return FALSE;
}

gboolean GtkWin::onFocusOut(GtkWidget*, GdkEventFocus*, gpointer self) {
  auto* w = static_cast<GtkWin*>(self);
  // Only a focus the pop-up really had can be lost: the click that shows it
  // may move the focus about before the window gets it.
  const bool had = w->hadFocus_;
  w->hadFocus_ = false;
  if (had && w->opts_.hideOnFocusLoss && gtk_widget_get_visible(w->win_)) {
    w->lastFocusHide_ = g_get_monotonic_time();
    gtk_widget_hide(w->win_);
  }
  return FALSE;
}

gboolean GtkWin::onFocusIn(GtkWidget*, GdkEventFocus*, gpointer self) {
  static_cast<GtkWin*>(self)->hadFocus_ = true;
  return FALSE;
}

gboolean GtkWin::onKey(GtkWidget*, GdkEventKey* ev, gpointer self) {
  auto* w = static_cast<GtkWin*>(self);
  if (w->opts_.hideOnEscape && ev->keyval == GDK_KEY_Escape) {
    gtk_widget_hide(w->win_);
    return TRUE;
  }
  return FALSE;
}

// Only the dashboard's own pages load in a view; web links open in the
// browser instead, everything else (a dropped file, another scheme) is dropped.
bool GtkWin::allowNavigation(const std::string& uri, bool newWindow) {
  switch (DecideNavigation(uri, origin_, newWindow)) {
    case Navigation::Load:
      return true;
    case Navigation::OpenInBrowser:
      if (auto err = OpenURLInBrowser(uri)) core::Logf("open %s: %s", uri.c_str(), err.Message().c_str());
      return false;
    case Navigation::Refuse:
      break;
  }
  return false;
}

void GtkWin::onShown(GtkWidget*, gpointer self) {
  auto* w = static_cast<GtkWin*>(self);
  // Shown some other way than Show (gtk_window_present).
  if (!w->view_ && !w->makeView()) {
    gtk_widget_hide(w->win_);
    return;
  }
  w->views_.Shown();
}

void GtkWin::onHidden(GtkWidget*, gpointer self) {
  auto* w = static_cast<GtkWin*>(self);
  w->askedAt_ = 0;
  w->views_.Hidden();
}

}  // namespace platform
