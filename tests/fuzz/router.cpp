// The local API's router with every route, and the path and query decoding
// around it. Input: method, newline, target (decoded path and raw query as the
// transports hand them over). Routes that act beyond this process (sign-in,
// sign-out, settings on disk) are left out. Every answer is one of the known
// statuses, and its body is JSON whenever it says so.
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "core/url.h"
#include "fixture.h"

namespace {

bool actsOutside(const std::string& method, const std::string& path) {
  return method != "GET" && method != "HEAD" &&
         (path == "/api/login" || path == "/api/logout" || path == "/api/settings");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto& f = fuzz::Fixture::Get();
  std::string_view in(reinterpret_cast<const char*>(data), size);
  size_t nl = in.find('\n');
  if (nl == std::string_view::npos) return 0;
  std::string_view target = in.substr(nl + 1);

  // The decoding helpers invert their escaping.
  if (core::Unescape(core::PathEscape(target), false) != std::string(target)) fuzz::Fail("router", "path escape");
  if (core::Unescape(core::QueryEscape(target), true) != std::string(target)) fuzz::Fail("router", "query escape");
  auto query = core::ParseQuery(target);
  if (core::ParseQuery(core::EncodeForm(query)) != query) fuzz::Fail("router", "form round trip");

  core::Request req;
  req.method = std::string(in.substr(0, nl));
  size_t q = target.find('?');
  auto path = core::Unescape(target.substr(0, q), false);
  if (!path) return 0;
  req.path = *path;
  if (q != std::string_view::npos) req.rawQuery = std::string(target.substr(q + 1));
  if (actsOutside(req.method, req.path)) return 0;

  core::Response res = f.handler(req);
  switch (res.status) {
    case 200:
    case 204:
    case 304:
    case 400:
    case 401:
    case 403:
    case 404:
    case 405:
    case 502:
      break;
    default:
      fuzz::Fail("router", req.method + " " + req.path + ": status " + std::to_string(res.status));
  }
  if (res.headers.GetOr("Content-Type") == "application/json" && req.method != "HEAD" &&
      !nlohmann::json::accept(res.body))
    fuzz::Fail("router", req.method + " " + req.path + ": a JSON answer that is not JSON");
  return 0;
}
