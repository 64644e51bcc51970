#include "platform/linux/system_events.h"

#include <gio/gio.h>

#include "core/log.h"

namespace platform {

namespace {

constexpr const char* kLogin1 = "org.freedesktop.login1";
constexpr const char* kLogin1Path = "/org/freedesktop/login1";
constexpr const char* kLogin1Manager = "org.freedesktop.login1.Manager";
// The Secret Service on the session bus, whichever program provides it.
constexpr const char* kSecrets = "org.freedesktop.secrets";

class GioSystemEvents : public SystemEvents {
 public:
  explicit GioSystemEvents(SystemEventsOptions o) : opts_(std::move(o)) {}

  // Destroy it on the UI thread, after which no handler runs.
  ~GioSystemEvents() override {
    if (cancel_) g_cancellable_cancel(cancel_);
    if (bus_ && subscription_) g_dbus_connection_signal_unsubscribe(bus_, subscription_);
    if (monitor_ && networkHandler_) g_signal_handler_disconnect(monitor_, networkHandler_);
    if (secretsWatch_) g_bus_unwatch_name(secretsWatch_);
    if (bus_) g_object_unref(bus_);
    if (cancel_) g_object_unref(cancel_);
  }

  void Start(SystemEventHandlers h) override {
    h_ = std::move(h);
    // The bus connection is made without waiting: a slow or missing system
    // bus must not hold up the UI thread. Only waking is lost without it.
    cancel_ = g_cancellable_new();
    if (opts_.busAddress.empty()) {
      g_bus_get(G_BUS_TYPE_SYSTEM, cancel_, onSystemBus, this);
    } else {
      g_dbus_connection_new_for_address(opts_.busAddress.c_str(),
                                        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                        nullptr, cancel_, onPrivateBus, this);
    }

    monitor_ = g_network_monitor_get_default();
    available_ = g_network_monitor_get_network_available(monitor_);
    networkHandler_ = g_signal_connect(monitor_, "network-changed", G_CALLBACK(onNetworkChanged), this);
    // Offline from the start is a state to show too, not only a change.
    if (!available_ && h_.network) h_.network(false);

    // A keyring that comes up late (its daemon still starting, a password manager opened later) holds the
    // session key that the last poll couldn't have.
    if (h_.keyring) {
      secretsWatch_ = g_bus_watch_name(G_BUS_TYPE_SESSION, kSecrets, G_BUS_NAME_WATCHER_FLAGS_NONE, onSecretsUp,
                                       onSecretsGone, this, nullptr);
    }
  }

 private:
  static void onSystemBus(GObject*, GAsyncResult* res, gpointer self) {
    GError* err = nullptr;
    // Finished first: the order in which arguments are evaluated is unspecified.
    GDBusConnection* bus = g_bus_get_finish(res, &err);
    subscribe(bus, err, self);
  }
  static void onPrivateBus(GObject*, GAsyncResult* res, gpointer self) {
    GError* err = nullptr;
    GDBusConnection* bus = g_dbus_connection_new_for_address_finish(res, &err);
    subscribe(bus, err, self);
  }
  // `self` is not touched when the connection was cancelled: it may be gone.
  static void subscribe(GDBusConnection* bus, GError* err, gpointer self) {
    if (!bus) {
      if (!g_error_matches(err, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
        core::Logf("system bus: %s; waking from sleep won't refresh at once", err->message);
      }
      g_error_free(err);
      return;
    }
    auto* me = static_cast<GioSystemEvents*>(self);
    me->bus_ = bus;
    me->subscription_ = g_dbus_connection_signal_subscribe(bus, kLogin1, kLogin1Manager, "PrepareForSleep", kLogin1Path,
                                                           nullptr, G_DBUS_SIGNAL_FLAGS_NONE, onSleep, me, nullptr);
  }

  static void onSleep(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params,
                      gpointer self) {
    auto* me = static_cast<GioSystemEvents*>(self);
    auto sleeping = PrepareForSleepArg(params);
    if (sleeping && !*sleeping && me->h_.resumed) me->h_.resumed();
  }

  static void onNetworkChanged(GNetworkMonitor*, gboolean available, gpointer self) {
    auto* me = static_cast<GioSystemEvents*>(self);
    // The monitor says "changed" for every route change; only availability matters here.
    const bool now = available;
    if (now == me->available_) return;
    me->available_ = now;
    if (me->h_.network) me->h_.network(now);
  }

  // Only an appearance after the name was seen missing counts: one present at start is no news.
  static void onSecretsUp(GDBusConnection*, const gchar*, const gchar*, gpointer self) {
    auto* me = static_cast<GioSystemEvents*>(self);
    if (me->secretsMissing_ && me->h_.keyring) me->h_.keyring();
    me->secretsMissing_ = false;
  }
  static void onSecretsGone(GDBusConnection*, const gchar*, gpointer self) {
    static_cast<GioSystemEvents*>(self)->secretsMissing_ = true;
  }

  SystemEventsOptions opts_;
  SystemEventHandlers h_;
  GCancellable* cancel_ = nullptr;
  GDBusConnection* bus_ = nullptr;
  guint subscription_ = 0;
  GNetworkMonitor* monitor_ = nullptr;  // the process's default; not ours to free
  gulong networkHandler_ = 0;
  bool available_ = true;
  guint secretsWatch_ = 0;
  bool secretsMissing_ = false;
};

}  // namespace

std::optional<bool> PrepareForSleepArg(GVariant* params) {
  if (!params || !g_variant_is_of_type(params, G_VARIANT_TYPE("(b)"))) return std::nullopt;
  gboolean sleeping = FALSE;
  g_variant_get(params, "(b)", &sleeping);
  return sleeping != FALSE;
}

std::unique_ptr<SystemEvents> NewSystemEvents(SystemEventsOptions opts) {
  return std::make_unique<GioSystemEvents>(std::move(opts));
}

}  // namespace platform
