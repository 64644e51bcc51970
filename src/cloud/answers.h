#pragma once
// The parts of the service's monitors and incidents answers that the watcher
// reads, and the checks it makes before keeping an answer.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/error.h"

namespace cloud {

// The members of one element of the monitors answer that the watcher reads.
struct MonitorStatus {
  std::string id;                        // "id"
  std::string name;                      // "name"
  std::string url;                       // "url"
  std::string status;                    // "status": "up", "down", "pending", ...
  bool paused = false;                   // "paused"
  bool maintenance = false;              // "maintenance"
  std::optional<std::string> lastError;  // "last_error", text or null
};

// Whether a monitor counts as down: the one rule behind the tray's count, the
// notifications, the status bus and the "down" member that the state hands to
// the dashboard. A paused monitor or one in maintenance is never down.
inline bool IsDown(const MonitorStatus& m) { return m.status == "down" && !m.paused && !m.maintenance; }

// The members of one element of the incidents answer that the watcher reads.
struct OpenIncident {
  int64_t id = 0;                         // "id"
  std::string monitorId;                  // "monitor_id"
  std::optional<std::string> resolvedAt;  // "resolved_at"; only whether it is null matters
};

// Decodes a monitors answer: a JSON array of objects, members other than those
// of MonitorStatus ignored, null members left at their zero value. Anything
// else (not JSON, not an array, an element that is not an object, a member of
// the wrong type) is an error whose text says what was wrong.
core::Result<std::vector<MonitorStatus>> DecodeMonitors(std::string_view body);

// For each monitor id, the ID of the first incident in the answer whose
// resolved_at is null. An answer that is not an array gives an empty map;
// elements with members of the wrong type are skipped. `validJSON`, when
// given, is set to whether the body is valid JSON at all.
std::unordered_map<std::string, int64_t> OpenIncidents(std::string_view body, bool* validJSON = nullptr);

// Whether `body` is one valid JSON text (a leading byte order mark is refused:
// the text is spliced into other JSON as it is).
bool ValidJson(std::string_view body);

}  // namespace cloud
