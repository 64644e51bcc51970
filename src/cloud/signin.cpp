// Browser sign-in: PKCE, the loopback redirect and its page.
#include <httplib.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <optional>
#include <thread>

#include "cloud/contract.h"
#include "cloud/crypto.h"
#include "cloud/signin.h"
#include "cloud/store.h"
#include "core/base64.h"
#include "core/markup.h"
#include "core/url.h"

namespace cloud {
namespace {

constexpr const char* kTimedOutText = "Sign-in timed out. Try again.";
constexpr const char* kBrowserText = "Your browser didn't open. Open the link below to continue.";

// What the callback handler hands to the waiting attempt.
struct Result {
  // Meaningful only when err is empty.
  std::string code;
  core::Error err;
};

// The one-slot queue between the callback handler and the attempt; it also
// learns when the attempt's context ends.
struct ResultQueue {
  std::mutex mu;
  std::condition_variable cv;
  std::optional<Result> slot;
  // Set once and never cleared; like slot, it is read and written under mu.
  bool ended = false;

  // Keeps the first result only.
  void Offer(Result r) {
    {
      std::lock_guard lk(mu);
      // A reloaded callback page runs the handler again; its result is dropped here, so the
      // waiting attempt can't see its answer change.
      if (slot) return;
      slot = std::move(r);
    }
    cv.notify_all();
  }
  void end() {
    {
      std::lock_guard lk(mu);
      ended = true;
    }
    cv.notify_all();
  }
  // The result, or none when the context ended first.
  std::optional<Result> Wait() {
    std::unique_lock lk(mu);
    cv.wait(lk, [&] { return slot.has_value() || ended; });
    // The end of the context wins even when a result is already in the slot, so a cancelled or
    // timed-out attempt doesn't go on to use its code.
    if (ended) return std::nullopt;
    return slot;
  }
};

// The loopback HTTP server of one attempt, closed (listener and connections)
// when this goes out of scope.
class Loopback {
 public:
  Loopback() {
    // Limits how long a connection that sends nothing can occupy a worker, which Close would
    // otherwise have to wait for.
    srv.set_read_timeout(std::chrono::seconds(10));
    // One request per connection, so that closing never waits for an idle browser connection.
    srv.set_keep_alive_max_count(1);
  }
  ~Loopback() { Close(); }

  // Returns the port the system picked, or a value of zero or less on failure. errno is cleared
  // first so that runLogin can tell a real system error from a stale one. Binding is separate from
  // Start because the port is needed for the redirect address before any request is served.
  int Bind() {
    errno = 0;
    return srv.bind_to_any_port("127.0.0.1");
  }
  // The thread uses this object's members, so the object must stay in place until Close has joined
  // it. done_ is set once listening returns, including when it fails at once.
  void Start() {
    thread_ = std::thread([this] {
      srv.listen_after_bind();
      done_.store(true);
    });
  }
  // Does nothing when Start was never reached, as when runLogin returns early because no random
  // string could be made. The wait also looks at done_: if the accept loop ended or never came up,
  // is_running() stays false and the wait would not end.
  void Close() {
    if (!thread_.joinable()) return;
    // stop() acts only once the accept loop is running.
    while (!srv.is_running() && !done_.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    srv.stop();
    thread_.join();
  }

  httplib::Server srv;

 private:
  std::thread thread_;
  std::atomic<bool> done_{false};
};

}  // namespace

// The order of the checks decides the message. With state "abc", "/callback?state=abc&code=xyz"
// yields "xyz", while "/callback?error=access_denied" yields the mismatch error, because the
// missing state reads as empty and is compared before the error is looked at.
core::Result<std::string> CallbackCode(std::string_view target, const std::string& state, const std::string& site) {
  // The query decoded as a form ("+" is a blank), first value of each name.
  auto q = target.find('?');
  auto query =
      q == std::string_view::npos ? std::map<std::string, std::string>() : core::ParseQuery(target.substr(q + 1));
  auto firstParam = [&](const char* name) {
    auto it = query.find(name);
    return it == query.end() ? std::string() : it->second;
  };
  if (firstParam("state") != state) {
    return core::Error::New("the sign-in response didn't match this request; try again");
  }
  std::string iss = firstParam("iss");
  // The issuer is optional: a response without "iss" passes, and one that has it must equal `site`
  // once TrimSlashes has been applied.
  if (!iss.empty() && TrimSlashes(iss) != site) {
    return core::Error::New("the sign-in response came from a different server");
  }
  std::string error = firstParam("error");
  if (error == "access_denied") return core::Error::New("you declined access on the website");
  if (!error.empty()) {
    std::string desc = firstParam("error_description");
    return core::Error::New("the website refused: " + (desc.empty() ? error : desc));
  }
  std::string code = firstParam("code");
  if (!code.empty()) return code;
  return core::Error::New("the website didn't return a sign-in code");
}

// Base64 carries 6 bits per character, so 16 bytes give 22 characters and 32 bytes give 43, the
// shortest verifier that PKCE allows.
core::Result<std::string> RandomString(size_t n) {
  auto bytes = RandomBytes(n);
  if (!bytes.Ok()) return bytes.err;
  return core::Base64Encode(bytes.value, core::Base64::URLRaw);
}

std::string HtmlEscape(const std::string& text) { return core::MarkupEscape(text, core::Quotes::Double); }

void WriteCallbackPage(httplib::Response& res, const core::Error& err) {
  std::string heading, paragraph;
  if (!err) {
    heading = "You're signed in";
    paragraph = "Tarnwick is open on your desktop. You can close this tab.";
  } else {
    heading = "Sign-in didn't finish";
    paragraph = "The app said: " + err.Message() + ". Go back to the app to try again.";
  }
  // The message can hold text taken from the callback query, such as error_description, so it must
  // be escaped before it goes into the markup.
  std::string h = HtmlEscape(heading), p = HtmlEscape(paragraph);
  std::string page =
      "<!doctype html>\n"
      "<html lang=\"en\">\n"
      "<head>\n"
      "<meta charset=\"utf-8\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
      "<meta name=\"color-scheme\" content=\"light dark\">\n"
      "<title>" +
      h +
      " \xC2\xB7 Tarnwick</title>\n"
      "<style>\n"
      "body{margin:0;min-height:100vh;display:flex;align-items:center;justify-content:center;"
      "font:15px/1.5 \"Geist\",\"Segoe UI\",system-ui,sans-serif;background:#fff;color:#0a0a0a}\n"
      "main{max-width:24rem;padding:2rem;text-align:center}\n"
      "h1{font-size:1.25rem;font-weight:600;margin:1rem 0 .25rem}\n"
      "p{margin:0;color:#737373}\n"
      "@media (prefers-color-scheme: dark){body{background:#0a0a0a;color:#fafafa}p{color:#a3a3a3}}\n"
      "</style>\n"
      "</head>\n"
      "<body>\n"
      "<main>\n"
      "<svg width=\"40\" height=\"40\" viewBox=\"0 0 32 32\" aria-hidden=\"true\">"
      "<circle cx=\"16\" cy=\"16\" r=\"16\" fill=\"#0ca30c\" opacity=\".22\"/>"
      "<circle cx=\"16\" cy=\"16\" r=\"11\" fill=\"#0ca30c\"/>"
      "<circle cx=\"12.6\" cy=\"12.6\" r=\"3.1\" fill=\"#fff\" opacity=\".55\"/>"
      "</svg>\n"
      "<h1>" +
      h +
      "</h1>\n"
      "<p>" +
      p +
      "</p>\n"
      "</main>\n"
      "</body>\n"
      "</html>\n";
  // The status is 200 for a failed sign-in too; only the text tells the two apart.
  res.status = 200;
  // The policy blocks scripts and outside resources and allows just the inline style block. A
  // script, image file or web font added to the page would not load unless this line changes as
  // well.
  res.set_header("Content-Security-Policy", "default-src 'none'; style-src 'unsafe-inline'");
  res.set_content(page, "text/html; charset=utf-8");
}

BrowserSignIn::BrowserSignIn(std::shared_ptr<TokenStore> tokens, OpenFunc open, std::chrono::milliseconds limit)
    : tokens_(std::move(tokens)), open_(std::move(open)), loginLimit_(limit) {}

// Under one lock the running attempt is cancelled and its cancel function and status are replaced,
// so no reader sees a mix of old and new. The object must be owned by a shared_ptr, or
// shared_from_this() throws; the detached thread holds that reference and keeps the object alive
// until its task ends.
void BrowserSignIn::StartLogin(bool signup) {
  core::ContextPtr ctx;
  core::CancelFunc stop;
  {
    std::lock_guard lk(mu_);
    if (cancel_) cancel_();
    auto [c, f] = core::WithTimeout(core::Context::Background(), loginLimit_);
    ctx = c;
    stop = f;
    cancel_ = f;
    login_ = cloud::Login{"waiting", "", ""};
    // Counted before the thread exists, so that WaitForAttempts called right after StartLogin
    // already waits for it.
    ++attempts_;
  }
  std::thread([self = shared_from_this(), stop, ctx, signup] { self->loginTask(stop, ctx, signup); }).detach();
}

// Only signals the attempt and resets the status at once. The thread may still be closing its
// listener, and it stays in attempts_ until it is through.
void BrowserSignIn::CancelLogin() {
  std::lock_guard lk(mu_);
  if (cancel_) {
    cancel_();
    cancel_ = nullptr;
  }
  login_ = cloud::Login{};
}

void BrowserSignIn::loginTask(core::CancelFunc stop, core::ContextPtr ctx, bool signup) {
  core::Error err = runLogin(ctx, signup);
  {
    std::lock_guard lk(mu_);
    if (err.Is(core::ErrCanceled)) {
      // Whoever cancelled has set the status already.
    } else if (err.Is(core::ErrDeadlineExceeded)) {
      login_ = cloud::Login{"error", kTimedOutText, ""};
    } else if (err) {
      login_ = cloud::Login{"error", err.Message(), ""};
    } else {
      login_ = cloud::Login{};
    }
  }
  // Cancels this attempt's own context through its own copy of the function; cancel_ may by now
  // belong to a newer attempt.
  stop();
  {
    std::lock_guard lk(mu_);
    // Comes after runLogin has returned, which destroyed its Loopback, so a count of zero also
    // means that every listener is closed.
    --attempts_;
  }
  attemptsDone_.notify_all();
}

Login BrowserSignIn::Login() const {
  std::lock_guard lk(mu_);
  return login_;
}

void BrowserSignIn::SessionEnded() {
  std::lock_guard lk(mu_);
  login_ = cloud::Login{"error", kSessionEndedText, ""};
}

void BrowserSignIn::ClearStatus() {
  std::lock_guard lk(mu_);
  login_ = cloud::Login{};
}

bool BrowserSignIn::WaitForAttempts(std::chrono::milliseconds limit) {
  std::unique_lock lk(mu_);
  // On a timeout the result is the condition's last value: false while an attempt still runs.
  return attemptsDone_.wait_for(lk, limit, [&] { return attempts_ == 0; });
}

// Runs one attempt from client ID to stored tokens, blocking its thread. Each return destroys the
// Loopback and so closes the listener, and the returned error becomes the status in loginTask. The
// listener is bound before the address is built, and it serves before the browser is opened, so
// that the redirect finds it ready.
core::Error BrowserSignIn::runLogin(const core::ContextPtr& ctx, bool signup) {
  auto id = tokens_->RegisteredClientID(ctx);
  const std::string& site = tokens_->Site();
  if (!id.Ok()) return id.err;

  Loopback server;
  int port = server.Bind();
  if (port <= 0) {
    int e = errno;
    return core::Wrapf(core::Error::New(e ? std::strerror(e) : "no port to listen on"),
                       "couldn't start the sign-in listener");
  }

  std::string redirect = "http://127.0.0.1:" + std::to_string(port) + "/callback";
  auto verifier = RandomString(32);
  if (!verifier.Ok()) return verifier.err;
  // The authorization request carries only the hash. The verifier itself goes out with the token
  // request, which lets the server check that both come from the same client.
  std::string challenge = core::Base64Encode(Sha256(verifier.value), core::Base64::URLRaw);
  auto state = RandomString(16);
  if (!state.Ok()) return state.err;

  std::string authPath = std::string(kAuthorizePath) + "?" +
                         core::EncodeForm({{"client_id", id.value},
                                           {"code_challenge", challenge},
                                           {"code_challenge_method", "S256"},
                                           {"redirect_uri", redirect},
                                           {"response_type", "code"},
                                           {"scope", "read write"},
                                           {"state", state.value}});
  // For a sign-up the whole authorization path is escaped into "next"; otherwise its own "&" would
  // split it into separate parameters of the sign-up page.
  std::string url = signup ? site + std::string(kSignupPath) + "?next=" + core::QueryEscape(authPath) : site + authPath;

  {
    // StartLogin and CancelLogin cancel while holding this lock, so an attempt that finds its
    // context live here has not been replaced and can't be before the write is done.
    std::lock_guard lk(mu_);
    // An attempt that was replaced or cancelled meanwhile leaves the record to the current one.
    if (!ctx->Done()) login_.url = url;
  }

  // Shared ownership, because the request handler and the context hook use the queue from other
  // threads.
  auto queue = std::make_shared<ResultQueue>();
  auto handler = [queue, expected = state.value, site = site](const httplib::Request& req, httplib::Response& res) {
    // Browsers also ask for things like /favicon.ico; such a request gets a 404 and must not fill
    // the queue's single slot.
    if (req.path != "/callback") {
      res.status = 404;
      res.set_content("404 page not found\n", "text/plain; charset=utf-8");
      return;
    }
    auto decided = CallbackCode(req.target, expected, site);
    Result r{decided.value, decided.err};
    // The page is filled in before the result is offered, since Offer wakes the attempt, which may
    // go on to close the server.
    WriteCallbackPage(res, r.err);
    queue->Offer(std::move(r));
  };
  const char* all = ".*";
  server.srv.Get(all, handler);
  server.srv.Post(all, handler);
  server.srv.Put(all, handler);
  server.srv.Patch(all, handler);
  server.srv.Delete(all, handler);
  server.srv.Options(all, handler);
  server.Start();

  // A replaced or cancelled attempt opens no browser tab.
  if (ctx->Done()) return ctx->Err();
  // A missing open_ counts as a failure too. Neither ends the attempt: the status stays "waiting"
  // with its url, so the user can open the link by hand.
  if (auto openErr = open_ ? open_(url) : core::Error::New("no browser")) {
    std::lock_guard lk(mu_);
    if (!ctx->Done()) login_.error = kBrowserText;
  }

  // Without this hook a cancel or timeout would not wake Wait(), which itself has no time limit.
  uint64_t hook = ctx->AfterDone([queue] { queue->end(); });
  auto got = queue->Wait();
  ctx->StopAfterDone(hook);
  if (!got || ctx->Done()) return ctx->Err();
  if (got->err) return got->err;

  // The redirect address must be the one sent in the authorization request, port included, and the
  // verifier the one whose hash was sent; OAuth servers compare both.
  auto tr = tokens_->RequestToken(ctx, {{"grant_type", "authorization_code"},
                                        {"code", got->code},
                                        {"code_verifier", verifier.value},
                                        {"client_id", id.value},
                                        {"redirect_uri", redirect}});
  if (!tr.Ok()) return tr.err;
  // Checked before storing, so tokens without a workspace are never kept.
  if (tr.value.workspaceId.empty()) return core::Error::New("this Tarnwick server is too old for the desktop app");
  return tokens_->StoreFirstTokens(tr.value);
}

}  // namespace cloud
