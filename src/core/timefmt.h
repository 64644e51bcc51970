#pragma once
// RFC 3339 timestamps as the service and the dashboard exchange them.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace core {

using SysTime = std::chrono::time_point<std::chrono::system_clock, std::chrono::nanoseconds>;

// "2026-12-15T10:50:45.123456789+01:00": local time with its offset and up to
// nine fraction digits (trailing zeros dropped, none when whole seconds).
std::string FormatRFC3339(SysTime t);
// The same in UTC with a "Z".
std::string FormatRFC3339UTC(SysTime t);
// Accepts "Z" or "+hh:mm"/"-hh:mm" and 0 to 9 fraction digits.
std::optional<SysTime> ParseRFC3339(std::string_view text);

}  // namespace core
