// The tarnwick command: answers `status`, `open` and `check` itself and
// hands everything else to the agent's executable, which lies beside it.
// The agent carries the desktop libraries (GTK, the web engine), whose
// loading alone costs a tenth of a second; a status bar asking every few
// seconds must not pay that, so this executable links GIO only.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/cli.h"
#include "platform/linux/status_bus.h"

namespace {

// Where the agent lies, relative to this executable's folder: installed,
// then in the build tree.
const char* const kAgentPaths[] = {TARNWICK_AGENT_INSTALLED, "agent/tarnwick"};

// This executable's absolute path; empty, with errno set, when the kernel
// won't say (no /proc, or a path longer than the buffer).
std::string selfPath() {
  std::vector<char> buf(4096);
  const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
  if (n <= 0) return std::string();
  if (static_cast<size_t>(n) >= buf.size()) {
    errno = ENAMETOOLONG;
    return std::string();
  }
  std::string p(buf.data(), static_cast<size_t>(n));
  if (p[0] != '/') {
    errno = ENOENT;
    return std::string();
  }
  return p;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  bool info = false;
  for (const std::string& a : args) info = info || a == "--help" || a == "--version";
  if (!info && app::IsAgentCommand(args)) return app::RunAgentCommand(args, *platform::NewSessionStatusClient());

  // The agent is found beside this executable, never relative to the
  // working folder, where anything could lie.
  const std::string self = selfPath();
  if (self.empty()) {
    std::fprintf(stderr, "tarnwick: can't find this program's own path (/proc/self/exe: %s), so not its agent either\n",
                 std::strerror(errno));
    return 1;
  }
  const std::string dir = self.substr(0, self.rfind('/') + 1);
  for (const char* rel : kAgentPaths) {
    const std::string agent = dir + rel;
    if (::access(agent.c_str(), X_OK) != 0) continue;
    // The agent registers this command, not itself, for the start at login
    // and the restart after a crash. argv[0] stays as it was given.
    ::setenv("TARNWICK_LAUNCHER", self.c_str(), 1);
    ::execv(agent.c_str(), argv);
    std::fprintf(stderr, "tarnwick: can't run %s: %s\n", agent.c_str(), std::strerror(errno));
    return 1;
  }
  std::fprintf(stderr, "tarnwick: the agent's executable is missing beside %s\n", self.c_str());
  return 1;
}
