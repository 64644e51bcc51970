#pragma once
// The wide-string helpers are core's (core/sys/windows/wide.h); the Win32
// shell names them in its own namespace.
#include "core/sys/windows/wide.h"

namespace platform::win {

using core::win::ErrorText;
using core::win::ExePath;
using core::win::Narrow;
using core::win::SysError;
using core::win::Widen;

}  // namespace platform::win
