// The session key in a keyring in front of the key file, against a scripted keyring.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>

#include "cloud/client.h"
#include "cloud/protect.h"
#include "cloud/store.h"
#include "core/log.h"
#include "support/fake_service.h"

namespace {

namespace fs = std::filesystem;
using Status = cloud::KeyStore::Status;

class FakeKeyring : public cloud::KeyStore {
 public:
  explicit FakeKeyring(Status s, std::string key = "") : status(s), key(std::move(key)) {}
  Lookup Load() override {
    std::lock_guard lk(mu);
    ++loads;
    if (status == Status::Found) return {status, key, ""};
    return {status, "", "the fake says so"};
  }
  core::Error Save(const std::string& k) override {
    std::lock_guard lk(mu);
    if (refuseSave) return core::Error::New("refused");
    key = giveBackOther ? std::string(k.size(), 'x') : k;
    status = Status::Found;
    return {};
  }

  std::mutex mu;
  Status status;
  std::string key;
  bool refuseSave = false;
  bool giveBackOther = false;
  int loads = 0;
};

class KeyStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    core::SetLogSink([this](std::string_view l) {
      std::lock_guard lk(logMu);
      logs.emplace_back(l);
    });
  }
  void TearDown() override {
    cloud::SetKeyStore(nullptr);
    core::SetLogSink(nullptr);
  }
  std::string keyPath() { return cloud::protectionKeyPath().value; }
  // Seals `plain` under the key file, as a run without a keyring did.
  std::string sealInFile(const std::string& plain) {
    cloud::SetKeyStore(nullptr);
    auto sealed = cloud::dpapi(plain, true);
    EXPECT_TRUE(sealed.ok());
    return sealed.value;
  }
  std::string fileKey() {
    std::string k = cloud::readFile(keyPath()).value;
    EXPECT_EQ(k.size(), 32u);
    return k;
  }
  size_t logged(std::string_view part) {
    std::lock_guard lk(logMu);
    size_t n = 0;
    for (const auto& l : logs) n += l.find(part) != std::string::npos;
    return n;
  }

  support::TempHome home;
  std::mutex logMu;
  std::vector<std::string> logs;
};

TEST_F(KeyStoreTest, FileKeyMovesIntoTheKeyringAfterTheReadBack) {
  std::string sealed = sealInFile("refresh-old");
  std::string key = fileKey();
  auto ring = std::make_shared<FakeKeyring>(Status::Missing);
  cloud::SetKeyStore(ring);
  cloud::PrepareProtectionKey();

  EXPECT_EQ(cloud::protectionKeySource(), cloud::KeySource::Keyring);
  EXPECT_EQ(ring->key, key);
  EXPECT_FALSE(fs::exists(keyPath()));
  EXPECT_EQ(logged("moved the session key into the keyring"), 1u);
  auto opened = cloud::dpapi(sealed, false);
  ASSERT_TRUE(opened.ok()) << opened.err.Message();
  EXPECT_EQ(opened.value, "refresh-old");

  // The next run finds the key in the keyring alone.
  cloud::SetKeyStore(ring);
  EXPECT_EQ(cloud::dpapi(sealed, false).value, "refresh-old");
  EXPECT_FALSE(fs::exists(keyPath()));
}

TEST_F(KeyStoreTest, NewInstallKeepsNoFile) {
  auto ring = std::make_shared<FakeKeyring>(Status::Missing);
  cloud::SetKeyStore(ring);
  auto sealed = cloud::dpapi("refresh-new", true);
  ASSERT_TRUE(sealed.ok());
  EXPECT_EQ(ring->key.size(), 32u);
  EXPECT_FALSE(fs::exists(keyPath()));
  EXPECT_EQ(cloud::dpapi(sealed.value, false).value, "refresh-new");
  EXPECT_EQ(ring->loads, 2) << "one look-up and one read-back per run, not per use";

  // A wrong-length entry protected nothing: it is replaced.
  auto odd = std::make_shared<FakeKeyring>(Status::Found, "short");
  cloud::SetKeyStore(odd);
  ASSERT_TRUE(cloud::dpapi("x", true).ok());
  EXPECT_EQ(odd->key.size(), 32u);
}

// Whatever goes wrong on the way into the keyring, the key file stays and opens what it protected.
TEST_F(KeyStoreTest, KeyringThatDoesNotTakeTheKeyLeavesTheFile) {
  struct Case {
    const char* name;
    Status status;
    bool refuseSave, giveBackOther, locked;
  } cases[] = {
      {"absent", Status::Absent, false, false, false},
      {"locked", Status::Locked, false, false, true},
      {"save refused", Status::Missing, true, false, false},
      {"read-back differs", Status::Missing, false, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string sealed = sealInFile("refresh-1");
    std::string key = fileKey();
    auto ring = std::make_shared<FakeKeyring>(c.status);
    ring->refuseSave = c.refuseSave;
    ring->giveBackOther = c.giveBackOther;
    cloud::SetKeyStore(ring);
    size_t before = logged("no keyring answered");
    for (int i = 0; i < 3; ++i) EXPECT_EQ(cloud::dpapi(sealed, false).value, "refresh-1");
    EXPECT_EQ(cloud::protectionKeySource(), cloud::KeySource::FileFallback);
    EXPECT_EQ(logged("no keyring answered"), before + 1) << "logged once per run";
    EXPECT_EQ(fileKey(), key);
  }
}

TEST_F(KeyStoreTest, KeyFileFromARunWithoutTheKeyringStillOpens) {
  auto ring = std::make_shared<FakeKeyring>(Status::Missing);
  cloud::SetKeyStore(ring);
  std::string underRing = cloud::dpapi("ring", true).value;
  std::string underFile = sealInFile("file");  // a run that found no keyring made a key file

  cloud::SetKeyStore(ring);
  EXPECT_EQ(cloud::dpapi(underRing, false).value, "ring");
  EXPECT_EQ(cloud::dpapi(underFile, false).value, "file");
  EXPECT_TRUE(fs::exists(keyPath())) << "still needed for what it protected";
  std::string fresh = cloud::dpapi("fresh", true).value;

  // New data goes under the keyring's key: it opens without the file.
  fs::remove(keyPath());
  cloud::SetKeyStore(ring);
  EXPECT_EQ(cloud::dpapi(fresh, false).value, "fresh");

  // A file that holds the keyring's own key is a leftover of an interrupted move.
  std::ofstream(keyPath(), std::ios::binary) << ring->key;
  cloud::SetKeyStore(ring);
  cloud::PrepareProtectionKey();
  EXPECT_FALSE(fs::exists(keyPath()));
}

// Declining to unlock the keyring is no damage: the session waits for a run that can open it.
TEST_F(KeyStoreTest, LockedKeyringKeepsTheSession) {
  support::FakeService svc;
  svc.ServeTokens();
  auto ring = std::make_shared<FakeKeyring>(Status::Missing);
  cloud::SetKeyStore(ring);
  support::WriteSession(home, svc.URL(), {});  // protected under the keyring's key
  std::string stored = cloud::readFile(home.SessionPath()).value;

  ring->status = Status::Locked;
  cloud::SetKeyStore(ring);
  auto client = cloud::NewClient(svc.URL(), home.ConfigDir(), [](const std::string&) { return core::Error(); });
  auto res = client->Do(core::Context::Background(), "GET", "/workspaces", std::nullopt);
  EXPECT_TRUE(res.err.Is(cloud::errKeyUnavailable)) << res.err.Message();
  EXPECT_EQ(svc.Count("POST", "/api/v1/oauth/token"), 0u);
  auto acct = client->Account();
  EXPECT_TRUE(acct.SignedIn);
  EXPECT_TRUE(acct.KeyInFile);
  EXPECT_EQ(cloud::toJSON(acct).value("key_in_file", false), true);
  EXPECT_EQ(cloud::readFile(home.SessionPath()).value, stored);

  // Unlocked on the next run, the same session carries on.
  ring->status = Status::Found;
  cloud::SetKeyStore(ring);
  auto next = cloud::NewClient(svc.URL(), home.ConfigDir(), [](const std::string&) { return core::Error(); });
  svc.On("GET", "/api/v1/workspaces", support::Answer::JSON(200, "[]"));
  auto ok = next->Do(core::Context::Background(), "GET", "/workspaces", std::nullopt);
  EXPECT_TRUE(ok.ok()) << ok.err.Message();
  EXPECT_FALSE(next->Account().KeyInFile);
  EXPECT_FALSE(cloud::toJSON(next->Account()).contains("key_in_file"));
}

}  // namespace
