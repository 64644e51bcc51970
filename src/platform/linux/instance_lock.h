#pragma once
// One agent per user, also where no session bus carries the single-instance
// name: an exclusive flock on a file, which the kernel drops when the process
// ends, crashed or not.
#include <string>

#include "core/error.h"

namespace platform {

// Another process holds the lock.
extern const core::Error errInstanceLocked;

// $XDG_RUNTIME_DIR/<id>.lock, or <fallbackDir>/<id>.lock without a runtime
// directory.
std::string InstanceLockPath(const std::string& id, const std::string& fallbackDir);

// Takes the lock on `path` (the file made 0600 when missing) and holds it for
// the life of the process; returns the descriptor that holds it. A lock held
// elsewhere wraps errInstanceLocked.
core::Result<int> TakeInstanceLock(const std::string& path);

}  // namespace platform
