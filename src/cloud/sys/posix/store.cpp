// The data folder and file reads of cloud/store.h on POSIX systems.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "cloud/store.h"
#include "cloud/sys/shared.h"

namespace cloud {

namespace {

core::Error sysError(const std::string& op, const std::string& path, int err) {
  return core::Error::New(op + " " + path + ": " + std::strerror(err));
}

std::string envOr(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

}  // namespace

core::Result<std::string> Dir() {
  std::string base = envOr("XDG_CONFIG_HOME");
  // A relative XDG path is invalid by the base-directory rules and is ignored.
  if (base.empty() || base[0] != '/') {
    std::string home = envOr("HOME");
    if (home.empty()) return core::Error::New("neither $XDG_CONFIG_HOME nor $HOME is defined");
    base = home + "/.config";
  }
  return (std::filesystem::path(base) / "Tarnwick").string();
}

core::Result<std::string> ReadFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    int e = errno;
    if (e == ENOENT) return sys::NotExistError(path);
    return sysError("open", path, e);
  }
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      return sysError("read", path, e);
    }
    if (n == 0) break;
    out.append(buf, size_t(n));
  }
  ::close(fd);
  return out;
}

}  // namespace cloud
