/*
 * Runs an HTTP server on a thread of its own, records each request it handles and replies from
 * scripted routes. One handler, registered for six methods, appends the request to `requests_`,
 * wakes waiters, then gets the reply from answer() and applies its delay or drop. Scripts,
 * recordings and the stopping flag share `mu_`, while `cv_` serves both WaitForCount and delayed
 * answers. The free functions at the end put a session on disk and then build a client that starts
 * from it.
 */
#include "support/fake_service.h"

#include <httplib.h>

#include <atomic>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "cloud/protect.h"
#include "cloud/store.h"
#include "core/base64.h"
#include "core/url.h"

namespace support {
namespace {

std::string key(const std::string& method, const std::string& path) { return method + " " + path; }

// httplib adds the peer's and its own address as pseudo headers.
bool serverOwnHeader(const std::string& name) {
  // Kept in a recording, these would look like headers the client had sent.
  return core::EqualFold(name, "REMOTE_ADDR") || core::EqualFold(name, "REMOTE_PORT") ||
         core::EqualFold(name, "LOCAL_ADDR") || core::EqualFold(name, "LOCAL_PORT");
}

}  // namespace

FakeService::FakeService() : srv_(std::make_unique<httplib::Server>()) {
  // A delayed answer holds its worker for the whole delay, so the pool needs spare threads to keep
  // serving other requests meanwhile.
  srv_->new_task_queue = [] { return new httplib::ThreadPool(32); };
  // An idle kept-alive connection also occupies a worker; one second frees it soon and keeps
  // Stop() short.
  srv_->set_keep_alive_timeout(1);
  auto handler = [this](const httplib::Request& req, httplib::Response& res) {
    Recorded r;
    r.method = req.method;
    r.path = req.path;
    r.target = req.target;
    // For "/x?a=1&b=2" this stores "a=1&b=2"; without a "?" the raw query stays empty.
    if (auto q = req.target.find('?'); q != std::string::npos) r.rawQuery = req.target.substr(q + 1);
    r.query = core::ParseQuery(r.rawQuery);
    for (const auto& [k, v] : req.headers) {
      if (!serverOwnHeader(k)) r.headers.Add(k, v);
    }
    r.body = req.body;
    {
      // Recorded before the answer is chosen, so a request counts even while its answer is delayed
      // or dropped. The lock must end with this block, because answer() takes `mu_` again.
      std::lock_guard lk(mu_);
      requests_.push_back(r);
    }
    cv_.notify_all();

    Answer a = answer(r);
    if (a.delay.count() > 0) {
      std::unique_lock lk(mu_);
      // Waiting releases `mu_`, so other requests go on. New requests notify `cv_` too; the
      // predicate ignores those wake-ups and ends the delay early only for Stop().
      cv_.wait_for(lk, a.delay, [&] { return stopping_; });
    }
    res.status = a.status;
    for (const auto& [k, v] : a.headers) res.set_header(k, v);
    // The announced length is 64 more than the body, so even an empty body promises bytes that
    // never come.
    if (a.drop) {
      // Announce a body, then fail to provide it: httplib closes the connection.
      res.set_content_provider(a.body.size() + 64, a.contentType,
                               [](size_t, size_t, httplib::DataSink&) { return false; });
      return;
    }
    res.set_content(a.body, a.contentType);
  };
  // The pattern matches any path; choosing the route is left to answer().
  const char* all = ".*";
  srv_->Get(all, handler);
  srv_->Post(all, handler);
  srv_->Put(all, handler);
  srv_->Patch(all, handler);
  srv_->Delete(all, handler);
  srv_->Options(all, handler);

  // The port is bound before the thread starts, so URL() is usable as soon as the constructor
  // returns.
  port_ = srv_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("fake service: can't bind 127.0.0.1");
  // Set once listening returns, so that Stop() does not wait forever for a server that has already
  // finished.
  auto done = std::make_shared<std::atomic<bool>>(false);
  listenDone_ = done;
  thread_ = std::thread([this, done] {
    srv_->listen_after_bind();
    done->store(true);
  });
}

FakeService::~FakeService() { Stop(); }

void FakeService::Stop() {
  {
    // The flag is set and waiters are woken before the join; otherwise a hanging answer would hold
    // up the join for its full delay.
    std::lock_guard lk(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  // A second call, such as the destructor's after an explicit Stop(), finds the thread already
  // joined and returns here.
  if (!thread_.joinable()) return;
  // stop() only acts once the accept loop runs; wait for it to have started.
  while (!srv_->is_running() && !listenDone_->load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  srv_->stop();
  thread_.join();
}

std::string FakeService::URL() const { return "http://127.0.0.1:" + std::to_string(port_); }

void FakeService::On(const std::string& method, const std::string& path, Answer a) {
  std::lock_guard lk(mu_);
  // Replaces an earlier default, but a queued answer or a handler for the same route still goes
  // first.
  defaults_[key(method, path)] = std::move(a);
}

void FakeService::Queue(const std::string& method, const std::string& path, Answer a) {
  std::lock_guard lk(mu_);
  queued_[key(method, path)].push_back(std::move(a));
}

void FakeService::Handle(const std::string& method, const std::string& path, Handler h) {
  std::lock_guard lk(mu_);
  handlers_[key(method, path)] = std::move(h);
}

// Picks a queued answer first, then the handler, then the default, then 404. With a 401 queued and
// a default of 200, the first request gets 401 and later ones 200.
Answer FakeService::answer(const Recorded& r) {
  Handler h;
  {
    std::lock_guard lk(mu_);
    auto k = key(r.method, r.path);
    if (auto q = queued_.find(k); q != queued_.end() && !q->second.empty()) {
      Answer a = std::move(q->second.front());
      q->second.pop_front();
      return a;
    }
    if (auto it = handlers_.find(k); it != handlers_.end()) {
      // Copied so that it can run after the lock is released; a handler may then call On() or
      // Requests() without deadlocking.
      h = it->second;
    } else if (auto d = defaults_.find(k); d != defaults_.end()) {
      return d->second;
    } else {
      return Answer{404, R"({"error":"not found"})"};
    }
  }
  return h(r);
}

std::vector<Recorded> FakeService::Requests() const {
  std::lock_guard lk(mu_);
  return requests_;
}

std::vector<Recorded> FakeService::Requests(const std::string& method, const std::string& path) const {
  std::lock_guard lk(mu_);
  std::vector<Recorded> out;
  for (const auto& r : requests_) {
    if (r.method == method && r.path == path) out.push_back(r);
  }
  return out;
}

size_t FakeService::Count(const std::string& method, const std::string& path) const {
  return Requests(method, path).size();
}

// Requests recorded before the call count too, so it may return at once. ClearRequests() starts
// the count again from zero.
bool FakeService::WaitForCount(const std::string& method, const std::string& path, size_t n,
                               std::chrono::milliseconds limit) const {
  std::unique_lock lk(mu_);
  return cv_.wait_for(lk, limit, [&] {
    size_t c = 0;
    for (const auto& r : requests_) c += (r.method == method && r.path == path);
    return c >= n;
  });
}

void FakeService::ClearRequests() {
  std::lock_guard lk(mu_);
  requests_.clear();
}

void FakeService::ServeTokens(const std::string& access, const std::string& refresh, long long expiresIn,
                              const std::string& scope, const std::string& workspace) {
  On("POST", "/api/v1/oauth/token", Answer{200, TokenBody(access, refresh, expiresIn, scope, workspace)});
}

// An expiresIn of 0 is still written, as "expires_in": 0; only a negative value such as -1 drops
// the member.
std::string TokenBody(const std::string& access, const std::string& refresh, long long expiresIn,
                      const std::string& scope, const std::string& workspace) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  if (!access.empty()) j["access_token"] = access;
  if (!refresh.empty()) j["refresh_token"] = refresh;
  j["token_type"] = "Bearer";
  if (expiresIn >= 0) j["expires_in"] = expiresIn;
  if (!scope.empty()) j["scope"] = scope;
  if (!workspace.empty()) j["workspace_id"] = workspace;
  return j.dump();
}

// The "config" part must agree with the XDG_CONFIG_HOME value that the TempHome constructor sets.
std::string TempHome::ConfigDir() const { return core::JoinPath(core::JoinPath(root_, "config"), "Tarnwick"); }

std::string ProtectedToken(const std::string& plain, const std::shared_ptr<cloud::Protection>& protection) {
  auto p = protection ? protection->Protect(plain) : cloud::Protection().Protect(plain);
  if (!p.Ok()) throw std::runtime_error("protect: " + p.err.Message());
  return core::Base64Encode(p.value, core::Base64::Std);
}

void WriteSession(const TempHome& home, const std::string& site, const SessionSeed& seed) {
  cloud::SavedSession s;
  s.site = site;
  s.clientId = seed.clientID;
  s.workspaceId = seed.workspaceID;
  s.canWrite = seed.canWrite;
  // An empty token is left empty rather than protected, which is what marks the seed as signed
  // out.
  if (!seed.refreshToken.empty()) s.refreshToken = ProtectedToken(seed.refreshToken, seed.protection);
  if (auto err = cloud::WriteJson(home.SessionPath(), cloud::ToJson(s)))
    throw std::runtime_error("write session: " + err.Message());
}

// The file is written before the client is created, with the same URL as its site and the same
// protection given to both.
std::shared_ptr<cloud::Client> MakeClient(const FakeService& svc, const TempHome& home, const SessionSeed& seed,
                                          cloud::ClientCallbacks callbacks, cloud::TimeLimits limits) {
  WriteSession(home, svc.URL(), seed);
  return cloud::NewClient(svc.URL(), home.ConfigDir(), std::move(callbacks), limits, seed.protection);
}

}  // namespace support
