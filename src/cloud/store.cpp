#include "cloud/store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "cloud/contract.h"
#include "core/file.h"

namespace cloud {

const core::Error errNotExist = core::Error::New("file does not exist");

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

core::Result<std::string> readFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    int e = errno;
    if (e == ENOENT) return core::Error::Wrap("open " + path + ": no such file or directory", errNotExist);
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

core::Error writeJSON(const std::string& path, const nlohmann::ordered_json& value) {
  if (auto err = core::MkdirAll(std::filesystem::path(path).parent_path().string(), 0700)) return err;
  std::string data;
  try {
    data = value.dump(2);
  } catch (const std::exception& e) {
    return core::Error::New(e.what());
  }
  return core::WriteFileAtomic(path, data, 0600);
}

std::string trimSlashes(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

std::string SiteFromEnv() {
  std::string v = envOr("TARNWICK_URL");
  const char* ws = " \t\r\n\v\f";
  size_t b = v.find_first_not_of(ws);
  if (b == std::string::npos) return std::string(kDefaultSite);
  size_t e = v.find_last_not_of(ws);
  v = v.substr(b, e - b + 1);
  v = trimSlashes(v);
  // A value made only of slashes leaves nothing usable.
  if (v.empty()) return std::string(kDefaultSite);
  return v;
}

}  // namespace cloud
