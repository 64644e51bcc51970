#define G_LOG_DOMAIN "Tarnwick"
#include "platform/linux/tray_sni.h"

#include <gio/gio.h>
#include <gtk/gtk.h>
#include <libdbusmenu-glib/dbusmenu-glib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <list>
#include <memory>
#include <set>
#include <vector>

#include "core/log.h"
#include "platform/linux/gtk_util.h"
#include "platform/linux/gtk_window.h"

namespace platform {

namespace {

constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr const char* kWatcherInterface = "org.kde.StatusNotifierWatcher";
// Hosts pick the pixmap nearest their panel's size; scaling one 64 px image
// down in the host looks worse than ours.
constexpr int kPixmapSizes[] = {16, 22, 24, 32, 48, 64};
// Change signals wait until a host has read the item and then this long
// without a further read: a host still setting up its view of the item can
// fail on a signal that arrives in the middle (and drop the item).
constexpr guint kReadSettleMillis = 1000;
// A host that says it is there reads a new item at once; one that has not
// read it within this time does not show it.
constexpr guint kReadWaitMillis = 3000;
// The icon counts as shown once it is still on the watcher's list this long
// after a host first read it: a host that fails on an item drops it within
// about a second and a half.
constexpr guint kListedMillis = 2000;
// GNOME Shell's AppIndicator extension keeps its watcher in the shell and
// fetches the menu's layout the moment it has made the item's indicator in
// the top bar; it can also read an item, fail on it and keep it listed with
// nothing in the top bar. There only the fetch counts, and an item read
// without one this long after is registered afresh.
constexpr guint kMenuWaitMillis = 2000;
constexpr const char* kShellName = "org.gnome.Shell";
// After the watcher drops the item it is registered again, first soon, then
// less often while it keeps being dropped.
constexpr guint kRetryFirstMillis = 500;
constexpr guint kRetryMaxMillis = 30000;

constexpr const char kIntrospection[] = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu">
      <arg name="x" type="i" direction="in"/>
      <arg name="y" type="i" direction="in"/>
    </method>
    <method name="Activate">
      <arg name="x" type="i" direction="in"/>
      <arg name="y" type="i" direction="in"/>
    </method>
    <method name="SecondaryActivate">
      <arg name="x" type="i" direction="in"/>
      <arg name="y" type="i" direction="in"/>
    </method>
    <method name="Scroll">
      <arg name="delta" type="i" direction="in"/>
      <arg name="orientation" type="s" direction="in"/>
    </method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus">
      <arg name="status" type="s"/>
    </signal>
  </interface>
</node>)xml";

struct Pixmap {
  int width = 0, height = 0;
  std::vector<guint8> argb;  // ARGB32 in network byte order, row by row
};

Pixmap toPixmap(GdkPixbuf* src, int size) {
  GdkPixbuf* pb = gdk_pixbuf_get_width(src) == size && gdk_pixbuf_get_height(src) == size
                      ? GDK_PIXBUF(g_object_ref(src))
                      : gdk_pixbuf_scale_simple(src, size, size, GDK_INTERP_HYPER);
  Pixmap p;
  if (!pb) return p;
  p.width = gdk_pixbuf_get_width(pb);
  p.height = gdk_pixbuf_get_height(pb);
  const int stride = gdk_pixbuf_get_rowstride(pb);
  const int channels = gdk_pixbuf_get_n_channels(pb);
  const bool alpha = gdk_pixbuf_get_has_alpha(pb);
  const guint8* px = gdk_pixbuf_read_pixels(pb);
  p.argb.resize(static_cast<size_t>(p.width) * static_cast<size_t>(p.height) * 4);
  guint8* out = p.argb.data();
  for (int y = 0; y < p.height; ++y) {
    const guint8* row = px + static_cast<ptrdiff_t>(y) * stride;
    for (int x = 0; x < p.width; ++x, out += 4) {
      const guint8* s = row + static_cast<ptrdiff_t>(x) * channels;
      out[0] = alpha ? s[3] : 255;
      out[1] = s[0];
      out[2] = s[1];
      out[3] = s[2];
    }
  }
  g_object_unref(pb);
  return p;
}

GVariant* pixmapsVariant(const std::vector<Pixmap>& ps) {
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("a(iiay)"));
  for (const Pixmap& p : ps) {
    GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, p.argb.data(), p.argb.size(), 1);
    g_variant_builder_add(&b, "(ii@ay)", p.width, p.height, bytes);
  }
  return g_variant_builder_end(&b);
}

std::atomic<int> gItemCount{0};

class Item : public SNITray {
 public:
  Item(GDBusConnection* conn, SNIOptions o) : conn_(conn), opts_(std::move(o)) {
    busName_ = "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-" + std::to_string(++gItemCount);
    cancel_ = g_cancellable_new();
  }

  ~Item() override { Remove(); }

  bool Start() {
    if (!exportItem()) return false;
    menu_ = dbusmenu_server_new(kMenuPath);
    // The menu server answers the hosts itself; the layout's fetch is seen
    // on the way in (on the bus's worker thread) and handed to this thread.
    menuSeen_ = std::make_shared<MenuSeen>();
    menuSeen_->item = this;
    filterId_ = g_dbus_connection_add_filter(conn_, onMessage, new std::shared_ptr<MenuSeen>(menuSeen_),
                                             [](gpointer p) { delete static_cast<std::shared_ptr<MenuSeen>*>(p); });

    // Asked at once, so that the caller knows whether to wait for this icon
    // before it puts up another kind.
    GVariant* r = g_dbus_connection_call_sync(
        conn_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
        g_variant_new("(s)", kWatcherName), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, nullptr);
    if (r) {
      gboolean has = FALSE;
      g_variant_get(r, "(b)", &has);
      settling_ = has;
      g_variant_unref(r);
    }

    hostSignals_ =
        g_dbus_connection_signal_subscribe(conn_, kWatcherName, kWatcherInterface, nullptr, kWatcherPath, nullptr,
                                           G_DBUS_SIGNAL_FLAGS_NONE, onWatcherSignal, this, nullptr);
    ownId_ = g_bus_own_name_on_connection(conn_, busName_.c_str(), G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE, onNameAcquired,
                                          onNameLost, this, nullptr);
    watchId_ = g_bus_watch_name_on_connection(conn_, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE, onWatcherUp,
                                              onWatcherGone, this, nullptr);
    return true;
  }

  void SetImage(const Bytes& png) override {
    if (png == png_) return;
    GdkPixbuf* pb = PixbufFromPng(png);
    if (!pb) return;
    png_ = png;
    pixmaps_.clear();
    for (int n : kPixmapSizes) pixmaps_.push_back(toPixmap(pb, n));
    g_object_unref(pb);
    emit("NewIcon", nullptr);
    emit("NewAttentionIcon", nullptr);
  }

  void SetAttention(bool on) override {
    if (on == attention_) return;
    attention_ = on;
    emit("NewStatus", g_variant_new("(s)", status()));
  }

  void SetTooltip(const std::string& text) override {
    if (text == tooltip_) return;
    tooltip_ = text;
    emit("NewToolTip", nullptr);
  }

  void SetMenu(std::vector<MenuItem> items) override {
    if (!menu_) return;
    std::list<std::function<void()>> actions;
    DbusmenuMenuitem* root = dbusmenu_menuitem_new();
    for (MenuItem& it : items) {
      DbusmenuMenuitem* mi = dbusmenu_menuitem_new();
      if (it.label.empty()) {
        dbusmenu_menuitem_property_set(mi, DBUSMENU_MENUITEM_PROP_TYPE, DBUSMENU_CLIENT_TYPES_SEPARATOR);
      } else {
        dbusmenu_menuitem_property_set(mi, DBUSMENU_MENUITEM_PROP_LABEL, it.label.c_str());
        actions.push_back(std::move(it.action));
        g_signal_connect(mi, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED, G_CALLBACK(onMenuItem), &actions.back());
      }
      dbusmenu_menuitem_child_append(root, mi);
      g_object_unref(mi);
    }
    dbusmenu_server_set_root(menu_, root);
    g_object_unref(root);
    // The old items went with the old root; their actions may go now.
    actions_.swap(actions);
    labels_.clear();
    for (const MenuItem& it : items) labels_.push_back(it.label);
    if (popup_) {
      gtk_widget_destroy(popup_);
      g_object_unref(popup_);
      popup_ = nullptr;
    }
  }

  void AttachWindow(Window& window, int offset) override {
    attached_ = dynamic_cast<GtkWin*>(&window);
    offset_ = offset;
  }

  // Registered with a watcher whose host is there, read by a host and not
  // dropped since.
  bool Shown() const override { return registered_ && hostRegistered_ && listed_; }
  bool Settling() const override { return settling_; }
  std::string BusName() const override { return busName_; }

  void Remove() override {
    if (cancel_) {
      g_cancellable_cancel(cancel_);
      g_clear_object(&cancel_);
    }
    if (menuSeen_) menuSeen_->item = nullptr;  // fetches already on their way find no item
    menuSeen_.reset();
    if (filterId_) g_dbus_connection_remove_filter(conn_, filterId_);
    if (watchId_) g_bus_unwatch_name(watchId_);
    if (ownId_) g_bus_unown_name(ownId_);
    if (hostSignals_) g_dbus_connection_signal_unsubscribe(conn_, hostSignals_);
    if (objectId_) g_dbus_connection_unregister_object(conn_, objectId_);
    watchId_ = ownId_ = hostSignals_ = objectId_ = filterId_ = 0;
    clearSource(settle_);
    clearSource(readWait_);
    clearSource(retry_);
    clearSource(listedWait_);
    g_clear_object(&menu_);
    if (popup_) {
      gtk_widget_destroy(popup_);
      g_object_unref(popup_);
      popup_ = nullptr;
    }
    g_clear_object(&conn_);
    registered_ = hostRegistered_ = settling_ = false;
  }

 private:
  const char* status() const { return attention_ ? "NeedsAttention" : "Active"; }

  // Sends a change signal, or keeps it (only the latest of each kind) until
  // the hosts have read the item.
  void emit(const char* signal, GVariant* params) {
    if (!objectId_ || holding_) {
      if (params) g_variant_unref(g_variant_ref_sink(params));
      if (objectId_) held_.insert(signal);
      return;
    }
    g_dbus_connection_emit_signal(conn_, nullptr, itemPath_.c_str(), kItemInterface, signal, params, nullptr);
  }

  void releaseSignals() {
    holding_ = false;
    std::set<std::string> held;
    held.swap(held_);
    // In the order a change sends them.
    for (const char* s : {"NewIcon", "NewAttentionIcon", "NewStatus", "NewToolTip"}) {
      if (!held.count(s)) continue;
      emit(s, g_strcmp0(s, "NewStatus") == 0 ? g_variant_new("(s)", status()) : nullptr);
    }
  }

  // Exports the item at a path of its own: the first at kItemPath, each
  // later one (a new item to the hosts) below it.
  bool exportItem() {
    GError* err = nullptr;
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, &err);
    if (!node) {
      core::Logf("tray: %s", err->message);
      g_clear_error(&err);
      return false;
    }
    if (objectId_) g_dbus_connection_unregister_object(conn_, objectId_);
    itemPath_ = exports_ == 0 ? kItemPath : std::string(kItemPath) + "/" + std::to_string(exports_);
    ++exports_;
    static const GDBusInterfaceVTable vtable = {onMethod, onGetProperty, nullptr, {}};
    objectId_ =
        g_dbus_connection_register_object(conn_, itemPath_.c_str(), node->interfaces[0], &vtable, this, nullptr, &err);
    g_dbus_node_info_unref(node);
    if (!objectId_) {
      core::Logf("tray: cannot export the status item: %s", err->message);
      g_clear_error(&err);
      return false;
    }
    return true;
  }

  // The unique name that owns `name` on the bus, empty when none does.
  std::string ownerOf(const char* name) const {
    GVariant* r = g_dbus_connection_call_sync(conn_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                              "org.freedesktop.DBus", "GetNameOwner", g_variant_new("(s)", name),
                                              G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, nullptr);
    if (!r) return "";
    const char* owner = nullptr;
    g_variant_get(r, "(&s)", &owner);
    std::string out = owner;
    g_variant_unref(r);
    return out;
  }

  // What the bus's worker thread hands to the item's thread; `item` is
  // cleared (on the item's thread) when the item goes.
  struct MenuSeen {
    Item* item = nullptr;
  };

  // Every message in or out, on the bus's worker thread: a host's fetch of
  // the menu's layout goes on to the item.
  static GDBusMessage* onMessage(GDBusConnection*, GDBusMessage* msg, gboolean incoming, gpointer data) {
    if (incoming && g_dbus_message_get_message_type(msg) == G_DBUS_MESSAGE_TYPE_METHOD_CALL &&
        g_strcmp0(g_dbus_message_get_path(msg), kMenuPath) == 0 &&
        g_strcmp0(g_dbus_message_get_member(msg), "GetLayout") == 0) {
      auto* seen = new std::shared_ptr<MenuSeen>(*static_cast<std::shared_ptr<MenuSeen>*>(data));
      g_main_context_invoke_full(
          nullptr, G_PRIORITY_DEFAULT,
          [](gpointer p) {
            Item* item = (*static_cast<std::shared_ptr<MenuSeen>*>(p))->item;
            if (item) item->onMenuFetched();
            return G_SOURCE_REMOVE;
          },
          seen, [](gpointer p) { delete static_cast<std::shared_ptr<MenuSeen>*>(p); });
    }
    return msg;
  }

  static void clearSource(guint& id) {
    if (id) g_source_remove(id);
    id = 0;
  }

  // A host read one of the item's properties.
  void onRead() {
    if (!read_) {
      read_ = true;
      clearSource(readWait_);
      listedWait_ = shellHost_ ? g_timeout_add(kMenuWaitMillis, onNoIndicator, this)
                               : g_timeout_add(kListedMillis, onListed, this);
    }
    // The shell's host keeps them until it has made the indicator: on an
    // item it failed on, a new icon would still draw one, with no menu.
    if (!holding_ || shellHost_) return;
    clearSource(settle_);
    settle_ = g_timeout_add(kReadSettleMillis, onSettled, this);
  }

  static gboolean onSettled(gpointer self) {
    auto* t = static_cast<Item*>(self);
    t->settle_ = 0;
    t->releaseSignals();
    return G_SOURCE_REMOVE;
  }

  static gboolean onListed(gpointer self) {
    auto* t = static_cast<Item*>(self);
    t->listedWait_ = 0;
    t->listed_ = true;
    t->setState(t->registered_, t->hostRegistered_, false);
    return G_SOURCE_REMOVE;
  }

  // The shell's host fetched the menu's layout: it has made the indicator.
  void onMenuFetched() {
    g_debug("tray: a host fetched the menu's layout");
    if (!shellHost_ || !registered_ || !read_ || listed_) return;
    clearSource(listedWait_);
    listed_ = true;
    releaseSignals();
    setState(registered_, hostRegistered_, false);
  }

  // The shell's host read the item and keeps it listed, but made nothing
  // of it: registered again under a new path, which the host takes for a
  // new item (the same one again it would only refresh).
  static gboolean onNoIndicator(gpointer self) {
    auto* t = static_cast<Item*>(self);
    t->listedWait_ = 0;
    core::Log("tray: the StatusNotifier host read the icon but does not show it; registering it afresh");
    ++t->drops_;
    t->read_ = false;
    if (!t->exportItem()) {
      t->setState(false, t->hostRegistered_, false);
      return G_SOURCE_REMOVE;
    }
    t->setState(false, t->hostRegistered_, t->drops_ <= 2);
    t->scheduleRetry();
    return G_SOURCE_REMOVE;
  }

  static gboolean onReadWaitOver(gpointer self) {
    auto* t = static_cast<Item*>(self);
    t->readWait_ = 0;
    if (!t->read_) {
      core::Log("tray: a StatusNotifier host is there but has not read the icon");
      t->setState(t->registered_, t->hostRegistered_, false);
    }
    return G_SOURCE_REMOVE;
  }

  // Whether an entry of the watcher's item list is this item: the bus name
  // (possibly the unique one), maybe followed by the object path, directly
  // or after an "@" (the GNOME Shell's watcher).
  bool isUs(const std::string& entry) const {
    const size_t cut = entry.find_first_of("/@");
    const std::string name = entry.substr(0, cut);
    if (name.empty()) return false;
    const char* unique = g_dbus_connection_get_unique_name(conn_);
    if (name != busName_ && !(unique && name == unique)) return false;
    if (cut == std::string::npos) return true;
    return entry.compare(entry[cut] == '@' ? cut + 1 : cut, std::string::npos, itemPath_) == 0;
  }

  // The watcher no longer lists the item: it goes up again after a while.
  void dropped() {
    core::Logf("tray: the StatusNotifier watcher dropped the icon; registering it again");
    ++drops_;
    read_ = listed_ = false;
    clearSource(listedWait_);
    // The first few times the item is as good as back; after that another
    // kind of tray may take over meanwhile.
    setState(false, hostRegistered_, drops_ <= 2);
    scheduleRetry();
  }

  void scheduleRetry() {
    clearSource(retry_);
    guint delay = kRetryFirstMillis;
    for (int i = 1; i < drops_ && delay < kRetryMaxMillis; ++i) delay *= 2;
    retry_ = g_timeout_add(std::min(delay, kRetryMaxMillis), onRetry, this);
  }

  static gboolean onRetry(gpointer self) {
    auto* t = static_cast<Item*>(self);
    t->retry_ = 0;
    t->registerItem();
    return G_SOURCE_REMOVE;
  }

  // Registers again when the watcher's list, read now, lacks the item (a
  // host came back to a watcher that forgot it).
  void checkListed() {
    g_dbus_connection_call(conn_, kWatcherName, kWatcherPath, "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", kWatcherInterface, "RegisteredStatusNotifierItems"),
                           G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, -1, cancel_, onList, this);
  }

  static void onList(GObject* src, GAsyncResult* res, gpointer self) {
    GError* err = nullptr;
    GVariant* r = g_dbus_connection_call_finish(G_DBUS_CONNECTION(src), res, &err);
    if (!r) {
      g_error_free(err);  // cancelled, or a watcher without the list: nothing to check
      return;
    }
    auto* t = static_cast<Item*>(self);
    GVariant* v = nullptr;
    g_variant_get(r, "(v)", &v);
    bool listed = false;
    if (g_variant_is_of_type(v, G_VARIANT_TYPE_STRING_ARRAY)) {
      const gchar** items = g_variant_get_strv(v, nullptr);
      for (const gchar** i = items; *i && !listed; ++i) listed = t->isUs(*i);
      g_free(items);
    } else {
      listed = true;
    }
    g_variant_unref(v);
    g_variant_unref(r);
    if (!listed && t->registered_ && !t->retry_) t->dropped();
  }

  void setState(bool registered, bool host, bool settling) {
    const bool wasShown = Shown(), wasSettling = settling_;
    registered_ = registered;
    hostRegistered_ = host;
    settling_ = settling;
    if ((Shown() != wasShown || settling_ != wasSettling) && opts_.changed) opts_.changed();
  }

  // Registers once our name is ours and a watcher is there, again whenever
  // the watcher comes back (a panel restarted).
  void registerItem() {
    if (!nameOwned_ || !watcherUp_) return;
    clearSource(retry_);
    // Every registration is a new item to the hosts: they read it afresh.
    // Changes made before are in what they read.
    read_ = listed_ = false;
    holding_ = true;
    held_.clear();
    clearSource(settle_);
    clearSource(readWait_);
    clearSource(listedWait_);
    // The shell's watcher gets the object path, which it takes with our
    // unique name. Given the well-known name, it also watches that name, and
    // when the bus's report of its owner reaches the shell after the item's
    // properties, the extension throws the properties away and fails on the
    // item ("Argument two may not be null"). Other watchers get the name,
    // the form every one of them knows.
    const std::string service = shellHost_ ? itemPath_ : busName_;
    g_dbus_connection_call(conn_, kWatcherName, kWatcherPath, kWatcherInterface, "RegisterStatusNotifierItem",
                           g_variant_new("(s)", service.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, cancel_,
                           onRegistered, this);
  }

  void askHost() {
    g_dbus_connection_call(conn_, kWatcherName, kWatcherPath, "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", kWatcherInterface, "IsStatusNotifierHostRegistered"),
                           G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, -1, cancel_, onHostAnswer, this);
  }

  static void onRegistered(GObject* src, GAsyncResult* res, gpointer self) {
    GError* err = nullptr;
    GVariant* r = g_dbus_connection_call_finish(G_DBUS_CONNECTION(src), res, &err);
    if (g_error_matches(err, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
      g_error_free(err);
      return;
    }
    auto* t = static_cast<Item*>(self);
    if (!r) {
      core::Logf("tray: the StatusNotifier watcher refused the icon: %s", err->message);
      g_error_free(err);
      t->setState(false, false, false);
      return;
    }
    g_variant_unref(r);
    t->registered_ = true;
    t->askHost();
  }

  static void onHostAnswer(GObject* src, GAsyncResult* res, gpointer self) {
    GError* err = nullptr;
    GVariant* r = g_dbus_connection_call_finish(G_DBUS_CONNECTION(src), res, &err);
    if (g_error_matches(err, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
      g_error_free(err);
      return;
    }
    auto* t = static_cast<Item*>(self);
    // A watcher without the property is an old one that is its own host.
    bool host = true;
    if (r) {
      GVariant* v = nullptr;
      g_variant_get(r, "(v)", &v);
      if (g_variant_is_of_type(v, G_VARIANT_TYPE_BOOLEAN)) host = g_variant_get_boolean(v);
      g_variant_unref(v);
      g_variant_unref(r);
    } else {
      g_error_free(err);
    }
    // Settled once a host has read the item, or when the one there does not.
    if (host && !t->read_ && !t->readWait_) t->readWait_ = g_timeout_add(kReadWaitMillis, onReadWaitOver, t);
    t->setState(t->registered_, host, host && !t->listed_);
  }

  static void onWatcherSignal(GDBusConnection*, const char*, const char*, const char*, const char* signal,
                              GVariant* params, gpointer self) {
    auto* t = static_cast<Item*>(self);
    if (g_strcmp0(signal, "StatusNotifierHostRegistered") == 0) {
      t->setState(t->registered_, true, t->settling_);
      if (t->registered_) t->checkListed();
    } else if (g_strcmp0(signal, "StatusNotifierHostUnregistered") == 0 && t->registered_) {
      t->askHost();  // another host may still be there
    } else if (g_strcmp0(signal, "StatusNotifierItemUnregistered") == 0 && t->registered_ &&
               g_variant_is_of_type(params, G_VARIANT_TYPE("(s)"))) {
      const char* entry = nullptr;
      g_variant_get(params, "(&s)", &entry);
      if (t->isUs(entry)) t->dropped();
    }
  }

  static void onNameAcquired(GDBusConnection*, const char*, gpointer self) {
    auto* t = static_cast<Item*>(self);
    t->nameOwned_ = true;
    t->registerItem();
  }

  static void onNameLost(GDBusConnection*, const char* name, gpointer self) {
    auto* t = static_cast<Item*>(self);
    t->nameOwned_ = false;
    core::Logf("tray: cannot own the bus name %s", name);
    t->setState(false, false, false);
  }

  static void onWatcherUp(GDBusConnection*, const char*, const char* owner, gpointer self) {
    auto* t = static_cast<Item*>(self);
    t->shellHost_ = t->ownerOf(kShellName) == owner;
    t->watcherUp_ = true;
    t->settling_ = true;
    t->registerItem();
  }

  static void onWatcherGone(GDBusConnection*, const char*, gpointer self) {
    auto* t = static_cast<Item*>(self);
    t->watcherUp_ = false;
    t->read_ = t->listed_ = false;
    clearSource(t->retry_);
    clearSource(t->readWait_);
    clearSource(t->listedWait_);
    t->setState(false, false, false);
  }

  static void onMenuItem(DbusmenuMenuitem*, guint, gpointer fn) {
    auto& action = *static_cast<std::function<void()>*>(fn);
    if (action) action();
  }

  void activate(int x, int y) {
    // Where the host says the click was tells where the pop-up goes: logged
    // for the hosts that place it oddly.
    g_debug("tray: Activate at %d,%d", x, y);
    std::optional<Rect> at;
    if (x != 0 || y != 0) at = Rect{x, y, 1, 1};
    if (opts_.activate) {
      opts_.activate(at);
    } else if (attached_) {
      attached_->ToggleBeside(at, offset_);
    }
  }

  // For hosts that ask the item to show its own menu rather than read the
  // exported one.
  void contextMenu() {
    if (!popup_) {
      popup_ = gtk_menu_new();
      g_object_ref_sink(popup_);
      auto it = actions_.begin();
      for (const std::string& label : labels_) {
        GtkWidget* w;
        if (label.empty()) {
          w = gtk_separator_menu_item_new();
        } else {
          w = gtk_menu_item_new_with_label(label.c_str());
          g_signal_connect(w, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer fn) {
                             auto& action = *static_cast<std::function<void()>*>(fn);
                             if (action) action();
                           }),
                           &*it++);
        }
        gtk_menu_shell_append(GTK_MENU_SHELL(popup_), w);
      }
      gtk_widget_show_all(popup_);
    }
    gtk_menu_popup_at_pointer(GTK_MENU(popup_), nullptr);
  }

  static void onMethod(GDBusConnection*, const char*, const char*, const char*, const char* method, GVariant* params,
                       GDBusMethodInvocation* inv, gpointer self) {
    auto* t = static_cast<Item*>(self);
    gint32 x = 0, y = 0;
    if (g_variant_is_of_type(params, G_VARIANT_TYPE("(ii)"))) g_variant_get(params, "(ii)", &x, &y);
    g_dbus_method_invocation_return_value(inv, nullptr);
    if (g_strcmp0(method, "Activate") == 0) {
      t->activate(x, y);
    } else if (g_strcmp0(method, "ContextMenu") == 0) {
      t->contextMenu();
    }
    // SecondaryActivate (middle click) and Scroll do nothing, as on the XEmbed icon.
  }

  static GVariant* onGetProperty(GDBusConnection* conn, const char* sender, const char*, const char*, const char* prop,
                                 GError**, gpointer self) {
    auto* t = static_cast<Item*>(self);
    if (g_strcmp0(sender, g_dbus_connection_get_unique_name(conn)) != 0) t->onRead();
    const std::string p = prop;
    if (p == "Category") return g_variant_new_string("ApplicationStatus");
    if (p == "Id") return g_variant_new_string(t->opts_.id.c_str());
    if (p == "Title") return g_variant_new_string(t->opts_.title.c_str());
    if (p == "Status") return g_variant_new_string(t->status());
    if (p == "WindowId") return g_variant_new_int32(0);
    // The same image in both states: the picture itself shows the alert.
    if (p == "IconPixmap" || p == "AttentionIconPixmap") return pixmapsVariant(t->pixmaps_);
    if (p == "OverlayIconPixmap") return pixmapsVariant({});
    if (p == "ToolTip") {
      GVariant* fields[] = {g_variant_new_string(""), pixmapsVariant({}), g_variant_new_string(t->tooltip_.c_str()),
                            g_variant_new_string("")};
      return g_variant_new_tuple(fields, 4);
    }
    // A left click is for Activate (the pop-up). GNOME's AppIndicator
    // extension reads neither this nor anything else for it: there a single
    // left click opens the exported menu and a double click calls Activate.
    if (p == "ItemIsMenu") return g_variant_new_boolean(FALSE);
    if (p == "Menu") return g_variant_new_object_path(kMenuPath);
    return g_variant_new_string("");  // the icon, overlay and movie names, the theme path
  }

  GDBusConnection* conn_;
  SNIOptions opts_;
  std::string busName_;
  GCancellable* cancel_ = nullptr;
  guint objectId_ = 0, ownId_ = 0, watchId_ = 0, hostSignals_ = 0, filterId_ = 0;
  std::string itemPath_;  // where the item is exported and registered
  int exports_ = 0;
  std::shared_ptr<MenuSeen> menuSeen_;
  bool shellHost_ = false;  // the watcher is GNOME Shell's: only a fetch of the menu counts
  DbusmenuServer* menu_ = nullptr;
  std::list<std::function<void()>> actions_;
  std::vector<std::string> labels_;
  GtkWidget* popup_ = nullptr;
  Bytes png_;
  std::vector<Pixmap> pixmaps_;
  std::string tooltip_;
  bool attention_ = false;
  bool nameOwned_ = false, watcherUp_ = false;
  bool registered_ = false, hostRegistered_ = false, settling_ = false;
  bool read_ = false;    // a host read the item since its latest registration
  bool listed_ = false;  // and the watcher still listed it kListedMillis later (the shell: fetched the menu)
  bool holding_ = true;  // change signals wait in held_ until the hosts' reads are over
  std::set<std::string> held_;
  int drops_ = 0;  // how often the watcher dropped the item
  guint settle_ = 0, readWait_ = 0, retry_ = 0, listedWait_ = 0;
  GtkWin* attached_ = nullptr;
  int offset_ = 0;
};

}  // namespace

std::unique_ptr<SNITray> SNITray::New(SNIOptions opts) {
  GDBusConnection* conn = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!conn) return nullptr;
  auto item = std::make_unique<Item>(conn, std::move(opts));
  if (!item->Start()) return nullptr;
  return item;
}

}  // namespace platform
