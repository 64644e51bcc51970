#include "core/context.h"

#include <thread>
#include <vector>

namespace core {

const Error ErrCanceled = Error::New("context canceled");
const Error ErrDeadlineExceeded = Error::New("context deadline exceeded");

namespace {

// One thread ends contexts whose deadline has passed.
class DeadlineTimer {
 public:
  static DeadlineTimer& Get() {
    static DeadlineTimer* t = new DeadlineTimer();  // lives for the process
    return *t;
  }
  void Add(Context::Clock::time_point when, std::weak_ptr<Context> ctx, std::function<void()> fire) {
    std::lock_guard lk(mu_);
    queue_.emplace(when, Entry{std::move(ctx), std::move(fire)});
    cv_.notify_one();
  }

 private:
  struct Entry {
    std::weak_ptr<Context> ctx;
    std::function<void()> fire;
  };
  DeadlineTimer() {
    std::thread([this] { run(); }).detach();
  }
  void run() {
    std::unique_lock lk(mu_);
    for (;;) {
      if (queue_.empty()) {
        cv_.wait(lk);
        continue;
      }
      auto it = queue_.begin();
      if (Context::Clock::now() < it->first) {
        cv_.wait_until(lk, it->first);
        continue;
      }
      Entry e = std::move(it->second);
      queue_.erase(it);
      lk.unlock();
      if (auto c = e.ctx.lock()) e.fire();
      lk.lock();
    }
  }
  std::mutex mu_;
  std::condition_variable cv_;
  std::multimap<Context::Clock::time_point, Entry> queue_;
};

}  // namespace

ContextPtr Context::Background() {
  static ContextPtr bg = std::make_shared<Context>();
  return bg;
}

Context::~Context() {
  if (auto p = parent_.lock()) p->StopAfterDone(parentReg_);
}

Error Context::Err() const {
  std::lock_guard lk(mu_);
  return err_;
}

bool Context::WaitFor(Clock::duration d) const {
  std::unique_lock lk(mu_);
  return cv_.wait_for(lk, d, [&] { return !err_.Ok(); });
}

void Context::Wait() const {
  std::unique_lock lk(mu_);
  cv_.wait(lk, [&] { return !err_.Ok(); });
}

uint64_t Context::AfterDone(std::function<void()> fn) {
  {
    std::lock_guard lk(mu_);
    if (err_.Ok()) {
      uint64_t id = nextID_++;
      onDone_.emplace(id, std::move(fn));
      return id;
    }
  }
  fn();
  return 0;
}

void Context::StopAfterDone(uint64_t id) {
  std::lock_guard lk(mu_);
  onDone_.erase(id);
}

void Context::end(const Error& why) {
  std::map<uint64_t, std::function<void()>> fns;
  std::weak_ptr<Context> parent;
  uint64_t reg = 0;
  {
    std::lock_guard lk(mu_);
    if (!err_.Ok()) return;
    err_ = why;
    fns.swap(onDone_);
    parent = parent_;
    reg = parentReg_;
    cv_.notify_all();
  }
  // Detach from the parent: an ended child needs no further signal.
  if (auto p = parent.lock()) p->StopAfterDone(reg);
  for (auto& [id, fn] : fns) fn();
}

std::pair<ContextPtr, CancelFunc> WithCancel(const ContextPtr& parent) {
  auto ctx = std::make_shared<Context>();
  std::weak_ptr<Context> weak = ctx;
  if (parent) {
    ctx->deadline_ = parent->Deadline();
    ctx->parent_ = parent;
    uint64_t reg = parent->AfterDone([weak, parentRaw = parent.get()] {
      if (auto c = weak.lock()) c->end(parentRaw->Err());
    });
    std::lock_guard lk(ctx->mu_);
    ctx->parentReg_ = reg;
  }
  CancelFunc cancel = [weak] {
    if (auto c = weak.lock()) c->end(ErrCanceled);
  };
  return {ctx, cancel};
}

std::pair<ContextPtr, CancelFunc> WithDeadline(const ContextPtr& parent, Context::Clock::time_point when) {
  auto [ctx, cancel] = WithCancel(parent);
  if (ctx->deadline_ && *ctx->deadline_ <= when) return {ctx, cancel};
  ctx->deadline_ = when;
  std::weak_ptr<Context> weak = ctx;
  if (Context::Clock::now() >= when) {
    ctx->end(ErrDeadlineExceeded);
  } else {
    DeadlineTimer::Get().Add(when, weak, [weak] {
      if (auto c = weak.lock()) c->end(ErrDeadlineExceeded);
    });
  }
  return {ctx, cancel};
}

std::pair<ContextPtr, CancelFunc> WithTimeout(const ContextPtr& parent, Context::Clock::duration d) {
  return WithDeadline(parent, Context::Clock::now() + d);
}

}  // namespace core
