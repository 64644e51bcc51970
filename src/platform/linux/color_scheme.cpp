#define G_LOG_DOMAIN "Tarnwick"
#include "platform/linux/color_scheme.h"

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <utility>

#include "core/log.h"

namespace platform {

namespace {

constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kSettingsInterface = "org.freedesktop.portal.Settings";
constexpr const char* kAppearance = "org.freedesktop.appearance";
constexpr const char* kSchemeKey = "color-scheme";
// An activated portal answers within a second or two; a bus that never
// answers must not leave the GNOME fallback waiting for D-Bus's 25 s.
constexpr int kPortalTimeoutMillis = 5000;

class Watch : public SchemeWatch {
 public:
  Watch(std::function<void(ColorScheme)> changed, SchemeWatchOptions o)
      : changed_(std::move(changed)), opts_(std::move(o)), cancel_(g_cancellable_new()) {}

  ~Watch() override {
    g_cancellable_cancel(cancel_);
    g_object_unref(cancel_);
    if (bus_ && signalId_) g_dbus_connection_signal_unsubscribe(bus_, signalId_);
    if (bus_) g_object_unref(bus_);
    if (gnome_) {
      g_signal_handlers_disconnect_by_data(gnome_, this);
      g_object_unref(gnome_);
    }
  }

  std::string Source() const override { return source_; }

  void Start() {
    GError* err = nullptr;
    bus_ = opts_.bus ? G_DBUS_CONNECTION(g_object_ref(opts_.bus)) : g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
    if (!bus_) {
      core::Logf("color scheme: no session bus (%s); reading GNOME's setting", err ? err->message : "unknown error");
      g_clear_error(&err);
      followGnome();
      return;
    }
    // Subscribed before the first read, so that no change falls between the two.
    signalId_ =
        g_dbus_connection_signal_subscribe(bus_, kPortalName, kSettingsInterface, "SettingChanged", kPortalPath,
                                           kAppearance, G_DBUS_SIGNAL_FLAGS_NONE, onSettingChanged, this, nullptr);
    readPortal("ReadOne");
  }

 private:
  // The portal's answer to ReadOne (portals since 2023) or Read (older ones).
  void readPortal(const char* method) {
    g_dbus_connection_call(bus_, kPortalName, kPortalPath, kSettingsInterface, method,
                           g_variant_new("(ss)", kAppearance, kSchemeKey), G_VARIANT_TYPE("(v)"),
                           G_DBUS_CALL_FLAGS_NONE, kPortalTimeoutMillis, cancel_,
                           std::string_view(method) == "ReadOne" ? onReadOne : onRead, this);
  }

  static void onReadOne(GObject* bus, GAsyncResult* res, gpointer self) { answered(bus, res, self, true); }
  static void onRead(GObject* bus, GAsyncResult* res, gpointer self) { answered(bus, res, self, false); }

  static void answered(GObject* bus, GAsyncResult* res, gpointer self, bool readOne) {
    GError* err = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), res, &err);
    if (!reply && g_error_matches(err, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
      g_error_free(err);
      return;  // the watch is gone
    }
    auto* w = static_cast<Watch*>(self);
    if (!reply) {
      const bool olderPortal = readOne && g_error_matches(err, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD);
      std::string why = err ? err->message : "unknown error";
      g_clear_error(&err);
      if (olderPortal) {
        w->readPortal("Read");
        return;
      }
      g_debug("color scheme: the settings portal did not answer (%s)", why.c_str());
      w->followGnome();
      return;
    }
    GVariant* value = g_variant_get_child_value(reply, 0);
    const auto scheme = SchemeFromPortal(value);
    g_variant_unref(value);
    g_variant_unref(reply);
    if (!scheme) {
      core::Logf("color scheme: the settings portal's color-scheme is not a number; reading GNOME's setting");
      w->followGnome();
      return;
    }
    w->source_ = "portal";
    w->changed_(*scheme);
  }

  static void onSettingChanged(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* params,
                               gpointer self) {
    if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(ssv)"))) return;
    const char* ns = nullptr;
    const char* key = nullptr;
    GVariant* value = nullptr;
    g_variant_get(params, "(&s&sv)", &ns, &key, &value);
    std::optional<ColorScheme> scheme;
    if (std::string_view(ns) == kAppearance && std::string_view(key) == kSchemeKey) scheme = SchemeFromPortal(value);
    g_variant_unref(value);
    if (!scheme) return;
    auto* w = static_cast<Watch*>(self);
    // A portal that starts after the agent speaks for the desktop from then on.
    if (w->gnome_) {
      g_signal_handlers_disconnect_by_data(w->gnome_, w);
      g_clear_object(&w->gnome_);
    }
    w->source_ = "portal";
    w->changed_(*scheme);
  }

  // Without a portal: GNOME's own setting, when its schema (with the key,
  // GNOME 42 and later) is installed; asking GSettings for a missing schema
  // would abort the process.
  void followGnome() {
    GSettingsSchemaSource* schemas = g_settings_schema_source_get_default();
    GSettingsSchema* schema =
        schemas ? g_settings_schema_source_lookup(schemas, opts_.gnomeSchema.c_str(), TRUE) : nullptr;
    const bool usable = schema && g_settings_schema_has_key(schema, kSchemeKey);
    if (schema) g_settings_schema_unref(schema);
    if (!usable) {
      g_debug("color scheme: no portal and no GNOME setting; GTK's theme decides");
      return;
    }
    gnome_ = g_settings_new(opts_.gnomeSchema.c_str());
    g_signal_connect(gnome_, "changed::color-scheme", G_CALLBACK(onGnomeChanged), this);
    source_ = "gnome";
    onGnomeChanged(gnome_, kSchemeKey, this);
  }

  static void onGnomeChanged(GSettings* settings, const char*, gpointer self) {
    gchar* v = g_settings_get_string(settings, kSchemeKey);
    const ColorScheme scheme = SchemeFromGnome(v ? v : "");
    g_free(v);
    static_cast<Watch*>(self)->changed_(scheme);
  }

  std::function<void(ColorScheme)> changed_;
  SchemeWatchOptions opts_;
  GCancellable* cancel_;
  GDBusConnection* bus_ = nullptr;
  guint signalId_ = 0;
  GSettings* gnome_ = nullptr;
  std::string source_;
};

}  // namespace

std::optional<ColorScheme> SchemeFromPortal(GVariant* value) {
  GVariant* v = value ? g_variant_ref(value) : nullptr;
  while (v && g_variant_is_of_type(v, G_VARIANT_TYPE_VARIANT)) {
    GVariant* inner = g_variant_get_variant(v);
    g_variant_unref(v);
    v = inner;
  }
  if (!v) return std::nullopt;
  std::optional<ColorScheme> s;
  if (g_variant_is_of_type(v, G_VARIANT_TYPE_UINT32)) {
    switch (g_variant_get_uint32(v)) {
      case 1:
        s = ColorScheme::Dark;
        break;
      case 2:
        s = ColorScheme::Light;
        break;
      default:  // 0, and values of later versions that this one doesn't know
        s = ColorScheme::Default;
        break;
    }
  }
  g_variant_unref(v);
  return s;
}

ColorScheme SchemeFromGnome(std::string_view value) {
  if (value == "prefer-dark") return ColorScheme::Dark;
  if (value == "prefer-light") return ColorScheme::Light;
  return ColorScheme::Default;
}

std::unique_ptr<SchemeWatch> WatchColorScheme(std::function<void(ColorScheme)> changed, SchemeWatchOptions o) {
  auto w = std::make_unique<Watch>(std::move(changed), std::move(o));
  w->Start();
  return w;
}

void ApplyColorScheme(ColorScheme s) {
  GtkSettings* settings = gtk_settings_get_default();
  if (!settings) return;
  // What GTK had before the desktop's preference was first applied: the
  // value a "no preference" goes back to.
  static const gboolean own = [settings] {
    gboolean v = FALSE;
    g_object_get(settings, "gtk-application-prefer-dark-theme", &v, nullptr);
    return v;
  }();
  const gboolean dark = s == ColorScheme::Dark || (s == ColorScheme::Default && own);
  gboolean now = FALSE;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &now, nullptr);
  if (now != dark) g_object_set(settings, "gtk-application-prefer-dark-theme", dark, nullptr);
}

}  // namespace platform
