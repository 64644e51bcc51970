#pragma once
// The one way the suites and the benchmarks reach inside a cloud::Watcher:
// its callbacks, called as a poll would call them, a single poll, what a poll
// does after its requests, and its timings.
#include <chrono>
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
  // Set before Run starts.
  static void SetTick(Watcher& w, std::chrono::milliseconds tick) { w.tick_ = tick; }
  static void SetWorkspaceAge(Watcher& w, std::chrono::milliseconds age) { w.workspaceAge_ = age; }
};

}  // namespace cloud
