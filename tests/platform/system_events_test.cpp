// Waking from sleep (logind's PrepareForSleep on a private bus standing in for
// the system bus) and the network monitor's changes reach the handlers.
#include "platform/linux/system_events.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <vector>

namespace {

// Runs the default main context until `done` or about five seconds.
bool spinUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    g_main_context_iteration(nullptr, FALSE);
    g_usleep(2000);
  }
  return true;
}

GDBusConnection* connect(const std::string& address) {
  GError* err = nullptr;
  auto* c = g_dbus_connection_new_for_address_sync(address.c_str(),
                                                   GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                                   nullptr, nullptr, &err);
  if (!c) ADD_FAILURE() << err->message;
  return c;
}

void sleepSignal(GDBusConnection* c, bool sleeping) {
  g_dbus_connection_emit_signal(c, nullptr, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                                "PrepareForSleep", g_variant_new("(b)", sleeping), nullptr);
  g_dbus_connection_flush_sync(c, nullptr, nullptr);
}

TEST(SystemEvents, PrepareForSleepArgument) {
  GVariant* cases[] = {g_variant_new("(b)", TRUE), g_variant_new("(b)", FALSE), g_variant_new("(s)", "x"),
                       g_variant_new("(bb)", FALSE, FALSE)};
  const std::optional<bool> want[] = {true, false, std::nullopt, std::nullopt};
  for (size_t i = 0; i < 4; ++i) {
    g_variant_ref_sink(cases[i]);
    EXPECT_EQ(platform::PrepareForSleepArg(cases[i]), want[i]) << i;
    g_variant_unref(cases[i]);
  }
  EXPECT_EQ(platform::PrepareForSleepArg(nullptr), std::nullopt);
}

TEST(SystemEvents, WakeFromLogindAndNetworkChanges) {
  GTestDBus* dbus = g_test_dbus_new(G_TEST_DBUS_NONE);
  g_test_dbus_up(dbus);
  const std::string address = g_test_dbus_get_bus_address(dbus);

  int resumed = 0;
  std::vector<bool> network;
  auto events = platform::NewSystemEvents({address});
  events->Start({[&] { ++resumed; }, [&](bool up) { network.push_back(up); }});

  // A stand-in for logind, owning its name on the private bus.
  GDBusConnection* login1 = connect(address);
  ASSERT_TRUE(login1);
  GVariant* owned = g_dbus_connection_call_sync(
      login1, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
      g_variant_new("(su)", "org.freedesktop.login1", 0u), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  ASSERT_TRUE(owned);
  g_variant_unref(owned);

  // The listener connects in the background: signal until it hears one.
  ASSERT_TRUE(spinUntil([&] {
    sleepSignal(login1, false);
    return resumed > 0;
  }));
  spinUntil([] { return false; }, std::chrono::milliseconds(100));
  resumed = 0;

  // Going to sleep does nothing; a stranger claiming the wake is not heard.
  GDBusConnection* stranger = connect(address);
  ASSERT_TRUE(stranger);
  sleepSignal(stranger, false);
  sleepSignal(login1, true);
  sleepSignal(login1, false);
  ASSERT_TRUE(spinUntil([&] { return resumed > 0; }));
  spinUntil([] { return false; }, std::chrono::milliseconds(100));
  EXPECT_EQ(resumed, 1);

  // Only changes of availability are passed on.
  GNetworkMonitor* monitor = g_network_monitor_get_default();
  g_signal_emit_by_name(monitor, "network-changed", TRUE);
  network.clear();
  for (gboolean up : {0, 0, 1, 1}) g_signal_emit_by_name(monitor, "network-changed", up);
  EXPECT_EQ(network, (std::vector<bool>{false, true}));

  events.reset();
  g_object_unref(stranger);
  g_object_unref(login1);
  g_test_dbus_down(dbus);
  g_object_unref(dbus);
}

// The Secret Service's name appearing on the session bus after start is passed on (a poll retries the session
// key); a name that is there from the start, or a second owner taking it over without a gap, is no news.
TEST(SystemEvents, KeyringThatComesUpLate) {
  GTestDBus* dbus = g_test_dbus_new(G_TEST_DBUS_NONE);
  g_test_dbus_up(dbus);  // also the session bus of this process from now on
  const std::string address = g_test_dbus_get_bus_address(dbus);
  auto own = [&](GDBusConnection* c) {
    GVariant* r = g_dbus_connection_call_sync(
        c, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", "org.freedesktop.secrets", 0u), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    ASSERT_TRUE(r);
    g_variant_unref(r);
  };

  int cameUp = 0;
  auto events = platform::NewSystemEvents({address});
  events->Start({nullptr, nullptr, [&] { ++cameUp; }});
  spinUntil([] { return false; }, std::chrono::milliseconds(300));
  EXPECT_EQ(cameUp, 0);
  GDBusConnection* keyring = connect(address);
  ASSERT_TRUE(keyring);
  own(keyring);
  ASSERT_TRUE(spinUntil([&] { return cameUp == 1; }));

  // Gone and back again: told again.
  g_dbus_connection_close_sync(keyring, nullptr, nullptr);
  g_object_unref(keyring);
  spinUntil([] { return false; }, std::chrono::milliseconds(300));
  keyring = connect(address);
  own(keyring);
  ASSERT_TRUE(spinUntil([&] { return cameUp == 2; }));

  // Present from the start: nothing to tell.
  int atStart = 0;
  auto second = platform::NewSystemEvents({address});
  second->Start({nullptr, nullptr, [&] { ++atStart; }});
  spinUntil([] { return false; }, std::chrono::milliseconds(300));
  EXPECT_EQ(atStart, 0);

  second.reset();
  events.reset();
  g_object_unref(keyring);
  g_test_dbus_down(dbus);
  g_object_unref(dbus);
}

}  // namespace
