#pragma once
// The HTTP client for requests to the service: libcurl, one easy handle per
// request, an overall time limit that includes reading the answer, the
// caller's Context cancelling a request in flight, and a cap on how much of
// an answer's body is read.
#include <chrono>
#include <optional>
#include <string>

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
  std::string body;  // at most the limit given to Send; the rest is not read
  bool truncated = false;  // the answer went on past the limit
};

// The detail of a failed URL operation ("Post \"https://...\": ..."). When the
// caller's Context ended the request, the error wraps the Context's error.
struct URLError {
  std::string op;
  std::string url;
};

// Sends `req` and reads at most `bodyLimit` bytes of the answer's body; a
// longer body is cut there without an error (see `truncated`). The URL's path
// goes out as given, never normalised. Fails with a URLError detail.
core::Result<HTTPResponse> Send(const core::ContextPtr& ctx, const HTTPRequest& req, size_t bodyLimit,
                                std::chrono::milliseconds timeout);

}  // namespace cloud
