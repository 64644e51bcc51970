#pragma once
// Cancellable contexts: a cancel signal that flows from parent to children,
// an optional deadline, a waitable done state and the error that ended it.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "core/error.h"

namespace core {

// The error of a context that was cancelled, and of one whose deadline passed.
extern const Error ErrCanceled;
extern const Error ErrDeadlineExceeded;

class Context;
using ContextPtr = std::shared_ptr<Context>;
using CancelFunc = std::function<void()>;

class Context : public std::enable_shared_from_this<Context> {
 public:
  using Clock = std::chrono::steady_clock;

  // A context that never ends.
  static ContextPtr Background();

  // Empty while running; ErrCanceled or ErrDeadlineExceeded once ended.
  Error Err() const;
  bool Done() const { return !Err().Ok(); }
  // Waits until the context ends or `d` passes; true when it has ended.
  bool WaitFor(Clock::duration d) const;
  void Wait() const;
  std::optional<Clock::time_point> Deadline() const { return deadline_; }

  // Runs `fn` once when the context ends, on the thread that ends it (or at
  // once, here, when it already has). Returns an id for StopAfterDone.
  uint64_t AfterDone(std::function<void()> fn);
  // Forgets a registered function that has not run yet.
  void StopAfterDone(uint64_t id);

  Context() = default;
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;
  ~Context();

 private:
  friend std::pair<ContextPtr, CancelFunc> WithCancel(const ContextPtr&);
  friend std::pair<ContextPtr, CancelFunc> WithDeadline(const ContextPtr&, Clock::time_point);
  void end(const Error& why);

  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  Error err_;
  std::optional<Clock::time_point> deadline_;
  std::map<uint64_t, std::function<void()>> onDone_;
  uint64_t nextID_ = 1;
  std::weak_ptr<Context> parent_;
  uint64_t parentReg_ = 0;
};

std::pair<ContextPtr, CancelFunc> WithCancel(const ContextPtr& parent);
std::pair<ContextPtr, CancelFunc> WithDeadline(const ContextPtr& parent, Context::Clock::time_point when);
std::pair<ContextPtr, CancelFunc> WithTimeout(const ContextPtr& parent, Context::Clock::duration d);

}  // namespace core
