#pragma once
// The service client: the persisted session, tokens, every authenticated
// request, sign-out and the browser sign-in. Created once, shared by every
// thread, alive until the process ends.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "cloud/http_transport.h"
#include "core/context.h"
#include "core/error.h"

namespace httplib {
struct Response;
}

namespace cloud {

// The session as kept in "session.json". Members in file order.
struct session {
  std::string Site;
  std::string ClientID;
  std::string WorkspaceID;   // left out when empty
  bool CanWrite = false;     // left out when false
  std::string RefreshToken;  // protected, standard base64; left out when empty
};
nlohmann::ordered_json toJSON(const session& s);
void mergeJSON(const nlohmann::json& j, session& s);

struct Account {
  bool SignedIn = false;
  std::string WorkspaceID;  // "workspace_id", left out when empty
  bool CanWrite = false;
  uint64_t Generation = 0;  // never serialised
  bool KeyInFile = false;   // "key_in_file", left out when false: no keyring answered this run
};
nlohmann::ordered_json toJSON(const Account& a);

// The sign-in status shown to the user: Status "" (idle), "waiting" or "error".
struct Login {
  std::string Status;
  std::string Error;  // left out when empty
  std::string URL;    // left out when empty
};
nlohmann::ordered_json toJSON(const Login& l);

// A service answer with status 300 or above; the error's text is Message.
struct APIError {
  int Status = 0;
  std::string Message;
};
core::Error makeAPIError(int status, std::string message);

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

struct tokenResponse {
  std::string AccessToken, RefreshToken;
  long long ExpiresIn = 0;
  std::string Scope, WorkspaceID, Error, ErrorDescription;
};

using OpenFunc = std::function<core::Error(const std::string& url)>;

class Client : public std::enable_shared_from_this<Client> {
 public:
  // Public operations.
  // Under mu; never touches the network.
  cloud::Account Account() const;
  core::Result<std::string> Do(const core::ContextPtr& ctx, const std::string& method, const std::string& path,
                               const std::optional<nlohmann::json>& value = std::nullopt);
  core::Result<std::string> DoRaw(const core::ContextPtr& ctx, const std::string& method, const std::string& path,
                                  const std::optional<std::string>& body = std::nullopt);
  void Logout(const core::ContextPtr& ctx);

  // Browser sign-in.
  void StartLogin(bool signup);
  void CancelLogin();
  // A copy of the sign-in status, taken under mu.
  cloud::Login Login() const;

  const std::string& Site() const { return site; }
  const std::string& Path() const { return path; }

  // Set once by the local API service before the client is shared.
  std::function<void()> changed;
  std::function<void()> ended;

  // Time limits that tests shorten.
  std::chrono::milliseconds requestTimeout{20000};
  std::chrono::milliseconds loginLimit{600000};
  std::chrono::milliseconds revokeTimeout{5000};

  // Internal operations (also used by the sign-in).
  core::Result<std::string> token(const core::ContextPtr& ctx, bool force);
  core::Result<tokenResponse> tokenRequest(const core::ContextPtr& ctx, const std::map<std::string, std::string>& form);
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
  core::Result<std::string> clientID(const core::ContextPtr& ctx);
  core::Error runLogin(const core::ContextPtr& ctx, bool signup);
  void loginTask(core::CancelFunc cancel, core::ContextPtr ctx, bool signup);
  // Waits until no sign-in attempt is running any more (its listener closed);
  // true when none is. For tests and an orderly end.
  bool waitForAttempts(std::chrono::milliseconds limit);

 private:
  friend std::shared_ptr<Client> NewClient(const std::string& site, const std::string& dir, OpenFunc open);

  std::string site;
  std::string path;
  OpenFunc open;

  mutable std::mutex mu;  // guards everything below but refreshMu
  session sess;
  std::string access;
  std::chrono::steady_clock::time_point accessExp{};
  cloud::Login login;
  core::CancelFunc cancel;
  uint64_t gen = 0;

  size_t attempts = 0;  // sign-in tasks still running
  std::condition_variable attemptsDone;

  std::mutex refreshMu;  // serialises token look-ups and refreshes

  // The keeping steps of store and of a refresh; caller holds mu. The refresh
  // token comes already protected and encoded.
  void keepLocked(const std::string& storedRefresh, const std::string& accessToken, long long expiresIn,
                  const std::string& scope, const std::string& workspaceID);
};

// Builds the client and loads "session.json" from `dir` when it was written
// for exactly this site. No error, no network.
std::shared_ptr<Client> NewClient(const std::string& site, const std::string& dir, OpenFunc open);

// The host of a URL, with its port when the URL names one.
std::string hostOf(const std::string& url);

// What the sign-in redirect to "/callback" says, from its request target (path
// and query): the code, or the error to show. First match wins: a state that
// is not the attempt's, an issuer other than `site`, an error, no code.
core::Result<std::string> callbackCode(std::string_view target, const std::string& state, const std::string& site);

// The browser page that ends a sign-in: success when `err` is empty.
void writeCallbackPage(httplib::Response& res, const core::Error& err);
// "&", "<", ">" and the double quote as HTML entities; all else unchanged.
std::string htmlEscape(const std::string& text);
// n random bytes from the system's cryptographic source as unpadded base64url.
core::Result<std::string> randomString(size_t n);

}  // namespace cloud
