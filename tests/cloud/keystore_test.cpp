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
  Lookup Load(bool unlock) override {
    std::lock_guard lk(mu);
    ++loads;
    unlocks += unlock;
    if (status == Status::Found) return {status, key, "", shared, misspelt};
    return {status, "", "the fake says so"};
  }
  core::Error DropMisspelt(const std::string& k) override {
    std::lock_guard lk(mu);
    dropped.push_back(k);
    return {};
  }
  std::string Folder() const override { return folder; }
  core::Error Save(const std::string& k) override {
    std::lock_guard lk(mu);
    if (refuseSave) return core::Error::New("refused");
    key = giveBackOther ? std::string(k.size(), 'x') : k;
    status = Status::Found;
    shared = false;
    misspelt = false;
    ++saves;
    return {};
  }

  std::mutex mu;
  Status status;
  std::string key;
  bool refuseSave = false;
  bool giveBackOther = false;
  bool shared = false;    // the entry of an older version, for every data folder
  bool misspelt = false;  // found under another spelling of the folder's path
  std::string folder;     // empty: the store of the only folder, whose key file is the per-user one
  std::vector<std::string> dropped;
  int loads = 0, unlocks = 0, saves = 0;
};

class KeyStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    core::SetLogSink([this](std::string_view l) {
      std::lock_guard lk(logMu);
      logs.emplace_back(l);
    });
  }
  void TearDown() override { core::SetLogSink(nullptr); }
  // A new run of the agent over `ring`: its first use of the key asks the keyring again.
  void startRun(std::shared_ptr<cloud::KeyStore> ring) { run = std::make_shared<cloud::Protection>(std::move(ring)); }
  std::string keyPath() { return cloud::ProtectionKeyPath().value; }
  // Seals `plain` under the key file, as a run without a keyring did.
  std::string sealInFile(const std::string& plain) {
    auto sealed = cloud::Protection().Protect(plain);
    EXPECT_TRUE(sealed.Ok());
    return sealed.value;
  }
  std::string fileKey() {
    std::string k = cloud::ReadFile(keyPath()).value;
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
  std::shared_ptr<cloud::Protection> run;
  std::mutex logMu;
  std::vector<std::string> logs;
};

TEST_F(KeyStoreTest, FileKeyMovesIntoTheKeyringAfterTheReadBack) {
  std::string sealed = sealInFile("refresh-old");
  std::string key = fileKey();
  auto ring = std::make_shared<FakeKeyring>(Status::Missing);
  startRun(ring);
  run->PrepareKey();

  EXPECT_EQ(run->Source(), cloud::KeySource::Keyring);
  EXPECT_EQ(ring->key, key);
  EXPECT_FALSE(fs::exists(keyPath()));
  EXPECT_EQ(logged("moved the session key into the keyring"), 1u);
  auto opened = run->Unprotect(sealed);
  ASSERT_TRUE(opened.Ok()) << opened.err.Message();
  EXPECT_EQ(opened.value, "refresh-old");

  // The next run finds the key in the keyring alone.
  startRun(ring);
  EXPECT_EQ(run->Unprotect(sealed).value, "refresh-old");
  EXPECT_FALSE(fs::exists(keyPath()));
}

TEST_F(KeyStoreTest, NewInstallKeepsNoFile) {
  auto ring = std::make_shared<FakeKeyring>(Status::Missing);
  startRun(ring);
  auto sealed = run->Protect("refresh-new");
  ASSERT_TRUE(sealed.Ok());
  EXPECT_EQ(ring->key.size(), 32u);
  EXPECT_FALSE(fs::exists(keyPath()));
  EXPECT_EQ(run->Unprotect(sealed.value).value, "refresh-new");
  EXPECT_EQ(ring->loads, 2) << "one look-up and one read-back per run, not per use";

  // An entry of this folder that holds no key of ours is left as it is; the key stays in a file.
  auto odd = std::make_shared<FakeKeyring>(Status::Found, "short");
  startRun(odd);
  auto sealed2 = run->Protect("x");
  ASSERT_TRUE(sealed2.Ok()) << sealed2.err.Message();
  EXPECT_EQ(odd->key, "short");
  EXPECT_EQ(odd->saves, 0);
  EXPECT_EQ(run->Source(), cloud::KeySource::FileFallback);
  EXPECT_EQ(run->Unprotect(sealed2.value).value, "x");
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
    startRun(ring);
    size_t before = logged("no keyring answered");
    for (int i = 0; i < 3; ++i) EXPECT_EQ(run->Unprotect(sealed).value, "refresh-1");
    EXPECT_EQ(run->Source(), cloud::KeySource::FileFallback);
    EXPECT_EQ(logged("no keyring answered"), before + 1) << "logged once per run";
    EXPECT_EQ(fileKey(), key);
  }
}

TEST_F(KeyStoreTest, KeyFileFromARunWithoutTheKeyringStillOpens) {
  auto ring = std::make_shared<FakeKeyring>(Status::Missing);
  startRun(ring);
  std::string underRing = run->Protect("ring").value;
  std::string underFile = sealInFile("file");  // a run that found no keyring made a key file

  startRun(ring);
  EXPECT_EQ(run->Unprotect(underRing).value, "ring");
  EXPECT_EQ(run->Unprotect(underFile).value, "file");
  EXPECT_TRUE(fs::exists(keyPath())) << "still needed for what it protected";
  std::string fresh = run->Protect("fresh").value;

  // New data goes under the keyring's key: it opens without the file.
  fs::remove(keyPath());
  startRun(ring);
  EXPECT_EQ(run->Unprotect(fresh).value, "fresh");

  // A file that holds the keyring's own key is a leftover of an interrupted move.
  std::ofstream(keyPath(), std::ios::binary) << ring->key;
  startRun(ring);
  run->PrepareKey();
  EXPECT_FALSE(fs::exists(keyPath()));
}

// A key that can't be had for a passing reason keeps the session as it is, says why, and is asked for again at
// the next use; only a keyring that answers without the key, with no key file either, ends the session.
TEST_F(KeyStoreTest, SessionWaitsForAKeyringThatDoesNotAnswerAndEndsOnlyWhenTheKeyIsGone) {
  struct Case {
    const char* name;
    Status first;    // what the keyring says at start
    bool strayFile;  // a key file of another key lies there (an earlier run without the keyring)
    bool comesBack;  // the keyring then gives the key
  } cases[] = {
      {"absent at start, then back", Status::Absent, false, true},
      {"absent, a stray key file", Status::Absent, true, true},
      {"locked, then unlocked", Status::Locked, false, true},
      {"read error, then read", Status::Failed, false, true},
      {"the key is gone", Status::Missing, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    support::TempHome fresh;
    support::FakeService svc;
    svc.ServeTokens();
    svc.On("GET", "/api/v1/workspaces", support::Answer::JSON(200, "[]"));
    auto ring = std::make_shared<FakeKeyring>(Status::Missing);
    startRun(ring);
    support::WriteSession(fresh, svc.URL(), {.protection = run});  // under the keyring's key
    std::string keyInRing = ring->key;
    if (c.strayFile) sealInFile("other");
    const std::string stored = cloud::ReadFile(fresh.SessionPath()).value;

    // The next start.
    ring->status = c.first;
    if (c.first == Status::Missing) ring->key.clear();
    startRun(ring);
    int ended = 0;
    auto client = cloud::NewClient(svc.URL(), fresh.ConfigDir(), {.ended = [&] { ++ended; }}, {}, run);
    auto res = client->Do(core::Context::Background(), "GET", "/workspaces", std::nullopt);
    if (!c.comesBack) {
      EXPECT_TRUE(res.err.Is(cloud::errSignedOut)) << res.err.Message();
      EXPECT_FALSE(client->Account().signedIn);
      EXPECT_EQ(ended, 1);
      continue;
    }
    EXPECT_TRUE(res.err.Is(cloud::errKeyUnavailable)) << res.err.Message();
    EXPECT_EQ(res.err.Message(), "the keyring that holds the session key isn't available");
    EXPECT_EQ(svc.Count("POST", "/api/v1/oauth/token"), 0u);
    EXPECT_TRUE(client->Account().signedIn);
    EXPECT_TRUE(client->Account().keyInFile);
    EXPECT_EQ(ended, 0);
    EXPECT_EQ(cloud::ReadFile(fresh.SessionPath()).value, stored);
    EXPECT_EQ(fs::exists(keyPath()), c.strayFile) << "no new key file that would be taken for the key";
    EXPECT_EQ(ring->key, keyInRing) << "the keyring's key is left as it is";

    // Still away at the next poll: asked again, without a second unlock prompt.
    int loads = ring->loads, unlocks = ring->unlocks;
    EXPECT_TRUE(
        client->Do(core::Context::Background(), "GET", "/workspaces", std::nullopt).err.Is(cloud::errKeyUnavailable));
    EXPECT_GT(ring->loads, loads);
    EXPECT_EQ(ring->unlocks, unlocks);

    // Back within the same run: the same session carries on.
    ring->status = Status::Found;
    auto ok = client->Do(core::Context::Background(), "GET", "/workspaces", std::nullopt);
    EXPECT_TRUE(ok.Ok()) << ok.err.Message();
    EXPECT_EQ(run->Source(), cloud::KeySource::Keyring);
    EXPECT_FALSE(client->Account().keyInFile);
    EXPECT_EQ(ring->key, keyInRing);
  }
}

// A sign-in while the keyring is away uses a key file; the keyring's key, once back, still opens the older data.
TEST_F(KeyStoreTest, SignInWhileTheKeyringIsAwayKeepsBothKeys) {
  auto ring = std::make_shared<FakeKeyring>(Status::Missing);
  startRun(ring);
  std::string underRing = run->Protect("ring").value;
  ring->status = Status::Absent;
  startRun(ring);
  auto underFile = run->Protect("file");
  ASSERT_TRUE(underFile.Ok()) << underFile.err.Message();
  EXPECT_TRUE(fs::exists(keyPath()));
  EXPECT_TRUE(run->Unprotect(underRing).err.Is(cloud::errKeyUnavailable));
  ring->status = Status::Found;
  EXPECT_EQ(run->Unprotect(underRing).value, "ring");
  EXPECT_EQ(run->Unprotect(underFile.value).value, "file");
}

// The entry of an older version, shared by every data folder, is copied into one of this folder's own.
TEST_F(KeyStoreTest, SharedEntryOfAnOlderVersionIsCopiedForThisFolder) {
  std::string key(32, 'k');
  auto ring = std::make_shared<FakeKeyring>(Status::Found, key);
  ring->shared = true;
  startRun(ring);
  run->PrepareKey();
  EXPECT_EQ(run->Source(), cloud::KeySource::Keyring);
  EXPECT_EQ(ring->saves, 1);
  EXPECT_EQ(ring->key, key);
  EXPECT_FALSE(ring->shared);
}

// Data folders that ran without a keyring each keep a key file of their own; the per-user file of earlier
// versions, which they may share, is copied into each folder's entry and never removed.
TEST_F(KeyStoreTest, KeyFilesPerDataFolderAndTheSharedOneStays) {
  std::string underShared = sealInFile("shared");
  auto ringA = std::make_shared<FakeKeyring>(Status::Absent);
  ringA->folder = home.Root() + "/a/Tarnwick";
  startRun(ringA);
  auto underA = run->Protect("a");
  ASSERT_TRUE(underA.Ok()) << underA.err.Message();
  EXPECT_TRUE(fs::exists(cloud::ProtectionKeyPath(ringA->folder).value)) << "a file of its own";
  EXPECT_EQ(run->Unprotect(underShared).value, "shared");

  // The keyring answers: A's own file moves in, the per-user file is copied for B and stays.
  ringA->status = Status::Missing;
  startRun(ringA);
  EXPECT_EQ(run->Unprotect(underA.value).value, "a");
  EXPECT_EQ(run->Unprotect(underShared).value, "shared");
  EXPECT_FALSE(fs::exists(cloud::ProtectionKeyPath(ringA->folder).value));
  auto ringB = std::make_shared<FakeKeyring>(Status::Missing);
  ringB->folder = home.Root() + "/b/Tarnwick";
  startRun(ringB);
  EXPECT_EQ(run->Unprotect(underShared).value, "shared");
  EXPECT_EQ(ringB->key, fileKey());
  EXPECT_TRUE(fs::exists(keyPath()));
  EXPECT_EQ(logged("copied the shared session key into the keyring"), 1u);
}

// A key found under another spelling of the folder's path is stored under the normal one, and the older
// entry removed only once the keyring gives the key back from there.
TEST_F(KeyStoreTest, EntryUnderAnOldSpellingMoves) {
  for (bool readBack : {true, false}) {
    SCOPED_TRACE(readBack ? "read back" : "not read back");
    auto ring = std::make_shared<FakeKeyring>(Status::Found, std::string(32, 'k'));
    ring->misspelt = true;
    ring->giveBackOther = !readBack;
    startRun(ring);
    run->PrepareKey();
    EXPECT_EQ(run->Source(), cloud::KeySource::Keyring);
    EXPECT_EQ(ring->saves, 1);
    EXPECT_EQ(ring->dropped, readBack ? std::vector<std::string>{std::string(32, 'k')} : std::vector<std::string>{});
  }
}

}  // namespace
