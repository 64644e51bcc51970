// core/file.h on POSIX systems: write, fsync, rename, and an fsync of the folder.
#include "core/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace core {

namespace {

Error sysError(const std::string& op, const std::string& path, int err) {
  return Error::New(op + " " + path + ": " + std::strerror(err));
}

SyncHook& syncHook() {
  static SyncHook hook;
  return hook;
}

// fsync, seen by the hook first.
int syncFD(int fd, bool dir, const std::string& path) {
  if (auto& hook = syncHook()) {
    if (int e = hook(dir, path)) {
      errno = e;
      return -1;
    }
  }
  return ::fsync(fd);
}

}  // namespace

void SetSyncHook(SyncHook hook) { syncHook() = std::move(hook); }

std::string ParentDir(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string JoinPath(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  if (dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

Error MkdirAll(const std::string& dir, unsigned perm) {
  if (dir.empty()) return {};
  struct stat st;
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return Error::New("mkdir " + dir + ": not a directory");
  }
  std::string parent = ParentDir(dir);
  if (parent != dir && parent != "." && parent != "/") {
    if (auto err = MkdirAll(parent, perm)) return err;
  }
  if (::mkdir(dir.c_str(), perm) != 0 && errno != EEXIST) return sysError("mkdir", dir, errno);
  return {};
}

Error SyncDir(const std::string& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return sysError("open", dir, errno);
  int rc = syncFD(fd, true, dir);
  int e = errno;
  ::close(fd);
  // Some file systems cannot sync a folder; the rename is then as durable as they make it.
  if (rc != 0 && e != EINVAL && e != ENOTSUP) return sysError("sync", dir, e);
  return {};
}

Error WriteFileAtomic(const std::string& path, std::string_view data, unsigned perm) {
  const std::string tmp = path + ".tmp";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, perm);
  if (fd < 0) return sysError("open", tmp, errno);
  // A ".tmp" left by an earlier run may carry other bits.
  if (::fchmod(fd, perm) != 0) {
    int e = errno;
    ::close(fd);
    return sysError("chmod", tmp, e);
  }
  size_t off = 0;
  while (off < data.size()) {
    ssize_t n = ::write(fd, data.data() + off, data.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      return sysError("write", tmp, e);
    }
    off += size_t(n);
  }
  // Without this sync a power loss after the rename can leave an empty file.
  if (syncFD(fd, false, tmp) != 0) {
    int e = errno;
    ::close(fd);
    return sysError("sync", tmp, e);
  }
  if (::close(fd) != 0) return sysError("close", tmp, errno);
  if (::rename(tmp.c_str(), path.c_str()) != 0) return sysError("rename", tmp, errno);
  return SyncDir(ParentDir(path));
}

Error RenameDurably(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return sysError("rename", from, errno);
  std::string a = ParentDir(from), b = ParentDir(to);
  if (auto err = SyncDir(b)) return err;
  if (a != b) return SyncDir(a);
  return {};
}

}  // namespace core
