// The commands' side of the status bus: synchronous calls for a one-shot
// answer, the bus's signals for --follow, and the launch of an agent for
// `tarnwick open`. No GTK here: the commands must answer at once.
#include <gio/gio.h>
#include <glib-unix.h>
#include <signal.h>
#include <unistd.h>

#include "platform/linux/status_bus.h"

namespace platform {

namespace {

constexpr int kCallTimeoutMs = 5000;

std::string str(GVariant* v) {
  return g_variant_is_of_type(v, G_VARIANT_TYPE_STRING) ? g_variant_get_string(v, nullptr) : "";
}
int num(GVariant* v) { return g_variant_is_of_type(v, G_VARIANT_TYPE_INT32) ? g_variant_get_int32(v) : 0; }

// The a{sv} of GetAll (or of a change) into `s`; members it lacks keep their value.
void applyProperties(AgentStatus& s, GVariant* dict) {
  GVariantIter it;
  const gchar* key = nullptr;
  GVariant* value = nullptr;
  g_variant_iter_init(&it, dict);
  while (g_variant_iter_next(&it, "{&sv}", &key, &value)) {
    const std::string_view k(key);
    if (k == "State") s.state = str(value);
    if (k == "Total") s.total = num(value);
    if (k == "Down") s.down = num(value);
    if (k == "Tooltip") s.tooltip = str(value);
    if (k == "Error") s.error = str(value);
    if (k == "DownMonitors" && g_variant_is_of_type(value, G_VARIANT_TYPE_STRING_ARRAY)) {
      s.downMonitors.clear();
      GVariantIter names;
      const gchar* n = nullptr;
      g_variant_iter_init(&names, value);
      while (g_variant_iter_next(&names, "&s", &n)) s.downMonitors.emplace_back(n);
    }
    g_variant_unref(value);
  }
}

// A failed call as this module's errors.
core::Error callError(GError* e) {
  core::Error out;
  gchar* remote = g_dbus_error_get_remote_error(e);
  const std::string name = remote ? remote : "";
  g_free(remote);
  if (g_error_matches(e, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
      g_error_matches(e, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER) ||
      g_error_matches(e, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_OBJECT) ||
      g_error_matches(e, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_INTERFACE)) {
    out = errAgentNotRunning;
  } else if (name == kErrorNoSuchMonitor) {
    out = errNoSuchMonitor;
  } else if (name == kErrorNotLoaded) {
    out = errMonitorsNotLoaded;
  } else {
    g_dbus_error_strip_remote_error(e);
    out = core::Error::New(g_error_matches(e, G_IO_ERROR, G_IO_ERROR_TIMED_OUT)
                               ? std::string("Tarnwick didn't answer in time")
                               : std::string(e->message));
  }
  g_error_free(e);
  return out;
}

class SessionStatusClient : public StatusClient {
 public:
  ~SessionStatusClient() override {
    if (conn_) g_object_unref(conn_);
  }

  core::Result<AgentStatus> Read() override {
    auto r = call("org.freedesktop.DBus.Properties", "GetAll", g_variant_new("(s)", kStatusInterface), "(a{sv})");
    if (!r.Ok()) return r.err;
    AgentStatus s;
    GVariant* dict = g_variant_get_child_value(r.value, 0);
    applyProperties(s, dict);
    g_variant_unref(dict);
    g_variant_unref(r.value);
    return s;
  }

  core::Error ShowMain() override { return simple("ShowMain", nullptr); }
  core::Error ShowMonitor(const std::string& m) override {
    gchar* valid = g_utf8_make_valid(m.c_str(), static_cast<gssize>(m.size()));
    GVariant* args = g_variant_new("(s)", valid);
    g_free(valid);
    return simple("ShowMonitor", args);
  }
  core::Error CheckNow() override { return simple("CheckNow", nullptr); }

  core::Error Follow(const std::function<bool(const std::optional<AgentStatus>&)>& seen) override {
    if (auto err = connect()) return err;
    FollowRun f{this, &seen, g_main_loop_new(nullptr, FALSE)};
    const guint sub = g_dbus_connection_signal_subscribe(
        conn_, kStatusBusName, "org.freedesktop.DBus.Properties", "PropertiesChanged", kStatusObjectPath,
        kStatusInterface, G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*, gpointer p) {
          static_cast<FollowRun*>(p)->Fetch();
        },
        &f, nullptr);
    // Called at once with whether the agent is there, then as it comes and goes.
    const guint watch = g_bus_watch_name_on_connection(
        conn_, kStatusBusName, G_BUS_NAME_WATCHER_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, gpointer p) { static_cast<FollowRun*>(p)->Fetch(); },
        [](GDBusConnection*, const gchar*, gpointer p) { static_cast<FollowRun*>(p)->Show(std::nullopt); }, &f,
        nullptr);
    auto quit = [](gpointer loop) -> gboolean {
      g_main_loop_quit(static_cast<GMainLoop*>(loop));
      return G_SOURCE_CONTINUE;
    };
    const guint onInt = g_unix_signal_add(SIGINT, quit, f.loop);
    const guint onTerm = g_unix_signal_add(SIGTERM, quit, f.loop);
    g_main_loop_run(f.loop);
    g_source_remove(onInt);
    g_source_remove(onTerm);
    g_bus_unwatch_name(watch);
    g_dbus_connection_signal_unsubscribe(conn_, sub);
    f.stopped = true;
    // Replies still on their way find `stopped` set; they hold no reference to `f` after this.
    if (f.pending > 0) {
      while (f.pending > 0) g_main_context_iteration(nullptr, TRUE);
    }
    g_main_loop_unref(f.loop);
    return {};
  }

  core::Result<bool> Launch(std::chrono::milliseconds wait) override {
    if (auto err = connect()) return err;
    gchar* exe = g_file_read_link("/proc/self/exe", nullptr);
    if (!exe) return core::Error::New("can't find the tarnwick executable");
    gchar* argv[] = {exe, nullptr};
    GPid pid = 0;
    GError* e = nullptr;
    // Its own session, away from this terminal and its hang-up; its output
    // goes nowhere, as a launch from the menu's does on most desktops.
    const bool ok = g_spawn_async(
        nullptr, argv, nullptr,
        GSpawnFlags(G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL),
        [](gpointer) { ::setsid(); }, nullptr, &pid, &e);
    g_free(exe);
    if (!ok) {
      std::string msg = e->message;
      g_error_free(e);
      return core::Error::New("can't start Tarnwick: " + msg);
    }
    struct Launch {
      GMainLoop* loop;
      bool up = false;
      bool ended = false;
      int status = 0;
    } l{g_main_loop_new(nullptr, FALSE)};
    const guint watch = g_bus_watch_name_on_connection(
        conn_, kStatusBusName, G_BUS_NAME_WATCHER_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, gpointer p) {
          auto* l = static_cast<Launch*>(p);
          l->up = true;
          g_main_loop_quit(l->loop);
        },
        nullptr, &l, nullptr);
    const guint child = g_child_watch_add(
        pid,
        [](GPid, gint status, gpointer p) {
          auto* l = static_cast<Launch*>(p);
          l->ended = true;
          l->status = status;
          g_main_loop_quit(l->loop);
        },
        &l);
    const guint timer = g_timeout_add(
        static_cast<guint>(wait.count()),
        [](gpointer loop) -> gboolean {
          g_main_loop_quit(static_cast<GMainLoop*>(loop));
          return G_SOURCE_REMOVE;
        },
        l.loop);
    g_main_loop_run(l.loop);
    g_bus_unwatch_name(watch);
    if (!l.ended) g_source_remove(child);
    if (!l.up && !l.ended) {
      // g_timeout_add's source removed itself when it fired.
      g_main_loop_unref(l.loop);
      return core::Error::New("Tarnwick didn't come up within " + std::to_string(wait.count() / 1000) + " s");
    }
    g_source_remove(timer);
    g_main_loop_unref(l.loop);
    if (l.up) return true;
    if (g_spawn_check_wait_status(l.status, nullptr)) return false;
    return core::Error::New("Tarnwick didn't start; run tarnwick in a terminal to see why");
  }

 private:
  // One --follow: fetches the whole status after each sign of a change and
  // hands it on. Replies come back in the order of the calls.
  struct FollowRun {
    SessionStatusClient* client;
    const std::function<bool(const std::optional<AgentStatus>&)>* seen;
    GMainLoop* loop;
    int pending = 0;
    bool stopped = false;

    void Fetch() {
      ++pending;
      g_dbus_connection_call(client->conn_, kStatusBusName, kStatusObjectPath, "org.freedesktop.DBus.Properties",
                             "GetAll", g_variant_new("(s)", kStatusInterface), G_VARIANT_TYPE("(a{sv})"),
                             G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs, nullptr, OnReply, this);
    }
    static void OnReply(GObject* source, GAsyncResult* res, gpointer p) {
      auto* f = static_cast<FollowRun*>(p);
      --f->pending;
      GError* e = nullptr;
      GVariant* r = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, &e);
      if (f->stopped) {
        if (r) g_variant_unref(r);
        if (e) g_error_free(e);
        return;
      }
      if (!r) {
        // Gone between its signal and our call: the watch says so too.
        core::Error err = callError(e);
        if (err.Is(errAgentNotRunning)) f->Show(std::nullopt);
        return;
      }
      AgentStatus s;
      GVariant* dict = g_variant_get_child_value(r, 0);
      applyProperties(s, dict);
      g_variant_unref(dict);
      g_variant_unref(r);
      f->Show(s);
    }
    void Show(const std::optional<AgentStatus>& s) {
      if (stopped) return;
      if (!(*seen)(s)) {
        stopped = true;
        g_main_loop_quit(loop);
      }
    }
  };

  core::Error connect() {
    if (conn_) return {};
    GError* e = nullptr;
    conn_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &e);
    if (conn_) return {};
    std::string msg = e ? e->message : "unknown error";
    g_clear_error(&e);
    return core::Error::Wrap("Tarnwick can't be reached: no session bus (" + msg + ")", errAgentNotRunning);
  }

  core::Result<GVariant*> call(const char* iface, const char* method, GVariant* args, const char* reply) {
    if (auto err = connect()) {
      if (args) g_variant_unref(g_variant_ref_sink(args));
      return err;
    }
    GError* e = nullptr;
    GVariant* r = g_dbus_connection_call_sync(conn_, kStatusBusName, kStatusObjectPath, iface, method, args,
                                              reply ? G_VARIANT_TYPE(reply) : nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START,
                                              kCallTimeoutMs, nullptr, &e);
    if (!r) return callError(e);
    return r;
  }

  core::Error simple(const char* method, GVariant* args) {
    auto r = call(kStatusInterface, method, args, "()");
    if (!r.Ok()) return r.err;
    g_variant_unref(r.value);
    return {};
  }

  GDBusConnection* conn_ = nullptr;
};

}  // namespace

std::unique_ptr<StatusClient> NewSessionStatusClient() { return std::make_unique<SessionStatusClient>(); }

}  // namespace platform
