#pragma once
// Files that survive a crash or a power loss: a write goes to "<path>.tmp",
// is synced, renamed over `path`, and the folder is synced after the rename,
// so `path` holds either the old or the new content, never a part of either.
#include <functional>
#include <string>
#include <string_view>

#include "core/error.h"

namespace core {

// Creates `dir` and any missing parents with permission bits `perm`.
Error MkdirAll(const std::string& dir, unsigned perm = 0700);

// Writes `data` to `path` as above; the file gets permission bits `perm`. A
// failure before the rename leaves the old file untouched (and may leave the
// ".tmp" copy beside it, which the next write reuses).
Error WriteFileAtomic(const std::string& path, std::string_view data, unsigned perm = 0600);

// Renames `from` to `to` (replacing it) and syncs the folders of both.
Error RenameDurably(const std::string& from, const std::string& to);

// Syncs a folder, so that entries made, renamed or removed in it are on disk.
Error SyncDir(const std::string& dir);

// What the sync calls do can't be seen from outside short of a power loss,
// so tests watch them here (POSIX build): the hook runs before each sync with
// `dir` false for a file and true for a folder and the path synced, and a
// non-zero result fails that sync with that errno. Null: none. Set only while
// no write runs.
using SyncHook = std::function<int(bool dir, const std::string& path)>;
void SetSyncHook(SyncHook hook);

// The folder part of `path` ("." when it has none), and `name` inside
// `dir`, with the system's separator. Paths are UTF-8 on every system.
std::string ParentDir(const std::string& path);
std::string JoinPath(const std::string& dir, const std::string& name);

}  // namespace core
