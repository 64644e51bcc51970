#include "platform/linux/restart.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <vector>

namespace platform {

namespace {

// The agent's words to its guard: kArm and the command line (the length as
// four bytes, then the words, each ended by a NUL) once the agent is up, and
// kOrderly when it ends on purpose.
constexpr char kArm = 'A';
constexpr char kOrderly = 'Q';
constexpr int kGuardFD = 3;
// The arm message is one write no longer than PIPE_BUF, so it arrives whole.
constexpr size_t kMaxCommandLine = 4000;
constexpr size_t kMaxWords = 64;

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

int64_t monotonicMillis() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

bool readAll(int fd, char* p, size_t n) {
  while (n > 0) {
    ssize_t r = ::read(fd, p, n);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    p += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

// Runs in the forked child, which lives on as the guard. It is forked while
// the agent is still small (before the toolkit starts), so it holds little
// memory of its own; it keeps to plain system calls and static buffers all
// the same.
[[noreturn]] void guard(int readFD, int64_t bornMillis, int64_t minUptimeMillis, int64_t delayMillis) {
  ::setsid();
  ::prctl(PR_SET_NAME, "tarnwick-guard", 0, 0, 0);
  if (readFD != kGuardFD) {
    ::dup2(readFD, kGuardFD);
  }
  // Keep standard input and output, so the next agent logs where this one did.
  if (::syscall(SYS_close_range, kGuardFD + 1, ~0U, 0) != 0) {
    for (int fd = kGuardFD + 1; fd < 4096; ++fd) ::close(fd);
  }
  static char line[kMaxCommandLine + 1];
  static char* argv[kMaxWords + 1];
  bool armed = false;
  for (;;) {
    char b = 0;
    if (!readAll(kGuardFD, &b, 1)) break;  // the agent is gone
    if (b == kOrderly) ::_exit(0);
    if (b != kArm) continue;
    uint32_t n = 0;
    if (!readAll(kGuardFD, reinterpret_cast<char*>(&n), sizeof n) || n == 0 || n > kMaxCommandLine ||
        !readAll(kGuardFD, line, n)) {
      ::_exit(0);
    }
    line[n] = '\0';
    size_t words = 0;
    for (size_t i = 0; i < n && words < kMaxWords; i += std::strlen(line + i) + 1) argv[words++] = line + i;
    argv[words] = nullptr;
    armed = true;
  }
  if (!armed) ::_exit(0);  // it ended before it was up (a hand-over, a fatal start)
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
  explicit PipeRestartGuard(RestartOptions o) : opts_(std::move(o)) {
    std::lock_guard<std::mutex> lock(gMu);
    if (gWriteFD >= 0) return;  // one guard per process
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
      err_ = core::Error::New(std::string("pipe: ") + std::strerror(errno));
      return;
    }
    const int64_t born = monotonicMillis();
    pid_t pid = ::fork();
    if (pid < 0) {
      int e = errno;
      ::close(fds[0]);
      ::close(fds[1]);
      err_ = core::Error::New(std::string("fork: ") + std::strerror(e));
      return;
    }
    if (pid == 0) {
      ::close(fds[1]);
      // dup2 clears close-on-exec on the copy; the original is closed by close_range.
      guard(fds[0], born, opts_.minUptime.count() * 1000, opts_.delay.count());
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
      exe = std::filesystem::read_symlink("/proc/self/exe", ec).string();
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
