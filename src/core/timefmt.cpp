#include "core/timefmt.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <limits>
#include <string>

namespace core {

namespace {
std::atomic<int64_t> wallOffsetNs{0};
}  // namespace

SysTime WallNow() {
  return SysTime(std::chrono::system_clock::now().time_since_epoch()) +
         std::chrono::nanoseconds(wallOffsetNs.load(std::memory_order_relaxed));
}

void SetWallClockOffset(std::chrono::nanoseconds offset) { wallOffsetNs.store(offset.count()); }

namespace {

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
long long daysFromCivil(int y, unsigned m, unsigned d) {
  y -= m <= 2;
  const long long era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<long long>(doe) - 719468;
}

// The local zone's offset from UTC at `t`, in seconds, from the broken-down
// local time (tm_gmtoff is not on every system).
long utcOffset(const std::tm& local, std::time_t t) {
  long long asUTC = daysFromCivil(local.tm_year + 1900, unsigned(local.tm_mon + 1), unsigned(local.tm_mday)) * 86400 +
                    local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec;
  return static_cast<long>(asUTC - static_cast<long long>(t));
}

std::string format(SysTime t, bool utc) {
  using namespace std::chrono;
  auto secs = floor<seconds>(t);
  long long nanos = (t - secs).count();
  std::time_t tt = system_clock::to_time_t(time_point_cast<system_clock::duration>(secs));
  std::tm tm{};
  if (utc) {
    gmtime_r(&tt, &tm);
  } else {
    localtime_r(&tt, &tm);
  }
  char buf[64];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  std::string out = buf;
  if (nanos > 0) {
    char frac[32];
    std::snprintf(frac, sizeof frac, ".%09lld", nanos);
    std::string f = frac;
    while (f.back() == '0') f.pop_back();
    out += f;
  }
  long off = utc ? 0 : utcOffset(tm, tt);
  if (off == 0 && utc) {
    out += 'Z';
  } else if (off == 0) {
    out += 'Z';
  } else {
    char sign = off < 0 ? '-' : '+';
    if (off < 0) off = -off;
    char z[48];
    std::snprintf(z, sizeof z, "%c%02ld:%02ld", sign, off / 3600, (off % 3600) / 60);
    out += z;
  }
  return out;
}

bool digits(std::string_view s, size_t pos, size_t n, int& out) {
  if (pos + n > s.size()) return false;
  int v = 0;
  for (size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  out = v;
  return true;
}

}  // namespace

std::string FormatRFC3339(SysTime t) { return format(t, false); }
std::string FormatRFC3339UTC(SysTime t) { return format(t, true); }

std::optional<SysTime> ParseRFC3339(std::string_view s) {
  int year, month, day, hour, minute, sec;
  if (!digits(s, 0, 4, year) || s.size() < 19 || s[4] != '-' || !digits(s, 5, 2, month) || s[7] != '-' ||
      !digits(s, 8, 2, day) || (s[10] != 'T' && s[10] != 't' && s[10] != ' ') || !digits(s, 11, 2, hour) ||
      s[13] != ':' || !digits(s, 14, 2, minute) || s[16] != ':' || !digits(s, 17, 2, sec))
    return std::nullopt;
  static constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12 || day < 1 || day > kDays[month - 1] || hour > 23 || minute > 59 || sec > 60)
    return std::nullopt;
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  if (month == 2 && day == 29 && !leap) return std::nullopt;
  size_t i = 19;
  long long nanos = 0;
  if (i < s.size() && s[i] == '.') {
    ++i;
    size_t start = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      if (i - start < 9) nanos = nanos * 10 + (s[i] - '0');
      ++i;
    }
    size_t n = i - start;
    if (n == 0 || n > 9) return std::nullopt;
    for (size_t k = n; k < 9; ++k) nanos *= 10;
  }
  long long offset = 0;
  if (i < s.size() && (s[i] == 'Z' || s[i] == 'z')) {
    ++i;
  } else if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    int oh, om;
    if (!digits(s, i + 1, 2, oh) || i + 3 >= s.size() || s[i + 3] != ':' || !digits(s, i + 4, 2, om))
      return std::nullopt;
    offset = (oh * 3600LL + om * 60LL) * (s[i] == '-' ? -1 : 1);
    i += 6;
  } else {
    return std::nullopt;
  }
  if (i != s.size()) return std::nullopt;
  long long days = daysFromCivil(year, unsigned(month), unsigned(day));
  long long total = days * 86400 + hour * 3600LL + minute * 60LL + sec - offset;
  // SysTime counts nanoseconds in 64 bits: about 1677 to 2262. Further out
  // the count would overflow, so such a time is refused.
  constexpr long long kMaxSeconds = std::numeric_limits<long long>::max() / 1000000000 - 1;
  if (total < -kMaxSeconds || total > kMaxSeconds) return std::nullopt;
  return SysTime(std::chrono::seconds(total) + std::chrono::nanoseconds(nanos));
}

std::string FormatLocalClock(SysTime t) {
  std::time_t tt = std::chrono::system_clock::to_time_t(
      std::chrono::time_point_cast<std::chrono::system_clock::duration>(std::chrono::floor<std::chrono::seconds>(t)));
  std::tm tm{};
  localtime_r(&tt, &tm);
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d:%02d", tm.tm_hour, tm.tm_min);
  return buf;
}

namespace {

constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr const char* kShortDays[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
constexpr const char* kLongDays[] = {"Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"};

// The month named by three letters at `pos` (1 to 12), or 0.
int monthAt(std::string_view s, size_t pos) {
  if (pos + 3 > s.size()) return 0;
  for (int m = 0; m < 12; ++m) {
    if (s.substr(pos, 3) == kMonths[m]) return m + 1;
  }
  return 0;
}

// "hh:mm:ss" at `pos`.
bool clockAt(std::string_view s, size_t pos, int& h, int& mi, int& se) {
  return pos + 8 <= s.size() && digits(s, pos, 2, h) && s[pos + 2] == ':' && digits(s, pos + 3, 2, mi) &&
         s[pos + 5] == ':' && digits(s, pos + 6, 2, se);
}

// The day name that opens `s` (one of `names`) and the length of the name.
size_t dayName(std::string_view s, const char* const (&names)[7]) {
  for (const char* n : names) {
    std::string_view name(n);
    if (s.substr(0, name.size()) == name) return name.size();
  }
  return 0;
}

}  // namespace

std::optional<SysTime> ParseHTTPDate(std::string_view s, SysTime now) {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, sec = 0;
  if (size_t n = dayName(s, kShortDays); n == 3 && s.size() == 29 && s.substr(3, 2) == ", ") {
    // IMF-fixdate: "Sun, 06 Nov 1994 08:49:37 GMT"
    if (!digits(s, 5, 2, day) || s[7] != ' ' || !(month = monthAt(s, 8)) || s[11] != ' ' || !digits(s, 12, 4, year) ||
        s[16] != ' ' || !clockAt(s, 17, hour, minute, sec) || s.substr(25) != " GMT")
      return std::nullopt;
  } else if (n == 3 && s.size() == 24 && s[3] == ' ') {
    // asctime: "Sun Nov  6 08:49:37 1994"
    if (!(month = monthAt(s, 4)) || s[7] != ' ') return std::nullopt;
    if (s[8] == ' ') {
      if (!digits(s, 9, 1, day)) return std::nullopt;
    } else if (!digits(s, 8, 2, day)) {
      return std::nullopt;
    }
    if (s[10] != ' ' || !clockAt(s, 11, hour, minute, sec) || s[19] != ' ' || !digits(s, 20, 4, year))
      return std::nullopt;
  } else if (size_t l = dayName(s, kLongDays); l > 0 && s.size() == l + 24 && s.substr(l, 2) == ", ") {
    // RFC 850: "Sunday, 06-Nov-94 08:49:37 GMT"
    size_t p = l + 2;
    if (!digits(s, p, 2, day) || s[p + 2] != '-' || !(month = monthAt(s, p + 3)) || s[p + 6] != '-' ||
        !digits(s, p + 7, 2, year) || s[p + 9] != ' ' || !clockAt(s, p + 10, hour, minute, sec) ||
        s.substr(p + 18) != " GMT")
      return std::nullopt;
    const auto nowSecs = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
    const long long nowYear = 1970 + nowSecs / 31556952;  // close enough to choose the century
    long long full = nowYear - nowYear % 100 + year;
    if (full > nowYear + 50) full -= 100;
    year = static_cast<int>(full);
  } else {
    return std::nullopt;
  }
  static constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (day < 1 || day > kDays[month - 1] || hour > 23 || minute > 59 || sec > 60) return std::nullopt;
  if (month == 2 && day == 29 && !((year % 4 == 0 && year % 100 != 0) || year % 400 == 0)) return std::nullopt;
  long long total = daysFromCivil(year, unsigned(month), unsigned(day)) * 86400 + hour * 3600LL + minute * 60LL + sec;
  return SysTime(std::chrono::seconds(total));
}

std::optional<std::chrono::seconds> ParseRetryAfter(std::string_view value, SysTime now) {
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  if (value.empty()) return std::nullopt;
  if (value.find_first_not_of("0123456789") == std::string_view::npos) {
    // Any number of digits: a wait beyond a year is as good as a year, and the caller bounds it far below that.
    constexpr long long kYear = 366LL * 86400;
    long long n = 0;
    for (char c : value) {
      n = n * 10 + (c - '0');
      if (n > kYear) return std::chrono::seconds(kYear);
    }
    return std::chrono::seconds(n);
  }
  auto at = ParseHTTPDate(value, now);
  if (!at) return std::nullopt;
  if (*at <= now) return std::chrono::seconds(0);
  return std::chrono::ceil<std::chrono::seconds>(*at - now);
}

}  // namespace core
