// The browser the agent opens (for signing in, for links out of the
// dashboard) gets the user's environment, not the settings the agent makes
// for its own web processes.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "platform/linux/gtk.h"
#include "platform/linux/web_views.h"

namespace {

namespace fs = std::filesystem;

void write(const fs::path& p, const std::string& text,
           fs::perms perms = fs::perms::owner_read | fs::perms::owner_write) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << text;
  fs::permissions(p, perms);
}

TEST(Browser, StartsWithoutTheWebProcessSettings) {
  char tmpl[] = "/tmp/tarnwick-browser-XXXXXX";
  const fs::path dir = mkdtemp(tmpl);
  const fs::path out = dir / "browser.out";
  // A stand-in browser, the default for https links, that writes down its
  // environment and the address it was given.
  write(dir / "browser.sh",
        "#!/bin/sh\nenv > '" + out.string() + ".part'\necho \"URL=$1\" >> '" + out.string() + ".part'\nmv '" +
            out.string() + ".part' '" + out.string() + "'\n",
        fs::perms::owner_all);
  write(dir / "data/applications/fake-browser.desktop",
        "[Desktop Entry]\nType=Application\nName=Fake browser\nExec=" + (dir / "browser.sh").string() +
            " %u\nMimeType=x-scheme-handler/https;\n");
  write(dir / "config/mimeapps.list", "[Default Applications]\nx-scheme-handler/https=fake-browser.desktop\n");
  setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
  setenv("TARNWICK_TEST_MARK", "kept", 1);

  platform::LightenWebProcesses();
  ASSERT_FALSE(platform::WebProcessOnlyVariables().empty());
  for (const std::string& name : platform::WebProcessOnlyVariables()) ASSERT_NE(getenv(name.c_str()), nullptr);

  ASSERT_FALSE(platform::OpenURLInBrowser("https://example.test/sign-in?state=1"));
  for (int i = 0; i < 100 && !fs::exists(out); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::stringstream env;
  env << std::ifstream(out).rdbuf();
  const std::string got = env.str();
  EXPECT_NE(got.find("URL=https://example.test/sign-in?state=1\n"), std::string::npos) << got;
  EXPECT_NE(got.find("TARNWICK_TEST_MARK=kept\n"), std::string::npos) << got;
  for (const std::string& name : platform::WebProcessOnlyVariables()) {
    EXPECT_EQ(got.find(name + "="), std::string::npos) << name;
  }
  fs::remove_all(dir);
}

}  // namespace
