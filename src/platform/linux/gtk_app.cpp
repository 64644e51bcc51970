// The application on GIO's single-instance machinery and the GTK main loop:
// start-up, hand-over of a second launch, the web views with the dashboard's
// URI scheme (its requests: scheme_bridge.cpp), question dialogs.
// Windows: gtk_window.cpp; the tray icon: tray.cpp.
#define G_LOG_DOMAIN "Tarnwick"
#include <gio/gio.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#include <gtk/gtkx.h>
#endif
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif
#include <signal.h>

#include <atomic>
#include <memory>
#include <thread>
#include <utility>

#include "core/log.h"
#include "platform/linux/color_scheme.h"
#include "platform/linux/gtk.h"
#include "platform/linux/gtk_util.h"
#include "platform/linux/gtk_window.h"
#include "platform/linux/heap.h"
#include "platform/linux/instance_lock.h"
#include "platform/linux/popup_wayland.h"
#include "platform/linux/scheme_bridge.h"
#include "platform/linux/tray.h"
#include "platform/linux/web_views.h"

namespace platform {

namespace {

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

}  // namespace

// A second launch hands over the launcher's startup id and activation token
// with its arguments, so that the window it brings up may take the focus on
// desktops that prevent focus stealing.
struct TwApplication {
  GApplication parent;
};
struct TwApplicationClass {
  GApplicationClass parentClass;
};
G_DEFINE_TYPE(TwApplication, tw_application, G_TYPE_APPLICATION)

static void twAddPlatformData(GApplication* app, GVariantBuilder* b) {
  G_APPLICATION_CLASS(tw_application_parent_class)->add_platform_data(app, b);
  if (const char* id = g_getenv("DESKTOP_STARTUP_ID"); id && *id) {
    g_variant_builder_add(b, "{sv}", "desktop-startup-id", g_variant_new_string(id));
  }
  if (const char* token = g_getenv("XDG_ACTIVATION_TOKEN"); token && *token) {
    g_variant_builder_add(b, "{sv}", "activation-token", g_variant_new_string(token));
  }
}
static void tw_application_class_init(TwApplicationClass* c) {
  G_APPLICATION_CLASS(c)->add_platform_data = twAddPlatformData;
}
static void tw_application_init(TwApplication*) {}

namespace {

// Makes the next window presented carry the launcher's id: its time on X11,
// the activation token on Wayland.
void useStartupID(GVariant* platformData) {
  const char* id = nullptr;
  const char* token = nullptr;
  if (platformData) {
    g_variant_lookup(platformData, "desktop-startup-id", "&s", &id);
    g_variant_lookup(platformData, "activation-token", "&s", &token);
  }
  GdkDisplay* d = gdk_display_get_default();
  if (!d) return;
#ifdef GDK_WINDOWING_X11
  if (GDK_IS_X11_DISPLAY(d) && id) gdk_x11_display_set_startup_notification_id(d, id);
#endif
#ifdef GDK_WINDOWING_WAYLAND
  if (GDK_IS_WAYLAND_DISPLAY(d) && (token || id))
    gdk_wayland_display_set_startup_notification_id(d, token ? token : id);
#endif
}

// ---------------------------------------------------------------------------

class GtkApp : public Application {
 public:
  explicit GtkApp(GtkAppOptions o) : opts_(std::move(o)) {}

  core::Result<int> Run(const std::vector<std::string>& args, AppHooks hooks) override {
    hooks_ = std::move(hooks);
    ::signal(SIGPIPE, SIG_IGN);
    g_log_set_writer_func(logToStderr, nullptr, nullptr);
    g_set_prgname(opts_.name.c_str());
    g_set_application_name(opts_.name.c_str());
    app_ = G_APPLICATION(g_object_new(tw_application_get_type(), "application-id", opts_.id.c_str(), "flags",
                                      G_APPLICATION_HANDLES_COMMAND_LINE, nullptr));
    g_signal_connect(app_, "startup", G_CALLBACK(onStartup), this);
    g_signal_connect(app_, "command-line", G_CALLBACK(onCommandLine), this);

    GError* err = nullptr;
    if (!g_application_register(app_, nullptr, &err)) {
      std::string msg = err ? err->message : "unknown error";
      g_clear_error(&err);
      return core::Error::New("failed to initialize single instance manager: " + msg);
    }
    if (lockedOut_) {
      core::Logf("%s is already running (it holds %s) and no session bus is shared with it to hand over to; exiting",
                 opts_.name.c_str(), lockPath_.c_str());
      return 0;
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
    RunQueued([this] {
      if (quitting_.exchange(true)) return;
      if (hooks_.shutdown) hooks_.shutdown();
      g_application_quit(app_);
    });
  }

  void Post(std::function<void()> fn) override { RunQueued(std::move(fn)); }

  std::unique_ptr<Window> NewWindow(const WindowOptions& o) override {
    return std::make_unique<GtkWin>(o, opts_.scheme, *views_);
  }

  std::unique_ptr<TrayIcon> NewTrayIcon() override { return NewDesktopTray(opts_.name); }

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

 private:
  static void onStartup(GApplication* app, gpointer self) {
    auto* a = static_cast<GtkApp*>(self);
    // The session bus makes this the only instance where there is one; the
    // lock covers a session without one, or agents on different buses.
    if (!a->takeLock()) return;
    // GTK takes the session's own backend: native Wayland where there is
    // one, except on GNOME, where only an X11 window can sit beside the icon.
    if (PreferXWayland()) gdk_set_allowed_backends("x11,*");
    if (!gtk_init_check(nullptr, nullptr)) {
      a->startupError_ = "cannot open display";
      if (const char* d = g_getenv("WAYLAND_DISPLAY")) {
        a->startupError_ += std::string(" ") + d;
      } else if (const char* x = g_getenv("DISPLAY")) {
        a->startupError_ += std::string(" ") + x;
      }
      return;
    }
    g_application_hold(app);  // the agent lives on with every window closed
    // The desktop's light or dark, for the windows and dialogs to come and
    // for those shown when the user changes it.
    a->scheme_ = WatchColorScheme([](ColorScheme s) {
      g_debug("color scheme: %s", s == ColorScheme::Dark ? "dark" : s == ColorScheme::Light ? "light" : "the theme's");
      ApplyColorScheme(s);
    });
    a->setUpWeb();
    // A hidden agent never needs the windows' icons: they are drawn when the
    // first window maps (the XEmbed tray icon's own window doesn't count).
    g_signal_add_emission_hook(g_signal_lookup("map", GTK_TYPE_WIDGET), 0, onMap, a, nullptr);
    if (a->hooks_.startup) a->hooks_.startup();
    TrimHeapAfterStart();
  }

  static int onCommandLine(GApplication*, GApplicationCommandLine* cl, gpointer self) {
    auto* a = static_cast<GtkApp*>(self);
    if (!a->startupError_.empty()) return 1;
    if (!g_application_command_line_get_is_remote(cl)) {
      if (!a->startedOnce_) {
        a->startedOnce_ = true;
        RunQueued([a] {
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
    GVariant* platformData = g_application_command_line_get_platform_data(cl);
    useStartupID(platformData);
    if (a->hooks_.secondLaunch) a->hooks_.secondLaunch(args);
    // After the window the hand-over brings up: ends the launcher's busy cursor.
    const char* id = nullptr;
    if (platformData && g_variant_lookup(platformData, "desktop-startup-id", "&s", &id)) {
      RunQueued([id = std::string(id)] { gdk_notify_startup_complete_with_id(id.c_str()); });
    }
    if (platformData) g_variant_unref(platformData);
    return 0;
  }

  // Primary instance, before any window or icon exists. False when the
  // agent must not start.
  bool takeLock() {
    std::string dir = opts_.lockDir.empty() ? g_get_user_cache_dir() : opts_.lockDir;
    g_mkdir_with_parents(dir.c_str(), 0700);
    lockPath_ = InstanceLockPath(opts_.id, dir);
    auto fd = TakeInstanceLock(lockPath_);
    if (fd.Ok()) return true;  // held for the life of the process
    if (fd.err.Is(errInstanceLocked)) {
      lockedOut_ = true;
    } else {
      startupError_ = "failed to initialize single instance manager: " + fd.err.Message();
    }
    return false;
  }

  static gboolean onMap(GSignalInvocationHint*, guint n, const GValue* params, gpointer self) {
    auto* w = n > 0 ? static_cast<GObject*>(g_value_get_object(&params[0])) : nullptr;
    if (!GTK_IS_WINDOW(w)) return TRUE;  // still waiting
#ifdef GDK_WINDOWING_X11
    if (GTK_IS_PLUG(w)) return TRUE;
#endif
    static_cast<GtkApp*>(self)->drawWindowIcons();
    return FALSE;  // once
  }

  // The icons come to the windows when drawn, the one that just mapped
  // included.
  void drawWindowIcons() {
    if (!opts_.drawWindowIcons) return;
    std::thread([draw = opts_.drawWindowIcons] {
      RunQueued([pngs = draw()] {
        GList* icons = nullptr;
        for (const Bytes& png : pngs) {
          if (GdkPixbuf* pb = PixbufFromPng(png)) icons = g_list_append(icons, pb);
        }
        if (!icons) return;
        gtk_window_set_default_icon_list(icons);
        // GTK gives the default icons only to windows realized after they
        // were set: the ones already up get them as their own.
        GList* tops = gtk_window_list_toplevels();
        for (GList* t = tops; t; t = t->next) {
          GtkWindow* w = GTK_WINDOW(t->data);
          if (!gtk_widget_get_realized(GTK_WIDGET(w))) continue;
          if (GList* own = gtk_window_get_icon_list(w)) {
            g_list_free(own);
            continue;
          }
          gtk_window_set_icon_list(w, icons);
        }
        g_list_free(tops);
        g_list_free_full(icons, g_object_unref);
      });
    }).detach();
  }

  // Neither the web engine nor a web process is there until a window is
  // first shown (web_views.cpp).
  void setUpWeb() {
    WebViews::Options o;
    o.appName = opts_.name;
    o.modulePath = WebViewsModulePath();
    o.engine.scheme = opts_.scheme;
    o.engine.serve = [this](PageRequest req, PageFinish finish) { bridge_.Serve(std::move(req), std::move(finish)); };
    o.engine.pageEnded = [this](const void* page) { bridge_.PageEnded(page); };
    o.engine.log = [](const std::string& line) { core::Log(line); };
    o.engine.timePaints = opts_.timePaints;
    o.releaseAfter = opts_.releaseViewsAfter;
    views_ = std::make_unique<WebViews>(std::move(o));
  }

  GtkAppOptions opts_;
  AppHooks hooks_;
  GApplication* app_ = nullptr;
  std::unique_ptr<WebViews> views_;
  std::unique_ptr<SchemeWatch> scheme_;
  std::string startupError_;
  std::string lockPath_;
  bool lockedOut_ = false;  // another agent holds the instance lock
  bool startedOnce_ = false;
  std::atomic<bool> quitting_{false};
  SchemeBridge bridge_{opts_.pages, RunQueued};
};

}  // namespace

std::unique_ptr<Application> NewGtkApplication(GtkAppOptions opts) { return std::make_unique<GtkApp>(std::move(opts)); }

core::Error OpenURLInBrowser(const std::string& url) {
  GError* err = nullptr;
  // The browser gets the user's environment, without our web processes' settings.
  GAppLaunchContext* launch = g_app_launch_context_new();
  for (const std::string& name : WebProcessOnlyVariables()) g_app_launch_context_unsetenv(launch, name.c_str());
  const bool ok = g_app_info_launch_default_for_uri(url.c_str(), launch, &err);
  g_object_unref(launch);
  if (!ok) {
    std::string msg = err ? err->message : "no application to open it";
    g_clear_error(&err);
    return core::Error::New("open browser: " + msg);
  }
  return {};
}

}  // namespace platform
