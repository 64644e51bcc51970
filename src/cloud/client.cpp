#include "cloud/client.h"

#include "cloud/protect.h"
#include "cloud/store.h"
#include "core/file.h"
#include "core/url.h"

namespace cloud {

const core::Error errSignedOut = core::Error::New("signed out");
const core::Error errInvalidGrant = core::Error::New("invalid grant");

core::Error makeAPIError(int status, std::string message) {
  std::string text = message;
  return core::Error::WithDetail(std::move(text), APIError{status, std::move(message)});
}

nlohmann::ordered_json toJSON(const SavedSession& s) {
  nlohmann::ordered_json j;
  j["site"] = s.Site;
  j["client_id"] = s.ClientID;
  if (!s.WorkspaceID.empty()) j["workspace_id"] = s.WorkspaceID;
  if (s.CanWrite) j["can_write"] = true;
  if (!s.RefreshToken.empty()) j["refresh_token"] = s.RefreshToken;
  return j;
}

void mergeJSON(const nlohmann::json& j, SavedSession& s) {
  if (!j.is_object()) throw std::runtime_error("session.json: not a JSON object");
  auto text = [&](const char* k, std::string& out) {
    if (auto it = j.find(k); it != j.end() && !it->is_null()) out = it->get<std::string>();
  };
  text("site", s.Site);
  text("client_id", s.ClientID);
  text("workspace_id", s.WorkspaceID);
  text("refresh_token", s.RefreshToken);
  if (auto it = j.find("can_write"); it != j.end() && !it->is_null()) s.CanWrite = it->get<bool>();
}

nlohmann::ordered_json toJSON(const Account& a) {
  nlohmann::ordered_json j;
  j["signed_in"] = a.SignedIn;
  if (!a.WorkspaceID.empty()) j["workspace_id"] = a.WorkspaceID;
  j["can_write"] = a.CanWrite;
  if (a.KeyInFile) j["key_in_file"] = true;
  return j;
}

nlohmann::ordered_json toJSON(const Login& l) {
  nlohmann::ordered_json j;
  j["status"] = l.Status;
  if (!l.Error.empty()) j["error"] = l.Error;
  if (!l.URL.empty()) j["url"] = l.URL;
  return j;
}

std::string hostOf(const std::string& url) {
  auto u = core::ParseURL(url);
  return u ? u->HostPort() : url;
}

std::shared_ptr<Client> NewClient(const std::string& site, const std::string& dir, ClientCallbacks callbacks,
                                  TimeLimits limits) {
  auto c = std::shared_ptr<Client>(new Client(std::move(callbacks), limits));
  c->site = trimSlashes(site);
  c->path = core::JoinPath(dir, "session.json");
  SavedSession loaded;
  if (!readJSON(c->path, loaded) && loaded.Site == c->site) c->sess = loaded;
  return c;
}

Account Client::Account() const {
  std::lock_guard lk(mu);
  cloud::Account a;
  a.SignedIn = !sess.RefreshToken.empty() && !sess.WorkspaceID.empty();
  a.WorkspaceID = sess.WorkspaceID;
  a.CanWrite = sess.CanWrite;
  a.Generation = gen;
  a.KeyInFile = protectionKeySource() == KeySource::FileFallback;
  return a;
}

core::Error Client::saveLocked() {
  sess.Site = site;
  return writeJSON(path, toJSON(sess));
}

}  // namespace cloud
