#pragma once
// When the watcher polls next: every period (15 s) on a steady rhythm, at
// once when woken, but never two polls closer than the gap (2 s) whatever
// asks for them, so that a status-bar binding or a script calling "check" in
// a loop can't turn the agent into a flood of requests. When the service
// says it is overloaded (429, or 503 with Retry-After) the polls wait as long
// as it asks, within a bound, wakes included.
//
// Pure: it reads no clock, the caller hands in the times, so the rules are
// tested with made-up ones. Not thread-safe; the watcher keeps it under its
// lock.
#include <chrono>
#include <optional>

namespace cloud {

class PollSchedule {
 public:
  using Clock = std::chrono::steady_clock;
  using Time = Clock::time_point;

  struct Timing {
    std::chrono::milliseconds period{15000};
    std::chrono::milliseconds gap{2000};
    // The longest the polls wait for the service, whatever it asks.
    std::chrono::milliseconds longestHold{15 * 60 * 1000};
  };

  PollSchedule() = default;
  explicit PollSchedule(Timing t) : t_(t) {}
  const Timing& Timings() const { return t_; }

  // A poll begins at `now`; it answers every wake made until now.
  void Begin(Time now);
  // How the poll that began last ended, at `now`: it succeeded; it failed
  // some other way (the rhythm goes on); or the service asked to wait, for
  // `asked` when it said how long (Retry-After), else for twice as long as
  // the last time it asked without saying, from twice the period.
  void Succeeded();
  void Failed();
  void SlowDown(Time now, std::optional<std::chrono::seconds> asked);
  // Something asked for a poll now (the status bus, the local API, the
  // network or the system coming back).
  void Wake() { woken_ = true; }
  // The session changed: a wait the service asked of the old one is over.
  void DropHold() {
    heldUntil_.reset();
    backoff_ = {};
  }

  // When the next poll is due; in the past when at once.
  Time Due() const;
  // While the service's wait holds the polls back: when it ends.
  std::optional<Time> HeldUntil() const { return heldUntil_; }

 private:
  Timing t_;
  std::optional<Time> lastBegin_;
  std::optional<Time> nextTick_;  // none before the first poll: at once
  std::optional<Time> heldUntil_;
  std::chrono::milliseconds backoff_{};  // the last wait taken without Retry-After; zero after a success
  bool woken_ = false;
};

}  // namespace cloud
