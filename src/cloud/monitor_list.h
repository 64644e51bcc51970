#pragma once
// The monitor list as the agent hands it to the dashboard. Each poll's
// monitors answer is parsed once with a real JSON parser and every monitor is
// written again in one form (keys in order, no blanks, the agent's "down"
// added), so two answers that differ only in how the service wrote them
// (whitespace, key order, escapes) give the same texts. Each monitor carries
// the number of the poll since which its text has stayed the same, so the
// state's change answers tell changed monitors from unchanged ones without
// keeping older texts: an older list is only its ids and numbers.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "cloud/answers.h"
#include "core/error.h"

namespace cloud {

struct MonitorList {
  struct Entry {
    std::string id;  // empty when the element has no text "id"
    // Where the monitor's text is in the list's text (ReadList::text).
    size_t at = 0, size = 0;
    // The poll since which the text has not changed.
    uint64_t since = 0;
  };
  // The number of the poll that read it: unique in the process and growing
  // from poll to poll, across sessions.
  uint64_t poll = 0;
  std::vector<Entry> entries;  // in the service's order
  // Position by id; filled only when every element has an id and none is
  // given twice. A list without it is handed over whole in change answers.
  std::unordered_map<std::string, size_t> index;
  bool keyed = false;

  // Every monitor counts as changed in this poll (for a list that was not
  // read on the one stored before it).
  void AllChanged() {
    for (auto& e : entries) e.since = poll;
  }
};
using MonitorListPtr = std::shared_ptr<const MonitorList>;

struct ReadList {
  std::shared_ptr<MonitorList> list;        // the caller's until it stores it
  std::shared_ptr<const std::string> text;  // "[...]": the monitors' texts joined by commas
};

// Reads the service's monitors answer `body`, whose elements `statuses` holds
// decoded in the same order (DecodeMonitors), into the agent's list. Monitors
// are compared with `previous` (may be null), the list stored by the last
// poll, whose text is `previousText`. An answer the parser refuses is an
// error, like one the watcher's scanner refuses (which has read it first).
// Any thread.
core::Result<ReadList> ReadMonitorList(std::string_view body, const std::vector<MonitorStatus>& statuses,
                                       const MonitorList* previous, std::string_view previousText);

}  // namespace cloud
