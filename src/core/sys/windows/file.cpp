// core/file.h on Win32: the data goes to "<path>.tmp", is flushed to disk,
// and replaces `path` with MoveFileExW, written through.
#include "core/file.h"

#include <windows.h>

#include <algorithm>

#include "core/sys/windows/wide.h"

namespace core {

namespace {

using core::win::SysError;
using core::win::Widen;

// Another program (an antivirus scanner, the search indexer, a backup tool)
// may hold the file a moment: such failures are tried again for about a
// second before they count.
bool mayPass(DWORD e) { return e == ERROR_SHARING_VIOLATION || e == ERROR_LOCK_VIOLATION || e == ERROR_ACCESS_DENIED; }

template <typename F>
DWORD retried(F attempt) {
  static constexpr DWORD kWaitsMs[] = {10, 20, 40, 80, 160, 250, 250, 250};
  DWORD e = attempt();
  for (DWORD wait : kWaitsMs) {
    if (e == ERROR_SUCCESS || !mayPass(e)) break;
    ::Sleep(wait);
    e = attempt();
  }
  return e;
}

bool isSep(char c) { return c == '\\' || c == '/'; }

// "C:" or "C:\": nothing above it to make.
bool isDriveRoot(const std::string& p) { return (p.size() == 2 || (p.size() == 3 && isSep(p[2]))) && p[1] == ':'; }

}  // namespace

std::string ParentDir(const std::string& path) {
  auto sep = path.find_last_of("\\/");
  if (sep == std::string::npos) return ".";
  if (sep == 0) return path.substr(0, 1);
  if (sep == 2 && path[1] == ':') return path.substr(0, 3);
  return path.substr(0, sep);
}

std::string JoinPath(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  if (isSep(dir.back())) return dir + name;
  return dir + "\\" + name;
}

// `perm` has no meaning here: files under the user's profile get its ACL,
// which only the user (and the system) can read.
Error MkdirAll(const std::string& dir, unsigned) {
  if (dir.empty() || isDriveRoot(dir)) return {};
  const std::wstring w = Widen(dir);
  DWORD attrs = ::GetFileAttributesW(w.c_str());
  if (attrs != INVALID_FILE_ATTRIBUTES) {
    if (attrs & FILE_ATTRIBUTE_DIRECTORY) return {};
    return Error::New("mkdir " + dir + ": not a directory");
  }
  std::string parent = ParentDir(dir);
  if (parent != dir && parent != ".") {
    if (auto err = MkdirAll(parent, 0)) return err;
  }
  if (!::CreateDirectoryW(w.c_str(), nullptr)) {
    DWORD e = ::GetLastError();
    if (e != ERROR_ALREADY_EXISTS) return SysError("mkdir " + dir, e);
  }
  return {};
}

// Windows cannot flush a folder; MOVEFILE_WRITE_THROUGH makes the rename durable instead.
Error SyncDir(const std::string&) { return {}; }

Error WriteFileAtomic(const std::string& path, std::string_view data, unsigned) {
  const std::string tmp = path + ".tmp";
  const std::wstring wtmp = Widen(tmp);
  HANDLE h = INVALID_HANDLE_VALUE;
  const DWORD opened = retried([&] {
    h = ::CreateFileW(wtmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    return h == INVALID_HANDLE_VALUE ? ::GetLastError() : ERROR_SUCCESS;
  });
  if (h == INVALID_HANDLE_VALUE) return SysError("open " + tmp, opened);
  size_t off = 0;
  while (off < data.size()) {
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(data.size() - off, 1u << 30));
    DWORD n = 0;
    if (!::WriteFile(h, data.data() + off, chunk, &n, nullptr)) {
      DWORD e = ::GetLastError();
      ::CloseHandle(h);
      return SysError("write " + tmp, e);
    }
    off += n;
  }
  // Without this flush a power loss after the rename can leave an empty file.
  if (!::FlushFileBuffers(h)) {
    DWORD e = ::GetLastError();
    ::CloseHandle(h);
    return SysError("sync " + tmp, e);
  }
  if (!::CloseHandle(h)) return SysError("close " + tmp, ::GetLastError());
  return RenameDurably(tmp, path);
}

Error RenameDurably(const std::string& from, const std::string& to) {
  const std::wstring wfrom = Widen(from), wto = Widen(to);
  const DWORD e = retried([&] {
    return ::MoveFileExW(wfrom.c_str(), wto.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)
               ? ERROR_SUCCESS
               : ::GetLastError();
  });
  if (e != ERROR_SUCCESS) return SysError("rename " + from, e);
  return {};
}

}  // namespace core
