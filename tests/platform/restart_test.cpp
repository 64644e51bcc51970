#include "platform/linux/restart.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

namespace {

namespace fs = std::filesystem;

enum class End { Crash, CrashBeforeRegistering, Disarm, ExitOne, ReturnFromMain };

// How a child process ended: "exit N" or "signal N".
std::string howItEnded(int status) {
  if (WIFEXITED(status)) return "exit " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
  return "status " + std::to_string(status);
}

struct Outcome {
  std::string ended;  // the child's end, so that a failed registration cannot pass for "no restart"
  bool restarted;
};

// Runs a child process that registers a restart of "/bin/sh -c 'touch
// <marker>'" and then ends as told.
Outcome run(End how, std::chrono::seconds minUptime) {
  char tmpl[] = "/tmp/tarnwick-restart-XXXXXX";
  const fs::path dir = mkdtemp(tmpl);
  const fs::path marker = dir / "restarted";
  pid_t pid = fork();
  if (pid == 0) {
    platform::RestartOptions o;
    o.executable = "/bin/sh";
    o.guardExecutable = TARNWICK_GUARD_PROGRAM;
    o.minUptime = minUptime;
    o.delay = std::chrono::milliseconds(0);
    auto guard = platform::NewRestartGuard(o);
    if (how == End::CrashBeforeRegistering) raise(SIGKILL);
    if (guard->Register({"-c", "touch '" + marker.string() + "'"})) _exit(3);
    switch (how) {
      case End::Crash:
        signal(SIGSEGV, SIG_DFL);
        raise(SIGSEGV);
        break;
      case End::CrashBeforeRegistering:
        break;
      case End::Disarm:
        guard->Disarm();
        _exit(0);
      case End::ExitOne:
        exit(1);
      case End::ReturnFromMain:
        exit(0);
    }
    _exit(4);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  bool found = false;
  for (int i = 0; i < 50 && !found; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    found = fs::exists(marker);
  }
  fs::remove_all(dir);
  return {howItEnded(status), found};
}

TEST(RestartGuard, OnlyAnAbnormalEndAfterTheMinimumUptimeRestarts) {
  struct Case {
    const char* name;
    End how;
    int minUptime;
    std::string ended;
    bool restart;
  };
  const std::string crashed = "signal " + std::to_string(SIGSEGV);
  const std::vector<Case> cases = {
      {"crash", End::Crash, 0, crashed, true},
      {"crash within the first minute", End::Crash, 60, crashed, false},
      {"killed before the agent was up", End::CrashBeforeRegistering, 0, "signal " + std::to_string(SIGKILL), false},
      {"confirmed quit", End::Disarm, 0, "exit 0", false},
      {"exit with status 1", End::ExitOne, 0, "exit 1", false},
      {"normal exit", End::ReturnFromMain, 0, "exit 0", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome o = run(c.how, std::chrono::seconds(c.minUptime));
    EXPECT_EQ(o.ended, c.ended);
    EXPECT_EQ(o.restarted, c.restart);
  }
}

// Without its guard's program the agent runs on, but the registration says
// why there will be no restart.
TEST(RestartGuard, AMissingGuardProgramIsAnError) {
  platform::RestartOptions o;
  o.executable = "/bin/sh";
  o.guardExecutable = "/nonexistent/tarnwick-guard";
  auto guard = platform::NewRestartGuard(o);
  core::Error err = guard->Register({"-c", "true"});
  ASSERT_TRUE(err);
  EXPECT_NE(err.Message().find("/nonexistent/tarnwick-guard"), std::string::npos) << err.Message();
}

}  // namespace
