// Which buttons a notification carries follows the notification server that
// runs now: one that starts after the agent, or one that takes over from
// another, is asked again for its capabilities. Stand-in servers on the
// test's own session bus record what they were sent.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/gtk.h"

namespace {

constexpr const char* kXML = R"(<node><interface name="org.freedesktop.Notifications">
  <method name="GetCapabilities"><arg type="as" direction="out"/></method>
  <method name="GetServerInformation"><arg type="s" direction="out"/><arg type="s" direction="out"/>
    <arg type="s" direction="out"/><arg type="s" direction="out"/></method>
  <method name="Notify"><arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
    <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
    <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/></method>
  <method name="CloseNotification"><arg type="u" direction="in"/></method>
</interface></node>)";

// A notification server on its own thread and main context, so that the
// notifier's blocking calls from the test's thread get their answers.
class FakeServer {
 public:
  FakeServer(std::string address, bool withActions, guint32 nameFlags) : withActions_(withActions) {
    thread_ = std::thread([this, address, nameFlags] { run(address, nameFlags); });
    std::unique_lock lk(mu_);
    cv_.wait(lk, [this] { return ready_; });
  }
  ~FakeServer() {
    g_main_context_invoke(
        ctx_,
        [](gpointer loop) {
          g_main_loop_quit(static_cast<GMainLoop*>(loop));
          return G_SOURCE_REMOVE;
        },
        loop_);
    thread_.join();
  }
  // The action ids of each notification received, in order.
  std::vector<std::vector<std::string>> Received() {
    std::lock_guard lk(mu_);
    return received_;
  }

 private:
  void run(const std::string& address, guint32 nameFlags) {
    ctx_ = g_main_context_new();
    g_main_context_push_thread_default(ctx_);
    loop_ = g_main_loop_new(ctx_, FALSE);
    GDBusConnection* c =
        g_dbus_connection_new_for_address_sync(address.c_str(),
                                               GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                    G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                               nullptr, nullptr, nullptr);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kXML, nullptr);
    static const GDBusInterfaceVTable vtable = {onCall, nullptr, nullptr, {}};
    g_dbus_connection_register_object(c, "/org/freedesktop/Notifications", node->interfaces[0], &vtable, this, nullptr,
                                      nullptr);
    GVariant* r =
        g_dbus_connection_call_sync(c, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                    "RequestName", g_variant_new("(su)", "org.freedesktop.Notifications", nameFlags),
                                    nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (r) g_variant_unref(r);
    {
      std::lock_guard lk(mu_);
      ready_ = true;
    }
    cv_.notify_all();
    g_main_loop_run(loop_);
    g_dbus_connection_close_sync(c, nullptr, nullptr);
    g_object_unref(c);
    g_dbus_node_info_unref(node);
    g_main_loop_unref(loop_);
    g_main_context_pop_thread_default(ctx_);
    g_main_context_unref(ctx_);
  }

  static void onCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* params,
                     GDBusMethodInvocation* inv, gpointer self) {
    auto* me = static_cast<FakeServer*>(self);
    const std::string m = method;
    if (m == "GetCapabilities") {
      GVariantBuilder b;
      g_variant_builder_init(&b, G_VARIANT_TYPE("as"));
      g_variant_builder_add(&b, "s", "body");
      if (me->withActions_) g_variant_builder_add(&b, "s", "actions");
      g_dbus_method_invocation_return_value(inv, g_variant_new("(as)", &b));
    } else if (m == "GetServerInformation") {
      g_dbus_method_invocation_return_value(inv, g_variant_new("(ssss)", "fake", "test", "1", "1.2"));
    } else if (m == "Notify") {
      GVariant* actions = g_variant_get_child_value(params, 5);
      std::vector<std::string> ids;
      gsize n = 0;
      const gchar** a = g_variant_get_strv(actions, &n);
      for (gsize i = 0; i + 1 < n; i += 2) ids.emplace_back(a[i]);  // id, label, id, label...
      g_free(a);
      g_variant_unref(actions);
      guint32 id = 0;
      {
        std::lock_guard lk(me->mu_);
        me->received_.push_back(ids);
        id = guint32(me->received_.size());
      }
      g_dbus_method_invocation_return_value(inv, g_variant_new("(u)", id));
    } else {
      g_dbus_method_invocation_return_value(inv, nullptr);
    }
  }

  const bool withActions_;
  std::thread thread_;
  GMainContext* ctx_ = nullptr;
  GMainLoop* loop_ = nullptr;
  std::mutex mu_;
  std::condition_variable cv_;
  bool ready_ = false;
  std::vector<std::vector<std::string>> received_;
};

constexpr guint32 kAllowReplacement = 1, kReplaceExisting = 2;

// libnotify's bus proxy learns of a new owner through the main context, which the agent's UI thread runs.
void runMainContextAWhile() {
  const gint64 end = g_get_monotonic_time() + 300 * 1000;
  while (g_get_monotonic_time() < end) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    g_usleep(5000);
  }
}

TEST(Notifier, ButtonsFollowTheServerThatRunsNow) {
  // A private session bus of its own (dbus-run-session).
  const char* bus = g_getenv("DBUS_SESSION_BUS_ADDRESS");
  ASSERT_TRUE(bus) << "run inside dbus-run-session";
  const std::string address = bus;
  {
    auto notifier = platform::NewLibnotifyNotifier({"Tarnwick", "", {}, ""});
    ASSERT_FALSE(notifier->RegisterCategory("down", {{"open", "Open"}, {"acknowledge", "Acknowledge"}}));
    int n = 0;
    auto send = [&] {
      platform::Notification note;
      note.id = "n" + std::to_string(++n);
      note.title = "Shop is down";
      note.categoryID = "down";
      return notifier->SendWithActions(note);
    };
    using Actions = std::vector<std::string>;

    // No server yet: the send fails, and nothing is taken for the later one.
    EXPECT_TRUE(send());

    // A server that starts late shows the buttons.
    auto first = std::make_unique<FakeServer>(address, true, kAllowReplacement);
    runMainContextAWhile();
    ASSERT_FALSE(send());
    EXPECT_EQ(first->Received(), (std::vector<Actions>{{"default", "open", "acknowledge"}}));

    // Replaced by one without buttons: none are sent to it.
    auto plain = std::make_unique<FakeServer>(address, false, kAllowReplacement | kReplaceExisting);
    runMainContextAWhile();
    ASSERT_FALSE(send());
    EXPECT_EQ(plain->Received(), (std::vector<Actions>{{"default"}}));

    // And again by one with buttons.
    auto second = std::make_unique<FakeServer>(address, true, kReplaceExisting);
    runMainContextAWhile();
    ASSERT_FALSE(send());
    ASSERT_FALSE(send());
    EXPECT_EQ(second->Received(),
              (std::vector<Actions>{{"default", "open", "acknowledge"}, {"default", "open", "acknowledge"}}));
    EXPECT_EQ(first->Received().size(), 1u);
    EXPECT_EQ(plain->Received().size(), 1u);
  }
}

}  // namespace
