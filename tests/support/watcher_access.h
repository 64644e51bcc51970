#pragma once
// The one way the suites and the benchmarks reach inside a cloud::Watcher:
// its callbacks, called as a poll would call them, a single poll, what a poll
// does after its requests, and its timings.
#include <chrono>
#include <mutex>
#include <optional>
#include <vector>

#include "cloud/watcher.h"

namespace cloud {

struct WatcherTestAccess {
  static void Notify(Watcher& w, const std::vector<Event>& events) { w.callbacks_.notify(events); }
  static void Polled(Watcher& w, const Watcher::StatusMap& statuses) { w.callbacks_.polled(statuses); }
  static void Poll(Watcher& w, const core::ContextPtr& ctx) { w.poll(ctx); }
  static std::vector<Event> Process(Watcher& w, RawJSON workspace, RawJSON monitors, RawJSON incidents,
                                    std::chrono::nanoseconds* unlocked = nullptr,
                                    std::chrono::nanoseconds* locked = nullptr) {
    return w.process(std::move(workspace), std::move(monitors), std::move(incidents), unlocked, locked);
  }

  // Set before Run starts: the schedule's period, and the least time between two polls.
  static void SetTick(Watcher& w, std::chrono::milliseconds tick) { setTiming(w, tick, std::nullopt); }
  static void SetGap(Watcher& w, std::chrono::milliseconds gap) { setTiming(w, std::nullopt, gap); }
  static void SetWorkspaceAge(Watcher& w, std::chrono::milliseconds age) { w.workspaceAge_ = age; }

 private:
  static void setTiming(Watcher& w, std::optional<std::chrono::milliseconds> tick,
                        std::optional<std::chrono::milliseconds> gap) {
    std::lock_guard lk(w.mu_);
    PollSchedule::Timing t = w.sched_.Timings();
    if (tick) t.period = *tick;
    if (gap) t.gap = *gap;
    w.sched_ = PollSchedule(t);
  }
};

}  // namespace cloud
