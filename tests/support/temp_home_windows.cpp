// TempHome on Windows: %APPDATA% (the data folder's parent) points into a
// fresh folder under the temporary directory.
#include <windows.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "core/file.h"
#include "core/sys/windows/wide.h"
#include "support/fake_service.h"

namespace support {

using core::win::Narrow;
using core::win::Widen;

TempHome::TempHome() {
  wchar_t tmp[MAX_PATH + 1];
  DWORD n = ::GetTempPathW(MAX_PATH + 1, tmp);
  if (n == 0) throw std::runtime_error("GetTempPathW failed");
  std::wstring base(tmp, n);
  for (int attempt = 0;; ++attempt) {
    std::wstring dir = base + L"tarnwick-test-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                       std::to_wstring(::GetTickCount64()) + L"-" + std::to_wstring(attempt);
    if (::CreateDirectoryW(dir.c_str(), nullptr)) {
      root_ = Narrow(dir);
      break;
    }
    if (::GetLastError() != ERROR_ALREADY_EXISTS || attempt > 100) throw std::runtime_error("mkdtemp failed");
  }
  if (const wchar_t* v = ::_wgetenv(L"APPDATA")) hadConfig_ = true, oldConfig_ = Narrow(v);
  ::_wputenv_s(L"APPDATA", Widen(core::JoinPath(root_, "config")).c_str());
}

TempHome::~TempHome() {
  // An empty value removes the variable.
  ::_wputenv_s(L"APPDATA", hadConfig_ ? Widen(oldConfig_).c_str() : L"");
  std::error_code ec;
  std::filesystem::remove_all(std::filesystem::path(Widen(root_)), ec);
}

}  // namespace support
