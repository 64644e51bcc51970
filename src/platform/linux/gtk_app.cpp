// The application on GIO's single-instance machinery and the GTK main loop,
// windows holding WebKitGTK views fed through a custom URI scheme (its
// requests: scheme_bridge.cpp), the tray icon (GtkStatusIcon on XEmbed trays)
// and question dialogs.
#define G_LOG_DOMAIN "Tarnwick"
#include <gio/gio.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "core/log.h"
#include "platform/linux/gtk.h"
#include "platform/linux/scheme_bridge.h"
#include "platform/navigation.h"
#include "platform/placement.h"

// GtkStatusIcon is the XEmbed tray icon of GTK 3; it is deprecated in favour
// of nothing within GTK, so its warnings are silenced where it is used.
#define TARNWICK_NO_DEPRECATION_BEGIN \
  _Pragma("GCC diagnostic push") _Pragma("GCC diagnostic ignored \"-Wdeprecated-declarations\"")
#define TARNWICK_NO_DEPRECATION_END _Pragma("GCC diagnostic pop")

namespace platform {

namespace {

// A click on the tray icon that arrives this soon after the pop-up hid
// itself on focus loss is the same click that took the focus away.
constexpr gint64 kRefocusWindowMicros = 400 * 1000;
constexpr guint kShowDelayMillis = 100;

void runQueued(std::function<void()> fn) {
  auto* heap = new std::function<void()>(std::move(fn));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        (*static_cast<std::function<void()>*>(p))();
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

GdkPixbuf* pixbufFromPNG(const Bytes& png) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (!loader) return nullptr;
  GdkPixbuf* pb = nullptr;
  if (gdk_pixbuf_loader_write(loader, png.data(), png.size(), nullptr) && gdk_pixbuf_loader_close(loader, nullptr)) {
    pb = gdk_pixbuf_loader_get_pixbuf(loader);
    if (pb) g_object_ref(pb);
  } else {
    gdk_pixbuf_loader_close(loader, nullptr);
  }
  g_object_unref(loader);
  return pb;
}

// GLib's messages (GTK's, WebKit's, our debug lines) as single lines of the
// process log, with GLib's own rules for what is shown.
GLogWriterOutput logToStderr(GLogLevelFlags level, const GLogField* fields, gsize n, gpointer) {
  const char* domain = nullptr;
  const char* message = "";
  for (gsize i = 0; i < n; ++i) {
    if (g_strcmp0(fields[i].key, "GLIB_DOMAIN") == 0 && fields[i].length < 0) {
      domain = static_cast<const char*>(fields[i].value);
    } else if (g_strcmp0(fields[i].key, "MESSAGE") == 0 && fields[i].length < 0) {
      message = static_cast<const char*>(fields[i].value);
    }
  }
  if (g_log_writer_default_would_drop(level, domain)) return G_LOG_WRITER_HANDLED;
  const char* kind = (level & G_LOG_LEVEL_ERROR)      ? "ERROR"
                     : (level & G_LOG_LEVEL_CRITICAL) ? "CRITICAL"
                     : (level & G_LOG_LEVEL_WARNING)  ? "WARNING"
                     : (level & G_LOG_LEVEL_MESSAGE)  ? "Message"
                     : (level & G_LOG_LEVEL_INFO)     ? "INFO"
                                                      : "DEBUG";
  core::Logf("%s%s%s: %s", domain ? domain : "", domain ? "-" : "", kind, message);
  return G_LOG_WRITER_HANDLED;
}

// ---------------------------------------------------------------------------

class GtkApp;

class GtkWin : public Window {
 public:
  GtkWin(GtkApp& app, const WindowOptions& o, WebKitWebView* related);
  ~GtkWin() override {
    if (win_) gtk_widget_destroy(win_);
  }

  void Show() override { gtk_widget_show(win_); }
  void Hide() override {
    hadFocus_ = false;
    gtk_widget_hide(win_);
  }
  bool IsVisible() const override { return gtk_widget_get_visible(win_); }
  bool IsMinimised() const override { return state_ & GDK_WINDOW_STATE_ICONIFIED; }
  void Unminimise() override { gtk_window_deiconify(GTK_WINDOW(win_)); }
  bool IsFullscreen() const override { return state_ & GDK_WINDOW_STATE_FULLSCREEN; }
  void Unfullscreen() override { gtk_window_unfullscreen(GTK_WINDOW(win_)); }
  bool IsMaximised() const override { return state_ & GDK_WINDOW_STATE_MAXIMIZED; }
  void Unmaximise() override { gtk_window_unmaximize(GTK_WINDOW(win_)); }
  void Focus() override { gtk_window_present(GTK_WINDOW(win_)); }
  void OnClose(std::function<bool()> hook) override { closeHook_ = std::move(hook); }

  GtkWindow* gtkWindow() const { return GTK_WINDOW(win_); }
  WebKitWebView* view() const { return view_; }
  // When the window last hid itself because it lost the focus (monotonic µs).
  gint64 lastFocusHide() const { return lastFocusHide_; }
  void size(int& w, int& h) const {
    w = opts_.width;
    h = opts_.height;
  }

 private:
  static gboolean onDelete(GtkWidget*, GdkEvent*, gpointer self) {
    auto* w = static_cast<GtkWin*>(self);
    if (w->closeHook_ && !w->closeHook_()) return TRUE;
    return w->closeHook_ ? FALSE : TRUE;  // without a hook windows never close
  }
  static gboolean onState(GtkWidget*, GdkEventWindowState* ev, gpointer self) {
    static_cast<GtkWin*>(self)->state_ = ev->new_window_state;
    return FALSE;
  }
  static gboolean onFocusOut(GtkWidget*, GdkEventFocus*, gpointer self) {
    auto* w = static_cast<GtkWin*>(self);
    // Only a focus the pop-up really had can be lost: the click that shows
    // it may move the focus about before the window gets it.
    const bool had = w->hadFocus_;
    w->hadFocus_ = false;
    if (had && w->opts_.hideOnFocusLoss && gtk_widget_get_visible(w->win_)) {
      w->lastFocusHide_ = g_get_monotonic_time();
      gtk_widget_hide(w->win_);
    }
    return FALSE;
  }
  static gboolean onFocusIn(GtkWidget*, GdkEventFocus*, gpointer self) {
    static_cast<GtkWin*>(self)->hadFocus_ = true;
    return FALSE;
  }
  static gboolean onKey(GtkWidget*, GdkEventKey* ev, gpointer self) {
    auto* w = static_cast<GtkWin*>(self);
    if (w->opts_.hideOnEscape && ev->keyval == GDK_KEY_Escape) {
      gtk_widget_hide(w->win_);
      return TRUE;
    }
    return FALSE;
  }
  // Only the dashboard's own pages load in a view; web links open in the
  // browser instead, everything else (a dropped file, another scheme) is dropped.
  static gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* d, WebKitPolicyDecisionType type,
                                 gpointer self) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    auto* w = static_cast<GtkWin*>(self);
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(d));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const std::string target = uri ? uri : "";
    switch (DecideNavigation(target, w->origin_, type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)) {
      case Navigation::Load:
        webkit_policy_decision_use(d);
        return TRUE;
      case Navigation::OpenInBrowser:
        if (auto err = OpenURLInBrowser(target)) core::Logf("open %s: %s", target.c_str(), err.Message().c_str());
        break;
      case Navigation::Refuse:
        break;
    }
    webkit_policy_decision_ignore(d);
    return TRUE;
  }
  static void onWebProcessGone(WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer) {
    core::Log("web view: the page's process ended; reloading");
    webkit_web_view_reload(view);
  }

  GtkWidget* win_ = nullptr;
  WebKitWebView* view_ = nullptr;
  std::string origin_;  // "tarnwick://app": the one origin that loads in the view
  WindowOptions opts_;
  GdkWindowState state_ = static_cast<GdkWindowState>(0);
  gint64 lastFocusHide_ = 0;
  bool hadFocus_ = false;
  std::function<bool()> closeHook_;
};

class GtkTray : public TrayIcon {
 public:
  explicit GtkTray(const std::string& name) {
    TARNWICK_NO_DEPRECATION_BEGIN
    icon_ = gtk_status_icon_new();
    gtk_status_icon_set_name(icon_, name.c_str());
    gtk_status_icon_set_title(icon_, name.c_str());
    TARNWICK_NO_DEPRECATION_END
    g_signal_connect(icon_, "activate", G_CALLBACK(onActivate), this);
    g_signal_connect(icon_, "popup-menu", G_CALLBACK(onPopup), this);
  }
  ~GtkTray() override { Remove(); }

  void SetImage(const Bytes& png) override {
    if (!icon_) return;
    GdkPixbuf* pb = pixbufFromPNG(png);
    if (!pb) return;
    TARNWICK_NO_DEPRECATION_BEGIN
    gtk_status_icon_set_from_pixbuf(icon_, pb);
    TARNWICK_NO_DEPRECATION_END
    g_object_unref(pb);
  }

  void SetTooltip(const std::string& text) override {
    if (!icon_) return;
    TARNWICK_NO_DEPRECATION_BEGIN
    gtk_status_icon_set_tooltip_text(icon_, text.c_str());
    TARNWICK_NO_DEPRECATION_END
  }

  void SetMenu(std::vector<MenuItem> items) override {
    if (menu_) gtk_widget_destroy(menu_);
    actions_.clear();
    menu_ = gtk_menu_new();
    g_object_ref_sink(menu_);
    for (MenuItem& it : items) {
      GtkWidget* w;
      if (it.label.empty()) {
        w = gtk_separator_menu_item_new();
      } else {
        w = gtk_menu_item_new_with_label(it.label.c_str());
        actions_.push_back(std::move(it.action));
        g_signal_connect(w, "activate", G_CALLBACK(onItem), &actions_.back());
      }
      gtk_menu_shell_append(GTK_MENU_SHELL(menu_), w);
    }
    gtk_widget_show_all(menu_);
  }

  void AttachWindow(Window& window, int offset) override {
    attached_ = dynamic_cast<GtkWin*>(&window);
    offset_ = offset;
  }

  void Remove() override {
    if (showPending_) {
      g_source_remove(showPending_);
      showPending_ = 0;
    }
    if (menu_) {
      gtk_widget_destroy(menu_);
      g_object_unref(menu_);
      menu_ = nullptr;
    }
    if (icon_) {
      TARNWICK_NO_DEPRECATION_BEGIN
      gtk_status_icon_set_visible(icon_, FALSE);
      TARNWICK_NO_DEPRECATION_END
      g_signal_handlers_disconnect_by_data(icon_, this);
      g_object_unref(icon_);
      icon_ = nullptr;
    }
  }

 private:
  static void onItem(GtkMenuItem*, gpointer fn) {
    auto& action = *static_cast<std::function<void()>*>(fn);
    if (action) action();
  }

  static void onPopup(GtkStatusIcon* icon, guint button, guint time, gpointer self) {
    auto* t = static_cast<GtkTray*>(self);
    if (!t->menu_) return;
    TARNWICK_NO_DEPRECATION_BEGIN
    gtk_menu_popup(GTK_MENU(t->menu_), nullptr, nullptr, gtk_status_icon_position_menu, icon, button, time);
    TARNWICK_NO_DEPRECATION_END
  }

  static void onActivate(GtkStatusIcon*, gpointer self) { static_cast<GtkTray*>(self)->toggle(); }

  void toggle() {
    if (!attached_) return;
    if (attached_->IsVisible()) {
      attached_->Hide();
      return;
    }
    if (g_get_monotonic_time() - attached_->lastFocusHide() < kRefocusWindowMicros) return;
    // Shown once the click is over, so that the focus moves made by the
    // click itself (the panel's own handling of press and release) come
    // before the window takes the focus.
    if (showPending_) return;
    showPending_ = g_timeout_add(
        kShowDelayMillis,
        [](gpointer self) -> gboolean {
          auto* t = static_cast<GtkTray*>(self);
          t->showPending_ = 0;
          if (!t->attached_ || !t->icon_) return G_SOURCE_REMOVE;
          t->place();
          t->attached_->Show();
          t->attached_->Focus();
          return G_SOURCE_REMOVE;
        },
        this);
  }

  void place() {
    GdkRectangle area{};
    GdkScreen* screen = nullptr;
    std::optional<Rect> iconRect;
    TARNWICK_NO_DEPRECATION_BEGIN
    if (gtk_status_icon_get_geometry(icon_, &screen, &area, nullptr) && area.width > 0) {
      iconRect = Rect{area.x, area.y, area.width, area.height};
    }
    TARNWICK_NO_DEPRECATION_END
    GdkDisplay* display = gdk_display_get_default();
    GdkMonitor* mon = iconRect
                          ? gdk_display_get_monitor_at_point(display, area.x + area.width / 2, area.y + area.height / 2)
                          : gdk_display_get_primary_monitor(display);
    if (!mon) mon = gdk_display_get_monitor(display, 0);
    if (!mon) return;
    GdkRectangle geo{}, wa{};
    gdk_monitor_get_geometry(mon, &geo);
    gdk_monitor_get_workarea(mon, &wa);
    int w = 0, h = 0;
    attached_->size(w, h);
    const Point p = PlaceBesideTray(Rect{geo.x, geo.y, geo.width, geo.height}, Rect{wa.x, wa.y, wa.width, wa.height},
                                    iconRect, w, h, offset_);
    gtk_window_move(attached_->gtkWindow(), p.x, p.y);
  }

  GtkStatusIcon* icon_ = nullptr;
  GtkWidget* menu_ = nullptr;
  std::list<std::function<void()>> actions_;
  GtkWin* attached_ = nullptr;
  int offset_ = 0;
  guint showPending_ = 0;
};

class GtkApp : public Application {
 public:
  explicit GtkApp(GtkAppOptions o) : opts_(std::move(o)) {}

  core::Result<int> Run(const std::vector<std::string>& args, AppHooks hooks) override {
    hooks_ = std::move(hooks);
    ::signal(SIGPIPE, SIG_IGN);
    g_log_set_writer_func(logToStderr, nullptr, nullptr);
    g_set_prgname(opts_.name.c_str());
    g_set_application_name(opts_.name.c_str());
    app_ = g_application_new(opts_.id.c_str(), G_APPLICATION_HANDLES_COMMAND_LINE);
    g_signal_connect(app_, "startup", G_CALLBACK(onStartup), this);
    g_signal_connect(app_, "command-line", G_CALLBACK(onCommandLine), this);

    GError* err = nullptr;
    if (!g_application_register(app_, nullptr, &err)) {
      std::string msg = err ? err->message : "unknown error";
      g_clear_error(&err);
      return core::Error::New("failed to initialize single instance manager: " + msg);
    }
    if (!startupError_.empty()) return core::Error::New(startupError_);

    std::vector<std::string> words{opts_.name};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);

    if (!g_application_get_is_remote(app_)) {
      for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        g_unix_signal_add(
            sig,
            [](gpointer self) -> gboolean {
              static_cast<GtkApp*>(self)->Quit();
              return G_SOURCE_REMOVE;
            },
            this);
      }
    }
    const int status = g_application_run(app_, static_cast<int>(words.size()), argv.data());
    return status;
  }

  void Quit() override {
    runQueued([this] {
      if (quitting_.exchange(true)) return;
      if (hooks_.shutdown) hooks_.shutdown();
      g_application_quit(app_);
    });
  }

  void Post(std::function<void()> fn) override { runQueued(std::move(fn)); }

  std::unique_ptr<Window> NewWindow(const WindowOptions& o) override {
    auto w = std::make_unique<GtkWin>(*this, o, firstView_);
    if (!firstView_) firstView_ = w->view();
    return w;
  }

  std::unique_ptr<TrayIcon> NewTrayIcon() override { return std::make_unique<GtkTray>(opts_.name); }

  void Ask(const Question& q, std::function<void(const std::string&)> answer) override {
    GtkWidget* d = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s",
                                          q.title.c_str());
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(d), "%s", q.message.c_str());
    gtk_window_set_title(GTK_WINDOW(d), q.title.c_str());
    gtk_window_set_position(GTK_WINDOW(d), GTK_WIN_POS_CENTER);
    gtk_window_set_keep_above(GTK_WINDOW(d), TRUE);
    GtkWidget* focus = nullptr;
    for (size_t i = 0; i < q.buttons.size(); ++i) {
      GtkWidget* b = gtk_dialog_add_button(GTK_DIALOG(d), q.buttons[i].c_str(), static_cast<int>(i));
      if (q.buttons[i] == q.defaultButton) {
        gtk_dialog_set_default_response(GTK_DIALOG(d), static_cast<int>(i));
        focus = b;
      }
    }
    struct Ctx {
      std::vector<std::string> buttons;
      std::string cancel;
      std::function<void(const std::string&)> answer;
    };
    auto* ctx = new Ctx{q.buttons, q.cancelButton, std::move(answer)};
    g_signal_connect_data(
        d, "response", G_CALLBACK(+[](GtkDialog* dlg, int id, gpointer p) {
          auto* c = static_cast<Ctx*>(p);
          std::string pressed = c->cancel;
          if (id >= 0 && static_cast<size_t>(id) < c->buttons.size()) pressed = c->buttons[static_cast<size_t>(id)];
          auto answer = std::move(c->answer);
          c->answer = nullptr;
          gtk_widget_destroy(GTK_WIDGET(dlg));
          if (answer) answer(pressed);
        }),
        ctx, [](gpointer p, GClosure*) { delete static_cast<Ctx*>(p); }, static_cast<GConnectFlags>(0));
    gtk_widget_show_all(d);
    if (focus) gtk_widget_grab_focus(focus);
    gtk_window_present(GTK_WINDOW(d));
  }

  const GtkAppOptions& options() const { return opts_; }

 private:
  static void onStartup(GApplication* app, gpointer self) {
    auto* a = static_cast<GtkApp*>(self);
    // The tray icon is an XEmbed icon: X11 first (XWayland on Wayland).
    gdk_set_allowed_backends("x11,*");
    if (!gtk_init_check(nullptr, nullptr)) {
      a->startupError_ = "cannot open display";
      if (const char* d = g_getenv("DISPLAY")) a->startupError_ += std::string(" ") + d;
      return;
    }
    g_application_hold(app);  // the agent lives on with every window closed
    a->setUpWeb();
    GList* icons = nullptr;
    for (const Bytes& png : a->opts_.windowIcons) {
      if (GdkPixbuf* pb = pixbufFromPNG(png)) icons = g_list_append(icons, pb);
    }
    if (icons) {
      gtk_window_set_default_icon_list(icons);
      g_list_free_full(icons, g_object_unref);
    }
    if (a->hooks_.startup) a->hooks_.startup();
  }

  static int onCommandLine(GApplication*, GApplicationCommandLine* cl, gpointer self) {
    auto* a = static_cast<GtkApp*>(self);
    if (!a->startupError_.empty()) return 1;
    if (!g_application_command_line_get_is_remote(cl)) {
      if (!a->startedOnce_) {
        a->startedOnce_ = true;
        runQueued([a] {
          if (a->hooks_.started) std::thread(a->hooks_.started).detach();
        });
      }
      return 0;
    }
    int argc = 0;
    gchar** argv = g_application_command_line_get_arguments(cl, &argc);
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    g_strfreev(argv);
    if (a->hooks_.secondLaunch) a->hooks_.secondLaunch(args);
    return 0;
  }

  void setUpWeb() {
    WebKitWebContext* ctx = webkit_web_context_get_default();
    webkit_web_context_register_uri_scheme(
        ctx, opts_.scheme.c_str(),
        [](WebKitURISchemeRequest* req, gpointer self) { static_cast<GtkApp*>(self)->bridge_.Serve(req); }, this,
        nullptr);
    WebKitSecurityManager* sm = webkit_web_context_get_security_manager(ctx);
    webkit_security_manager_register_uri_scheme_as_secure(sm, opts_.scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(sm, opts_.scheme.c_str());
  }

  GtkAppOptions opts_;
  AppHooks hooks_;
  GApplication* app_ = nullptr;
  WebKitWebView* firstView_ = nullptr;
  std::string startupError_;
  bool startedOnce_ = false;
  std::atomic<bool> quitting_{false};
  SchemeBridge bridge_{opts_.pages, runQueued};
};

GtkWin::GtkWin(GtkApp& app, const WindowOptions& o, WebKitWebView* related) : opts_(o) {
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
  if (o.frameless) gtk_window_set_type_hint(w, GDK_WINDOW_TYPE_HINT_POPUP_MENU);
  if (!o.frameless) gtk_window_set_position(w, GTK_WIN_POS_CENTER);

  view_ = related ? WEBKIT_WEB_VIEW(webkit_web_view_new_with_related_view(related))
                  : WEBKIT_WEB_VIEW(webkit_web_view_new());
  if (o.minWidth > 0 || o.minHeight > 0) {
    gtk_widget_set_size_request(GTK_WIDGET(view_), o.minWidth, o.minHeight);
  }
  gtk_container_add(GTK_CONTAINER(win_), GTK_WIDGET(view_));
  gtk_widget_show(GTK_WIDGET(view_));

  g_signal_connect(win_, "delete-event", G_CALLBACK(onDelete), this);
  g_signal_connect(win_, "window-state-event", G_CALLBACK(onState), this);
  g_signal_connect(win_, "focus-out-event", G_CALLBACK(onFocusOut), this);
  g_signal_connect(win_, "focus-in-event", G_CALLBACK(onFocusIn), this);
  g_signal_connect(win_, "key-press-event", G_CALLBACK(onKey), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(onWebProcessGone), nullptr);
  origin_ = app.options().scheme + "://app";
  g_signal_connect(view_, "decide-policy", G_CALLBACK(onDecidePolicy), this);

  std::string url = app.options().scheme + "://app" + (o.url.empty() ? "/" : o.url);
  webkit_web_view_load_uri(view_, url.c_str());
  if (!o.hidden) gtk_widget_show(win_);
}

}  // namespace

std::unique_ptr<Application> NewGtkApplication(GtkAppOptions opts) { return std::make_unique<GtkApp>(std::move(opts)); }

core::Error OpenURLInBrowser(const std::string& url) {
  GError* err = nullptr;
  if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &err)) {
    std::string msg = err ? err->message : "no application to open it";
    g_clear_error(&err);
    return core::Error::New("open browser: " + msg);
  }
  return {};
}

}  // namespace platform
