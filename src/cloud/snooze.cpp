/*
 * Keeps a map of snoozes by monitor id in memory and mirrors it to a JSON file. Load fills the map
 * and gives each timed entry a deadline on the steady clock; the setters build a changed copy,
 * write it and only then swap it in. Queries filter out expired entries without removing them, and
 * Seen does the removing after a poll. Methods ending in Locked expect the caller to hold the
 * mutex.
 */
#include "cloud/snooze.h"

#include <filesystem>
#include <stdexcept>
#include <utility>

#include "cloud/store.h"
#include "core/file.h"
#include "core/log.h"

namespace cloud {

const core::Error errBadSnooze = core::Error::New("bad request");

namespace {

std::string snoozesPath(const std::string& dir) { return (std::filesystem::path(dir) / kSnoozesFile).string(); }

core::SysTime timeMember(const nlohmann::json& j, const char* name) {
  auto it = j.find(name);
  if (it == j.end() || !it->is_string()) throw std::runtime_error(std::string("\"") + name + "\" is not a time");
  auto t = core::ParseRFC3339(it->get<std::string>());
  if (!t) throw std::runtime_error(std::string("\"") + name + "\" is not a time");
  return *t;
}

// What the file holds, before the clocks are applied.
struct Stored {
  struct Item {
    std::optional<core::SysTime> until;
    core::SysTime setAt;
  };
  std::map<std::string, Item> items;
};

// One bad entry throws and so rejects the whole file. A true "until_up" wins over an "until"
// beside it; with any other value "until" is required.
void MergeJson(const nlohmann::json& j, Stored& s) {
  if (!j.is_object()) throw std::runtime_error("not a JSON object");
  for (const auto& [id, v] : j.items()) {
    if (id.empty() || !v.is_object()) throw std::runtime_error("\"" + id + "\" is not a snooze");
    Stored::Item it;
    it.setAt = timeMember(v, "set_at");
    auto up = v.find("until_up");
    if (up != v.end() && up->is_boolean() && up->get<bool>()) {
      it.until.reset();
    } else {
      it.until = timeMember(v, "until");
      // A length of exactly 168 hours passes, anything longer throws. An end before set_at also
      // passes here, but Load then drops it because no time is left.
      if (*it.until - it.setAt > kMaxSnooze) throw std::runtime_error("\"" + id + "\" is snoozed for too long");
    }
    s.items[id] = it;
  }
}

}  // namespace

SnoozeClock SnoozeClock::System() {
  return {[] { return core::WallNow(); }, [] { return std::chrono::steady_clock::now(); }};
}

nlohmann::ordered_json ToJson(const Snooze& s) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  if (s.until) j["until"] = core::FormatRFC3339(*s.until);
  if (s.untilUp) j["until_up"] = true;
  return j;
}

Snoozes::Snoozes(std::string d, SnoozeClock c) : dir_(std::move(d)), clock_(std::move(c)) {}

void Snoozes::Load() {
  const std::string path = snoozesPath(dir_);
  Stored s;
  auto err = ReadJson(path, s);
  std::lock_guard lk(mu_);
  // Emptied before the error is looked at, so a missing or damaged file leaves no snoozes from an
  // earlier load.
  entries_.clear();
  if (err) {
    if (err.Is(errNotExist)) return;
    const std::string aside = path + ".damaged";
    const std::string why = err.Message().find(path) == std::string::npos ? path + ": " + err.Message() : err.Message();
    if (auto mv = core::RenameDurably(path, aside)) {
      core::Logf("%s; the snoozes were dropped (moving it aside failed: %s)", why.c_str(), mv.Message().c_str());
    } else {
      core::Logf("%s; the snoozes were dropped, the file was moved to %s", why.c_str(), aside.c_str());
    }
    return;
  }
  const auto wall = clock_.wall();
  const auto steady = clock_.steady();
  for (const auto& [id, it] : s.items) {
    Entry e{it.until, it.setAt, steady};
    if (e.until) {
      // What is left by the wall clock, but never more than the snooze's own
      // length: a clock set back since then must not stretch it.
      auto left = std::min(*e.until - wall, *e.until - e.setAt);
      // For a snooze set at 10:00 until 12:00, a load at 11:30 leaves 30 minutes. If the clock now
      // says 8:00, the 4 hours to go are cut to the 2 hours it was set for.
      if (left <= std::chrono::nanoseconds::zero()) continue;
      e.deadline = steady + std::chrono::duration_cast<std::chrono::steady_clock::duration>(left);
    }
    entries_[id] = e;
  }
}

// An entry without an end time never expires here; only Clear, Seen, a reload or a new snooze for
// the same id ends it.
bool Snoozes::expiredLocked(const Entry& e) const {
  return e.until && (clock_.wall() >= *e.until || clock_.steady() >= e.deadline);
}

// The steady deadline is not written, because that clock's values mean nothing after a reboot;
// Load works it out again from "until" and "set_at".
core::Error Snoozes::saveLocked(const std::map<std::string, Entry>& next) const {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  for (const auto& [id, e] : next) {
    nlohmann::ordered_json v;
    if (e.until)
      v["until"] = core::FormatRFC3339UTC(*e.until);
    else
      v["until_up"] = true;
    v["set_at"] = core::FormatRFC3339UTC(e.setAt);
    j[id] = std::move(v);
  }
  return WriteJson(snoozesPath(dir_), j);
}

// Replaces an earlier snooze of the same id, whichever kind it was.
core::Error Snoozes::setLocked(const std::string& id, Entry e) {
  auto next = entries_;
  next[id] = e;
  if (auto err = saveLocked(next)) return err;
  entries_ = std::move(next);
  return {};
}

core::Error Snoozes::Until(const std::string& id, core::SysTime until) {
  if (id.empty()) return errBadSnooze;
  std::lock_guard lk(mu_);
  // Read once, so the range check, the stored start and the deadline agree. At 22:00, a snooze
  // until 7:00 gets a deadline 9 hours ahead; an end equal to now is refused.
  const auto now = clock_.wall();
  if (until <= now || until - now > kMaxSnooze) return errBadSnooze;
  return setLocked(
      id, {until, now, clock_.steady() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(until - now)});
}

core::Error Snoozes::UntilUp(const std::string& id) {
  if (id.empty()) return errBadSnooze;
  std::lock_guard lk(mu_);
  // The empty deadline is harmless: expiredLocked looks at it only when there is an end time.
  return setLocked(id, {std::nullopt, clock_.wall(), {}});
}

core::Error Snoozes::Clear(const std::string& id) {
  std::lock_guard lk(mu_);
  if (!entries_.contains(id)) return {};
  auto next = entries_;
  next.erase(id);
  if (auto err = saveLocked(next)) return err;
  entries_ = std::move(next);
  return {};
}

bool Snoozes::Active(const std::string& id) const {
  std::lock_guard lk(mu_);
  auto it = entries_.find(id);
  return it != entries_.end() && !expiredLocked(it->second);
}

std::map<std::string, Snooze> Snoozes::List() const {
  std::lock_guard lk(mu_);
  std::map<std::string, Snooze> out;
  for (const auto& [id, e] : entries_) {
    if (!expiredLocked(e)) out[id] = Snooze{e.until, !e.until};
  }
  return out;
}

void Snoozes::Seen(const std::unordered_map<std::string, std::string>& statuses) {
  std::lock_guard lk(mu_);
  auto next = entries_;
  // An id absent from the statuses counts as gone, so passing an incomplete map would end its
  // "until up" snooze. Timed snoozes ignore the status and go only by the clocks.
  std::erase_if(next, [&](const auto& kv) {
    const Entry& e = kv.second;
    if (e.until) return expiredLocked(e);
    auto st = statuses.find(kv.first);
    return st == statuses.end() || st->second == "up";
  });
  // Entries are only erased above, so an equal size means nothing changed and the write can be
  // skipped.
  if (next.size() == entries_.size()) return;
  if (auto err = saveLocked(next)) core::Logf("snoozes: %s", err.Message().c_str());
  entries_ = std::move(next);
}

}  // namespace cloud
