#pragma once
// The service client: the persisted session, tokens, every authenticated
// request and sign-out. It is the token store the browser sign-in
// (cloud/signin.h) works over. Created once, shared by every thread.
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "cloud/http_transport.h"
#include "cloud/protect.h"
#include "cloud/token_store.h"
#include "core/context.h"
#include "core/error.h"

namespace cloud {

// The session as kept in "session.json". Members in file order.
struct SavedSession {
  std::string site;
  std::string clientId;
  std::string workspaceId;   // left out when empty
  bool canWrite = false;     // left out when false
  std::string refreshToken;  // protected, standard base64; left out when empty
};
nlohmann::ordered_json ToJson(const SavedSession& s);
void MergeJson(const nlohmann::json& j, SavedSession& s);

struct Account {
  bool signedIn = false;
  std::string workspaceId;  // "workspace_id", left out when empty
  bool canWrite = false;
  uint64_t generation = 0;  // never serialised
  bool keyInFile = false;   // "key_in_file", left out when false: no keyring answered this run
};
nlohmann::ordered_json ToJson(const Account& a);

// The sign-in status shown to the user: Status "" (idle), "waiting" or "error".
struct Login {
  std::string status;
  std::string error;  // left out when empty
  std::string url;    // left out when empty
};
nlohmann::ordered_json ToJson(const Login& l);

// A service answer with status 300 or above; the error's text is Message.
struct APIError {
  int status = 0;
  std::string message;
  // How long the answer's Retry-After asked to wait, counted from its arrival; none without one.
  std::optional<std::chrono::seconds> retryAfter;
};
core::Error MakeApiError(int status, std::string message,
                         std::optional<std::chrono::seconds> retryAfter = std::nullopt);

// Shown in `login` when the service ended the session.
inline constexpr const char* kSessionEndedText = "Your session ended. Sign in again.";

// No usable session: callers must not retry.
extern const core::Error errSignedOut;
// The token endpoint answered "invalid_grant".
extern const core::Error errInvalidGrant;
// Every failure to reach the service or read its answer.
inline constexpr const char* kConnectionText = "can't reach Tarnwick. Check your connection";
// A successful answer longer than the read limit.
inline constexpr const char* kTooLargeText = "Tarnwick's answer was too large.";

using OpenFunc = std::function<core::Error(const std::string& url)>;

// The time limits of the service requests and of a browser sign-in; tests
// shorten them.
struct TimeLimits {
  std::chrono::milliseconds requestTimeout{20000};
  std::chrono::milliseconds loginLimit{600000};
  std::chrono::milliseconds revokeTimeout{5000};
};

// What the client tells its owner, each called with no lock held; either may
// be empty.
struct ClientCallbacks {
  // A new session began, or the session ended or was signed out.
  std::function<void()> changed;
  // The service ended the session (after `changed`).
  std::function<void()> ended;
};

// Reaches the client's internals from the suites; defined there.
struct ClientTestAccess;

class Client : public TokenStore {
 public:
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Under mu; never touches the network.
  cloud::Account Account() const;
  core::Result<std::string> Do(const core::ContextPtr& ctx, const std::string& method, const std::string& path,
                               const std::optional<nlohmann::json>& value = std::nullopt);
  core::Result<std::string> DoRaw(const core::ContextPtr& ctx, const std::string& method, const std::string& path,
                                  const std::optional<std::string>& body = std::nullopt);
  void Logout(const core::ContextPtr& ctx);

  const std::string& Site() const override { return site_; }
  const std::string& Path() const { return path_; }

 private:
  friend struct ClientTestAccess;
  friend std::shared_ptr<Client> NewClient(const std::string& site, const std::string& dir, ClientCallbacks callbacks,
                                           TimeLimits limits, std::shared_ptr<Protection> protection,
                                           ProxyResolver proxies);
  Client(ClientCallbacks callbacks, TimeLimits limits, std::shared_ptr<Protection> protection, ProxyResolver proxies)
      : callbacks_(std::move(callbacks)),
        limits_(limits),
        protection_(std::move(protection)),
        proxies_(std::move(proxies)) {}

  // ---- the token store, for the browser sign-in ----
  core::Result<std::string> RegisteredClientID(const core::ContextPtr& ctx) override;
  core::Result<TokenResponse> RequestToken(const core::ContextPtr& ctx,
                                           const std::map<std::string, std::string>& form) override {
    return tokenRequest(ctx, form);
  }
  core::Error StoreFirstTokens(const TokenResponse& t) override {
    return store(true, t.accessToken, t.refreshToken, t.expiresIn, t.scope, t.workspaceId);
  }

  core::Result<std::string> token(const core::ContextPtr& ctx, bool force);
  core::Result<TokenResponse> tokenRequest(const core::ContextPtr& ctx, const std::map<std::string, std::string>& form);
  // Sends an OAuth request (Accept JSON, User-Agent), reads at most 1 MiB of
  // the answer and hands its JSON to `decode`, which returns false when the
  // JSON is not what it expects. Succeeds whatever the status code.
  core::Error doJSON(const core::ContextPtr& ctx, HTTPRequest req,
                     const std::function<bool(const nlohmann::json&)>& decode);
  // A transport failure as the caller sees it: the caller's cancellation
  // stays itself, anything else becomes the connection error.
  static core::Error offline(const core::Error& err);
  core::Error store(bool first, const std::string& access, const std::string& refresh, long long expiresIn,
                    const std::string& scope, const std::string& workspaceID);
  void endSession(uint64_t g);
  void signOutLocked();
  core::Error saveLocked();
  // The keeping steps of store and of a refresh; caller holds mu. The refresh
  // token comes already protected and encoded.
  void keepLocked(const std::string& storedRefresh, const std::string& accessToken, long long expiresIn,
                  const std::string& scope, const std::string& workspaceID);

  const ClientCallbacks callbacks_;
  const TimeLimits limits_;
  const std::shared_ptr<Protection> protection_;  // of the stored refresh token
  const ProxyResolver proxies_;                   // given to every request; may be empty
  std::string site_;
  std::string path_;

  mutable std::mutex mu_;  // guards everything below but refreshMu_
  SavedSession sess_;
  std::string access_;
  std::chrono::steady_clock::time_point accessExp_{};
  uint64_t gen_ = 0;

  std::mutex refreshMu_;  // serialises token look-ups and refreshes
};

// Builds the client and loads "session.json" from `dir` when it was written
// for exactly this site. No error, no network. `protection` (null: a key file
// of its own) protects the refresh token; `proxies` (may be empty) is the
// desktop's proxy choice for its requests.
std::shared_ptr<Client> NewClient(const std::string& site, const std::string& dir, ClientCallbacks callbacks = {},
                                  TimeLimits limits = {}, std::shared_ptr<Protection> protection = nullptr,
                                  ProxyResolver proxies = {});

// The host of a URL, with its port when the URL names one.
std::string HostOf(const std::string& url);

}  // namespace cloud
