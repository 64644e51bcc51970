#include "platform/linux/restart.h"

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <vector>

#include "platform/linux/restart_guard.h"

// The guard's path relative to the executable's folder, the same in the build
// tree as in the install (CMake sets it).
#ifndef TARNWICK_GUARD
#error "TARNWICK_GUARD must name the restart guard relative to the executable"
#endif

extern char** environ;

namespace platform {

namespace {

using namespace guard;

// The write end of this process's guard's pipe; -1 when none (or told already).
std::mutex gMu;
int gWriteFD = -1;
bool gArmed = false;

bool writeAll(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

void disarmLocked() {
  if (gWriteFD < 0) return;
  writeAll(gWriteFD, &kOrderly, 1);
  ::close(gWriteFD);
  gWriteFD = -1;
}

void disarmAtExit() {
  std::lock_guard<std::mutex> lock(gMu);
  disarmLocked();
}

std::string selfExecutable(std::error_code& ec) { return std::filesystem::read_symlink("/proc/self/exe", ec).string(); }

class PipeRestartGuard : public RestartGuard {
 public:
  explicit PipeRestartGuard(RestartOptions o) : opts_(std::move(o)) {
    std::lock_guard<std::mutex> lock(gMu);
    if (gWriteFD >= 0) return;  // one guard per process
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
      err_ = core::Error::New(std::string("pipe: ") + std::strerror(errno));
      return;
    }
    if (fds[0] == kGuardFD) {  // dup2 onto itself would keep close-on-exec
      const int moved = ::fcntl(fds[0], F_DUPFD_CLOEXEC, kGuardFD + 1);
      ::close(fds[0]);
      fds[0] = moved;
    }
    std::string exe = opts_.guardExecutable;
    if (exe.empty()) {
      std::error_code ec;
      const std::filesystem::path self = selfExecutable(ec);
      if (ec) {
        ::close(fds[0]);
        ::close(fds[1]);
        err_ = core::Error::New("get executable path: " + ec.message());
        return;
      }
      exe = (self.parent_path() / TARNWICK_GUARD).lexically_normal().string();
    }
    // A program of its own rather than a fork of this one: a fork holds a
    // share of everything the agent mapped before it (the toolkit, its
    // libraries), the guard's program only the C library.
    const std::string minUptime = std::to_string(opts_.minUptime.count() * 1000);
    const std::string delay = std::to_string(opts_.delay.count());
    std::vector<char*> argv{exe.data(), const_cast<char*>(minUptime.c_str()), const_cast<char*>(delay.c_str()),
                            nullptr};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // dup2 clears close-on-exec on the copy; the original closes on exec.
    posix_spawn_file_actions_adddup2(&fa, fds[0], kGuardFD);
    pid_t pid = 0;
    const int rc = ::posix_spawn(&pid, exe.c_str(), &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) {
      ::close(fds[0]);
      ::close(fds[1]);
      err_ = core::Error::New("start the restart guard " + exe + ": " + std::strerror(rc));
      return;
    }
    ::close(fds[0]);
    gWriteFD = fds[1];
    static bool atExitSet = false;
    if (!atExitSet) {
      std::atexit(disarmAtExit);
      atExitSet = true;
    }
  }

  core::Error Register(const std::vector<std::string>& args) override {
    if (err_) return err_;
    std::string exe = opts_.executable;
    if (exe.empty()) {
      std::error_code ec;
      exe = selfExecutable(ec);
      if (ec) return core::Error::New("get executable path: " + ec.message());
    }
    std::string words = exe + '\0';
    for (const std::string& a : args) words += a + '\0';
    if (words.size() > kMaxCommandLine || args.size() + 1 > kMaxWords) {
      return core::Error::New("the command line to restart is too long");
    }
    std::lock_guard<std::mutex> lock(gMu);
    if (gWriteFD < 0) return core::Error::New("the restart guard has ended");
    if (gArmed) return {};  // one registration per process
    const auto n = static_cast<uint32_t>(words.size());
    std::string msg(1, kArm);
    msg.append(reinterpret_cast<const char*>(&n), sizeof n);
    msg += words;
    if (!writeAll(gWriteFD, msg.data(), msg.size())) {
      return core::Error::New(std::string("tell the restart guard: ") + std::strerror(errno));
    }
    gArmed = true;
    return {};
  }

  void Disarm() override {
    std::lock_guard<std::mutex> lock(gMu);
    disarmLocked();
  }

 private:
  RestartOptions opts_;
  core::Error err_;
};

}  // namespace

std::unique_ptr<RestartGuard> NewRestartGuard(RestartOptions opts) {
  return std::make_unique<PipeRestartGuard>(std::move(opts));
}

}  // namespace platform
