#pragma once
// URL escaping and form encoding.
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace core {

// Escapes for a query component: unreserved bytes stay, a blank becomes "+",
// everything else "%XX" (upper-case hex).
std::string QueryEscape(std::string_view s);
// Escapes for one path segment: a blank becomes "%20"; "/" "?" "%" are escaped.
std::string PathEscape(std::string_view s);
// Decodes "%XX" (and "+" as a blank when `plusIsSpace`); null on a bad escape.
std::optional<std::string> Unescape(std::string_view s, bool plusIsSpace);

// application/x-www-form-urlencoded text, keys in ascending order.
std::string EncodeForm(const std::map<std::string, std::string>& fields);
// Parses a query or form body; later duplicates are ignored, bad escapes skipped.
std::map<std::string, std::string> ParseQuery(std::string_view query);

struct URLParts {
  std::string scheme;
  std::string host;  // without port; IPv6 without brackets
  std::string port;  // empty when absent
  std::string path;  // raw
  std::string rawQuery;
  std::string fragment;
  // host, or host:port when the URL names a port (brackets kept for IPv6)
  std::string HostPort() const;
};
// A small absolute-URL parser ("scheme://host[:port]/path?query#frag").
std::optional<URLParts> ParseURL(std::string_view url);

}  // namespace core
