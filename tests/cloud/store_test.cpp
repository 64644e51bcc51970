#include "cloud/store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "cloud/client.h"
#include "cloud/contract.h"
#include "cloud/protect.h"
#include "support/fake_service.h"

namespace {

namespace fs = std::filesystem;

// Sets or unsets an environment variable for one scope.
class EnvVar {
 public:
  EnvVar(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) had_ = true, old_ = old;
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~EnvVar() {
    if (had_) {
      ::setenv(name_, old_.c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  bool had_ = false;
  std::string old_;
};

mode_t modeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 0777;
}

TEST(SessionFile, ExactBytesAndOmittedMembers) {
  support::TempHome home;
  struct Case {
    cloud::SavedSession s;
    std::string text;
  } cases[] = {
      {{"https://app.example", "c1", "", false, ""},
       "{\n  \"site\": \"https://app.example\",\n  \"client_id\": \"c1\"\n}"},
      {{"https://app.example", "", "", false, ""}, "{\n  \"site\": \"https://app.example\",\n  \"client_id\": \"\"\n}"},
      {{"https://app.example", "c1", "ws_1", true, "AAAA"},
       "{\n  \"site\": \"https://app.example\",\n  \"client_id\": \"c1\",\n  \"workspace_id\": \"ws_1\",\n"
       "  \"can_write\": true,\n  \"refresh_token\": \"AAAA\"\n}"},
      {{"https://app.example", "c1", "ws_1", false, "AAAA"},
       "{\n  \"site\": \"https://app.example\",\n  \"client_id\": \"c1\",\n  \"workspace_id\": \"ws_1\",\n"
       "  \"refresh_token\": \"AAAA\"\n}"},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(cloud::WriteJson(home.SessionPath(), cloud::ToJson(c.s)));
    EXPECT_EQ(cloud::ReadFile(home.SessionPath()).value, c.text);
    cloud::SavedSession back;
    ASSERT_FALSE(cloud::ReadJson(home.SessionPath(), back));
    EXPECT_EQ(cloud::ToJson(back), cloud::ToJson(c.s));
  }
  EXPECT_EQ(modeOf(home.SessionPath()), 0600u);
  EXPECT_EQ(modeOf(home.ConfigDir()), 0700u);
  EXPECT_FALSE(fs::exists(home.SessionPath() + ".tmp"));
}

TEST(SessionFile, AFailedRenameLeavesTheOldFileAndTheCopy) {
  support::TempHome home;
  // A folder in the file's place makes the rename fail, whoever runs the test.
  std::string path = home.ConfigDir() + "/settings.json";
  fs::create_directories(path + "/keep");
  auto err = cloud::WriteJson(path, nlohmann::ordered_json{{"notify", false}});
  ASSERT_TRUE(err);
  EXPECT_TRUE(fs::is_directory(path + "/keep"));
  EXPECT_EQ(cloud::ReadFile(path + ".tmp").value, "{\n  \"notify\": false\n}");

  fs::remove_all(path);
  ASSERT_FALSE(cloud::WriteJson(path, nlohmann::ordered_json{{"notify", true}}));
  EXPECT_EQ(cloud::ReadFile(path).value, "{\n  \"notify\": true\n}");
  EXPECT_FALSE(fs::exists(path + ".tmp"));
}

TEST(SessionFile, ReadKeepsDefaultsAndReportsAMissingFile) {
  support::TempHome home;
  cloud::SavedSession s{"", "", "keep", true, ""};
  auto err = cloud::ReadJson(home.SessionPath(), s);
  EXPECT_TRUE(err.Is(cloud::errNotExist)) << err.Message();
  ASSERT_FALSE(cloud::WriteJson(home.SessionPath(), nlohmann::ordered_json{{"site", "s"}, {"unknown", 1}}));
  ASSERT_FALSE(cloud::ReadJson(home.SessionPath(), s));
  EXPECT_EQ(s.site, "s");
  EXPECT_EQ(s.workspaceId, "keep");
  EXPECT_TRUE(s.canWrite);
}

TEST(SessionFile, OnlyASessionForThisSiteIsLoaded) {
  support::TempHome keys;  // the protection key of this test
  const std::string site = "http://127.0.0.1:9";
  const std::string stored = support::ProtectedToken("refresh-1");
  auto session = [&](const std::string& forSite) {
    return "{\"site\":\"" + forSite + "\",\"client_id\":\"c1\",\"workspace_id\":\"ws_1\",\"refresh_token\":\"" +
           stored + "\"}";
  };
  struct Case {
    const char* name;
    std::string text;
    bool loaded;
  } cases[] = {
      {"same site", session(site), true},
      {"another site", session("http://127.0.0.1:8"), false},
      {"trailing slash", session(site + "/"), false},
      {"not JSON", "{\"site\": \"" + site + "\",", false},
      {"not an object", "[\"" + site + "\"]", false},
      {"wrong member type", "{\"site\":\"" + site + "\",\"client_id\":7}", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    support::TempHome home;
    fs::create_directories(home.ConfigDir());
    {
      std::FILE* f = std::fopen(home.SessionPath().c_str(), "w");
      ASSERT_TRUE(f);
      std::fputs(c.text.c_str(), f);
      std::fclose(f);
    }
    auto client = cloud::NewClient(site + "//", home.ConfigDir());
    EXPECT_EQ(client->Site(), site);
    EXPECT_EQ(client->Account().signedIn, c.loaded);
    EXPECT_EQ(cloud::ReadFile(home.SessionPath()).value, c.text);  // untouched until the next save
    if (!c.loaded) {
      // The next save replaces the file; nothing of the ignored one survives, client id included.
      client->Logout(core::Context::Background());
      EXPECT_EQ(cloud::ReadFile(home.SessionPath()).value,
                "{\n  \"site\": \"" + site + "\",\n  \"client_id\": \"\"\n}");
    }
  }
}

TEST(Protect, RoundTripAndRefusals) {
  support::TempHome home;
  cloud::Protection prot;
  auto key = cloud::ProtectionKeyPath();
  ASSERT_TRUE(key.Ok());
  EXPECT_EQ(key.value, home.Root() + "/data/Tarnwick/key");

  auto empty = prot.Protect("");
  ASSERT_TRUE(empty.Ok());
  EXPECT_EQ(empty.value, "");
  EXPECT_FALSE(fs::exists(key.value)) << "empty input needs no key";

  auto sealed = prot.Protect("refresh-secret");
  ASSERT_TRUE(sealed.Ok()) << sealed.err.Message();
  EXPECT_EQ(sealed.value.find("refresh-secret"), std::string::npos);
  EXPECT_EQ(modeOf(key.value), 0600u);
  auto opened = prot.Unprotect(sealed.value);
  ASSERT_TRUE(opened.Ok());
  EXPECT_EQ(opened.value, "refresh-secret");
  EXPECT_NE(prot.Protect("refresh-secret").value, sealed.value);  // a fresh nonce each time

  for (size_t at : {size_t(0), size_t(5), sealed.value.size() / 2, sealed.value.size() - 1}) {
    std::string altered = sealed.value;
    altered[at] = char(altered[at] ^ 1);
    EXPECT_FALSE(prot.Unprotect(altered).Ok()) << at;
  }
  EXPECT_FALSE(prot.Unprotect(sealed.value.substr(0, 10)).Ok());

  // Another user's key cannot open it.
  EnvVar other("XDG_DATA_HOME", (home.Root() + "/other").c_str());
  EXPECT_FALSE(prot.Unprotect(sealed.value).Ok());
}

// A key that can't serve (wrong length, not a file) is moved aside and a new
// one made: the stored session ends with the usual message, the rest of the
// session file stays, and sign-in can protect tokens again.
TEST(Protect, ADamagedKeyIsMovedAsideAndTheSessionEnds) {
  struct Case {
    const char* name;
    std::function<void(const std::string& key)> damage;
  } cases[] = {
      {"empty", [](const std::string& key) { std::ofstream(key, std::ios::trunc); }},
      {"short", [](const std::string& key) { std::ofstream(key, std::ios::trunc) << "0123456789"; }},
      {"long", [](const std::string& key) { std::ofstream(key, std::ios::trunc) << std::string(33, 'k'); }},
      {"a folder",
       [](const std::string& key) {
         fs::remove(key);
         fs::create_directories(key + "/inside");
       }},
  };
  const std::string site = "http://127.0.0.1:9";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    support::TempHome home;
    support::WriteSession(home, site, {});
    cloud::Protection prot;
    const std::string key = cloud::ProtectionKeyPath().value;
    ASSERT_TRUE(fs::is_regular_file(key));
    c.damage(key);

    int ended = 0;
    auto client = cloud::NewClient(site, home.ConfigDir(), {.ended = [&] { ++ended; }});
    auto r = client->Do(core::Context::Background(), "GET", "/workspaces/ws_1");
    EXPECT_TRUE(r.err.Is(cloud::errSignedOut)) << r.err.Message();
    EXPECT_FALSE(client->Account().signedIn);
    EXPECT_EQ(ended, 1);
    EXPECT_EQ(cloud::ReadFile(home.SessionPath()).value,
              "{\n  \"site\": \"" + site + "\",\n  \"client_id\": \"client-1\"\n}");

    EXPECT_TRUE(fs::exists(key + ".damaged"));
    EXPECT_EQ(fs::file_size(key), 32u);
    EXPECT_EQ(modeOf(key), 0600u);
    auto sealed = prot.Protect("next");
    ASSERT_TRUE(sealed.Ok()) << sealed.err.Message();
    EXPECT_EQ(prot.Unprotect(sealed.value).value, "next");
  }

  // A second damage replaces the older copy: the newest is kept.
  support::TempHome home;
  cloud::Protection prot;
  const std::string key = cloud::ProtectionKeyPath().value;
  ASSERT_TRUE(prot.Protect("x").Ok());
  for (const char* text : {"first", "second"}) {
    std::ofstream(key, std::ios::trunc) << text;
    ASSERT_TRUE(prot.Protect("x").Ok());
  }
  EXPECT_EQ(cloud::ReadFile(key + ".damaged").value, "second");
}

TEST(Environment, SiteAndDataDirectory) {
  struct Case {
    const char* value;
    std::string site;
  } cases[] = {
      {nullptr, std::string(cloud::kDefaultSite)},
      {"", std::string(cloud::kDefaultSite)},
      {" \t ", std::string(cloud::kDefaultSite)},
      {"  http://127.0.0.1:8080//  ", "http://127.0.0.1:8080"},
      {"https://staging.example/base/", "https://staging.example/base"},
      {"http://localhost:3000", "http://localhost:3000"},
  };
  for (const auto& c : cases) {
    EnvVar v("TARNWICK_URL", c.value);
    EXPECT_EQ(cloud::SiteFromEnv(), c.site) << (c.value ? c.value : "(unset)");
  }

  EnvVar home("HOME", "/home/someone");
  {
    EnvVar xdg("XDG_CONFIG_HOME", "/cfg");
    EXPECT_EQ(cloud::Dir().value, "/cfg/Tarnwick");
  }
  {
    EnvVar xdg("XDG_CONFIG_HOME", "relative/cfg");
    EXPECT_EQ(cloud::Dir().value, "/home/someone/.config/Tarnwick");
  }
  EnvVar noXdg("XDG_CONFIG_HOME", nullptr);
  EnvVar noHome("HOME", nullptr);
  EXPECT_FALSE(cloud::Dir().Ok());
}

}  // namespace
