#pragma once
// The answers of "GET /api/state?since=TAG": what changed between a state the
// page holds (named by its tag) and the current one.
//
// The history keeps, for the last tags handed out, a small snapshot of each
// state: a digest per part and the monitor list without its text (each
// monitor's id and the poll since which it has not changed). It is bounded
// twice: at most `maxTags` tags, and at most `maxLists` distinct monitor lists
// (the current one included), about 100 bytes a monitor each. A tag that has
// fallen out, or was never handed out, gets the whole state.
//
// Threads: every method may be called from any thread; the history takes its
// own lock briefly and never while writing an answer.
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cloud/local_api.h"
#include "cloud/monitor_list.h"

namespace cloud {

struct StateSnapshot {
  std::string tag;
  // Each part but the monitor list, by name ("account", ..., "data.incidents",
  // "data.fetched_at"), with the digest of its text; a part the state leaves
  // out is not here.
  std::vector<std::pair<std::string, std::string>> digests;
  MonitorListPtr monitors;  // null when the state has no monitor list
};
using StateSnapshotPtr = std::shared_ptr<const StateSnapshot>;

class StateHistory {
 public:
  explicit StateHistory(size_t maxTags = 8, size_t maxLists = 4) : maxTags_(maxTags), maxLists_(maxLists) {}

  // The snapshot of `st`, kept as the newest. When `st` is made of the very
  // answers (by identity) and the same small rest as the newest snapshot, that
  // one is returned without writing anything; otherwise the whole text of
  // `st` is written into `*body` and its tag made from it.
  StateSnapshotPtr Current(const State& st, std::string* body);
  // The kept snapshot with that tag, or null.
  StateSnapshotPtr Find(std::string_view tag) const;
  // How many tags and distinct monitor lists are kept (for the tests).
  std::pair<size_t, size_t> Kept() const;

 private:
  void keep(StateSnapshotPtr snap);

  const size_t maxTags_, maxLists_;
  mutable std::mutex mu_;              // guards everything below
  std::deque<StateSnapshotPtr> kept_;  // oldest first
  // What the newest snapshot was made from: the raw answers by weak identity
  // (an answer that has gone is not the same as a new one at its address) and
  // the rest as written.
  std::weak_ptr<const std::string> raws_[3];
  bool had_[3] = {false, false, false};
  std::string rest_;
};

// The change answer from the snapshot `from` to `st`, whose snapshot is `to`:
//
//   {"since":"<from's tag>","tag":"<to's tag>",
//    "parts":{<each top-level part but "data" that changed, whole>},
//    "data":{<each member of "data" but "monitors" that changed or appeared, whole>},
//    "data_removed":[<members of "data" that are gone, "monitors" among them>],
//    "monitors":{"list":[...]}                       // the whole list, or:
//    "monitors":{"changed":[<monitors whose value changed or that are new>],
//                "removed":["<id>", ...], "order":["<id>", ...]}}
//
// Members with nothing to say are left out; "order" is there only when the
// sequence of ids changed. The whole list is sent when either state's list
// has an element without an id or an id twice.
std::string StateChangeJson(const State& st, const StateSnapshot& from, const StateSnapshot& to);

}  // namespace cloud
