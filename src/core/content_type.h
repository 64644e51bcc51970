#pragma once
// The Content-Type of a dashboard file, by its extension. Used when the files
// are embedded at build time and when they are served from a folder.
#include <algorithm>
#include <cctype>
#include <string>
#include <string_view>

namespace core {

inline std::string_view ContentTypeFor(std::string_view path) {
  auto dot = path.find_last_of("./");
  std::string ext;
  if (dot != std::string_view::npos && path[dot] == '.') ext = path.substr(dot);
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  if (ext == ".html") return "text/html; charset=utf-8";
  if (ext == ".js" || ext == ".mjs") return "text/javascript; charset=utf-8";
  if (ext == ".css") return "text/css; charset=utf-8";
  if (ext == ".json" || ext == ".map") return "application/json";
  if (ext == ".svg") return "image/svg+xml";
  if (ext == ".png") return "image/png";
  if (ext == ".ico") return "image/x-icon";
  if (ext == ".woff2") return "font/woff2";
  if (ext == ".woff") return "font/woff";
  if (ext == ".txt") return "text/plain; charset=utf-8";
  return "application/octet-stream";
}

}  // namespace core
