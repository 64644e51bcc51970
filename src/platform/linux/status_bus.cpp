// The agent's side of the status bus: the object with the status as
// properties and the three requests, served on a thread with a main context
// of its own.
#include "platform/linux/status_bus.h"

#include <gio/gio.h>
#include <unistd.h>

#include <mutex>
#include <thread>

#include "core/log.h"

namespace platform {

namespace {

constexpr const char* kIntrospection = R"(<node>
  <interface name="com.tarnwick.desktop.Agent">
    <property name="State" type="s" access="read"/>
    <property name="Total" type="i" access="read"/>
    <property name="Down" type="i" access="read"/>
    <property name="Tooltip" type="s" access="read"/>
    <property name="DownMonitors" type="as" access="read"/>
    <property name="Error" type="s" access="read"/>
    <method name="ShowMain"/>
    <method name="ShowMonitor">
      <arg name="monitor" type="s" direction="in"/>
    </method>
    <method name="CheckNow"/>
  </interface>
</node>)";

GVariant* namesVariant(const std::vector<std::string>& names) {
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("as"));
  for (const std::string& n : names) {
    // Names come from the service; D-Bus strings must be UTF-8.
    gchar* valid = g_utf8_make_valid(n.c_str(), static_cast<gssize>(n.size()));
    g_variant_builder_add(&b, "s", valid);
    g_free(valid);
  }
  return g_variant_builder_end(&b);
}

GVariant* stringVariant(const std::string& s) {
  gchar* valid = g_utf8_make_valid(s.c_str(), static_cast<gssize>(s.size()));
  GVariant* v = g_variant_new_string(valid);
  g_free(valid);
  return v;
}

GVariant* propertyOf(const AgentStatus& s, const char* name) {
  const std::string_view n(name);
  if (n == "State") return g_variant_new_string(s.state.c_str());
  if (n == "Total") return g_variant_new_int32(s.total);
  if (n == "Down") return g_variant_new_int32(s.down);
  if (n == "Tooltip") return stringVariant(s.tooltip);
  if (n == "DownMonitors") return namesVariant(s.downMonitors);
  if (n == "Error") return stringVariant(s.error);
  return nullptr;
}

class SessionStatusBus : public StatusBus {
 public:
  explicit SessionStatusBus(StatusRequests r) : req_(std::move(r)) {
    ctx_ = g_main_context_new();
    loop_ = g_main_loop_new(ctx_, FALSE);
    thread_ = std::thread([this] { run(); });
  }

  ~SessionStatusBus() override {
    g_main_loop_quit(loop_);
    thread_.join();
    g_main_loop_unref(loop_);
    g_main_context_unref(ctx_);
  }

  void Publish(const AgentStatus& s) override {
    GDBusConnection* conn = nullptr;
    GVariantBuilder changed;
    g_variant_builder_init(&changed, G_VARIANT_TYPE("a{sv}"));
    bool any = false;
    {
      std::lock_guard lock(mu_);
      for (const char* name : {"State", "Total", "Down", "Tooltip", "DownMonitors", "Error"}) {
        GVariant* before = propertyOf(status_, name);
        GVariant* after = propertyOf(s, name);
        g_variant_ref_sink(before);
        g_variant_ref_sink(after);
        if (!g_variant_equal(before, after)) {
          g_variant_builder_add(&changed, "{sv}", name, after);
          any = true;
        }
        g_variant_unref(before);
        g_variant_unref(after);
      }
      status_ = s;
      if (registered_ && conn_) conn = G_DBUS_CONNECTION(g_object_ref(conn_));
    }
    GVariant* props = g_variant_builder_end(&changed);
    if (!any || !conn) {
      g_variant_unref(g_variant_ref_sink(props));
      if (conn) g_object_unref(conn);
      return;
    }
    // Safe from any thread; the signal goes out in the order of the calls.
    g_dbus_connection_emit_signal(
        conn, nullptr, kStatusObjectPath, "org.freedesktop.DBus.Properties", "PropertiesChanged",
        g_variant_new("(s@a{sv}@as)", kStatusInterface, props, g_variant_new_strv(nullptr, 0)), nullptr);
    g_object_unref(conn);
  }

 private:
  void run() {
    g_main_context_push_thread_default(ctx_);
    GError* err = nullptr;
    info_ = g_dbus_node_info_new_for_xml(kIntrospection, &err);
    if (!info_) {
      core::Logf("status bus: %s", err ? err->message : "bad interface");
      g_clear_error(&err);
    } else {
      owner_ = g_bus_own_name(G_BUS_TYPE_SESSION, kStatusBusName, G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE, onBus, nullptr,
                              onLost, this, nullptr);
      g_main_loop_run(loop_);
      g_bus_unown_name(owner_);
    }
    {
      std::lock_guard lock(mu_);
      if (conn_ && registered_) g_dbus_connection_unregister_object(conn_, registered_);
      registered_ = 0;
      if (conn_) g_object_unref(conn_);
      conn_ = nullptr;
    }
    if (info_) g_dbus_node_info_unref(info_);
    // Finishes what the unown and the unregistration left queued here.
    while (g_main_context_iteration(ctx_, FALSE)) {
    }
    g_main_context_pop_thread_default(ctx_);
  }

  // The object goes up before the name is asked for.
  static void onBus(GDBusConnection* conn, const gchar*, gpointer self) {
    auto* b = static_cast<SessionStatusBus*>(self);
    static const GDBusInterfaceVTable vtable = {onMethod, onGetProperty, nullptr, {}};
    GError* err = nullptr;
    const guint id =
        g_dbus_connection_register_object(conn, kStatusObjectPath, b->info_->interfaces[0], &vtable, b, nullptr, &err);
    if (!id) {
      core::Logf("status bus: %s", err ? err->message : "can't register the object");
      g_clear_error(&err);
      return;
    }
    std::lock_guard lock(b->mu_);
    b->conn_ = G_DBUS_CONNECTION(g_object_ref(conn));
    b->registered_ = id;
  }

  static void onLost(GDBusConnection* conn, const gchar* name, gpointer) {
    if (!conn) {
      core::Log("status bus: no session bus; `tarnwick status` can't reach this agent");
    } else {
      core::Logf("status bus: %s belongs to another process; `tarnwick status` can't reach this agent", name);
    }
  }

  static GVariant* onGetProperty(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property,
                                 GError** error, gpointer self) {
    auto* b = static_cast<SessionStatusBus*>(self);
    std::lock_guard lock(b->mu_);
    GVariant* v = propertyOf(b->status_, property);
    if (!v) g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "No property %s", property);
    return v;
  }

  struct PendingCall {
    SessionStatusBus* bus;
    GDBusMethodInvocation* invocation;
  };

  // Only the user who runs the agent may drive it: the caller's user is asked
  // of the bus before anything is done.
  static void onMethod(GDBusConnection* conn, const gchar* sender, const gchar*, const gchar*, const gchar*, GVariant*,
                       GDBusMethodInvocation* invocation, gpointer self) {
    auto* call = new PendingCall{static_cast<SessionStatusBus*>(self), invocation};
    g_dbus_connection_call(conn, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                           "GetConnectionUnixUser", g_variant_new("(s)", sender), G_VARIANT_TYPE("(u)"),
                           G_DBUS_CALL_FLAGS_NONE, -1, nullptr, onCaller, call);
  }

  static void onCaller(GObject* source, GAsyncResult* res, gpointer p) {
    std::unique_ptr<PendingCall> call(static_cast<PendingCall*>(p));
    GError* err = nullptr;
    GVariant* r = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, &err);
    guint32 uid = 0;
    if (r) {
      g_variant_get(r, "(u)", &uid);
      g_variant_unref(r);
    }
    g_clear_error(&err);
    if (!r || uid != static_cast<guint32>(::getuid())) {
      g_dbus_method_invocation_return_dbus_error(call->invocation, "org.freedesktop.DBus.Error.AccessDenied",
                                                 "Only the user who runs Tarnwick may ask it.");
      return;
    }
    call->bus->dispatch(call->invocation);
  }

  void dispatch(GDBusMethodInvocation* inv) {
    const std::string_view method = g_dbus_method_invocation_get_method_name(inv);
    if (method == "ShowMain") {
      if (req_.showMain) req_.showMain();
    } else if (method == "CheckNow") {
      if (req_.checkNow) req_.checkNow();
    } else if (method == "ShowMonitor") {
      const gchar* monitor = nullptr;
      g_variant_get(g_dbus_method_invocation_get_parameters(inv), "(&s)", &monitor);
      core::Error err = req_.showMonitor ? req_.showMonitor(monitor) : errMonitorsNotLoaded;
      if (err) {
        const char* name = err.Is(errNoSuchMonitor)       ? kErrorNoSuchMonitor
                           : err.Is(errMonitorsNotLoaded) ? kErrorNotLoaded
                                                          : kErrorFailed;
        gchar* text = g_utf8_make_valid(err.Message().c_str(), -1);
        g_dbus_method_invocation_return_dbus_error(inv, name, text);
        g_free(text);
        return;
      }
    }
    g_dbus_method_invocation_return_value(inv, nullptr);
  }

  StatusRequests req_;
  GMainContext* ctx_ = nullptr;
  GMainLoop* loop_ = nullptr;
  GDBusNodeInfo* info_ = nullptr;  // bus thread
  guint owner_ = 0;                // bus thread
  std::mutex mu_;                  // guards the three below
  AgentStatus status_;
  GDBusConnection* conn_ = nullptr;
  guint registered_ = 0;
  std::thread thread_;
};

}  // namespace

std::unique_ptr<StatusBus> NewSessionStatusBus(StatusRequests requests) {
  return std::make_unique<SessionStatusBus>(std::move(requests));
}

}  // namespace platform
