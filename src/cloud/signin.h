#pragma once
// Browser sign-in: registers the app when it has no client ID yet, opens the
// authorization page with PKCE, waits on a loopback address for the redirect
// and hands the first tokens to the token store. One attempt at a time; a new
// one replaces the one running.
//
//   auto signIn = std::make_shared<cloud::BrowserSignIn>(client, openBrowser, limits.loginLimit);
//   signIn->StartLogin(false);   // returns at once; the attempt runs on a thread of its own
//   signIn->Login();             // {"waiting", "", url} until it ends
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "cloud/client.h"
#include "core/context.h"
#include "core/error.h"

namespace httplib {
struct Response;
}

namespace cloud {

class BrowserSignIn : public std::enable_shared_from_this<BrowserSignIn> {
 public:
  // `limit`: how long an attempt may wait for the browser.
  BrowserSignIn(std::shared_ptr<TokenStore> tokens, OpenFunc open,
                std::chrono::milliseconds limit = TimeLimits{}.loginLimit);
  BrowserSignIn(const BrowserSignIn&) = delete;
  BrowserSignIn& operator=(const BrowserSignIn&) = delete;

  void StartLogin(bool signup);
  void CancelLogin();
  // A copy of the sign-in status.
  cloud::Login Login() const;
  // The service ended the session: says so until the next attempt.
  void SessionEnded();
  // Signed out: the status goes back to idle (an attempt running goes on).
  void ClearStatus();
  // Waits until no sign-in attempt is running any more (its listener closed);
  // true when none is. For tests and an orderly end.
  bool WaitForAttempts(std::chrono::milliseconds limit);

 private:
  core::Error runLogin(const core::ContextPtr& ctx, bool signup);
  void loginTask(core::CancelFunc cancel, core::ContextPtr ctx, bool signup);

  const std::shared_ptr<TokenStore> tokens_;
  const OpenFunc open_;
  const std::chrono::milliseconds loginLimit_;

  mutable std::mutex mu_;  // guards everything below
  cloud::Login login_;
  core::CancelFunc cancel_;
  size_t attempts_ = 0;  // sign-in tasks still running
  std::condition_variable attemptsDone_;
};

// What the sign-in redirect to "/callback" says, from its request target (path
// and query): the code, or the error to show. First match wins: a state that
// is not the attempt's, an issuer other than `site`, an error, no code.
core::Result<std::string> CallbackCode(std::string_view target, const std::string& state, const std::string& site);

// The browser page that ends a sign-in: success when `err` is empty.
void WriteCallbackPage(httplib::Response& res, const core::Error& err);
// "&", "<", ">" and the double quote as HTML entities; all else unchanged.
std::string HtmlEscape(const std::string& text);
// n random bytes from the system's cryptographic source as unpadded base64url.
core::Result<std::string> RandomString(size_t n);

}  // namespace cloud
