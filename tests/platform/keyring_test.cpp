// The session key in a real Secret Service: run by keyring_session.sh inside a
// private session bus with gnome-keyring unlocked by a test password, or with
// no bus at all.
#include "platform/linux/keyring.h"

#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <filesystem>

#include "cloud/client.h"
#include "cloud/protect.h"
#include "cloud/store.h"
#include "support/fake_service.h"

namespace {

namespace fs = std::filesystem;

// The per-user key file of earlier versions, and a data folder's own.
std::string keyPath() { return cloud::ProtectionKeyPath().value; }
std::string keyPath(const std::string& folder) { return cloud::ProtectionKeyPath(folder).value; }

// Protects under the key file, as a run of an older version did.
std::string sealInFile(const std::string& plain) {
  auto sealed = cloud::Protection().Protect(plain);
  EXPECT_TRUE(sealed.Ok());
  EXPECT_TRUE(fs::exists(keyPath()));
  return sealed.value;
}

// The labels of the items of our schema in the keyring.
std::vector<std::string> ourItems() {
  std::vector<std::string> labels;
  SecretService* svc = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, nullptr);
  if (!svc) return labels;
  GHashTable* attrs = g_hash_table_new(g_str_hash, g_str_equal);
  g_hash_table_insert(attrs, const_cast<char*>("xdg:schema"), const_cast<char*>("com.tarnwick.desktop.SessionKey"));
  GList* items = secret_service_search_sync(svc, nullptr, attrs, SECRET_SEARCH_ALL, nullptr, nullptr);
  for (GList* l = items; l; l = l->next) {
    gchar* label = secret_item_get_label(SECRET_ITEM(l->data));
    labels.emplace_back(label ? label : "");
    g_free(label);
  }
  g_list_free_full(items, g_object_unref);
  g_hash_table_unref(attrs);
  g_object_unref(svc);
  return labels;
}

void lockDefaultCollection() {
  SecretService* svc = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, nullptr);
  ASSERT_NE(svc, nullptr);
  SecretCollection* c =
      secret_collection_for_alias_sync(svc, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, nullptr);
  ASSERT_NE(c, nullptr);
  GList* objects = g_list_append(nullptr, c);
  EXPECT_EQ(secret_service_lock_sync(svc, objects, nullptr, nullptr, nullptr), 1);
  g_list_free(objects);
  g_object_unref(c);
  g_object_unref(svc);
}

class Keyring : public ::testing::Test {
 protected:
  // A new run of the agent over `store`: its first use of the key asks the keyring again.
  void startRun(std::shared_ptr<cloud::KeyStore> store) { run = std::make_shared<cloud::Protection>(std::move(store)); }
  support::TempHome home;
  std::shared_ptr<cloud::Protection> run;
};

// One story, in the order a user lives it: the per-user key file of an older version is copied in
// (and stays for other data folders), later runs find the key there, and a run whose keyring stays
// locked keeps the session.
TEST_F(Keyring, MigrateReadBackAndLocked) {
  support::FakeService svc;
  svc.ServeTokens();
  support::WriteSession(home, svc.URL(), {});  // under the key file
  std::string sealed = sealInFile("refresh-old");
  std::string fileKey = cloud::ReadFile(keyPath()).value;

  auto store = platform::NewSecretKeyStore(home.ConfigDir());
  EXPECT_EQ(store->Load(true).status, cloud::KeyStore::Status::Missing);
  startRun(store);
  run->PrepareKey();
  ASSERT_EQ(run->Source(), cloud::KeySource::Keyring);
  EXPECT_TRUE(fs::exists(keyPath())) << "another data folder may still need the per-user file";
  EXPECT_FALSE(fs::exists(keyPath(home.ConfigDir())));
  EXPECT_EQ(ourItems(), std::vector<std::string>{"Tarnwick session key"});
  auto back = platform::NewSecretKeyStore(home.ConfigDir())->Load(true);
  EXPECT_EQ(back.status, cloud::KeyStore::Status::Found);
  EXPECT_EQ(back.key, fileKey);
  EXPECT_EQ(run->Unprotect(sealed).value, "refresh-old");

  // A later run: the key comes from the keyring, and new tokens go under it.
  startRun(platform::NewSecretKeyStore(home.ConfigDir()));
  EXPECT_EQ(run->Unprotect(sealed).value, "refresh-old");
  support::WriteSession(home, svc.URL(), {.protection = run});
  EXPECT_EQ(run->Source(), cloud::KeySource::Keyring);
  EXPECT_FALSE(fs::exists(keyPath(home.ConfigDir())));
  EXPECT_EQ(ourItems().size(), 1u);

  // The user declines to unlock (no prompter can show here): the session waits, its key is not replaced.
  // (Without the per-user file, which holds the same key and would open the session meanwhile.)
  fs::remove(keyPath());
  lockDefaultCollection();
  EXPECT_EQ(platform::NewSecretKeyStore(home.ConfigDir())->Load(true).status, cloud::KeyStore::Status::Locked);
  startRun(platform::NewSecretKeyStore(home.ConfigDir()));
  std::string stored = cloud::ReadFile(home.SessionPath()).value;
  auto client = cloud::NewClient(svc.URL(), home.ConfigDir(), {}, {}, run);
  auto res = client->Do(core::Context::Background(), "GET", "/workspaces", std::nullopt);
  EXPECT_TRUE(res.err.Is(cloud::errKeyUnavailable)) << res.err.Message();
  EXPECT_EQ(run->Source(), cloud::KeySource::FileFallback);
  EXPECT_TRUE(client->Account().signedIn);
  EXPECT_TRUE(client->Account().keyInFile);
  EXPECT_EQ(cloud::ReadFile(home.SessionPath()).value, stored);
  EXPECT_EQ(ourItems().size(), 1u) << "the locked entry is left alone";
  EXPECT_FALSE(fs::exists(keyPath(home.ConfigDir()))) << "no new key made while the keyring is locked";
}

TEST_F(Keyring, NewKeyStoredWithoutAFile) {
  startRun(platform::NewSecretKeyStore(home.ConfigDir()));
  auto sealed = run->Protect("refresh-new");
  ASSERT_TRUE(sealed.Ok()) << sealed.err.Message();
  EXPECT_EQ(run->Source(), cloud::KeySource::Keyring);
  EXPECT_FALSE(fs::exists(keyPath()));
  EXPECT_FALSE(fs::exists(keyPath(home.ConfigDir())));
  startRun(platform::NewSecretKeyStore(home.ConfigDir()));
  EXPECT_EQ(run->Unprotect(sealed.value).value, "refresh-new");
}

// Each data folder has its own entry; the entry of an older version, which named no folder, is copied for the
// folder that finds it and stays for the others.
TEST_F(Keyring, KeyPerDataFolder) {
  auto mine = platform::NewSecretKeyStore("/home/u/.config/Tarnwick");
  auto demo = platform::NewSecretKeyStore("/tmp/demo/Tarnwick");
  std::string legacy(32, 'L'), demoKey(32, 'D');
  std::string legacyHex;
  for (size_t i = 0; i < legacy.size(); ++i) legacyHex += "4c";  // 'L' in hex
  // The older version's entry: kind only.
  static const SecretSchema oldSchema = {
      "com.tarnwick.desktop.SessionKey", SECRET_SCHEMA_NONE, {{"kind", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, {}}}};
  ASSERT_TRUE(secret_password_store_sync(&oldSchema, SECRET_COLLECTION_DEFAULT, "Tarnwick session key",
                                         legacyHex.c_str(), nullptr, nullptr, "kind", "session-key", nullptr));
  const size_t before = ourItems().size();
  auto found = mine->Load(false);
  EXPECT_EQ(found.status, cloud::KeyStore::Status::Found);
  EXPECT_TRUE(found.shared);
  EXPECT_EQ(found.key, legacy);

  ASSERT_FALSE(demo->Save(demoKey));
  startRun(mine);
  run->PrepareKey();
  ASSERT_EQ(run->Source(), cloud::KeySource::Keyring);
  found = mine->Load(false);
  EXPECT_FALSE(found.shared) << "copied into an entry of its own";
  EXPECT_EQ(found.key, legacy);
  EXPECT_EQ(demo->Load(false).key, demoKey) << "the demo's key is its own";
  EXPECT_EQ(ourItems().size(), before + 2) << "the older entry stays for folders still using it";
}

// Run with DBUS_SESSION_BUS_ADDRESS pointing nowhere.
TEST_F(Keyring, AbsentFallsBackToTheFile) {
  std::string sealed = sealInFile("refresh-1");
  EXPECT_EQ(platform::NewSecretKeyStore(home.ConfigDir())->Load(true).status, cloud::KeyStore::Status::Absent);
  startRun(platform::NewSecretKeyStore(home.ConfigDir()));
  EXPECT_EQ(run->Unprotect(sealed).value, "refresh-1");
  EXPECT_EQ(run->Source(), cloud::KeySource::FileFallback);
  EXPECT_TRUE(fs::exists(keyPath()));
}

}  // namespace
