#pragma once
// What the POSIX and Windows files under sys/ share, defined once in the
// library's common files, and the few facts each system's transport answers
// for the proxy choice that both make the same way. Private to cloud.
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/http.h"

namespace cloud::sys {

// "POST" -> "Post", as failed URL operations name their method.
std::string OpName(const std::string& method);

// The error of a failed URL operation: "Post \"<url>\": <why>", with a
// URLError detail, wrapping `cause` when there is one (the Context's error).
core::Error URLFailure(const std::string& op, const std::string& url, const std::string& why,
                       const core::Error& cause = {});

// A method that carries a body even when the request has none ("Content-Length: 0").
bool HasBodyMethod(const std::string& method);

// Adds one "Name: value" line of an answer's head to `out`, the value
// trimmed; a line without a colon (the status line) is skipped.
void AddHeaderLine(std::string_view line, core::Headers& out);

// The error for a file that isn't there: "open <path>: no such file or
// directory", wrapping errNotExist.
core::Error NotExistError(const std::string& path);

// Answered by each system's transport. Whether the environment names a proxy
// for `scheme` that the transport reads itself (the desktop's choice then
// stands back), and the form of the desktop's choice `proxy` (its scheme
// `scheme`, lower-cased) that the transport can use, none when it speaks no
// such proxy.
bool EnvironmentNamesProxy(const std::string& scheme);
std::optional<std::string> UsableProxy(const std::string& scheme, const std::string& proxy);

}  // namespace cloud::sys
