#pragma once
// What the agent and the service agree on: version, identification and paths.
#include <string>
#include <string_view>

#include "core/version.h"

namespace cloud {

inline constexpr std::string_view kVersion = core::kVersion;
// "TarnwickDesktop/<version>", sent with every request.
inline std::string UserAgent() { return "TarnwickDesktop/" + std::string(kVersion); }
// Every API path is relative to this, after the site.
inline constexpr std::string_view kAPIBase = "/api/v1";
inline constexpr std::string_view kRegisterPath = "/api/v1/oauth/register";
inline constexpr std::string_view kTokenPath = "/api/v1/oauth/token";
inline constexpr std::string_view kRevokePath = "/api/v1/oauth/revoke";
inline constexpr std::string_view kAuthorizePath = "/oauth/authorize";
inline constexpr std::string_view kSignupPath = "/signup";
// The service's public web address, used when TARNWICK_URL is not set.
inline constexpr std::string_view kDefaultSite = "https://tarnwick.com";

// Answer bodies are read up to these sizes and no further.
inline constexpr size_t kOAuthBodyLimit = 1 << 20;
inline constexpr size_t kAPIBodyLimit = 8 << 20;

}  // namespace cloud
