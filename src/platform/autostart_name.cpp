#include "platform/system.h"

namespace platform {

std::string AutostartName(std::string_view appName) {
  std::string s;
  for (char c : appName) {
    if (c == ' ' || c == '\t') {
      s += '-';
    } else if (c >= 'A' && c <= 'Z') {
      s += static_cast<char>(c - 'A' + 'a');
    } else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_') {
      s += c;
    }
  }
  const auto trim = [](char c) { return c == '-' || c == '.' || c == '_'; };
  size_t b = 0, e = s.size();
  while (b < e && trim(s[b])) ++b;
  while (e > b && trim(s[e - 1])) --e;
  s = s.substr(b, e - b);
  return s.empty() ? "app" : s;
}

}  // namespace platform
