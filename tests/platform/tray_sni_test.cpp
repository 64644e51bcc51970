// The StatusNotifierItem against a recording watcher on the private session
// bus of dbus-run-session: the watcher and the host's calls come from a
// connection of their own, as a panel's would.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "icon/icon.h"
#include "platform/linux/tray_sni.h"

namespace {

using platform::Rect;
using platform::SNITray;

constexpr const char* kWatcherXML = R"xml(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierHostRegistered"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
  </interface>
</node>)xml";

bool spinUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    g_usleep(1000);
  }
  return true;
}

// The bus name and object path of a watcher's list entry: "name/path", or
// "name@path" as GNOME Shell's watcher lists items.
std::pair<std::string, std::string> splitEntry(const std::string& entry) {
  const size_t cut = entry.find_first_of("/@");
  if (cut == std::string::npos) return {entry, "/StatusNotifierItem"};
  return {entry.substr(0, cut), entry.substr(entry[cut] == '@' ? cut + 1 : cut)};
}

// A panel's side: the watcher, and the calls a host makes to the item.
class Watcher {
 public:
  Watcher() {
    conn_ = g_dbus_connection_new_for_address_sync(
        g_getenv("DBUS_SESSION_BUS_ADDRESS"),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kWatcherXML, nullptr);
    static const GDBusInterfaceVTable vtable = {onMethod, onGetProperty, nullptr, {}};
    g_dbus_connection_register_object(conn_, "/StatusNotifierWatcher", node->interfaces[0], &vtable, this, nullptr,
                                      nullptr);
    g_dbus_node_info_unref(node);
    g_dbus_connection_signal_subscribe(conn_, nullptr, "org.kde.StatusNotifierItem", nullptr, "/StatusNotifierItem",
                                       nullptr, G_DBUS_SIGNAL_FLAGS_NONE, onItemSignal, this, nullptr);
  }
  ~Watcher() {
    if (dropTimer_) g_source_remove(dropTimer_);
    Down();
    g_dbus_connection_close_sync(conn_, nullptr, nullptr);
    g_object_unref(conn_);
  }

  void Up() {
    if (shell && !shellOwned_) {
      g_bus_own_name_on_connection(
          conn_, "org.gnome.Shell", G_BUS_NAME_OWNER_FLAGS_NONE,
          [](GDBusConnection*, const char*, gpointer w) { static_cast<Watcher*>(w)->shellOwned_ = true; }, nullptr,
          this, nullptr);
      EXPECT_TRUE(spinUntil([this] { return shellOwned_; }));
    }
    owned_ = false;
    ownId_ = g_bus_own_name_on_connection(
        conn_, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
        [](GDBusConnection*, const char*, gpointer w) { static_cast<Watcher*>(w)->owned_ = true; }, nullptr, this,
        nullptr);
    EXPECT_TRUE(spinUntil([this] { return owned_; }));
  }
  void Down() {
    if (ownId_) g_bus_unown_name(ownId_);
    ownId_ = 0;
    items.clear();
  }
  void AnnounceHost() {
    host = true;
    g_dbus_connection_emit_signal(conn_, nullptr, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                                  "StatusNotifierHostRegistered", nullptr, nullptr);
    if (autoRead) {
      for (const std::string& item : items) ReadItem(item);
    }
  }

  // What a host does with a new item: reads all its properties (without
  // waiting for the answer). After the read, a watcher that drops items
  // takes this one off its list, as a host that failed on it would; the
  // shell's host then fetches the menu's layout, unless it fails on the item
  // and keeps it listed.
  void ReadItem(const std::string& item) {
    const auto [dest, path] = splitEntry(item);
    g_dbus_connection_call(
        conn_, dest.c_str(), path.c_str(), "org.freedesktop.DBus.Properties", "GetAll",
        g_variant_new("(s)", "org.kde.StatusNotifierItem"), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
        [](GObject* src, GAsyncResult* res, gpointer p) {
          std::unique_ptr<Read> read(static_cast<Read*>(p));
          Watcher* w = read->watcher;
          GVariant* r = g_dbus_connection_call_finish(G_DBUS_CONNECTION(src), res, nullptr);
          if (r) g_variant_unref(r);
          w->log.emplace_back("read");
          if (w->shell && r) {
            if (w->blankReads > 0) {
              --w->blankReads;
            } else {
              w->fetchMenu(read->dest);
            }
          }
          if (w->dropReads > 0 && !w->items.empty()) {
            --w->dropReads;
            // A moment later, as a host gives up on the item.
            w->dropTimer_ = g_timeout_add(
                300,
                [](gpointer p) {
                  static_cast<Watcher*>(p)->dropTimer_ = 0;
                  static_cast<Watcher*>(p)->Forget();
                  return G_SOURCE_REMOVE;
                },
                w);
          }
        },
        new Read{this, dest});
  }

  // Takes every item off the list, and says so when `tell`.
  void Forget(bool tell = true) {
    for (const std::string& item : items) {
      if (!tell) continue;
      log.emplace_back("drop");
      g_dbus_connection_emit_signal(conn_, nullptr, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                                    "StatusNotifierItemUnregistered", g_variant_new("(s)", item.c_str()), nullptr);
    }
    items.clear();
  }
  // Takes one entry off the list and says so.
  void Unlist(std::string item) {  // a copy: it may be one of `items`
    items.erase(std::remove(items.begin(), items.end(), item), items.end());
    g_dbus_connection_emit_signal(conn_, nullptr, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                                  "StatusNotifierItemUnregistered", g_variant_new("(s)", item.c_str()), nullptr);
  }

  // Calls `method` on `dest` and waits for the answer; null on an error.
  GVariant* Call(const std::string& dest, const char* path, const char* iface, const char* method, GVariant* params) {
    struct Answer {
      bool done = false;
      GVariant* v = nullptr;
    } a;
    g_dbus_connection_call(
        conn_, dest.c_str(), path, iface, method, params, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
        [](GObject* src, GAsyncResult* res, gpointer p) {
          auto* a = static_cast<Answer*>(p);
          a->v = g_dbus_connection_call_finish(G_DBUS_CONNECTION(src), res, nullptr);
          a->done = true;
        },
        &a);
    spinUntil([&] { return a.done; });
    return a.v;
  }

  GVariant* Property(const std::string& item, const char* name) {
    GVariant* r = Call(item, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
                       g_variant_new("(ss)", "org.kde.StatusNotifierItem", name));
    if (!r) return nullptr;
    GVariant* v = nullptr;
    g_variant_get(r, "(v)", &v);
    g_variant_unref(r);
    return v;
  }
  std::string StringProperty(const std::string& item, const char* name) {
    GVariant* v = Property(item, name);
    if (!v) return "<error>";
    std::string s =
        g_variant_is_of_type(v, G_VARIANT_TYPE_STRING) || g_variant_is_of_type(v, G_VARIANT_TYPE_OBJECT_PATH)
            ? g_variant_get_string(v, nullptr)
            : g_variant_print(v, FALSE);
    g_variant_unref(v);
    return s;
  }

  bool host = true;
  bool autoRead = true;  // the host reads each item as it is registered
  int dropReads = 0;     // items dropped after being read, as a faulty host does
  bool shell = false;    // the watcher is GNOME Shell's (it also owns the shell's name)
  int blankReads = 0;    // the shell's reads after which it makes no indicator
  int menuFetches = 0;   // the shell's fetches of the menu's layout that were answered
  std::vector<std::string> registrations;
  std::vector<std::string> items;    // the list: "bus/path", or "bus@path" in the shell
  std::vector<std::string> log;      // "read", "drop" and the item's signals, in order
  std::vector<std::string> signals;  // "NewIcon", "NewStatus NeedsAttention", ...

 private:
  static void onMethod(GDBusConnection*, const char*, const char*, const char*, const char* method, GVariant* params,
                       GDBusMethodInvocation* inv, gpointer self) {
    auto* w = static_cast<Watcher*>(self);
    if (g_strcmp0(method, "RegisterStatusNotifierItem") == 0) {
      const char* service = nullptr;
      g_variant_get(params, "(&s)", &service);
      w->registrations.emplace_back(service);
      // A path goes with the caller's unique name, a name with the usual path.
      const std::string item =
          service[0] == '/' ? g_dbus_method_invocation_get_sender(inv) + std::string(w->shell ? "@" : "") + service
                            : service + std::string("/StatusNotifierItem");
      if (std::find(w->items.begin(), w->items.end(), item) == w->items.end()) w->items.push_back(item);
      g_dbus_method_invocation_return_value(inv, nullptr);
      if (w->host && w->autoRead) w->ReadItem(item);
      return;
    }
    g_dbus_method_invocation_return_value(inv, nullptr);
  }
  static GVariant* onGetProperty(GDBusConnection*, const char*, const char*, const char*, const char* prop, GError**,
                                 gpointer self) {
    auto* w = static_cast<Watcher*>(self);
    if (g_strcmp0(prop, "IsStatusNotifierHostRegistered") == 0) return g_variant_new_boolean(w->host);
    if (g_strcmp0(prop, "ProtocolVersion") == 0) return g_variant_new_int32(0);
    std::vector<const char*> items;
    for (const std::string& i : w->items) items.push_back(i.c_str());
    return g_variant_new_strv(items.data(), static_cast<gssize>(items.size()));
  }
  static void onItemSignal(GDBusConnection*, const char*, const char*, const char*, const char* signal,
                           GVariant* params, gpointer self) {
    std::string s = signal;
    if (g_variant_is_of_type(params, G_VARIANT_TYPE("(s)"))) {
      const char* arg = nullptr;
      g_variant_get(params, "(&s)", &arg);
      s += std::string(" ") + arg;
    }
    static_cast<Watcher*>(self)->signals.push_back(s);
    static_cast<Watcher*>(self)->log.push_back(s);
  }

  struct Read {
    Watcher* watcher;
    std::string dest;
  };

  void fetchMenu(const std::string& dest) {
    g_dbus_connection_call(
        conn_, dest.c_str(), "/MenuBar", "com.canonical.dbusmenu", "GetLayout",
        g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
        [](GObject* src, GAsyncResult* res, gpointer p) {
          GVariant* r = g_dbus_connection_call_finish(G_DBUS_CONNECTION(src), res, nullptr);
          if (r) {
            ++static_cast<Watcher*>(p)->menuFetches;
            g_variant_unref(r);
          }
        },
        this);
  }

  GDBusConnection* conn_ = nullptr;
  guint ownId_ = 0, dropTimer_ = 0;
  bool owned_ = false, shellOwned_ = false;
};

struct Pixmap {
  int width = 0, height = 0;
  std::vector<uint8_t> argb;
};

std::vector<Pixmap> pixmaps(GVariant* v) {
  std::vector<Pixmap> out;
  if (!v) return out;
  GVariantIter it;
  g_variant_iter_init(&it, v);
  gint32 w = 0, h = 0;
  GVariant* bytes = nullptr;
  while (g_variant_iter_next(&it, "(ii@ay)", &w, &h, &bytes)) {
    gsize n = 0;
    const auto* data = static_cast<const uint8_t*>(g_variant_get_fixed_array(bytes, &n, 1));
    out.push_back({w, h, std::vector<uint8_t>(data, data + n)});
    g_variant_unref(bytes);
  }
  g_variant_unref(v);
  return out;
}

// The drawn picture as the item must send it: ARGB, network byte order.
std::vector<uint8_t> argbOf(int n, bool down) {
  const std::vector<uint8_t> rgba = icon::Pixels(n, down);
  std::vector<uint8_t> out(rgba.size());
  for (size_t i = 0; i < rgba.size(); i += 4) {
    out[i] = rgba[i + 3];
    out[i + 1] = rgba[i];
    out[i + 2] = rgba[i + 1];
    out[i + 3] = rgba[i + 2];
  }
  return out;
}

class SNITest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!g_getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "needs a session bus: run under dbus-run-session";
  }

  std::unique_ptr<SNITray> newItem() {
    platform::SNIOptions o;
    o.id = "tarnwick";
    o.title = "Tarnwick";
    o.activate = [this](std::optional<Rect> at) { clicks.push_back(at); };
    // Each change as the desktop tray sees it: shown or not.
    o.changed = [this] {
      ++changes;
      if (current && (shownSeen.empty() || shownSeen.back() != current->Shown())) shownSeen.push_back(current->Shown());
    };
    auto item = SNITray::New(std::move(o));
    current = item.get();
    if (item) {
      item->SetImage(icon::PNG(64, false));
      item->SetTooltip("Tarnwick");
      item->SetMenu({{"Open Tarnwick", [this] { chosen.push_back("open"); }},
                     {"", nullptr},
                     {"Quit", [this] { chosen.push_back("quit"); }}});
    }
    return item;
  }

  Watcher watcher;
  std::vector<std::optional<Rect>> clicks;
  std::vector<std::string> chosen;
  int changes = 0;
  SNITray* current = nullptr;
  std::vector<bool> shownSeen;
};

TEST_F(SNITest, RegistersAndServesItsPropertiesAndIcons) {
  watcher.Up();
  auto item = newItem();
  ASSERT_TRUE(item);
  EXPECT_TRUE(item->Settling());  // a watcher is there: the answer is on its way
  ASSERT_TRUE(spinUntil([&] { return item->Shown(); }));
  EXPECT_FALSE(item->Settling());
  EXPECT_GE(changes, 1);
  const std::string prefix = "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-";
  EXPECT_EQ(item->BusName().rfind(prefix, 0), 0u) << item->BusName();
  EXPECT_EQ(watcher.registrations, std::vector<std::string>{item->BusName()});

  const std::string bus = item->BusName();
  EXPECT_EQ(watcher.StringProperty(bus, "Title"), "Tarnwick");
  EXPECT_EQ(watcher.StringProperty(bus, "Id"), "tarnwick");
  EXPECT_EQ(watcher.StringProperty(bus, "Category"), "ApplicationStatus");
  EXPECT_EQ(watcher.StringProperty(bus, "Status"), "Active");
  EXPECT_EQ(watcher.StringProperty(bus, "ItemIsMenu"), "false");
  EXPECT_EQ(watcher.StringProperty(bus, "Menu"), "/MenuBar");
  GVariant* tip = watcher.Property(bus, "ToolTip");
  ASSERT_TRUE(tip);
  EXPECT_STREQ(g_variant_get_type_string(tip), "(sa(iiay)ss)");
  g_variant_unref(tip);
  EXPECT_EQ(watcher.StringProperty(bus, "ToolTip"), "('', [], 'Tarnwick', '')");

  auto icons = pixmaps(watcher.Property(bus, "IconPixmap"));
  std::vector<int> sizes;
  for (const Pixmap& p : icons) {
    EXPECT_EQ(p.width, p.height);
    EXPECT_EQ(p.argb.size(), static_cast<size_t>(p.width * p.height * 4));
    sizes.push_back(p.width);
  }
  EXPECT_EQ(sizes, (std::vector<int>{16, 22, 24, 32, 48, 64}));
  ASSERT_EQ(icons.size(), 6u);
  EXPECT_EQ(icons[5].argb, argbOf(64, false));
  // The centre of the disc, and a transparent corner.
  const size_t centre = (32 * 64 + 32) * 4;
  EXPECT_EQ(std::vector<uint8_t>(icons[5].argb.begin() + centre, icons[5].argb.begin() + centre + 4),
            (std::vector<uint8_t>{0xff, 12, 163, 12}));
  EXPECT_EQ(icons[5].argb[0], 0);

  // A monitor goes down: new icon, status and tooltip, each announced.
  watcher.signals.clear();
  item->SetImage(icon::PNG(64, true));
  item->SetAttention(true);
  item->SetTooltip("Tarnwick: 1 monitor down");
  item->SetTooltip("Tarnwick: 1 monitor down");  // unchanged: no second signal
  ASSERT_TRUE(spinUntil([&] { return watcher.signals.size() >= 4; }));
  spinUntil([] { return false; }, std::chrono::milliseconds(100));
  EXPECT_EQ(watcher.signals,
            (std::vector<std::string>{"NewIcon", "NewAttentionIcon", "NewStatus NeedsAttention", "NewToolTip"}));
  EXPECT_EQ(watcher.StringProperty(bus, "Status"), "NeedsAttention");
  EXPECT_EQ(watcher.StringProperty(bus, "ToolTip"), "('', [], 'Tarnwick: 1 monitor down', '')");
  icons = pixmaps(watcher.Property(bus, "IconPixmap"));
  ASSERT_EQ(icons.size(), 6u);
  EXPECT_EQ(icons[5].argb, argbOf(64, true));
  EXPECT_EQ(std::vector<uint8_t>(icons[5].argb.begin() + centre, icons[5].argb.begin() + centre + 4),
            (std::vector<uint8_t>{0xff, 208, 59, 59}));
  EXPECT_EQ(pixmaps(watcher.Property(bus, "AttentionIconPixmap"))[5].argb, argbOf(64, true));
}

TEST_F(SNITest, ActivateGivesThePointWhenTheHostKnowsIt) {
  watcher.Up();
  auto item = newItem();
  ASSERT_TRUE(item);
  ASSERT_TRUE(spinUntil([&] { return item->Shown(); }));
  const std::string bus = item->BusName();
  for (auto [x, y] : {std::pair{1500, 980}, std::pair{0, 0}}) {
    ASSERT_TRUE(watcher.Call(bus, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate",
                             g_variant_new("(ii)", x, y)));
  }
  // A middle click and a scroll do nothing.
  ASSERT_TRUE(watcher.Call(bus, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "SecondaryActivate",
                           g_variant_new("(ii)", 5, 5)));
  ASSERT_TRUE(watcher.Call(bus, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Scroll",
                           g_variant_new("(is)", 1, "vertical")));
  ASSERT_EQ(clicks.size(), 2u);
  ASSERT_TRUE(clicks[0]);
  EXPECT_EQ(clicks[0]->x, 1500);
  EXPECT_EQ(clicks[0]->y, 980);
  EXPECT_EQ(clicks[0]->width, 1);
  EXPECT_FALSE(clicks[1]);  // (0, 0): the host doesn't know where the icon is (Wayland)
}

TEST_F(SNITest, MenuIsExportedAndItsItemsAct) {
  watcher.Up();
  auto item = newItem();
  ASSERT_TRUE(item);
  ASSERT_TRUE(spinUntil([&] { return item->Shown(); }));
  const std::string bus = item->BusName();
  // The menu server exports itself once it has the bus.
  GVariant* layout = nullptr;
  spinUntil([&] {
    layout = watcher.Call(bus, "/MenuBar", "com.canonical.dbusmenu", "GetLayout",
                          g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
    return layout != nullptr;
  });
  ASSERT_TRUE(layout);
  guint32 revision = 0;
  GVariant* root = nullptr;
  g_variant_get(layout, "(u@(ia{sv}av))", &revision, &root);
  GVariant* children = g_variant_get_child_value(root, 2);
  std::vector<std::string> rows;
  std::vector<int> ids;
  for (gsize i = 0; i < g_variant_n_children(children); ++i) {
    GVariant* boxed = g_variant_get_child_value(children, i);
    GVariant* child = g_variant_get_variant(boxed);
    gint32 id = 0;
    GVariant* props = nullptr;
    g_variant_get(child, "(i@a{sv}av)", &id, &props, nullptr);
    const char* label = nullptr;
    const char* type = nullptr;
    g_variant_lookup(props, "label", "&s", &label);
    g_variant_lookup(props, "type", "&s", &type);
    rows.push_back(type ? std::string(type) : std::string(label ? label : "?"));
    ids.push_back(id);
    g_variant_unref(props);
    g_variant_unref(child);
    g_variant_unref(boxed);
  }
  g_variant_unref(children);
  g_variant_unref(root);
  g_variant_unref(layout);
  EXPECT_EQ(rows, (std::vector<std::string>{"Open Tarnwick", "separator", "Quit"}));
  ASSERT_EQ(ids.size(), 3u);

  ASSERT_TRUE(watcher.Call(bus, "/MenuBar", "com.canonical.dbusmenu", "Event",
                           g_variant_new("(isvu)", ids[2], "clicked", g_variant_new_int32(0), 0u)));
  EXPECT_TRUE(spinUntil([&] { return !chosen.empty(); }));
  EXPECT_EQ(chosen, std::vector<std::string>{"quit"});
}

TEST_F(SNITest, ComesBackWhenTheWatcherRestarts) {
  watcher.Up();
  auto item = newItem();
  ASSERT_TRUE(item);
  ASSERT_TRUE(spinUntil([&] { return item->Shown(); }));

  watcher.Down();  // the panel quits
  ASSERT_TRUE(spinUntil([&] { return !item->Shown(); }));
  EXPECT_FALSE(item->Settling());

  watcher.Up();  // and starts again
  ASSERT_TRUE(spinUntil([&] { return item->Shown(); }));
  EXPECT_EQ(watcher.registrations, (std::vector<std::string>{item->BusName(), item->BusName()}));
}

TEST_F(SNITest, WaitsForAHostAndForAWatcher) {
  // No watcher at all: nothing to wait for.
  {
    auto item = newItem();
    ASSERT_TRUE(item);
    EXPECT_FALSE(item->Settling());
    spinUntil([] { return false; }, std::chrono::milliseconds(200));
    EXPECT_FALSE(item->Shown());
    EXPECT_TRUE(watcher.registrations.empty());
    // A watcher whose host is not there yet takes the item but shows nothing.
    watcher.host = false;
    watcher.Up();
    ASSERT_TRUE(spinUntil([&] { return !watcher.registrations.empty() && !item->Settling(); }));
    EXPECT_FALSE(item->Shown());
    watcher.AnnounceHost();
    EXPECT_TRUE(spinUntil([&] { return item->Shown(); }));
  }
}

TEST_F(SNITest, HoldsChangeSignalsUntilAHostHasReadTheItem) {
  watcher.autoRead = false;
  watcher.Up();
  auto item = newItem();
  ASSERT_TRUE(item);
  ASSERT_TRUE(spinUntil([&] { return !watcher.registrations.empty(); }));
  // A monitor goes down while the host has not read the new item yet.
  item->SetImage(icon::PNG(64, true));
  item->SetAttention(true);
  EXPECT_TRUE(item->Settling());
  // A host that never reads it does not show it; the wait for it ends.
  ASSERT_TRUE(spinUntil([&] { return !item->Settling(); }));
  EXPECT_FALSE(item->Shown());
  EXPECT_TRUE(watcher.log.empty()) << watcher.log.front();

  watcher.ReadItem(watcher.items.back());
  ASSERT_TRUE(spinUntil([&] { return item->Shown(); }));
  ASSERT_TRUE(spinUntil([&] { return watcher.log.size() >= 4; }));
  spinUntil([] { return false; }, std::chrono::milliseconds(100));
  // The held changes go out once the read is over, each once.
  EXPECT_EQ(watcher.log, (std::vector<std::string>{"read", "NewIcon", "NewAttentionIcon", "NewStatus NeedsAttention"}));
  // Later changes go out at once.
  item->SetAttention(false);
  ASSERT_TRUE(spinUntil([&] { return watcher.log.size() >= 5; }, std::chrono::milliseconds(500)));
  EXPECT_EQ(watcher.log.back(), "NewStatus Active");
}

TEST_F(SNITest, RegistersAgainWhenTheWatcherDropsTheItem) {
  watcher.dropReads = 1;  // a host that fails on the item's first read and drops it
  watcher.Up();
  auto item = newItem();
  ASSERT_TRUE(item);
  ASSERT_TRUE(spinUntil([&] { return watcher.registrations.size() == 2 && item->Shown(); }));
  EXPECT_EQ(watcher.registrations, (std::vector<std::string>{item->BusName(), item->BusName()}));
  // Shown once, after the second registration: the dropped one never
  // counted, so the agent does not count on an icon nobody sees.
  EXPECT_EQ(shownSeen, (std::vector<bool>{true}));
  spinUntil([] { return false; }, std::chrono::milliseconds(1500));
  EXPECT_TRUE(item->Shown());
  EXPECT_EQ(watcher.registrations.size(), 2u);

  // A host that comes back to a watcher that lost the item gets it again.
  watcher.Forget(false);
  watcher.AnnounceHost();
  ASSERT_TRUE(spinUntil([&] { return watcher.registrations.size() == 3 && item->Shown(); }));
}

TEST_F(SNITest, InTheShellOnlyTheMenusFetchCountsAndABlankItemIsRegisteredAfresh) {
  watcher.shell = true;
  watcher.blankReads = 1;  // the shell reads the first item, keeps it listed and shows nothing
  watcher.Up();
  auto item = newItem();
  ASSERT_TRUE(item);
  ASSERT_TRUE(spinUntil([&] { return item->Shown(); }, std::chrono::seconds(8)));
  // Registered by object path (the shell watches no name then), again
  // under a path of its own, which the shell takes for a new item; shown
  // once, after the shell fetched the new one's menu.
  EXPECT_EQ(watcher.registrations, (std::vector<std::string>{"/StatusNotifierItem", "/StatusNotifierItem/1"}));
  EXPECT_TRUE(spinUntil([&] { return watcher.menuFetches == 1; }));
  EXPECT_EQ(shownSeen, (std::vector<bool>{true}));
  // The blank item got no news of its icon, which would have drawn one
  // there without a menu.
  EXPECT_TRUE(watcher.signals.empty()) << watcher.signals.front();
  ASSERT_EQ(watcher.items.size(), 2u);
  // The new item answers at its path.
  const auto [bus, path] = splitEntry(watcher.items.back());
  EXPECT_EQ(path, "/StatusNotifierItem/1");
  ASSERT_TRUE(watcher.Call(bus, path.c_str(), "org.kde.StatusNotifierItem", "Activate", g_variant_new("(ii)", 1, 2)));
  EXPECT_EQ(clicks.size(), 1u);

  // The shell clears away the blank one: that is no drop of the shown item.
  watcher.Unlist(watcher.items.front());
  spinUntil([] { return false; }, std::chrono::milliseconds(1000));
  EXPECT_TRUE(item->Shown());
  EXPECT_EQ(watcher.registrations.size(), 2u);
  // The shown one dropped is registered again, at the same path.
  watcher.Unlist(watcher.items.back());
  ASSERT_TRUE(spinUntil([&] { return watcher.registrations.size() == 3 && item->Shown(); }));
  EXPECT_EQ(watcher.registrations.back(), "/StatusNotifierItem/1");
}

}  // namespace
