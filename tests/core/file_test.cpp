// Durable writes: whole files after a crash, folders, failures.
#include "core/file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "tarnwick-file-XXXXXX").string();
    path_ = ::mkdtemp(tmpl.data());
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Version n of the file: its number at both ends around a body big enough
// that a kill often lands inside the write.
std::string version(int n) {
  std::string tag = "v" + std::to_string(n) + "\n";
  return tag + std::string(64 * 1024, char('a' + n % 26)) + tag;
}

// The version number when `text` is one whole version, else -1.
int wholeVersion(const std::string& text) {
  auto nl = text.find('\n');
  if (text.size() < 2 || text[0] != 'v' || nl == std::string::npos) return -1;
  int n = std::atoi(text.c_str() + 1);
  return text == version(n) ? n : -1;
}

// A writer child killed with SIGKILL at a random moment, many times over: the
// file is always missing (before the first rename) or one whole version, and
// the versions never go backwards.
TEST(WriteFileAtomic, AKilledWriterLeavesTheOldOrTheNewFileNeverAPart) {
  TempDir dir;
  const std::string path = dir.Path() + "/session.json";

  // How long one write takes here, so the kills spread over whole writes.
  auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < 5; ++i) ASSERT_FALSE(core::WriteFileAtomic(dir.Path() + "/probe", version(i)));
  auto perWrite = (std::chrono::steady_clock::now() - t0) / 5;
  const auto window =
      std::chrono::duration_cast<std::chrono::microseconds>(perWrite * 3 / 2) + std::chrono::microseconds(300);

  std::mt19937 rng(20);
  // A forked writer can be far slower to start than a write in this process
  // (under a sanitizer, on a busy machine): while no kill has come after a
  // first rename, the window grows.
  long windowUs = window.count();
  constexpr long kMaxWindowUs = 2'000'000;
  constexpr int kTrials = 200;
  int last = -1, changed = 0, missing = 0;
  for (int trial = 0; trial < kTrials; ++trial) {
    const int from = last + 1;
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // Writes versions from..from+999 one after another until killed.
      for (int n = from; n < from + 1000; ++n) {
        if (core::WriteFileAtomic(path, version(n))) ::_exit(2);
      }
      ::_exit(0);
    }
    std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<long>(0, windowUs)(rng)));
    ::kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer finished or failed before the kill: " << status;

    if (!fs::exists(path)) {
      ASSERT_EQ(last, -1) << "trial " << trial << ": the file vanished";
      ++missing;
      windowUs = std::min(windowUs * 2, kMaxWindowUs);
      continue;
    }
    const int n = wholeVersion(readAll(path));
    ASSERT_GE(n, 0) << "trial " << trial << ": the file is not one whole version";
    ASSERT_GE(n, last) << "trial " << trial << ": an older version came back";
    if (n != last) ++changed;
    last = n;
  }
  ASSERT_TRUE(fs::exists(path)) << "no kill came after a first rename";
  EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  // Kills landed both before and after renames.
  EXPECT_GT(changed, 0);
  std::printf("%d trials: %d left a newer version, %d ended before the first rename\n", kTrials, changed, missing);
}

TEST(WriteFileAtomic, FailuresKeepTheOldFile) {
  TempDir dir;
  const std::string path = dir.Path() + "/a/b/settings.json";
  ASSERT_FALSE(core::MkdirAll(dir.Path() + "/a/b", 0700));
  EXPECT_EQ(fs::status(dir.Path() + "/a").permissions() & fs::perms::all, fs::perms::owner_all);
  ASSERT_FALSE(core::WriteFileAtomic(path, "old"));

  // A folder in the way of the ".tmp" copy: the write fails before touching the file.
  fs::create_directory(path + ".tmp");
  EXPECT_TRUE(core::WriteFileAtomic(path, "new"));
  EXPECT_EQ(readAll(path), "old");
  fs::remove(path + ".tmp");

  // A stale ".tmp" with other bits is reused and left with the asked ones.
  { std::ofstream(path + ".tmp") << "stale stale stale"; }
  fs::permissions(path + ".tmp", fs::perms::all);
  ASSERT_FALSE(core::WriteFileAtomic(path, "new", 0600));
  EXPECT_EQ(readAll(path), "new");
  EXPECT_FALSE(fs::exists(path + ".tmp"));
  ASSERT_TRUE(fs::exists(path)) << "no kill came after a first rename";
  EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

  // A file where a folder should be.
  EXPECT_TRUE(core::MkdirAll(path + "/sub", 0700));
  EXPECT_TRUE(core::WriteFileAtomic(dir.Path() + "/missing/x", "x"));

  ASSERT_FALSE(core::RenameDurably(path, path + ".damaged"));
  EXPECT_FALSE(fs::exists(path));
  EXPECT_EQ(readAll(path + ".damaged"), "new");
}

// The syncs that make a write survive a power loss: the ".tmp" copy before the rename, the folder after it; a
// failed sync fails the write.
TEST(WriteFileAtomic, SyncsTheCopyBeforeTheRenameAndTheFolderAfter) {
  TempDir dir;
  const std::string path = dir.Path() + "/session.json";
  ASSERT_FALSE(core::WriteFileAtomic(path, "old"));
  struct Sync {
    bool dir;
    std::string path, fileThen;  // what `path` held when the sync ran
    bool operator==(const Sync&) const = default;
  };
  std::vector<Sync> seen;
  int failFile = 0, failDir = 0;
  core::SetSyncHook([&](bool isDir, const std::string& p) {
    seen.push_back({isDir, p, readAll(path)});
    return isDir ? failDir : failFile;
  });

  ASSERT_FALSE(core::WriteFileAtomic(path, "new"));
  EXPECT_EQ(seen, (std::vector<Sync>{{false, path + ".tmp", "old"}, {true, dir.Path(), "new"}}));

  seen.clear();
  failFile = EIO;
  auto err = core::WriteFileAtomic(path, "lost");
  EXPECT_EQ(err.Message(), "sync " + path + ".tmp: " + std::strerror(EIO));
  EXPECT_EQ(readAll(path), "new") << "not renamed over the file after a failed sync";
  EXPECT_EQ(seen.size(), 1u);

  failFile = 0;
  failDir = EIO;
  EXPECT_TRUE(core::WriteFileAtomic(path, "newer")) << "a rename that isn't on disk isn't done";
  failDir = EINVAL;  // a file system that can't sync a folder
  EXPECT_FALSE(core::WriteFileAtomic(path, "newest"));
  core::SetSyncHook(nullptr);
}

}  // namespace
