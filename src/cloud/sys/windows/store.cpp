// The data folder and file reads of cloud/store.h on Windows.
#include <windows.h>

#include <cstdlib>

#include "cloud/store.h"
#include "cloud/sys/shared.h"
#include "core/file.h"
#include "core/sys/windows/wide.h"

namespace cloud {

using core::win::Narrow;
using core::win::SysError;
using core::win::Widen;

core::Result<std::string> Dir() {
  const wchar_t* appData = ::_wgetenv(L"APPDATA");
  if (!appData || !*appData) return core::Error::New("%APPDATA% is not defined");
  return core::JoinPath(Narrow(appData), "Tarnwick");
}

core::Result<std::string> ReadFile(const std::string& path) {
  HANDLE h = ::CreateFileW(Widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    DWORD e = ::GetLastError();
    if (e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND) {
      return sys::NotExistError(path);
    }
    return SysError("open " + path, e);
  }
  std::string out;
  char buf[65536];
  for (;;) {
    DWORD n = 0;
    if (!::ReadFile(h, buf, sizeof buf, &n, nullptr)) {
      DWORD e = ::GetLastError();
      ::CloseHandle(h);
      return SysError("read " + path, e);
    }
    if (n == 0) break;
    out.append(buf, n);
  }
  ::CloseHandle(h);
  return out;
}

}  // namespace cloud
