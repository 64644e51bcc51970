#pragma once
// The HTTP client for requests to the service (libcurl, or WinHTTP on
// Windows: sys/posix and sys/windows): one request handle per
// request, an overall time limit that includes reading the answer, the
// caller's Context cancelling a request in flight, and a cap on how much of
// an answer's body is read.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "core/http.h"

namespace cloud {

struct HTTPRequest {
  std::string method = "GET";
  std::string url;
  core::Headers headers;
  std::optional<std::string> body;  // none: the request carries no body
};

struct HTTPResponse {
  int status = 0;
  core::Headers headers;
  std::string body;        // at most the limit given to Send; the rest is not read
  bool truncated = false;  // the answer went on past the limit
};

// The detail of a failed URL operation ("Post \"https://...\": ..."). When the
// caller's Context ended the request, the error wraps the Context's error.
struct URLError {
  std::string op;
  std::string url;
};

// The desktop's proxy choice for a URL, supplied by the platform: proxy URLs
// in order of preference, "direct://" for none. May block (a PAC file).
// The session hands it to its client, which gives it to every request.
using ProxyResolver = std::function<std::vector<std::string>(const std::string& url)>;

// The proxy for a request to `url`: none leaves the choice to libcurl (the
// environment variables) and to the system on Windows, as does an empty
// `resolve`; an empty text means no proxy. The environment wins over the
// desktop when it names a proxy for the URL's scheme.
std::optional<std::string> ProxyFor(const std::string& url, const ProxyResolver& resolve);

// Sends `req` and reads at most `bodyLimit` bytes of the answer's body; a
// longer body is cut there without an error (see `truncated`). The URL's path
// goes out as given, never normalised. `proxies` may be empty (see ProxyFor).
// Fails with a URLError detail.
core::Result<HTTPResponse> Send(const core::ContextPtr& ctx, const HTTPRequest& req, size_t bodyLimit,
                                std::chrono::milliseconds timeout, const ProxyResolver& proxies);

}  // namespace cloud
