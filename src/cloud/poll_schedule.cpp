#include "cloud/poll_schedule.h"

#include <algorithm>

namespace cloud {

void PollSchedule::Begin(Time now) {
  lastBegin_ = now;
  woken_ = false;
  const auto period = std::max<Clock::duration>(t_.period, std::chrono::milliseconds(1));
  // Ticks keep their phase: one that fell due during a wait for the service
  // or a long poll is used up by this poll; the next is the first to come.
  if (!nextTick_) {
    nextTick_ = now + period;
  } else if (now >= *nextTick_) {
    *nextTick_ += period * ((now - *nextTick_) / period + 1);
  }
}

void PollSchedule::Succeeded() {
  heldUntil_.reset();
  backoff_ = {};
}

void PollSchedule::Failed() { heldUntil_.reset(); }

void PollSchedule::SlowDown(Time now, std::optional<std::chrono::seconds> asked) {
  std::chrono::milliseconds wait;
  if (asked) {
    // Asked for less than the rhythm: the rhythm already waits that long.
    wait = std::clamp<std::chrono::milliseconds>(*asked, t_.period, t_.longestHold);
  } else {
    backoff_ =
        backoff_.count() == 0 ? 2 * t_.period : std::min<std::chrono::milliseconds>(2 * backoff_, t_.longestHold);
    wait = std::min(backoff_, t_.longestHold);
  }
  heldUntil_ = now + wait;
}

PollSchedule::Time PollSchedule::Due() const {
  Time due = nextTick_ ? *nextTick_ : Time{};
  if (woken_) due = lastBegin_ ? std::min(due, *lastBegin_ + t_.gap) : Time{};
  if (heldUntil_) due = std::max(due, *heldUntil_);
  if (lastBegin_) due = std::max(due, *lastBegin_ + t_.gap);
  return due;
}

}  // namespace cloud
