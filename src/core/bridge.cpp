#include "core/bridge.h"

#include <thread>

#include "core/url.h"

namespace core {

std::optional<Request> BridgeRequest(std::string_view method, std::string_view url, Headers headers, std::string body) {
  auto parts = ParseURL(url);
  if (!parts) return std::nullopt;
  auto path = Unescape(parts->path, false);
  if (!path || path->find('\0') != std::string::npos) return std::nullopt;
  Request r;
  if (!method.empty()) r.method = std::string(method);
  r.path = path->empty() ? "/" : std::move(*path);
  r.rawQuery = std::move(parts->rawQuery);
  r.headers = std::move(headers);
  r.body = std::move(body);
  return r;
}

Response BridgeError(int status) {
  Response r;
  r.status = status;
  r.headers.Set("Content-Type", "text/plain; charset=utf-8");
  r.body = std::string(ReasonPhrase(status)) + "\n";
  return r;
}

WorkerPool::WorkerPool(size_t n, size_t maxQueued) : n_(n), maxQueued_(maxQueued), q_(std::make_shared<Queue>()) {}

void WorkerPool::start() {
  for (size_t i = 0; i < n_; ++i) {
    std::thread([q = q_] {
      for (;;) {
        std::function<void()> job;
        {
          std::unique_lock lk(q->mu);
          ++q->idle;
          q->cv.wait(lk, [&] { return q->stop || !q->jobs.empty(); });
          --q->idle;
          if (q->jobs.empty()) return;
          job = std::move(q->jobs.front());
          q->jobs.pop_front();
        }
        job();
      }
    }).detach();
  }
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard lk(q_->mu);
    q_->stop = true;
  }
  q_->cv.notify_all();
}

bool WorkerPool::Post(std::function<void()> job) {
  std::call_once(started_, [this] { start(); });
  {
    std::lock_guard lk(q_->mu);
    // Jobs that an idle thread is about to take don't count as waiting.
    const size_t waiting = q_->jobs.size() > q_->idle ? q_->jobs.size() - q_->idle : 0;
    if (waiting >= maxQueued_) return false;
    q_->jobs.push_back(std::move(job));
  }
  q_->cv.notify_one();
  return true;
}

bool BridgeWorkers::ServiceCall(const Request& r) { return r.path.starts_with("/api/v1/"); }

bool BridgeWorkers::ServiceWrite(const Request& r) { return ServiceCall(r) && r.method != "GET" && r.method != "HEAD"; }

bool BridgeWorkers::Post(const Request& r, std::function<void()> job) {
  if (!ServiceCall(r)) return local_.Post(std::move(job));
  return (ServiceWrite(r) ? writes_ : reads_).Post(std::move(job));
}

}  // namespace core
