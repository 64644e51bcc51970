#pragma once
// Start at login and restart after a crash.
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace platform {

// The start-at-login entry's name (the autostart file's stem, the Run key's
// value): blanks and tabs become "-"; "-", ".", "_", digits and lower-case
// ASCII letters are kept; upper-case ASCII letters are lowered; everything
// else is dropped; then "-", "." and "_" are trimmed from both ends. A name
// that folds to nothing gives "app".
std::string AutostartName(std::string_view appName);

class Autostart {
 public:
  virtual ~Autostart() = default;
  // Registers this executable with `args` to start when the user logs in,
  // replacing an older entry of the same executable.
  virtual core::Error Enable(const std::vector<std::string>& args) = 0;
  // Removes this executable's entry; no entry is no error.
  virtual core::Error Disable() = 0;
  // The user turned this executable's entry off in the desktop's own startup
  // settings (the entry is there but marked off). Renewing it at start would
  // switch it back on behind the user's back.
  virtual bool TurnedOffByUser() { return false; }
};

class RestartGuard {
 public:
  virtual ~RestartGuard() = default;
  // From now on, an abnormal end of the process (a crash or a fatal signal)
  // starts the executable again with `args`, unless it came too early.
  virtual core::Error Register(const std::vector<std::string>& args) = 0;
  // The process is ending on purpose: no restart.
  virtual void Disarm() = 0;
};

}  // namespace platform
