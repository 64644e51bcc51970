// The part of the HTTP transport that both systems share: how a failure is
// worded, how an answer's header lines are read, and the proxy choice. The
// transfers themselves are in sys/posix (libcurl) and sys/windows (WinHTTP).
#include "cloud/http_transport.h"

#include <cctype>

#include "cloud/sys/shared.h"

namespace cloud {
namespace {

std::string lower(std::string s) {
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

namespace sys {

std::string OpName(const std::string& method) {
  std::string op = method;
  for (size_t i = 0; i < op.size(); ++i) {
    op[i] = char(i == 0 ? std::toupper(static_cast<unsigned char>(op[i]))
                        : std::tolower(static_cast<unsigned char>(op[i])));
  }
  return op;
}

core::Error URLFailure(const std::string& op, const std::string& url, const std::string& why,
                       const core::Error& cause) {
  std::string text = op + " \"" + url + "\": " + why;
  if (cause) return core::Error::WithDetail(std::move(text), URLError{op, url}, cause);
  return core::Error::WithDetail(std::move(text), URLError{op, url});
}

bool HasBodyMethod(const std::string& method) { return method == "POST" || method == "PUT" || method == "PATCH"; }

void AddHeaderLine(std::string_view line, core::Headers& out) {
  auto colon = line.find(':');
  if (colon == std::string_view::npos) return;
  std::string name(line.substr(0, colon));
  std::string_view value = line.substr(colon + 1);
  auto b = value.find_first_not_of(" \t");
  value = b == std::string_view::npos ? std::string_view() : value.substr(b);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  out.Add(std::move(name), std::string(value));
}

}  // namespace sys

std::optional<std::string> ProxyFor(const std::string& url, const ProxyResolver& resolve) {
  if (!resolve) return std::nullopt;
  auto colon = url.find("://");
  if (colon == std::string::npos) return std::nullopt;
  if (sys::EnvironmentNamesProxy(lower(url.substr(0, colon)))) return std::nullopt;
  for (const std::string& p : resolve(url)) {
    auto sep = p.find("://");
    if (sep == std::string::npos) continue;
    std::string scheme = lower(p.substr(0, sep));
    if (scheme == "direct") return std::string();
    if (auto usable = sys::UsableProxy(scheme, p)) return usable;
  }
  return std::nullopt;
}

}  // namespace cloud
