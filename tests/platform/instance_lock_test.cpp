#include "platform/linux/instance_lock.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;

TEST(InstanceLock, PathIsInTheRuntimeDirElseTheFallback) {
  struct Case {
    const char* runtime;  // nullptr: unset
    std::string want;
  };
  const Case cases[] = {
      {"/run/user/1000", "/run/user/1000/com.tarnwick.desktop.lock"},
      {nullptr, "/home/u/.config/Tarnwick/com.tarnwick.desktop.lock"},
      {"", "/home/u/.config/Tarnwick/com.tarnwick.desktop.lock"},
      {"relative/dir", "/home/u/.config/Tarnwick/com.tarnwick.desktop.lock"},  // not a usable runtime dir
  };
  const char* saved = getenv("XDG_RUNTIME_DIR");
  const std::string keep = saved ? saved : "";
  for (const Case& c : cases) {
    if (c.runtime) {
      setenv("XDG_RUNTIME_DIR", c.runtime, 1);
    } else {
      unsetenv("XDG_RUNTIME_DIR");
    }
    EXPECT_EQ(platform::InstanceLockPath("com.tarnwick.desktop", "/home/u/.config/Tarnwick"), c.want)
        << (c.runtime ? c.runtime : "(unset)");
  }
  if (saved) {
    setenv("XDG_RUNTIME_DIR", keep.c_str(), 1);
  } else {
    unsetenv("XDG_RUNTIME_DIR");
  }
}

// A second agent finds the lock held while the first lives, and takes it
// once the first has died, however it died.
TEST(InstanceLock, HeldUntilTheHolderEnds) {
  char tmpl[] = "/tmp/tarnwick-lock-XXXXXX";
  const fs::path dir = mkdtemp(tmpl);
  const std::string path = (dir / "com.tarnwick.desktop.lock").string();

  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    close(ready[0]);
    const bool ok = platform::TakeInstanceLock(path).Ok();
    const char b = ok ? 'y' : 'n';
    (void)!write(ready[1], &b, 1);
    pause();  // until killed, as a crashing agent would be
    _exit(0);
  }
  close(ready[1]);
  char b = 0;
  ASSERT_EQ(read(ready[0], &b, 1), 1);
  close(ready[0]);
  ASSERT_EQ(b, 'y');
  EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

  auto second = platform::TakeInstanceLock(path);
  EXPECT_TRUE(second.err.Is(platform::errInstanceLocked)) << second.err.Message();
  EXPECT_NE(second.err.Message().find(path), std::string::npos);

  kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  auto third = platform::TakeInstanceLock(path);
  ASSERT_TRUE(third.Ok()) << third.err.Message();
  // Held by this process now: another attempt, even from here, is refused.
  EXPECT_TRUE(platform::TakeInstanceLock(path).err.Is(platform::errInstanceLocked));
  close(third.value);
  fs::remove_all(dir);
}

TEST(InstanceLock, AFolderThatCannotHoldItIsAnError) {
  auto r = platform::TakeInstanceLock("/nonexistent-tarnwick-dir/x.lock");
  EXPECT_FALSE(r.Ok());
  EXPECT_FALSE(r.err.Is(platform::errInstanceLocked));
  EXPECT_NE(r.err.Message().find("/nonexistent-tarnwick-dir/x.lock"), std::string::npos);
}

}  // namespace
