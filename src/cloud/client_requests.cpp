// Tokens, authenticated requests and sign-out.
#include <nlohmann/json.hpp>

#include "cloud/client.h"
#include "cloud/contract.h"
#include "cloud/protect.h"
#include "core/base64.h"
#include "core/http.h"
#include "core/log.h"
#include "core/timefmt.h"
#include "core/url.h"

namespace cloud {
namespace {

using namespace std::chrono_literals;

// Enough of a refused revocation's answer to log its error code.
constexpr size_t kRevokeAnswerLimit = 4096;

// Reads a text member: absent or null leaves `out`; another type is a decoding failure.
bool textMember(const nlohmann::json& j, const char* key, std::string& out) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

bool intMember(const nlohmann::json& j, const char* key, long long& out) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return true;
  if (!it->is_number_integer()) return false;
  out = it->get<long long>();
  return true;
}

// Decodes a token answer. Members are taken one by one, so that a wrong type
// in one still leaves the others (an "error" member above all) readable.
bool decodeToken(const nlohmann::json& j, TokenResponse& t) {
  if (j.is_null()) return true;
  if (!j.is_object()) return false;
  bool ok = textMember(j, "access_token", t.accessToken);
  ok = textMember(j, "refresh_token", t.refreshToken) && ok;
  ok = intMember(j, "expires_in", t.expiresIn) && ok;
  ok = textMember(j, "scope", t.scope) && ok;
  ok = textMember(j, "workspace_id", t.workspaceId) && ok;
  ok = textMember(j, "error", t.error) && ok;
  ok = textMember(j, "error_description", t.errorDescription) && ok;
  return ok;
}

bool scopeCanWrite(const std::string& scope) { return (" " + scope + " ").find(" write ") != std::string::npos; }

core::Error protectErr(const core::Error& cause) { return core::Wrapf(cause, "couldn't protect the session"); }

}  // namespace

core::Error Client::offline(const core::Error& err) {
  if (err.As<URLError>() && err.Is(core::ErrCanceled)) return core::ErrCanceled;
  return core::Error::New(kConnectionText);
}

core::Error Client::doJSON(const core::ContextPtr& ctx, HTTPRequest req,
                           const std::function<bool(const nlohmann::json&)>& decode) {
  req.headers.Set("Accept", "application/json");
  req.headers.Set("User-Agent", UserAgent());
  auto res = Send(ctx, req, kOAuthBodyLimit, limits_.requestTimeout, proxies_);
  if (!res.Ok()) return offline(res.err);
  bool ok = false;
  try {
    ok = decode(nlohmann::json::parse(res.value.body));
  } catch (const std::exception&) {
    ok = false;
  }
  if (!ok) {
    return core::Error::New("unexpected answer from " + HostOf(req.url) + " (" + core::StatusLine(res.value.status) +
                            ")");
  }
  return {};
}

core::Result<TokenResponse> Client::tokenRequest(const core::ContextPtr& ctx,
                                                 const std::map<std::string, std::string>& form) {
  HTTPRequest req;
  req.method = "POST";
  req.url = site_ + std::string(kTokenPath);
  req.headers.Set("Content-Type", "application/x-www-form-urlencoded");
  req.body = core::EncodeForm(form);
  TokenResponse tr;
  auto err = doJSON(ctx, std::move(req), [&](const nlohmann::json& j) { return decodeToken(j, tr); });
  if (tr.error == "invalid_grant") return errInvalidGrant;
  if (!tr.error.empty()) {
    return core::Error::New("sign-in failed: " + (tr.errorDescription.empty() ? tr.error : tr.errorDescription));
  }
  if (err) return err;
  if (tr.accessToken.empty() || tr.refreshToken.empty()) {
    return core::Error::New("sign-in failed: the server returned no tokens");
  }
  return tr;
}

void Client::keepLocked(const std::string& storedRefresh, const std::string& accessToken, long long expiresIn,
                        const std::string& scope, const std::string& workspaceID) {
  sess_.refreshToken = storedRefresh;
  if (!workspaceID.empty()) sess_.workspaceId = workspaceID;
  sess_.canWrite = scopeCanWrite(scope);
  access_ = accessToken;
  accessExp_ = std::chrono::steady_clock::now() + std::chrono::seconds(expiresIn);
}

core::Error Client::store(bool first, const std::string& accessToken, const std::string& refresh, long long expiresIn,
                          const std::string& scope, const std::string& workspaceID) {
  auto prot = protection_->Protect(refresh);
  if (!prot.Ok()) return protectErr(prot.err);
  std::string stored = core::Base64Encode(prot.value, core::Base64::Std);
  core::Error saveErr;
  std::function<void()> notify;
  {
    std::lock_guard lk(mu_);
    keepLocked(stored, accessToken, expiresIn, scope, workspaceID);
    if (first) {
      ++gen_;
      notify = callbacks_.changed;
    }
    saveErr = saveLocked();
  }
  if (notify) notify();
  return saveErr;
}

core::Result<std::string> Client::token(const core::ContextPtr& ctx, bool force) {
  std::lock_guard refreshLock(refreshMu_);
  std::string stored, clientID;
  uint64_t g = 0;
  {
    std::lock_guard lk(mu_);
    if (!force && !access_.empty() && accessExp_ - std::chrono::steady_clock::now() > 60s) return access_;
    stored = sess_.refreshToken;
    clientID = sess_.clientId;
    g = gen_;
  }
  if (stored.empty() || clientID.empty()) return errSignedOut;

  auto raw = core::Base64Decode(stored, core::Base64::Std);
  if (!raw) {
    endSession(g);
    return errSignedOut;
  }
  auto plain = protection_->Unprotect(*raw);
  // A locked keyring keeps the session for a later run; anything else can't be opened again.
  if (!plain.Ok() && plain.err.Is(errKeyUnavailable)) return plain.err;
  if (!plain.Ok()) {
    endSession(g);
    return errSignedOut;
  }

  auto tr =
      tokenRequest(ctx, {{"grant_type", "refresh_token"}, {"refresh_token", plain.value}, {"client_id", clientID}});
  if (tr.err.Is(errInvalidGrant)) {
    endSession(g);
    return errSignedOut;
  }
  if (!tr.Ok()) return tr.err;

  // Protect outside the lock; the generation check below decides whether to keep.
  auto prot = protection_->Protect(tr.value.refreshToken);
  if (!prot.Ok()) return protectErr(prot.err);
  std::string next = core::Base64Encode(prot.value, core::Base64::Std);
  core::Error saveErr;
  {
    std::lock_guard lk(mu_);
    // Signed out or signed in anew while the answer was on its way: it belongs to a session that is gone.
    if (gen_ != g) return errSignedOut;
    keepLocked(next, tr.value.accessToken, tr.value.expiresIn, tr.value.scope, tr.value.workspaceId);
    saveErr = saveLocked();
  }
  if (saveErr) return saveErr;
  return tr.value.accessToken;
}

core::Result<std::string> Client::Do(const core::ContextPtr& ctx, const std::string& method, const std::string& path,
                                     const std::optional<nlohmann::json>& value) {
  std::optional<std::string> body;
  if (value) {
    try {
      body = value->dump();
    } catch (const std::exception& e) {
      return core::Error::New(e.what());
    }
  }
  return DoRaw(ctx, method, path, body);
}

core::Result<std::string> Client::DoRaw(const core::ContextPtr& ctx, const std::string& method, const std::string& path,
                                        const std::optional<std::string>& body) {
  HTTPResponse res;
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto tok = token(ctx, attempt == 1);
    if (!tok.Ok()) return tok.err;
    HTTPRequest req;
    req.method = method;
    req.url = site_ + std::string(kAPIBase) + path;
    req.body = body;
    req.headers.Set("Authorization", "Bearer " + tok.value);
    req.headers.Set("Accept", "application/json");
    req.headers.Set("User-Agent", UserAgent());
    if (body) req.headers.Set("Content-Type", "application/json");
    auto sent = Send(ctx, req, kAPIBodyLimit, limits_.requestTimeout, proxies_);
    if (!sent.Ok()) return offline(sent.err);
    res = std::move(sent.value);
    if (res.status != 401) break;
  }
  // A cut answer is broken JSON: never hand it on as a success.
  if (res.status < 300 && res.truncated) return core::Error::New(kTooLargeText);
  if (res.status < 300) return std::move(res.body);

  std::string message;
  try {
    auto j = nlohmann::json::parse(res.body);
    if (j.is_object()) {
      if (auto it = j.find("error"); it != j.end() && it->is_string()) message = it->get<std::string>();
    }
  } catch (const std::exception&) {
  }
  if (message.empty()) message = "Tarnwick answered " + core::StatusLine(res.status) + ".";
  std::optional<std::chrono::seconds> retryAfter;
  if (auto v = res.headers.Get("Retry-After")) retryAfter = core::ParseRetryAfter(*v, core::WallNow());
  return MakeApiError(res.status, std::move(message), retryAfter);
}

core::Result<std::string> Client::RegisteredClientID(const core::ContextPtr& ctx) {
  {
    std::lock_guard lk(mu_);
    if (!sess_.clientId.empty()) return sess_.clientId;
  }
  HTTPRequest req;
  req.method = "POST";
  req.url = site_ + std::string(kRegisterPath);
  req.headers.Set("Content-Type", "application/json");
  nlohmann::ordered_json body;
  body["client_name"] = std::string(core::kProductName);
  body["redirect_uris"] = nlohmann::ordered_json::array({"http://127.0.0.1/callback"});
  body["token_endpoint_auth_method"] = "none";
  req.body = body.dump();

  std::string id, description;
  auto err = doJSON(ctx, std::move(req), [&](const nlohmann::json& j) {
    if (j.is_null()) return true;
    if (!j.is_object()) return false;
    bool ok = true;
    for (auto [name, out] : {std::pair{"client_id", &id}, std::pair{"error_description", &description}}) {
      auto it = j.find(name);
      if (it == j.end() || it->is_null()) continue;
      if (!it->is_string()) {
        ok = false;
        continue;
      }
      *out = it->get<std::string>();
    }
    return ok;
  });
  if (err) return err;
  if (!id.empty()) {
    std::lock_guard lk(mu_);
    sess_.clientId = id;
    if (auto saveErr = saveLocked()) return saveErr;
    return id;
  }
  return core::Error::New("couldn't register the app: " +
                          (description.empty() ? "no client ID returned" : description));
}

void Client::signOutLocked() {
  sess_.refreshToken.clear();
  sess_.workspaceId.clear();
  sess_.canWrite = false;
  access_.clear();
  accessExp_ = {};
  ++gen_;
  (void)saveLocked();
}

void Client::endSession(uint64_t g) {
  std::function<void()> onChanged, onEnded;
  {
    std::lock_guard lk(mu_);
    if (gen_ != g) return;
    signOutLocked();
    onChanged = callbacks_.changed;
    onEnded = callbacks_.ended;
  }
  if (onChanged) onChanged();
  if (onEnded) onEnded();
}

void Client::Logout(const core::ContextPtr& ctx) {
  std::string stored, clientID;
  std::function<void()> onChanged;
  {
    std::lock_guard lk(mu_);
    stored = sess_.refreshToken;
    clientID = sess_.clientId;
    signOutLocked();
    onChanged = callbacks_.changed;
  }
  if (!stored.empty()) {
    auto raw = core::Base64Decode(stored, core::Base64::Std);
    core::Result<std::string> plain =
        raw ? protection_->Unprotect(*raw) : core::Result<std::string>(core::Error::New("bad"));
    if (raw && plain.Ok()) {
      auto [rctx, cancelRevoke] = core::WithTimeout(ctx ? ctx : core::Context::Background(), limits_.revokeTimeout);
      HTTPRequest req;
      req.method = "POST";
      req.url = site_ + std::string(kRevokePath);
      req.headers.Set("Content-Type", "application/x-www-form-urlencoded");
      req.headers.Set("User-Agent", UserAgent());
      // A public client names itself with client_id; without it a standard
      // server refuses the revocation and the token stays valid.
      std::map<std::string, std::string> form{{"token", plain.value}, {"token_type_hint", "refresh_token"}};
      if (!clientID.empty()) form["client_id"] = clientID;
      req.body = core::EncodeForm(form);
      // The local sign-out is done already; a failed revocation is only logged.
      auto res = Send(rctx, req, kRevokeAnswerLimit, limits_.requestTimeout, proxies_);
      cancelRevoke();
      if (!res.Ok()) {
        core::Logf("sign-out: couldn't revoke the session: %s", res.err.Message().c_str());
      } else if (res.value.status >= 300) {
        std::string why = core::StatusLine(res.value.status);
        try {
          auto j = nlohmann::json::parse(res.value.body);
          if (j.is_object()) {
            if (auto it = j.find("error"); it != j.end() && it->is_string()) why += ", " + it->get<std::string>();
          }
        } catch (const std::exception&) {
        }
        core::Logf("sign-out: Tarnwick refused to revoke the session (%s)", why.c_str());
      }
    }
  }
  if (onChanged) onChanged();
}

}  // namespace cloud
