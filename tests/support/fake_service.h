#pragma once
// An in-process fake of the hosted service for the client, sign-in, watcher
// and local API suites.
//
//   support::FakeService svc;                 // listens on 127.0.0.1:<system-picked port>
//   svc.URL()                                 // "http://127.0.0.1:40123", no trailing "/"
//
// Scripting answers (routes are method + exact path, query not included):
//   svc.On("GET", "/api/v1/regions", {200, R"([])"});      // default answer of the route
//   svc.Queue("GET", "/api/v1/regions", {401, R"({"error":"expired"})"});
//                                             // one-shot answers, used in order before the default
//   svc.Handle("POST", "/x", [](const support::Recorded& r) { return support::Answer{...}; });
//                                             // computed answer (runs on a server thread)
//   An unscripted route answers 404 {"error":"not found"}.
//
// An Answer has a status, a body, extra headers, a content type (JSON unless
// changed), an optional delay before it is sent (cut short when the fake
// stops, so a test never waits for it at the end) and a `drop` switch: the
// status line and headers go out announcing the body, then the connection is
// closed without it, as when the peer dies mid-answer. `Answer::Hang()` is an
// answer that never comes (a 60-second delay).
//
// Recorded requests (thread-safe, in arrival order): method, path, raw query,
// decoded query, headers (without the server's own REMOTE_* entries) and body.
//   svc.Requests(), svc.Requests("POST", "/api/v1/oauth/token"), svc.Count(...),
//   svc.WaitForCount("POST", "/api/v1/oauth/token", 1, 2s), svc.ClearRequests().
//
// OAuth helpers: TokenBody(...) builds a token endpoint answer;
// svc.ServeTokens(...) makes it the token route's default.
//
// Signed-in clients: TempHome points the data folder (XDG_CONFIG_HOME and
// XDG_DATA_HOME, APPDATA on Windows) at a
// fresh temporary folder for its lifetime (the protection key lands there
// too); MakeClient writes a "session.json" with a protected refresh token and
// builds a Client against the fake:
//   support::TempHome home;
//   auto c = support::MakeClient(svc, home, {.refreshToken = "r1"});
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "cloud/client.h"
#include "core/file.h"
#include "core/http.h"

namespace httplib {
class Server;
}

namespace support {

struct Answer {
  int status = 200;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string contentType = "application/json";
  std::chrono::milliseconds delay{0};
  bool drop = false;

  static Answer JSON(int status, std::string body) { return Answer{status, std::move(body)}; }
  static Answer Hang() {
    Answer a;
    a.delay = std::chrono::seconds(60);
    return a;
  }
};

struct Recorded {
  std::string method;
  std::string path;                          // decoded
  std::string target;                        // path and query as sent, still encoded
  std::string rawQuery;                      // as sent, without "?"
  std::map<std::string, std::string> query;  // first value of each parameter
  core::Headers headers;
  std::string body;
};

using Handler = std::function<Answer(const Recorded&)>;

class FakeService {
 public:
  FakeService();
  ~FakeService();
  FakeService(const FakeService&) = delete;
  FakeService& operator=(const FakeService&) = delete;

  std::string URL() const;
  int Port() const { return port_; }

  void On(const std::string& method, const std::string& path, Answer a);
  void Queue(const std::string& method, const std::string& path, Answer a);
  void Handle(const std::string& method, const std::string& path, Handler h);

  std::vector<Recorded> Requests() const;
  std::vector<Recorded> Requests(const std::string& method, const std::string& path) const;
  size_t Count(const std::string& method, const std::string& path) const;
  // Waits until at least n requests reached the route; true when they did.
  bool WaitForCount(const std::string& method, const std::string& path, size_t n,
                    std::chrono::milliseconds limit) const;
  void ClearRequests();

  // Default answer of the token route: TokenBody(access, refresh, expiresIn, scope, workspace).
  void ServeTokens(const std::string& access = "access-1", const std::string& refresh = "refresh-2",
                   long long expiresIn = 3600, const std::string& scope = "read write",
                   const std::string& workspace = "ws_1");

  // Ends delays and closes the listener; later connections are refused.
  void Stop();

 private:
  Answer answer(const Recorded& r);

  std::unique_ptr<httplib::Server> srv_;
  std::thread thread_;
  std::shared_ptr<std::atomic<bool>> listenDone_;
  int port_ = 0;

  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  bool stopping_ = false;
  std::map<std::string, Answer> defaults_;
  std::map<std::string, std::deque<Answer>> queued_;
  std::map<std::string, Handler> handlers_;
  std::vector<Recorded> requests_;
};

// A token endpoint answer; members with empty text (or a negative expiresIn) are left out.
std::string TokenBody(const std::string& access, const std::string& refresh, long long expiresIn = 3600,
                      const std::string& scope = "read write", const std::string& workspace = "ws_1");

// The data folder's parents (XDG_CONFIG_HOME and XDG_DATA_HOME; APPDATA on
// Windows) point into a fresh temporary folder until destruction.
class TempHome {
 public:
  TempHome();
  ~TempHome();
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;
  const std::string& Root() const { return root_; }
  // The data folder, cloud::Dir(): where "session.json" lives.
  std::string ConfigDir() const;
  std::string SessionPath() const { return core::JoinPath(ConfigDir(), "session.json"); }

 private:
  std::string root_;
  std::string oldConfig_, oldData_;
  bool hadConfig_ = false, hadData_ = false;
};

struct SessionSeed {
  std::string clientID = "client-1";
  std::string workspaceID = "ws_1";
  bool canWrite = true;
  std::string refreshToken = "refresh-1";  // plain; stored protected. Empty: signed out.
  // Protects the token, and MakeClient's client with it; none: the key file.
  std::shared_ptr<cloud::Protection> protection;
};

// The stored form of a refresh token: protected (by the key file when
// `protection` is null), then standard base64.
std::string ProtectedToken(const std::string& plain, const std::shared_ptr<cloud::Protection>& protection = nullptr);
// Writes "session.json" for `site` into home.ConfigDir().
void WriteSession(const TempHome& home, const std::string& site, const SessionSeed& seed);

// A client against `svc` whose session was stored as `seed` says.
std::shared_ptr<cloud::Client> MakeClient(const FakeService& svc, const TempHome& home, const SessionSeed& seed = {},
                                          cloud::ClientCallbacks callbacks = {}, cloud::TimeLimits limits = {});

}  // namespace support
