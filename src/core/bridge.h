#pragma once
// What the web views' scheme bridges share (WebKitGTK's URI scheme, WebView2's
// resource requests): the view's request made into the local API's request,
// the bridge's own error answers, and the worker threads that run the handler.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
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
// the page's files are answered while they wait. Among the service's calls,
// writes (an "Acknowledge", a pause, an edit: every method but GET and HEAD)
// have threads of their own too, so that a write the user just made never
// waits behind reads that a page queued.
inline constexpr size_t kLocalWorkers = 4;
inline constexpr size_t kServiceWorkers = 4;
inline constexpr size_t kWriteWorkers = 2;
// Reads of the service waiting for a thread, at most: a page that fires more
// (or a slow service that lets them pile up) has the excess refused at once
// with 503, rather than each waiting in line up to the time limit of every
// read before it. A page asks a few dozen at most on a load.
inline constexpr size_t kMaxQueuedReads = 32;

// A fixed set of threads taking jobs in order, started with the first job:
// an agent that never shows a page makes none. The threads are detached and
// share the queue, so a job still running when the owner goes away finishes
// without touching freed memory.
class WorkerPool {
 public:
  // At most `maxQueued` jobs wait for a thread; more are refused.
  explicit WorkerPool(size_t n, size_t maxQueued = SIZE_MAX);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;
  // Any thread. False when the queue is full: `job` is dropped unrun.
  [[nodiscard]] bool Post(std::function<void()> job);

 private:
  struct Queue {
    std::mutex mu;  // guards jobs, idle and stop
    std::condition_variable cv;
    std::deque<std::function<void()>> jobs;
    size_t idle = 0;  // threads waiting for a job
    bool stop = false;
  };
  void start();

  size_t n_, maxQueued_;
  std::once_flag started_;
  std::shared_ptr<Queue> q_;
};

// The pools by kind: the service's reads, the service's writes, all else.
class BridgeWorkers {
 public:
  explicit BridgeWorkers(size_t local = kLocalWorkers, size_t service = kServiceWorkers, size_t writes = kWriteWorkers,
                         size_t maxQueuedReads = kMaxQueuedReads)
      : local_(local), reads_(service, maxQueuedReads), writes_(writes) {}
  // Runs `job`, which answers `r`, on the threads of its kind. Any thread.
  // False when `r` is a read of the service and too many wait already: the
  // caller answers it with 503 (BridgeError) and `job` never runs.
  [[nodiscard]] bool Post(const Request& r, std::function<void()> job);
  // Whether `r` goes on to the service (and may wait for it).
  static bool ServiceCall(const Request& r);
  // Whether `r` is a call to the service that changes something there.
  static bool ServiceWrite(const Request& r);

 private:
  WorkerPool local_, reads_, writes_;
};

}  // namespace core
