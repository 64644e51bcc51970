#include "platform/linux/autostart.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

namespace fs = std::filesystem;

class AutostartTest : public testing::Test {
 protected:
  AutostartTest() {
    char tmpl[] = "/tmp/tarnwick-autostart-XXXXXX";
    home = mkdtemp(tmpl);
  }
  ~AutostartTest() override { fs::remove_all(home); }

  std::unique_ptr<platform::Autostart> autostart(const std::string& exe) {
    platform::AutostartOptions o;
    o.appName = "Tarnwick";
    o.comment = "Your Tarnwick monitors in the system tray";
    o.iconName = "tarnwick";
    o.executable = exe;
    o.configHome = home;
    return platform::NewXDGAutostart(o);
  }
  fs::path dir() const { return fs::path(home) / "autostart"; }
  std::string read(const std::string& name) const {
    std::ifstream in(dir() / name);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  void write(const std::string& name, const std::string& text) const {
    fs::create_directories(dir());
    std::ofstream(dir() / name) << text;
  }
  std::vector<std::string> files() const {
    std::vector<std::string> out;
    if (!fs::exists(dir())) return out;
    for (auto& e : fs::directory_iterator(dir())) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }

  std::string home;
};

TEST_F(AutostartTest, EnableWritesTheEntry) {
  ASSERT_TRUE(autostart("/opt/tarnwick/bin/tarnwick")->Enable({"--hidden"}).Ok());
  EXPECT_EQ(files(), (std::vector<std::string>{"tarnwick.desktop"}));
  EXPECT_EQ(read("tarnwick.desktop"),
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Name=Tarnwick\n"
            "Comment=Your Tarnwick monitors in the system tray\n"
            "TryExec=/opt/tarnwick/bin/tarnwick\n"
            "Exec=/opt/tarnwick/bin/tarnwick --hidden\n"
            "Icon=tarnwick\n"
            "Terminal=false\n"
            "X-GNOME-Autostart-enabled=true\n");
}

TEST_F(AutostartTest, PathWithBlanksIsQuoted) {
  ASSERT_TRUE(autostart("/home/ann/My Apps/tarnwick")->Enable({"--hidden"}).Ok());
  EXPECT_NE(read("tarnwick.desktop").find("\nExec=\"/home/ann/My Apps/tarnwick\" --hidden\n"), std::string::npos);
  // And it is found again: disabling removes it.
  ASSERT_TRUE(autostart("/home/ann/My Apps/tarnwick")->Disable().Ok());
  EXPECT_TRUE(files().empty());
}

TEST_F(AutostartTest, ReplacesEntriesOfThisExecutableAndOfAnOlderCopy) {
  const std::string exe = "/usr/bin/tarnwick";
  write("Old Name.desktop", "[Desktop Entry]\nType=Application\nExec=/usr/bin/tarnwick --hidden\n");
  write("other.desktop", "[Desktop Entry]\nType=Application\nExec=/usr/bin/other --tarnwick\n");
  // Same name, written by a copy that has since moved.
  write("tarnwick.desktop", "[Desktop Entry]\nType=Application\nExec=/old/place/tarnwick --hidden\n");
  ASSERT_TRUE(autostart(exe)->Enable({"--hidden"}).Ok());
  EXPECT_EQ(files(), (std::vector<std::string>{"other.desktop", "tarnwick.desktop"}));
  EXPECT_NE(read("tarnwick.desktop").find("\nExec=/usr/bin/tarnwick --hidden\n"), std::string::npos);
  EXPECT_EQ(read("other.desktop"), "[Desktop Entry]\nType=Application\nExec=/usr/bin/other --tarnwick\n");
}

TEST_F(AutostartTest, DisableRemovesOnlyThisExecutablesEntry) {
  // No folder at all, then no entry: both succeed.
  EXPECT_TRUE(autostart("/usr/bin/tarnwick")->Disable().Ok());
  write("other.desktop", "[Desktop Entry]\nExec=/usr/bin/other\n");
  EXPECT_TRUE(autostart("/usr/bin/tarnwick")->Disable().Ok());
  write("custom.desktop", "[Desktop Entry]\nName=Mine\nExec=\"/usr/bin/tarnwick\" --hidden\n");
  EXPECT_TRUE(autostart("/usr/bin/tarnwick")->Disable().Ok());
  EXPECT_EQ(files(), (std::vector<std::string>{"other.desktop"}));
}

// Turning start at login off also removes what a copy at an earlier path left under our name, and only that.
TEST_F(AutostartTest, DisableRemovesTheEntryOfAnOlderCopyUnderOurName) {
  struct Case {
    const char* exe;
    const char* entry;  // tarnwick.desktop
    bool removed;
  } cases[] = {
      {"/usr/bin/tarnwick", "Name=Tarnwick\nExec=/opt/old/tarnwick --hidden\n", true},
      {"/usr/bin/tarnwick", "Exec=\"/home/u/old build/tarnwick\" --hidden\n", true},
      {"/home/u/Tarnwick-0.4.0.AppImage", "Name=Tarnwick\nExec=/home/u/Tarnwick-0.3.0.AppImage --hidden\n", true},
      {"/usr/bin/tarnwick", "Name=Tarnwick\nExec=/usr/bin/other --hidden\n", false},
      {"/home/u/Tarnwick-0.4.0.AppImage", "Name=Mine\nExec=/home/u/Other.AppImage --hidden\n", false},
      {"/usr/bin/tarnwick", "Name=Tarnwick\nExec=/opt/old/tarnwick\n", false},  // not as we write it
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry);
    write("tarnwick.desktop", std::string("[Desktop Entry]\nType=Application\n") + c.entry);
    write("other.desktop", "[Desktop Entry]\nExec=/opt/old/tarnwick --hidden\n");  // another name: not touched
    EXPECT_TRUE(autostart(c.exe)->Disable().Ok());
    EXPECT_EQ(fs::exists(dir() / "tarnwick.desktop"), !c.removed);
    EXPECT_TRUE(fs::exists(dir() / "other.desktop"));
  }
}

// An entry the user turned off in the desktop's startup settings reads as
// off; Enable is not called then, so it stays as the user left it.
TEST_F(AutostartTest, AnEntryTurnedOffByTheUserReadsAsOff) {
  struct Case {
    const char* name;
    std::string file, text;
    bool off;
  } cases[] = {
      {"no entry", "", "", false},
      {"ours, on", "tarnwick.desktop",
       "[Desktop Entry]\nExec=/usr/bin/tarnwick --hidden\nX-GNOME-Autostart-enabled=true\n", false},
      {"GNOME off", "tarnwick.desktop",
       "[Desktop Entry]\nExec=/usr/bin/tarnwick --hidden\nX-GNOME-Autostart-enabled=false\n", true},
      {"hidden", "tarnwick.desktop", "[Desktop Entry]\r\nHidden = true\r\nExec=/usr/bin/tarnwick --hidden\r\n", true},
      {"hidden false", "tarnwick.desktop", "[Desktop Entry]\nHidden=false\nExec=/usr/bin/tarnwick --hidden\n", false},
      {"off under another name", "mine.desktop",
       "[Desktop Entry]\nExec=\"/usr/bin/tarnwick\" --hidden\nX-GNOME-Autostart-enabled=false\n", true},
      {"our name, left by an earlier copy", "tarnwick.desktop", "[Desktop Entry]\nExec=/old/tarnwick\nHidden=true\n",
       true},
      {"another program's entry", "other.desktop", "[Desktop Entry]\nExec=/usr/bin/other\nHidden=true\n", false},
      {"the key in another group", "tarnwick.desktop",
       "[Desktop Entry]\nExec=/usr/bin/tarnwick\n[Desktop Action x]\nHidden=true\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir());
    if (!c.file.empty()) write(c.file, c.text);
    EXPECT_EQ(autostart("/usr/bin/tarnwick")->TurnedOffByUser(), c.off);
    if (!c.file.empty()) {
      EXPECT_EQ(read(c.file), c.text);
    }
  }
}

TEST(ExecutablePath, WithoutTheDeletedMarkAndFromTheAppImage) {
  struct Case {
    std::string exe, appImage, want;
  } cases[] = {
      {"/usr/bin/tarnwick", "", "/usr/bin/tarnwick"},
      {"/usr/bin/tarnwick (deleted)", "", "/usr/bin/tarnwick"},
      {"/opt/My Apps/tarnwick (deleted)", "", "/opt/My Apps/tarnwick"},
      {"/usr/bin/tarnwick (deleted) (deleted)", "", "/usr/bin/tarnwick (deleted)"},
      {"/tmp/.mount_Tarn1x/usr/bin/tarnwick", "/home/ann/Apps/Tarnwick.AppImage", "/home/ann/Apps/Tarnwick.AppImage"},
      {"/usr/bin/tarnwick", "relative.AppImage", "/usr/bin/tarnwick"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::ExecutablePath(c.exe, c.appImage), c.want) << c.exe << " | " << c.appImage;
  }
}

TEST_F(AutostartTest, FailuresSayWhatFailed) {
  std::ofstream(fs::path(home) / "autostart") << "a file where the folder should be";
  auto err = autostart("/usr/bin/tarnwick")->Enable({"--hidden"});
  EXPECT_EQ(err.Message().rfind("autostart: open autostart folder: ", 0), 0u) << err.Message();
  err = autostart("/usr/bin/tarnwick")->Disable();
  EXPECT_EQ(err.Message().rfind("autostart: list entries: ", 0), 0u) << err.Message();
}

TEST(ExecQuoting, RoundTripsAwkwardPaths) {
  struct Case {
    std::string path, written;
  };
  const std::vector<Case> cases = {
      {"/usr/bin/tarnwick", "/usr/bin/tarnwick"},
      {"/opt/My Apps/tarnwick", "\"/opt/My Apps/tarnwick\""},
      {"/opt/a\"b/tarnwick", "\"/opt/a\\\\\"b/tarnwick\""},
      {"/opt/$HOME/tarnwick", "\"/opt/\\\\$HOME/tarnwick\""},
      {"/opt/back\\slash/t", "\"/opt/back\\\\\\\\slash/t\""},
      {"/opt/100%/tarnwick", "/opt/100%%/tarnwick"},
      {"/opt/it's/tarnwick", "\"/opt/it's/tarnwick\""},
      {"", "\"\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const std::string q = platform::QuoteExecArg(c.path);
    EXPECT_EQ(q, c.written);
    EXPECT_EQ(platform::ExecProgram(q + " --hidden"), c.path);
  }
}

TEST(ExecQuoting, Slug) {
  EXPECT_EQ(platform::AutostartName("Tarnwick"), "tarnwick");
  EXPECT_EQ(platform::AutostartName(" My App\t2.0 "), "my-app-2.0");
  EXPECT_EQ(platform::AutostartName("__Ünïcode__"), "ncode");
  EXPECT_EQ(platform::AutostartName("***"), "app");
}

}  // namespace

namespace {

// An installed layout in a temporary folder: bin/tarnwick (the command) and libexec/tarnwick/tarnwick (the agent).
class LauncherTest : public testing::Test {
 protected:
  LauncherTest() {
    char tmpl[] = "/tmp/tarnwick-launcher-XXXXXX";
    root = mkdtemp(tmpl);
    fs::create_directories(root / "bin");
    fs::create_directories(root / "libexec/tarnwick");
    fs::create_directories(root / "elsewhere");
    std::ofstream(root / "bin/tarnwick") << "the command";
    std::ofstream(root / "libexec/tarnwick/tarnwick") << "the agent";
    std::ofstream(root / "elsewhere/tarnwick") << "the command";  // a copy: another file
  }
  ~LauncherTest() override { fs::remove_all(root); }
  fs::path root;
};

TEST_F(LauncherTest, OnlyTheCommandBesideTheAgentIsBelieved) {
  fs::create_symlink(root / "bin/tarnwick", root / "elsewhere/link");
  fs::create_hard_link(root / "bin/tarnwick", root / "elsewhere/hard");
  const std::string agent = (root / "libexec/tarnwick/tarnwick").string();
  const std::vector<std::string> beside = {"../../bin/tarnwick", "../tarnwick"};
  struct Case {
    std::string claimed;
    bool believed;
  } cases[] = {
      {(root / "bin/tarnwick").string(), true},
      {(root / "bin/../bin/tarnwick").string(), true},
      {(root / "elsewhere/link").string(), true},  // the same file by another name
      {(root / "elsewhere/hard").string(), true},
      {(root / "elsewhere/tarnwick").string(), false},
      {agent, false},
      {(root / "bin").string(), false},
      {(root / "bin/missing").string(), false},
      {"/bin/sh", false},
      {"bin/tarnwick", false},
      {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::LauncherOf(c.claimed, agent, beside), c.believed ? c.claimed : "") << c.claimed;
  }
  // Followed from the agent's real path: an agent reached through a link finds the command beside the real one.
  fs::create_symlink(agent, root / "elsewhere/agent-link");
  EXPECT_EQ(platform::LauncherOf((root / "bin/tarnwick").string(), (root / "elsewhere/agent-link").string(), beside),
            (root / "bin/tarnwick").string());
}

TEST_F(LauncherTest, AnAppImageOnlyFromInsideItsMount) {
  std::ofstream(root / "Tarnwick.AppImage") << "an image";
  const std::string image = (root / "Tarnwick.AppImage").string();
  const std::string agent = (root / "libexec/tarnwick/tarnwick").string();
  // A folder that isn't a mount point never counts, whatever lies in it.
  struct Case {
    std::string appImage, appDir, self;
  } refused[] = {
      {image, (root / "libexec").string(), agent},  // inside, but no mount
      {image, root.string(), agent},
      {image, "/", agent},
      {image, "/proc", agent},  // a mount, but the agent isn't in it
      {image, "", agent},
      {"", root.string(), agent},
      {"Tarnwick.AppImage", root.string(), agent},
      {(root / "bin").string(), root.string(), agent},  // not a file
  };
  for (const auto& c : refused) {
    EXPECT_EQ(platform::AppImageOf(c.appImage, c.appDir, c.self), "") << c.appImage << " | " << c.appDir;
  }

  // A real mount holding the agent: a tmpfs (as /dev/shm is) stands for the image's.
  struct stat shm {
  }, dev{};
  if (::stat("/dev/shm", &shm) != 0 || ::stat("/dev", &dev) != 0 || shm.st_dev == dev.st_dev ||
      ::access("/dev/shm", W_OK) != 0) {
    GTEST_SKIP() << "no writable mount at /dev/shm to run an agent from";
  }
  char tmpl[] = "/dev/shm/tarnwick-appdir-XXXXXX";
  const fs::path inside = mkdtemp(tmpl);
  std::ofstream(inside / "tarnwick") << "the agent";
  EXPECT_EQ(platform::AppImageOf(image, "/dev/shm", (inside / "tarnwick").string()), image);
  EXPECT_EQ(platform::AppImageOf(image, "/dev/shm", agent), "") << "an agent outside the mount";
  EXPECT_EQ(platform::AppImageOf((root / "missing.AppImage").string(), "/dev/shm", (inside / "tarnwick").string()), "");
  fs::remove_all(inside);
}

}  // namespace
