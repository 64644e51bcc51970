#pragma once
// The one way the suites reach inside a cloud::Watcher: its callbacks, called
// as a poll would call them.
#include <vector>

#include "cloud/watcher.h"

namespace cloud {

struct WatcherTestAccess {
  static void Notify(Watcher& w, const std::vector<Event>& events) { w.callbacks_.notify(events); }
  static void Polled(Watcher& w, const Watcher::StatusMap& statuses) { w.callbacks_.polled(statuses); }
};

}  // namespace cloud
