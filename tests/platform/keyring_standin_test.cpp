// The session key in a Secret Service that misbehaves: run inside a private
// session bus (dbus-run-session), where secret_standin.c stands in for the
// desktop's keyring and is told, call by call, to fail, lock, hang or have its
// prompt dismissed. Whatever it does, the stored session is kept, and it opens
// once the keyring is healthy again.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <libsecret/secret.h>
#include <signal.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "cloud/client.h"
#include "cloud/protect.h"
#include "cloud/store.h"
#include "platform/linux/keyring.h"
#include "support/fake_service.h"

namespace {

namespace fs = std::filesystem;

// How long the start that meets a fault waits for the keyring: the cases that hang end after it. A healthy
// keyring is given all the time a loaded machine may need, so no answer that is merely slow fails a case.
constexpr std::chrono::milliseconds kShortPatience{1500};
constexpr std::chrono::milliseconds kPatience{60'000};

// The stand-in's control object.
GVariant* control(const char* method, GVariant* args = nullptr) {
  GError* err = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
  if (!bus) {
    ADD_FAILURE() << err->message;
    g_error_free(err);
    return nullptr;
  }
  GVariant* out = g_dbus_connection_call_sync(bus, "org.freedesktop.secrets", "/com/tarnwick/test/Standin",
                                              "com.tarnwick.test.Standin", method, args, nullptr,
                                              G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &err);
  g_object_unref(bus);
  if (!out) {
    ADD_FAILURE() << method << ": " << err->message;
    g_error_free(err);
  }
  return out;
}

void call(const char* method, GVariant* args = nullptr) {
  if (GVariant* out = control(method, args)) g_variant_unref(out);
}

struct Entry {
  std::map<std::string, std::string> attributes;
  std::string secret;
  bool operator==(const Entry& o) const { return attributes == o.attributes && secret == o.secret; }
};

std::vector<Entry> entries() {
  std::vector<Entry> out;
  GVariant* v = control("Items");
  if (!v) return out;
  GVariantIter* it = nullptr;
  g_variant_get(v, "(a(a{ss}s))", &it);
  GVariantIter* attrs = nullptr;
  const char* secret = nullptr;
  while (g_variant_iter_next(it, "(a{ss}&s)", &attrs, &secret)) {
    Entry e;
    const char *k, *val;
    while (g_variant_iter_next(attrs, "{&s&s}", &k, &val)) e.attributes[k] = val;
    g_variant_iter_free(attrs);
    e.secret = secret;
    out.push_back(e);
  }
  g_variant_iter_free(it);
  g_variant_unref(v);
  return out;
}

void addEntry(const Entry& e) {
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("a{ss}"));
  for (const auto& [k, v] : e.attributes) g_variant_builder_add(&b, "{ss}", k.c_str(), v.c_str());
  call("AddItem", g_variant_new("(a{ss}s)", &b, e.secret.c_str()));
}

// How the session was stored before the start that meets the fault.
enum class Stored {
  Keyring,      // under this folder's entry
  KeyFile,      // under the per-user key file of a run without a keyring (an earlier version)
  OldSpelling,  // under an entry that names the folder by another spelling of its path
  SharedEntry,  // under the entry of an older version that named no folder
  NoKeyEntry,   // under the key file, beside an entry of this folder that holds no key of ours
};

struct Fault {
  const char* method;
  const char* action;
  int times = -1;  // every call until the keyring heals
};

struct Case {
  const char* name;
  Stored stored;
  std::vector<Fault> faults;
  bool locked = false;  // the keyring is locked at the start
};

// A secret is read one entry at a time (GetSecret) or by a search that loads them (GetSecrets); the same fault
// for both.
std::vector<Fault> atRead(const char* action, int times = -1) {
  return {{"GetSecret", action, times}, {"GetSecrets", action, times}};
}

class KeyringStandin : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    GError* err = nullptr;
    const char* argv[] = {TARNWICK_SECRET_STANDIN, nullptr};
    ASSERT_TRUE(g_spawn_async(nullptr, const_cast<char**>(argv), nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr,
                              &standin, &err))
        << err->message;
    // Up once its name is on the bus.
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    ASSERT_NE(bus, nullptr) << "run inside dbus-run-session";
    bool up = false;
    for (int i = 0; i < 500 && !up; ++i) {
      GVariant* r =
          g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                      "NameHasOwner", g_variant_new("(s)", "org.freedesktop.secrets"),
                                      G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
      if (r) {
        gboolean has = FALSE;
        g_variant_get(r, "(b)", &has);
        g_variant_unref(r);
        up = has;
      }
      if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    g_object_unref(bus);
    ASSERT_TRUE(up) << "the stand-in Secret Service didn't come up";
  }
  static void TearDownTestSuite() {
    if (standin > 0) {
      ::kill(standin, SIGTERM);
      ::waitpid(standin, nullptr, 0);
    }
  }
  void SetUp() override {
    svc.ServeTokens();
    svc.On("GET", "/api/v1/workspaces", support::Answer::JSON(200, "[]"));
    fresh();
  }
  // A healthy, empty keyring, and no key files.
  void fresh() {
    call("Reset");
    // libsecret keeps its connection and session between calls; each case starts afresh.
    secret_service_disconnect();
    fs::remove_all(home.Root() + "/data");
  }

  std::shared_ptr<cloud::KeyStore> store(const std::string& folder, std::chrono::milliseconds patience = kPatience) {
    return platform::NewSecretKeyStore(folder, patience);
  }

  // A start of the agent over `folder`; the client uses its session once per `uses`.
  struct Start {
    std::shared_ptr<cloud::Client> client;
    int ended = 0;
  };
  std::unique_ptr<Start> start(const std::string& folder, std::chrono::milliseconds patience = kPatience) {
    auto s = std::make_unique<Start>();
    auto run = std::make_shared<cloud::Protection>(store(folder, patience));
    s->client = cloud::NewClient(svc.URL(), folder, {.ended = [p = s.get()] { ++p->ended; }}, {}, run);
    return s;
  }
  core::Error use(Start& s) {
    return s.client->Do(core::Context::Background(), "GET", "/workspaces", std::nullopt).err;
  }

  // The entry of `folder` under its normal spelling.
  static const Entry* entryOf(const std::vector<Entry>& all, const std::string& folder) {
    for (const auto& e : all) {
      auto f = e.attributes.find("folder");
      if (f != e.attributes.end() && f->second == cloud::NormalFolder(folder)) return &e;
    }
    return nullptr;
  }
  Entry entryOf(const std::string& folder) {
    auto all = entries();
    const Entry* e = entryOf(all, folder);
    if (e) return *e;
    ADD_FAILURE() << "no entry for " << folder;
    return {};
  }

  static GPid standin;
  support::TempHome home;
  support::FakeService svc;
};

GPid KeyringStandin::standin = 0;

// Each case: the session stored one way, a start that meets the fault (using the key twice, as two polls do),
// then the keyring healthy again and a new start. The session must never end, no entry that was there may be
// written over or lost, and the stored session must open at the end.
TEST_F(KeyringStandin, StoredSessionSurvivesEveryFault) {
  const Case cases[] = {
      {"locked again between the search and the read", Stored::Keyring, atRead("lock", 1)},
      {"the read fails", Stored::Keyring, atRead("fail")},
      {"the read is refused", Stored::Keyring, atRead("refuse")},
      {"the read hangs until it times out", Stored::Keyring, atRead("hang")},
      {"the read gives an empty secret", Stored::Keyring, atRead("empty")},
      {"the unlock prompt is dismissed", Stored::Keyring, {{"Unlock", "dismiss"}}, true},
      {"the unlock prompt is never answered", Stored::Keyring, {{"Prompt", "hang"}}, true},
      {"the search fails", Stored::Keyring, {{"SearchItems", "fail"}}},
      {"the search hangs", Stored::Keyring, {{"SearchItems", "hang"}}},
      {"no session can be opened", Stored::Keyring, {{"OpenSession", "fail"}}},
      {"a key file and a keyring that refuses the new entry", Stored::KeyFile, {{"CreateItem", "refuse"}}},
      {"a key file and a keyring whose store prompt is dismissed", Stored::KeyFile, {{"CreateItem", "dismiss"}}},
      {"a key file and a keyring that locks before the read-back", Stored::KeyFile, atRead("lock", 1)},
      {"a key file and a keyring whose read-back hangs", Stored::KeyFile, atRead("hang")},
      {"the old spelling of the folder, healthy", Stored::OldSpelling, {}},
      {"the old spelling of the folder, locked between the search and the read", Stored::OldSpelling,
       atRead("lock", 1)},
      {"the old spelling of the folder, its removal fails", Stored::OldSpelling, {{"Delete", "fail"}}},
      {"the old spelling of the folder, its removal prompt is dismissed", Stored::OldSpelling, {{"Delete", "dismiss"}}},
      {"the shared entry of an older version, the read fails", Stored::SharedEntry, atRead("fail")},
      {"an entry of this folder that holds no key of ours", Stored::NoKeyEntry, {}},
  };
  const std::string folder = home.ConfigDir();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fresh();
    const std::string shared = cloud::ProtectionKeyPath().value;
    fs::remove_all(folder);

    // The stored session.
    if (c.stored == Stored::KeyFile || c.stored == Stored::NoKeyEntry) {
      support::WriteSession(home, svc.URL(), {});
      ASSERT_TRUE(fs::exists(shared));
    } else {
      support::WriteSession(home, svc.URL(), {.protection = std::make_shared<cloud::Protection>(store(folder))});
    }
    if (c.stored == Stored::OldSpelling || c.stored == Stored::SharedEntry) {
      Entry e = entryOf(folder);
      call("Reset");
      if (c.stored == Stored::OldSpelling) {
        // As an earlier version wrote it from "$XDG_CONFIG_HOME/" with a doubled slash.
        std::string parent = fs::path(folder).parent_path().string();
        e.attributes["folder"] = parent + "//Tarnwick/";
      } else {
        e.attributes.erase("folder");
      }
      addEntry(e);
    }
    if (c.stored == Stored::NoKeyEntry) {
      addEntry({{{"xdg:schema", "com.tarnwick.desktop.SessionKey"},
                 {"kind", "session-key"},
                 {"folder", cloud::NormalFolder(folder)}},
                "not a key of ours"});
    }
    const std::string stored = cloud::ReadFile(home.SessionPath()).value;
    const std::vector<Entry> before = entries();
    const bool hadFile = fs::exists(shared);

    // The start that meets the fault.
    call("SetLocked", g_variant_new("(b)", gboolean(c.locked)));
    for (const auto& f : c.faults) call("Fault", g_variant_new("(ssi)", f.method, f.action, f.times));
    secret_service_disconnect();  // a new process's first connection
    {
      auto s = start(folder, kShortPatience);
      for (int i = 0; i < 2; ++i) {
        auto err = use(*s);
        EXPECT_TRUE(!err || err.Is(cloud::errKeyUnavailable)) << err.Message();
      }
      EXPECT_EQ(s->ended, 0) << "the session was ended";
      EXPECT_TRUE(s->client->Account().signedIn);
    }
    call("Heal");
    // Nothing that was stored is written over or gone; an entry under the old spelling may go once its key is
    // kept under the normal one.
    auto after = entries();
    for (const auto& e : before) {
      bool kept = std::find(after.begin(), after.end(), e) != after.end();
      const Entry* normal = entryOf(after, folder);
      bool moved = c.stored == Stored::OldSpelling && normal && normal->secret == e.secret;
      EXPECT_TRUE(kept || moved) << "an entry was replaced or lost: " << e.secret;
    }
    if (hadFile) {
      EXPECT_TRUE(fs::exists(shared)) << "the per-user key file is still read by other folders";
    }
    if (c.stored == Stored::Keyring) {
      EXPECT_EQ(cloud::ReadFile(home.SessionPath()).value, stored);
    }

    // Healthy again: a new start opens the stored session.
    auto s = start(folder);
    auto err = use(*s);
    EXPECT_FALSE(err) << err.Message();
    EXPECT_EQ(s->ended, 0);
    if (c.stored == Stored::OldSpelling && c.faults.empty()) {
      EXPECT_EQ(entries().size(), 1u) << "moved to the normal spelling";
      EXPECT_EQ(entryOf(folder).secret, before.front().secret);
    }
  }
}

// Two data folders that both ran without a keyring share the per-user key file; the first start with a keyring
// takes a copy for its folder and leaves the file for the other, whose session opens too.
TEST_F(KeyringStandin, TwoDataFoldersShareTheKeyFileOfAnEarlierVersion) {
  const std::string mine = home.ConfigDir();
  const std::string other = home.Root() + "/other/Tarnwick";
  support::WriteSession(home, svc.URL(), {});
  fs::create_directories(other);
  fs::copy_file(home.SessionPath(), other + "/session.json");
  const std::string shared = cloud::ProtectionKeyPath().value;

  for (const auto& folder : {mine, other, mine}) {
    SCOPED_TRACE(folder);
    auto s = start(folder);
    auto err = use(*s);
    EXPECT_FALSE(err) << err.Message();
    EXPECT_EQ(s->ended, 0);
    EXPECT_TRUE(fs::exists(shared));
  }
  EXPECT_EQ(entries().size(), 2u) << "an entry per folder";
  EXPECT_EQ(entryOf(mine).secret, entryOf(other).secret);

  // A folder that runs without the keyring keeps a key file of its own.
  call("Fault", g_variant_new("(ssi)", "OpenSession", "fail", -1));
  secret_service_disconnect();
  const std::string third = home.Root() + "/third/Tarnwick";
  auto sealed = std::make_shared<cloud::Protection>(store(third))->Protect("x");
  ASSERT_TRUE(sealed.Ok()) << sealed.err.Message();
  EXPECT_TRUE(fs::exists(cloud::ProtectionKeyPath(third).value));
  EXPECT_NE(cloud::ProtectionKeyPath(third).value, shared);
}

TEST(NormalFolder, OneSpellingPerFolder) {
  support::TempHome home;
  const std::string root = fs::canonical(home.Root()).string();
  fs::create_directories(root + "/real/config");
  fs::create_directory_symlink(root + "/real/config", root + "/link");
  const std::string real = root + "/real/config/Tarnwick";
  struct Case {
    std::string in, out;
  } cases[] = {
      {real, real},
      {root + "/real//config/Tarnwick", real},
      {root + "/real/config/Tarnwick/", real},
      {root + "/real/./config/Tarnwick//", real},
      {root + "/link/Tarnwick", real},  // the folder isn't there yet: its parent is resolved
      {"/nonexistent//a/./b/", "/nonexistent/a/b"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(cloud::NormalFolder(c.in), c.out) << c.in;
}

}  // namespace
