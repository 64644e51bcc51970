#include "platform/linux/restart.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <vector>

namespace platform {

namespace {

constexpr char kOrderly = 'Q';
constexpr int kGuardFD = 3;

// The write end of the pipe of the one armed guard; -1 when none.
std::mutex gMu;
int gWriteFD = -1;

void disarmLocked() {
  if (gWriteFD < 0) return;
  const char b = kOrderly;
  ssize_t n;
  do {
    n = ::write(gWriteFD, &b, 1);
  } while (n < 0 && errno == EINTR);
  ::close(gWriteFD);
  gWriteFD = -1;
}

void disarmAtExit() {
  std::lock_guard<std::mutex> lock(gMu);
  disarmLocked();
}

int64_t monotonicMillis() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Runs in the forked child: async-signal-safe calls only.
[[noreturn]] void guard(int readFD, int64_t bornMillis, int64_t minUptimeMillis, int64_t delayMillis,
                        char* const* argv) {
  ::setsid();
  ::prctl(PR_SET_NAME, "tarnwick-guard", 0, 0, 0);
  if (readFD != kGuardFD) {
    ::dup2(readFD, kGuardFD);
  }
  // Keep standard input and output, so the next agent logs where this one did.
  if (::syscall(SYS_close_range, kGuardFD + 1, ~0U, 0) != 0) {
    for (int fd = kGuardFD + 1; fd < 4096; ++fd) ::close(fd);
  }
  char b = 0;
  ssize_t n;
  do {
    n = ::read(kGuardFD, &b, 1);
  } while (n < 0 && errno == EINTR);
  if (n == 1 && b == kOrderly) ::_exit(0);
  if (monotonicMillis() - bornMillis < minUptimeMillis) ::_exit(0);
  ::close(kGuardFD);
  timespec pause{static_cast<time_t>(delayMillis / 1000), static_cast<long>(delayMillis % 1000) * 1000000};
  while (::nanosleep(&pause, &pause) != 0 && errno == EINTR) {
  }
  ::execv(argv[0], argv);
  ::_exit(127);
}

class PipeRestartGuard : public RestartGuard {
 public:
  explicit PipeRestartGuard(RestartOptions o) : opts_(std::move(o)), born_(monotonicMillis()) {}

  core::Error Register(const std::vector<std::string>& args) override {
    std::string exe = opts_.executable;
    if (exe.empty()) {
      std::error_code ec;
      exe = std::filesystem::read_symlink("/proc/self/exe", ec).string();
      if (ec) return core::Error::New("get executable path: " + ec.message());
    }
    std::lock_guard<std::mutex> lock(gMu);
    if (gWriteFD >= 0) return {};  // one registration per process

    // Everything the child needs is made before the fork.
    std::vector<std::string> words{exe};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);

    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return core::Error::New(std::string("pipe: ") + std::strerror(errno));
    // The guard's end must survive in the child only; it is closed below.
    pid_t pid = ::fork();
    if (pid < 0) {
      int e = errno;
      ::close(fds[0]);
      ::close(fds[1]);
      return core::Error::New(std::string("fork: ") + std::strerror(e));
    }
    if (pid == 0) {
      ::close(fds[1]);
      // dup2 clears close-on-exec on the copy; the original is closed by close_range.
      guard(fds[0], born_, opts_.minUptime.count() * 1000, opts_.delay.count(), argv.data());
    }
    ::close(fds[0]);
    gWriteFD = fds[1];
    static bool atExitSet = false;
    if (!atExitSet) {
      std::atexit(disarmAtExit);
      atExitSet = true;
    }
    return {};
  }

  void Disarm() override {
    std::lock_guard<std::mutex> lock(gMu);
    disarmLocked();
  }

 private:
  RestartOptions opts_;
  int64_t born_;
};

}  // namespace

std::unique_ptr<RestartGuard> NewRestartGuard(RestartOptions opts) {
  return std::make_unique<PipeRestartGuard>(std::move(opts));
}

}  // namespace platform
