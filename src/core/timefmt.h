#pragma once
// RFC 3339 timestamps as the service and the dashboard exchange them.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace core {

using SysTime = std::chrono::time_point<std::chrono::system_clock, std::chrono::nanoseconds>;

// The wall clock that the agent reads (when its data was fetched, when a
// snooze ends): the system's, moved by the offset that a test sets to play a
// jump of the system clock without touching the machine's. Any thread.
SysTime WallNow();
void SetWallClockOffset(std::chrono::nanoseconds offset);

// "2026-12-15T10:50:45.123456789+01:00": local time with its offset and up to
// nine fraction digits (trailing zeros dropped, none when whole seconds).
std::string FormatRFC3339(SysTime t);
// The same in UTC with a "Z".
std::string FormatRFC3339UTC(SysTime t);
// Accepts "Z" or "+hh:mm"/"-hh:mm" and 0 to 9 fraction digits.
std::optional<SysTime> ParseRFC3339(std::string_view text);

// "14:05": the hours and minutes of `t` in local time, as a tooltip shows when something happens next.
std::string FormatLocalClock(SysTime t);

// An HTTP date in any of the three forms a server may send: "Sun, 06 Nov 1994 08:49:37 GMT" (the preferred one),
// "Sunday, 06-Nov-94 08:49:37 GMT" and "Sun Nov  6 08:49:37 1994". Two-digit years of the second form more than 50
// years ahead of `now` belong to the century before.
std::optional<SysTime> ParseHTTPDate(std::string_view text, SysTime now);

// How long a Retry-After header asks to wait from `now`: a number of seconds or an HTTP date (one in the past asks
// for no wait). None when the value is neither.
std::optional<std::chrono::seconds> ParseRetryAfter(std::string_view value, SysTime now);

}  // namespace core
