// The pass-through's allow-list, checked against the rules' own patterns as
// regular expressions: a path passes exactly when its method's pattern
// matches it and it is none of the paths refused before matching (too long,
// "..", empty or "." segments). Input: the method, a newline, the path.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "cloud/local_api.h"

namespace {

bool refusedBeforeMatching(const std::string& path) {
  if (path.empty() || path.size() > cloud::kProxyPathLimit || path[0] != '/') return true;
  if (path.find("..") != std::string::npos) return true;
  std::string segments = path + "/";
  return segments.find("//") != std::string::npos || segments.find("/./") != std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const auto* patterns = [] {
    auto* out = new std::vector<std::pair<std::string, std::regex>>;
    for (const auto& rule : cloud::ProxyRules()) out->emplace_back(rule.method, std::regex(rule.pattern));
    return out;
  }();
  std::string_view in(reinterpret_cast<const char*>(data), size);
  size_t nl = in.find('\n');
  if (nl == std::string_view::npos || size > 4096) return 0;
  std::string method(in.substr(0, nl)), path(in.substr(nl + 1));

  bool want = false;
  if (!refusedBeforeMatching(path)) {
    for (const auto& [m, re] : *patterns) want = want || (m == method && std::regex_match(path, re));
  }
  if (cloud::ProxyAllowed(method, path) != want) {
    std::fprintf(stderr, "proxy_rule: %s %s: allowed=%d, the patterns say %d\n", method.c_str(), path.c_str(), !want,
                 want);
    std::abort();
  }
  return 0;
}
