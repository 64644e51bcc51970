// TempHome on POSIX systems: XDG_CONFIG_HOME and XDG_DATA_HOME.
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "support/fake_service.h"

namespace support {

// The environment belongs to the whole process, so homes that overlap must be destroyed in reverse
// order.
TempHome::TempHome() {
  const char* tmp = std::getenv("TMPDIR");
  std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/tarnwick-test-XXXXXX";
  // mkdtemp replaces the X's in place, leaving the real folder name in `tmpl`.
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  root_ = tmpl;
  // The flags tell a variable that was unset from one that was empty, so the destructor can
  // restore either.
  if (const char* v = std::getenv("XDG_CONFIG_HOME")) hadConfig_ = true, oldConfig_ = v;
  if (const char* v = std::getenv("XDG_DATA_HOME")) hadData_ = true, oldData_ = v;
  ::setenv("XDG_CONFIG_HOME", (root_ + "/config").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (root_ + "/data").c_str(), 1);
}

TempHome::~TempHome() {
  if (hadConfig_) {
    ::setenv("XDG_CONFIG_HOME", oldConfig_.c_str(), 1);
  } else {
    ::unsetenv("XDG_CONFIG_HOME");
  }
  if (hadData_) {
    ::setenv("XDG_DATA_HOME", oldData_.c_str(), 1);
  } else {
    ::unsetenv("XDG_DATA_HOME");
  }
  // With an error code, a failed removal does not throw out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(root_, ec);
}

}  // namespace support
