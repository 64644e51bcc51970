// Freedesktop notifications through libnotify. A notification's data stays
// in this process, keyed by the notification object, and comes back with the
// answer; the server only sees the texts, the actions and the hints.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <libnotify/notify.h>

#include <map>
#include <mutex>
#include <string>

#include "core/log.h"
#include "platform/linux/gtk.h"

namespace platform {

namespace {

// Sound names of the notification requests mapped to the freedesktop sound
// theme; other names are passed on as they are.
std::string themeSound(const std::string& name) {
  if (name == "Reminder") return "alarm-clock-elapsed";
  if (name == "Default") return "message-new-instant";
  return name;
}

class LibnotifyNotifier : public Notifier {
 public:
  explicit LibnotifyNotifier(NotifierOptions o) : opts_(std::move(o)) { notify_init(opts_.appName.c_str()); }
  ~LibnotifyNotifier() override {
    std::lock_guard<std::mutex> lock(mu_);
    for (auto& [n, _] : live_) {
      g_signal_handlers_disconnect_by_data(n, this);
      g_object_unref(n);
    }
    live_.clear();
  }

  core::Error RegisterCategory(const std::string& id, std::vector<NotificationAction> actions) override {
    std::lock_guard<std::mutex> lock(mu_);
    categories_[id] = std::move(actions);
    return {};
  }

  core::Error Send(const Notification& n) override { return send(n, false); }
  core::Error SendWithActions(const Notification& n) override { return send(n, true); }

  void OnResponse(std::function<void(const NotificationResponse&)> handler) override {
    std::lock_guard<std::mutex> lock(mu_);
    handler_ = std::move(handler);
  }

 private:
  struct Live {
    std::string id;
    std::string category;
    std::string group;
    nlohmann::json data;
    bool answered = false;  // the first answer closes it; later ones are dropped
  };

  core::Error send(const Notification& req, bool withActions) {
    if (req.id.empty()) return core::Error::New("notification: empty id");
    if (req.title.empty()) return core::Error::New("notification: empty title");

    // One sender at a time: libnotify's shared bus proxy is made lazily.
    std::lock_guard<std::mutex> sendLock(sendMu_);
    const bool themed = iconInstalled();
    NotifyNotification* n =
        notify_notification_new(req.title.c_str(), req.body.c_str(), themed ? opts_.iconName.c_str() : nullptr);
    // The notification's image shows what it is about (the status of a
    // monitor); the application's own icon stands in where none is given
    // and the icon theme does not have it.
    if (!req.image.empty()) {
      applyImage(n, req.image);
    } else if (!themed) {
      applyImage(n, opts_.iconPNG);
    }
    notify_notification_set_app_name(n, opts_.appName.c_str());
    if (!opts_.desktopEntry.empty()) {
      notify_notification_set_hint(n, "desktop-entry", g_variant_new_string(opts_.desktopEntry.c_str()));
    }
    if (!req.soundName.empty()) {
      notify_notification_set_hint(n, "sound-name", g_variant_new_string(themeSound(req.soundName).c_str()));
    }
    if (req.interruptionLevel == "timeSensitive") {
      notify_notification_set_urgency(n, NOTIFY_URGENCY_CRITICAL);
      notify_notification_set_timeout(n, NOTIFY_EXPIRES_NEVER);
      notify_notification_set_hint(n, "resident", g_variant_new_boolean(TRUE));
    }
    if (!req.categoryID.empty()) {
      notify_notification_set_category(n, req.categoryID.c_str());
    }
    // A click on the body.
    notify_notification_add_action(n, kDefaultAction, "Open", onAction, this, nullptr);
    // A server without action support would silently drop the buttons: the
    // notification goes without them, and a click on it opens the dashboard.
    if (withActions && serverHasActions()) {
      std::vector<NotificationAction> actions;
      {
        std::lock_guard<std::mutex> lock(mu_);
        auto it = categories_.find(req.categoryID);
        if (it != categories_.end()) actions = it->second;
      }
      for (const auto& a : actions) {
        notify_notification_add_action(n, a.id.c_str(), a.title.c_str(), onAction, this, nullptr);
      }
    }
    g_signal_connect(n, "closed", G_CALLBACK(onClosed), this);

    NotifyNotification* replaced = nullptr;
    {
      std::lock_guard<std::mutex> lock(mu_);
      live_[n] = Live{req.id, req.categoryID, req.group, req.data};
      if (!req.group.empty()) {
        auto it = groups_.find(req.group);
        if (it != groups_.end()) replaced = it->second;
        groups_[req.group] = n;
      }
    }

    GError* err = nullptr;
    if (!notify_notification_show(n, &err)) {
      std::string msg = err ? err->message : "unknown error";
      const bool noService = err && (g_error_matches(err, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
                                     g_error_matches(err, G_IO_ERROR, G_IO_ERROR_NOT_FOUND) ||
                                     g_error_matches(err, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER));
      g_clear_error(&err);
      forget(n);
      return core::Error::New(noService ? "no notification service is running: " + msg : "send notification: " + msg);
    }
    // The newer notification of a group takes the older one's place.
    if (replaced) {
      notify_notification_close(replaced, nullptr);
      forget(replaced);
    }
    return {};
  }

  // Whether the notification server shows action buttons. Asked again whenever another program owns the
  // server's name than the one last asked: a server that starts after the agent, or one that replaces another
  // (a desktop's own taking over from a stand-in), may answer differently. Caller holds sendMu_.
  bool serverHasActions() {
    std::string owner = notificationServerOwner();
    if (!owner.empty() && owner == capsOwner_) return hasActions_;
    GList* caps = notify_get_server_caps();  // starts a server that the bus activates on demand
    hasActions_ = false;
    for (GList* c = caps; c; c = c->next) {
      if (g_strcmp0(static_cast<const char*>(c->data), "actions") == 0) hasActions_ = true;
    }
    if (owner.empty()) owner = notificationServerOwner();
    // A server that didn't answer is asked again next time.
    capsOwner_ = caps ? owner : "";
    g_list_free_full(caps, g_free);
    return hasActions_;
  }

  // The unique bus name that owns the notification server's name now; empty when none does.
  static std::string notificationServerOwner() {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) return "";
    GVariant* r =
        g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                    "GetNameOwner", g_variant_new("(s)", "org.freedesktop.Notifications"),
                                    G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    g_object_unref(bus);
    if (!r) return "";
    const gchar* name = nullptr;
    g_variant_get(r, "(&s)", &name);
    std::string owner = name ? name : "";
    g_variant_unref(r);
    return owner;
  }

  // Whether the themed application icon is installed where icon themes look
  // (checked once, by file, so that any thread may ask).
  bool iconInstalled() {
    std::call_once(iconOnce_, [this] {
      if (opts_.iconName.empty()) return;
      std::vector<std::string> dirs{g_get_user_data_dir()};
      for (const char* const* d = g_get_system_data_dirs(); d && *d; ++d) dirs.emplace_back(*d);
      for (const std::string& d : dirs) {
        gchar* f = g_build_filename(d.c_str(), "icons", "hicolor", "64x64", "apps", (opts_.iconName + ".png").c_str(),
                                    nullptr);
        const bool found = g_file_test(f, G_FILE_TEST_EXISTS);
        g_free(f);
        if (found) {
          themedIcon_ = true;
          return;
        }
      }
    });
    return themedIcon_;
  }

  // The image as the current protocol names it. libnotify picks the hint's
  // name by the server's protocol version as far as it knows it, and falls
  // back to the oldest one ("icon_data"), which GNOME Shell ignores.
  static void setImageHint(NotifyNotification* n, GdkPixbuf* pb) {
    const int width = gdk_pixbuf_get_width(pb), height = gdk_pixbuf_get_height(pb);
    const int stride = gdk_pixbuf_get_rowstride(pb), channels = gdk_pixbuf_get_n_channels(pb);
    const int bits = gdk_pixbuf_get_bits_per_sample(pb);
    const gsize size = static_cast<gsize>(height - 1) * static_cast<gsize>(stride) +
                       static_cast<gsize>(width) * static_cast<gsize>((channels * bits + 7) / 8);
    GVariant* data = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, gdk_pixbuf_read_pixels(pb), size, 1);
    notify_notification_set_hint(
        n, "image-data",
        g_variant_new("(iiibii@ay)", width, height, stride, static_cast<gboolean>(gdk_pixbuf_get_has_alpha(pb)), bits,
                      channels, data));
  }

  static void applyImage(NotifyNotification* n, const std::vector<uint8_t>& png) {
    if (png.empty()) return;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    if (!loader) return;
    if (gdk_pixbuf_loader_write(loader, png.data(), png.size(), nullptr) && gdk_pixbuf_loader_close(loader, nullptr)) {
      if (GdkPixbuf* pb = gdk_pixbuf_loader_get_pixbuf(loader)) setImageHint(n, pb);
    } else {
      gdk_pixbuf_loader_close(loader, nullptr);
    }
    g_object_unref(loader);
  }

  // Drops the process's record of `n` and its reference.
  void forget(NotifyNotification* n) {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = live_.find(n);
    if (it == live_.end()) return;
    auto g = groups_.find(it->second.group);
    if (g != groups_.end() && g->second == n) groups_.erase(g);
    live_.erase(it);
    g_signal_handlers_disconnect_by_data(n, this);
    g_object_unref(n);
  }

  static void onAction(NotifyNotification* n, char* action, gpointer self) {
    auto* me = static_cast<LibnotifyNotifier*>(self);
    NotificationResponse resp;
    std::function<void(const NotificationResponse&)> handler;
    {
      std::lock_guard<std::mutex> lock(me->mu_);
      auto it = me->live_.find(n);
      if (it == me->live_.end() || it->second.answered) return;
      it->second.answered = true;
      resp.actionIdentifier = action ? action : "";
      resp.id = it->second.id;
      resp.category = it->second.category;
      // The data comes back as it would from a text transport: decoded afresh.
      try {
        resp.userInfo = nlohmann::json::parse(it->second.data.dump());
      } catch (const std::exception& e) {
        resp.error = core::Error::New(e.what());
      }
      handler = me->handler_;
    }
    // An answered notification has done its job; resident ones would stay.
    forgetLater(me, n, true);
    if (handler) handler(resp);
  }

  static void onClosed(NotifyNotification* n, gpointer self) {
    forgetLater(static_cast<LibnotifyNotifier*>(self), n, false);
  }

  // On the main loop's next turn, not while the notification is still
  // emitting its signal: closes it first when `close`, then forgets it.
  static void forgetLater(LibnotifyNotifier* me, NotifyNotification* n, bool close) {
    struct Later {
      LibnotifyNotifier* me;
      NotifyNotification* n;
      bool close;
    };
    g_idle_add(
        [](gpointer p) -> gboolean {
          auto* l = static_cast<Later*>(p);
          if (l->close) notify_notification_close(l->n, nullptr);
          l->me->forget(l->n);
          g_object_unref(l->n);
          delete l;
          return G_SOURCE_REMOVE;
        },
        new Later{me, NOTIFY_NOTIFICATION(g_object_ref(n)), close});
  }

  NotifierOptions opts_;
  std::once_flag iconOnce_;
  bool themedIcon_ = false;
  std::mutex sendMu_;      // one sender at a time; also guards the two below
  std::string capsOwner_;  // the server owner that hasActions_ was asked of; empty: ask
  bool hasActions_ = false;
  std::mutex mu_;  // guards everything below
  std::map<std::string, std::vector<NotificationAction>> categories_;
  std::map<NotifyNotification*, Live> live_;
  std::map<std::string, NotifyNotification*> groups_;
  std::function<void(const NotificationResponse&)> handler_;
};

}  // namespace

std::unique_ptr<Notifier> NewLibnotifyNotifier(NotifierOptions opts) {
  return std::make_unique<LibnotifyNotifier>(std::move(opts));
}

}  // namespace platform
