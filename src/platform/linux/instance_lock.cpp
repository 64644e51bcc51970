#include "platform/linux/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace platform {

const core::Error errInstanceLocked = core::Error::New("another agent is running");

std::string InstanceLockPath(const std::string& id, const std::string& fallbackDir) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  const std::string dir = runtime && *runtime == '/' ? runtime : fallbackDir;
  return dir + "/" + id + ".lock";
}

core::Result<int> TakeInstanceLock(const std::string& path) {
  // Close-on-exec, so that a browser or a restarted agent started from this
  // process doesn't inherit the lock.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return core::Error::New("instance lock " + path + ": " + std::strerror(errno));
  int rc;
  do {
    rc = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    const int e = errno;
    ::close(fd);
    if (e == EWOULDBLOCK) return core::Wrapf(errInstanceLocked, "instance lock " + path);
    return core::Error::New("instance lock " + path + ": " + std::strerror(e));
  }
  return fd;
}

}  // namespace platform
