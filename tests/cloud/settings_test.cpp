// "settings.json": defaults, partial files, damaged files, the written form.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "cloud/local_api.h"
#include "cloud/settings.h"
#include "core/log.h"
#include "support/fake_service.h"

namespace {

std::string readAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void writeAll(const std::string& path, const std::string& text) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path) << text;
}

TEST(LoadSettings, MissingFileGivesDefaultsAndWritesNothing) {
  support::TempHome home;
  auto dir = home.ConfigDir();
  auto s = cloud::LoadSettings(dir);
  ASSERT_TRUE(s.Ok()) << s.err.Message();
  EXPECT_EQ(s.value, (cloud::Settings{true, true}));

  // Building the service and reading the state does not create the file.
  auto svc = cloud::NewSession("http://127.0.0.1:9", dir, nullptr, nullptr);
  ASSERT_TRUE(svc.Ok());
  core::Request r;
  r.path = "/api/state";
  EXPECT_EQ(svc.value->MakeHandler({})(r).status, 200);
  EXPECT_FALSE(std::filesystem::exists(dir + "/settings.json"));
}

TEST(LoadSettings, MembersMissingFromTheFileKeepTheirDefaults) {
  support::TempHome home;
  const std::pair<std::string, cloud::Settings> cases[] = {
      {R"({"notify": false})", {true, false}},
      {R"({"start_with_windows": false, "other": 1})", {false, true}},
      {R"({"notify": null})", {true, true}},
      {R"({})", {true, true}},
  };
  for (const auto& [text, want] : cases) {
    SCOPED_TRACE(text);
    writeAll(home.ConfigDir() + "/settings.json", text);
    auto s = cloud::LoadSettings(home.ConfigDir());
    ASSERT_TRUE(s.Ok()) << s.err.Message();
    EXPECT_EQ(s.value, want);
  }
}

// A damaged file must not keep the agent from starting: it is moved aside
// (the newest kept), the defaults apply, the user is told once, and the next
// save writes a good file again.
TEST(LoadSettings, ADamagedFileIsMovedAsideAndTheDefaultsApply) {
  support::TempHome home;
  auto path = home.ConfigDir() + "/settings.json";
  std::vector<std::string> logged;
  core::SetLogSink([&](std::string_view l) { logged.emplace_back(l); });
  for (std::string text : {"", "{", "not json", R"({"notify": "no"})", R"([true])", R"({"notify": false} x)"}) {
    SCOPED_TRACE(text);
    writeAll(path, text);
    EXPECT_FALSE(cloud::LoadSettings(home.ConfigDir()).Ok());
    auto svc = cloud::NewSession("http://127.0.0.1:9", home.ConfigDir(), nullptr, nullptr);
    ASSERT_TRUE(svc.Ok()) << svc.err.Message();
    EXPECT_EQ(svc.value->Settings(), cloud::Settings{});
    auto notices = svc.value->StartNotices();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].title, cloud::kSettingsResetTitle);
    EXPECT_EQ(notices[0].body, cloud::kSettingsResetText);
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_EQ(readAll(path + ".damaged"), text);
    ASSERT_FALSE(logged.empty());
    EXPECT_NE(logged.back().find("settings.json"), std::string::npos) << logged.back();
    EXPECT_NE(logged.back().find("default settings"), std::string::npos) << logged.back();
  }
  core::SetLogSink(nullptr);

  auto svc = cloud::NewSession("http://127.0.0.1:9", home.ConfigDir(), nullptr, nullptr);
  ASSERT_TRUE(svc.Ok());
  EXPECT_TRUE(svc.value->StartNotices().empty());  // a missing file is no news
  ASSERT_FALSE(svc.value->SaveSettings(false, true));
  EXPECT_EQ(cloud::LoadSettings(home.ConfigDir()).value, (cloud::Settings{false, true}));
  EXPECT_TRUE(svc.value->StartNotices().empty());
}

TEST(SaveSettings, WritesBothMembersInOrderAndCreatesTheFolder) {
  support::TempHome home;
  auto dir = home.ConfigDir() + "/nested";
  ASSERT_FALSE(cloud::SaveSettings(dir, false, true));
  EXPECT_EQ(readAll(dir + "/settings.json"), "{\n  \"start_with_windows\": false,\n  \"notify\": true\n}");
  auto back = cloud::LoadSettings(dir);
  ASSERT_TRUE(back.Ok());
  EXPECT_EQ(back.value, (cloud::Settings{false, true}));
}

}  // namespace
