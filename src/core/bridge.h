#pragma once
// What the web views' scheme bridges share (WebKitGTK's URI scheme, WebView2's
// resource requests): the view's request made into the local API's request,
// the bridge's own error answers, and the worker threads that run the handler.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/http.h"

namespace core {

// Request bodies are read up to one byte past the API's 256 KiB, so that the
// handler still sees that a body was too long; the rest stays unread.
inline constexpr size_t kMaxBridgeBody = (256u << 10) + 1;

// The request of a web view for "<scheme>://<host>/<path>?<query>#<fragment>":
// the path decoded ("/" when empty), the query as sent, the fragment dropped,
// "GET" for an empty method. Null for a URL that is not absolute or whose path
// has a bad escape or an escaped NUL.
std::optional<Request> BridgeRequest(std::string_view method, std::string_view url, Headers headers, std::string body);

// The bridge's own plain answer: the status's reason phrase.
Response BridgeError(int status);

// The threads that answer the views' requests, per kind: the service's
// pass-through calls ("/api/v1/...") may each wait up to the service's time
// limit, so they have threads of their own, and the state, the settings and
// the page's files are answered while they wait.
inline constexpr size_t kLocalWorkers = 4;
inline constexpr size_t kServiceWorkers = 4;

// A fixed set of threads taking jobs in order, started with the first job:
// an agent that never shows a page makes none. The threads are detached and
// share the queue, so a job still running when the owner goes away finishes
// without touching freed memory.
class WorkerPool {
 public:
  explicit WorkerPool(size_t n);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;
  // Any thread.
  void Post(std::function<void()> job);

 private:
  struct Queue {
    std::mutex mu;  // guards jobs and stop
    std::condition_variable cv;
    std::deque<std::function<void()>> jobs;
    bool stop = false;
  };
  void start();

  size_t n_;
  std::once_flag started_;
  std::shared_ptr<Queue> q_;
};

// Two WorkerPools: one for calls that go on to the service, one for all else.
class BridgeWorkers {
 public:
  BridgeWorkers(size_t local = kLocalWorkers, size_t service = kServiceWorkers) : local_(local), service_(service) {}
  // Runs `job`, which answers `r`, on the threads of its kind. Any thread.
  void Post(const Request& r, std::function<void()> job);
  // Whether `r` goes on to the service (and may wait for it).
  static bool ServiceCall(const Request& r);

 private:
  WorkerPool local_, service_;
};

}  // namespace core
