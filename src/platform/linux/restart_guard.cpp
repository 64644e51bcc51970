// tarnwick-guard: the restart guard's own small program, started by the agent
// first thing (restart.cpp) with the read end of a pipe as descriptor 3 and
//
//   tarnwick-guard MIN_UPTIME_MS DELAY_MS
//
// When the pipe closes after an arm message without the orderly word, the
// agent died abnormally, and the guard becomes the agent again (after
// DELAY_MS, unless the agent ran less than MIN_UPTIME_MS). It links nothing
// but the C library, so that it holds next to no memory all day.
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/linux/restart_guard.h"

namespace {

using namespace platform::guard;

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

bool parseMillis(const char* s, int64_t* out) {
  char* end = nullptr;
  errno = 0;
  const long long v = std::strtoll(s, &end, 10);
  if (errno != 0 || end == s || *end != '\0' || v < 0) return false;
  *out = v;
  return true;
}

char line[kMaxCommandLine + 1];
char* words[kMaxWords + 1];

}  // namespace

int main(int argc, char** argv) {
  const int64_t born = monotonicMillis();
  int64_t minUptime = 0, delay = 0;
  if (argc != 3 || !parseMillis(argv[1], &minUptime) || !parseMillis(argv[2], &delay)) {
    static const char usage[] = "tarnwick-guard: started by the agent only\n";
    (void)!::write(2, usage, sizeof usage - 1);
    return 2;
  }
  // Out of the agent's session, so that a signal to its group leaves the guard.
  ::setsid();
  ::prctl(PR_SET_NAME, "tarnwick-guard", 0, 0, 0);
  // Keep standard input and output, so the next agent logs where this one did.
  if (::syscall(SYS_close_range, kGuardFD + 1, ~0U, 0) != 0) {
    for (int fd = kGuardFD + 1; fd < 4096; ++fd) ::close(fd);
  }
  bool armed = false;
  for (;;) {
    char b = 0;
    if (!readAll(kGuardFD, &b, 1)) break;  // the agent is gone
    if (b == kOrderly) return 0;
    if (b != kArm) continue;
    uint32_t n = 0;
    if (!readAll(kGuardFD, reinterpret_cast<char*>(&n), sizeof n) || n == 0 || n > kMaxCommandLine ||
        !readAll(kGuardFD, line, n)) {
      return 0;
    }
    line[n] = '\0';
    size_t count = 0;
    for (size_t i = 0; i < n && count < kMaxWords; i += std::strlen(line + i) + 1) words[count++] = line + i;
    words[count] = nullptr;
    armed = true;
  }
  if (!armed) return 0;  // it ended before it was up (a hand-over, a fatal start)
  if (monotonicMillis() - born < minUptime) return 0;
  ::close(kGuardFD);
  timespec pause{static_cast<time_t>(delay / 1000), static_cast<long>(delay % 1000) * 1000000};
  while (::nanosleep(&pause, &pause) != 0 && errno == EINTR) {
  }
  ::execv(words[0], words);
  return 127;
}
