#pragma once
// Snoozed monitors: no notifications for a monitor until a time or until it
// is back up. Kept in "snoozes.json" in the data directory, apart from the
// settings, so that a damaged file costs only the snoozes.
//
// An "until" time is a wall-clock time, since that is what the user chose and
// reads ("until 9:00"). The clock may jump (a manual change, a correction
// after a suspend), so a snooze also ends when the steady clock says its
// length has passed: whichever clock says it is over first ends it, and a
// clock set back never makes a snooze longer than it was set for.
//
// Threads: every method may be called from any thread; `mu_` is held across
// the file write (like the settings), and no other lock is taken under it.
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/error.h"
#include "core/timefmt.h"

namespace cloud {

inline constexpr const char* kSnoozesFile = "snoozes.json";
// Longer snoozes are refused: a monitor silenced for longer wants pausing.
inline constexpr std::chrono::hours kMaxSnooze{24 * 7};

// A snooze without a monitor, or whose end is past or too far ahead.
extern const core::Error errBadSnooze;

// The clocks a snooze is measured with; tests replace them.
struct SnoozeClock {
  std::function<core::SysTime()> wall;
  std::function<std::chrono::steady_clock::time_point()> steady;
  static SnoozeClock System();
};

// One snooze as the state shows it.
struct Snooze {
  std::optional<core::SysTime> until;  // "until"; none when it lasts until the monitor is back up
  bool untilUp = false;                // "until_up"
  friend bool operator==(const Snooze&, const Snooze&) = default;
};
// {"until":"<RFC 3339>"} or {"until_up":true}.
nlohmann::ordered_json ToJson(const Snooze& s);

class Snoozes {
 public:
  explicit Snoozes(std::string dir, SnoozeClock clock = SnoozeClock::System());

  // Reads the file. A missing one is no snoozes; one that can't be read or
  // decoded is moved aside to "snoozes.json.damaged" and logged, and the
  // agent goes on without snoozes.
  void Load();

  // Snoozes `id` until `until`, which must lie ahead by at most kMaxSnooze
  // (else errBadSnooze). Saved first; memory changes only when that worked.
  core::Error Until(const std::string& id, core::SysTime until);
  // Snoozes `id` until a poll sees it up (or no longer sees it).
  core::Error UntilUp(const std::string& id);
  // Ends the snooze of `id`; no error when there is none.
  core::Error Clear(const std::string& id);

  // Whether notifications for `id` are held back now.
  bool Active(const std::string& id) const;
  // The snoozes in force, by monitor id.
  std::map<std::string, Snooze> List() const;
  // After a poll: ends the snoozes that wait for a monitor that is now up or
  // gone, and forgets expired ones; saves when something changed (a failed
  // save is logged: what is in memory is right either way).
  void Seen(const std::unordered_map<std::string, std::string>& statuses);

 private:
  struct Entry {
    std::optional<core::SysTime> until;  // none: until up
    core::SysTime setAt;
    std::chrono::steady_clock::time_point deadline;  // the steady end of a timed snooze
  };
  bool expiredLocked(const Entry& e) const;
  core::Error saveLocked(const std::map<std::string, Entry>& next) const;
  core::Error setLocked(const std::string& id, Entry e);

  std::string dir_;
  SnoozeClock clock_;
  mutable std::mutex mu_;  // guards entries; held across the file write
  std::map<std::string, Entry> entries_;
};

}  // namespace cloud
