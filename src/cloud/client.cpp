#include "cloud/client.h"

#include "cloud/protect.h"
#include "cloud/store.h"
#include "core/file.h"
#include "core/url.h"

namespace cloud {

const core::Error errSignedOut = core::Error::New("signed out");
const core::Error errInvalidGrant = core::Error::New("invalid grant");

core::Error MakeApiError(int status, std::string message, std::optional<std::chrono::seconds> retryAfter) {
  std::string text = message;
  return core::Error::WithDetail(std::move(text), APIError{status, std::move(message), retryAfter});
}

nlohmann::ordered_json ToJson(const SavedSession& s) {
  nlohmann::ordered_json j;
  j["site"] = s.site;
  j["client_id"] = s.clientId;
  if (!s.workspaceId.empty()) j["workspace_id"] = s.workspaceId;
  if (s.canWrite) j["can_write"] = true;
  if (!s.refreshToken.empty()) j["refresh_token"] = s.refreshToken;
  return j;
}

void MergeJson(const nlohmann::json& j, SavedSession& s) {
  if (!j.is_object()) throw std::runtime_error("session.json: not a JSON object");
  auto text = [&](const char* k, std::string& out) {
    if (auto it = j.find(k); it != j.end() && !it->is_null()) out = it->get<std::string>();
  };
  text("site", s.site);
  text("client_id", s.clientId);
  text("workspace_id", s.workspaceId);
  text("refresh_token", s.refreshToken);
  if (auto it = j.find("can_write"); it != j.end() && !it->is_null()) s.canWrite = it->get<bool>();
}

nlohmann::ordered_json ToJson(const Account& a) {
  nlohmann::ordered_json j;
  j["signed_in"] = a.signedIn;
  if (!a.workspaceId.empty()) j["workspace_id"] = a.workspaceId;
  j["can_write"] = a.canWrite;
  if (a.keyInFile) j["key_in_file"] = true;
  return j;
}

nlohmann::ordered_json ToJson(const Login& l) {
  nlohmann::ordered_json j;
  j["status"] = l.status;
  if (!l.error.empty()) j["error"] = l.error;
  if (!l.url.empty()) j["url"] = l.url;
  return j;
}

std::string HostOf(const std::string& url) {
  auto u = core::ParseURL(url);
  return u ? u->HostPort() : url;
}

std::shared_ptr<Client> NewClient(const std::string& site, const std::string& dir, ClientCallbacks callbacks,
                                  TimeLimits limits, std::shared_ptr<Protection> protection, ProxyResolver proxies) {
  if (!protection) protection = std::make_shared<Protection>();
  auto c = std::shared_ptr<Client>(new Client(std::move(callbacks), limits, std::move(protection), std::move(proxies)));
  c->site_ = TrimSlashes(site);
  c->path_ = core::JoinPath(dir, "session.json");
  SavedSession loaded;
  if (!ReadJson(c->path_, loaded) && loaded.site == c->site_) c->sess_ = loaded;
  return c;
}

Account Client::Account() const {
  std::lock_guard lk(mu_);
  cloud::Account a;
  a.signedIn = !sess_.refreshToken.empty() && !sess_.workspaceId.empty();
  a.workspaceId = sess_.workspaceId;
  a.canWrite = sess_.canWrite;
  a.generation = gen_;
  a.keyInFile = protection_->Source() == KeySource::FileFallback;
  return a;
}

core::Error Client::saveLocked() {
  sess_.site = site_;
  return WriteJson(path_, ToJson(sess_));
}

}  // namespace cloud
