// The desktop's light or dark preference against stand-in settings portals on
// a private session bus without activatable services (bare_bus.conf), and
// GNOME's setting in GSettings' memory backend.
#include "platform/linux/color_scheme.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace {

using platform::ColorScheme;

constexpr const char* kPortalXML = R"xml(<node>
  <interface name="org.freedesktop.portal.Settings">
    <method name="ReadOne">
      <arg name="namespace" type="s" direction="in"/><arg name="key" type="s" direction="in"/>
      <arg name="value" type="v" direction="out"/>
    </method>
    <method name="Read">
      <arg name="namespace" type="s" direction="in"/><arg name="key" type="s" direction="in"/>
      <arg name="value" type="v" direction="out"/>
    </method>
    <signal name="SettingChanged"><arg type="s"/><arg type="s"/><arg type="v"/></signal>
  </interface>
</node>)xml";

bool spinUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    g_usleep(1000);
  }
  return true;
}

// Lets whatever is under way on the bus arrive.
void settle() {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
  spinUntil([&] { return std::chrono::steady_clock::now() > end; }, std::chrono::seconds(1));
}

GDBusConnection* connect() {
  return g_dbus_connection_new_for_address_sync(
      g_getenv("DBUS_SESSION_BUS_ADDRESS"),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
}

// A portal's Settings interface on a connection of its own, as the portal's
// process would have it.
class Portal {
 public:
  enum class Kind {
    Current,   // ReadOne answers the value
    Older,     // no ReadOne; Read answers the value boxed once more
    NotFound,  // the portal has no appearance settings
    Silent,    // never answers
  };

  Portal(Kind kind, GVariant* value) : kind_(kind), value_(value ? g_variant_ref_sink(value) : nullptr) {
    conn_ = connect();
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kPortalXML, nullptr);
    static const GDBusInterfaceVTable vtable = {onMethod, nullptr, nullptr, {}};
    g_dbus_connection_register_object(conn_, "/org/freedesktop/portal/desktop", node->interfaces[0], &vtable, this,
                                      nullptr, nullptr);
    g_dbus_node_info_unref(node);
    bool owned = false;
    ownId_ = g_bus_own_name_on_connection(
        conn_, "org.freedesktop.portal.Desktop", G_BUS_NAME_OWNER_FLAGS_NONE,
        [](GDBusConnection*, const char*, gpointer o) { *static_cast<bool*>(o) = true; }, nullptr, &owned, nullptr);
    EXPECT_TRUE(spinUntil([&] { return owned; }));
  }
  ~Portal() {
    for (auto* inv : held_) g_object_unref(inv);
    g_bus_unown_name(ownId_);
    g_dbus_connection_close_sync(conn_, nullptr, nullptr);
    g_object_unref(conn_);
    if (value_) g_variant_unref(value_);
  }

  void Change(const char* ns, const char* key, GVariant* value) {
    g_dbus_connection_emit_signal(conn_, nullptr, "/org/freedesktop/portal/desktop", "org.freedesktop.portal.Settings",
                                  "SettingChanged", g_variant_new("(ssv)", ns, key, value), nullptr);
    g_dbus_connection_flush_sync(conn_, nullptr, nullptr);
  }

  std::vector<std::string> calls;

 private:
  static void onMethod(GDBusConnection*, const char*, const char*, const char*, const char* method, GVariant* params,
                       GDBusMethodInvocation* inv, gpointer self) {
    auto* p = static_cast<Portal*>(self);
    const char* ns = nullptr;
    const char* key = nullptr;
    g_variant_get(params, "(&s&s)", &ns, &key);
    p->calls.push_back(std::string(method) + " " + ns + " " + key);
    const std::string m = method;
    if (p->kind_ == Kind::Silent) {
      p->held_.push_back(G_DBUS_METHOD_INVOCATION(g_object_ref(inv)));
      return;
    }
    if ((p->kind_ == Kind::Older && m == "ReadOne") || (m != "ReadOne" && m != "Read")) {
      g_dbus_method_invocation_return_dbus_error(inv, "org.freedesktop.DBus.Error.UnknownMethod", "No such method");
      return;
    }
    if (p->kind_ == Kind::NotFound || std::string(ns) != "org.freedesktop.appearance" ||
        std::string(key) != "color-scheme") {
      g_dbus_method_invocation_return_dbus_error(inv, "org.freedesktop.portal.Error.NotFound",
                                                 "Requested setting not found");
      return;
    }
    GVariant* v = m == "Read" ? g_variant_new_variant(p->value_) : p->value_;
    g_dbus_method_invocation_return_value(inv, g_variant_new("(v)", v));
  }

  Kind kind_;
  GVariant* value_;
  GDBusConnection* conn_ = nullptr;
  guint ownId_ = 0;
  std::vector<GDBusMethodInvocation*> held_;
};

// The agent's side: the watch on a connection of its own, and what it reported.
struct Agent {
  explicit Agent(std::string gnomeSchema = "org.gnome.desktop.interface") {
    bus = connect();
    platform::SchemeWatchOptions o;
    o.bus = bus;
    o.gnomeSchema = std::move(gnomeSchema);
    watch = platform::WatchColorScheme([this](ColorScheme s) { seen.push_back(s); }, o);
  }
  ~Agent() {
    watch.reset();
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
  }
  bool Sees(ColorScheme s, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    return spinUntil([&] { return !seen.empty() && seen.back() == s; }, limit);
  }

  GDBusConnection* bus;
  std::unique_ptr<platform::SchemeWatch> watch;
  std::vector<ColorScheme> seen;
};

bool gnomeSchemaInstalled() {
  GSettingsSchemaSource* src = g_settings_schema_source_get_default();
  GSettingsSchema* s = src ? g_settings_schema_source_lookup(src, "org.gnome.desktop.interface", TRUE) : nullptr;
  const bool ok = s && g_settings_schema_has_key(s, "color-scheme");
  if (s) g_settings_schema_unref(s);
  return ok;
}

// GNOME's setting, in the memory backend this process shares with the watch.
void setGnome(const char* value) {
  GSettings* s = g_settings_new("org.gnome.desktop.interface");
  g_settings_set_string(s, "color-scheme", value);
  g_object_unref(s);
}

TEST(ColorScheme, ValuesOfThePortalAndOfGnome) {
  struct Case {
    const char* what;
    GVariant* value;
    std::optional<ColorScheme> want;
  };
  const Case cases[] = {
      {"none", g_variant_new_uint32(0), ColorScheme::Default},
      {"dark", g_variant_new_uint32(1), ColorScheme::Dark},
      {"light", g_variant_new_uint32(2), ColorScheme::Light},
      {"a later value", g_variant_new_uint32(7), ColorScheme::Default},
      {"boxed", g_variant_new_variant(g_variant_new_uint32(1)), ColorScheme::Dark},
      {"boxed twice", g_variant_new_variant(g_variant_new_variant(g_variant_new_uint32(2))), ColorScheme::Light},
      {"a string", g_variant_new_string("dark"), std::nullopt},
      {"a signed number", g_variant_new_int32(1), std::nullopt},
      {"nothing", nullptr, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.value) g_variant_ref_sink(c.value);
    EXPECT_EQ(platform::SchemeFromPortal(c.value), c.want);
    if (c.value) g_variant_unref(c.value);
  }
  EXPECT_EQ(platform::SchemeFromGnome("prefer-dark"), ColorScheme::Dark);
  EXPECT_EQ(platform::SchemeFromGnome("prefer-light"), ColorScheme::Light);
  EXPECT_EQ(platform::SchemeFromGnome("default"), ColorScheme::Default);
  EXPECT_EQ(platform::SchemeFromGnome(""), ColorScheme::Default);
}

TEST(ColorScheme, FollowsThePortalLive) {
  Portal portal(Portal::Kind::Current, g_variant_new_uint32(1));
  Agent agent;
  ASSERT_TRUE(agent.Sees(ColorScheme::Dark));
  EXPECT_EQ(agent.watch->Source(), "portal");
  EXPECT_EQ(portal.calls, (std::vector<std::string>{"ReadOne org.freedesktop.appearance color-scheme"}));

  portal.Change("org.freedesktop.appearance", "color-scheme", g_variant_new_uint32(2));
  EXPECT_TRUE(agent.Sees(ColorScheme::Light));
  // Other settings of the portal change nothing.
  const size_t before = agent.seen.size();
  portal.Change("org.freedesktop.appearance", "accent-color", g_variant_new_uint32(1));
  portal.Change("org.gnome.desktop.interface", "color-scheme", g_variant_new_uint32(1));
  portal.Change("org.freedesktop.appearance", "color-scheme", g_variant_new_string("dark"));
  settle();
  EXPECT_EQ(agent.seen.size(), before);
  portal.Change("org.freedesktop.appearance", "color-scheme", g_variant_new_uint32(0));
  EXPECT_TRUE(agent.Sees(ColorScheme::Default));
  // Gone with the watch: no call after it.
  agent.watch.reset();
  const size_t after = agent.seen.size();
  portal.Change("org.freedesktop.appearance", "color-scheme", g_variant_new_uint32(1));
  settle();
  EXPECT_EQ(agent.seen.size(), after);
}

TEST(ColorScheme, AsksAnOlderPortalWithRead) {
  Portal portal(Portal::Kind::Older, g_variant_new_uint32(1));
  Agent agent;
  ASSERT_TRUE(agent.Sees(ColorScheme::Dark));
  EXPECT_EQ(agent.watch->Source(), "portal");
  EXPECT_EQ(portal.calls, (std::vector<std::string>{"ReadOne org.freedesktop.appearance color-scheme",
                                                    "Read org.freedesktop.appearance color-scheme"}));
}

TEST(ColorScheme, WithoutAnAnswerFromAPortalFollowsGnome) {
  if (!gnomeSchemaInstalled()) GTEST_SKIP() << "GNOME's interface schema with color-scheme is not installed";
  struct Case {
    const char* what;
    std::optional<Portal::Kind> portal;
    GVariant* value;
  };
  const Case cases[] = {
      {"no portal on the bus", std::nullopt, nullptr},
      {"a portal without appearance settings", Portal::Kind::NotFound, nullptr},
      {"a portal with a value of the wrong type", Portal::Kind::Current, g_variant_new_string("dark")},
      {"a portal that never answers", Portal::Kind::Silent, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    setGnome("prefer-dark");
    std::optional<Portal> portal;
    if (c.portal) portal.emplace(*c.portal, c.value);
    Agent agent;
    ASSERT_TRUE(agent.Sees(ColorScheme::Dark, std::chrono::seconds(15)));
    EXPECT_EQ(agent.watch->Source(), "gnome");
    setGnome("prefer-light");
    EXPECT_TRUE(agent.Sees(ColorScheme::Light));
    setGnome("default");
    EXPECT_TRUE(agent.Sees(ColorScheme::Default));
  }
}

TEST(ColorScheme, APortalThatComesLaterTakesOver) {
  if (!gnomeSchemaInstalled()) GTEST_SKIP() << "GNOME's interface schema with color-scheme is not installed";
  setGnome("prefer-dark");
  Agent agent;
  ASSERT_TRUE(agent.Sees(ColorScheme::Dark));
  ASSERT_EQ(agent.watch->Source(), "gnome");
  Portal portal(Portal::Kind::Current, g_variant_new_uint32(2));
  portal.Change("org.freedesktop.appearance", "color-scheme", g_variant_new_uint32(2));
  ASSERT_TRUE(agent.Sees(ColorScheme::Light));
  EXPECT_EQ(agent.watch->Source(), "portal");
  // GNOME's setting speaks through the portal now, not besides it.
  const size_t before = agent.seen.size();
  setGnome("prefer-dark");
  settle();
  EXPECT_EQ(agent.seen.size(), before);
}

TEST(ColorScheme, NothingToFollowLeavesGtkToItsTheme) {
  Agent agent("org.example.NoSuchSchema");
  settle();
  EXPECT_TRUE(agent.seen.empty());
  EXPECT_EQ(agent.watch->Source(), "");
}

}  // namespace
