#pragma once
// The narrow view of the session's tokens that the browser sign-in works
// over; the Client implements it.
#include <map>
#include <string>

#include "core/context.h"
#include "core/error.h"

namespace cloud {

// An answer of the token endpoint.
struct TokenResponse {
  std::string accessToken, refreshToken;
  long long expiresIn = 0;
  std::string scope, workspaceId, error, errorDescription;
};

// What the sign-in needs of the session's keeper of tokens (the Client).
class TokenStore {
 public:
  virtual ~TokenStore() = default;
  // The service's address, without a trailing slash.
  virtual const std::string& Site() const = 0;
  // The app's client ID, registering the app with the service first when
  // none is stored.
  virtual core::Result<std::string> RegisteredClientID(const core::ContextPtr& ctx) = 0;
  // One request to the token endpoint with `form`.
  virtual core::Result<TokenResponse> RequestToken(const core::ContextPtr& ctx,
                                                   const std::map<std::string, std::string>& form) = 0;
  // Keeps the first tokens of a new session and says so (the session's
  // generation moves on).
  virtual core::Error StoreFirstTokens(const TokenResponse& tokens) = 0;
};

}  // namespace cloud
