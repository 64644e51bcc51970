#pragma once
// The monitor watcher: polls the workspace's monitors and incidents while the
// user is signed in, keeps the last answers for the dashboard, counts the
// monitors that are down for the tray and raises an Event when a monitor goes
// down or comes back up.
//
// Threads: Run and every poll run on the watcher's own thread. Data and
// Summary may be called from any thread; they take `mu_` briefly. Refresh
// takes no lock at all and never waits, so the client may call it while it
// holds its own locks.
//
// Lock order: `mu_` may be held while the client's lock is taken (reading the
// account); nothing here holds `mu_` across a network call or a callback.
//
// For the local API:
//
//   cloud::Data d = watcher.Data();     // a copy; the raw answers are shared, never changed
//   std::string body = R"({"account":...,"data":)";
//   cloud::AppendJSON(body, d);         // appends the "data" object, raw answers spliced in
//   body += "}";
//
//   cloud::Summary s = watcher.Summary();   // counts for the tray
//
//   cloud::Watcher watcher(client, {.notify = [](const std::vector<cloud::Event>& poll) { ... }});
//   watcher.Refresh();                                     // wake it: a poll starts at once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <semaphore>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "app/backend.h"
#include "cloud/answers.h"
#include "cloud/client.h"
#include "cloud/monitor_list.h"
#include "cloud/poll_schedule.h"
#include "core/context.h"
#include "core/error.h"
#include "core/timefmt.h"

namespace cloud {

// An answer body of the service, kept as the bytes received and shared by
// every copy of Data. Null or empty means none.
using RawJSON = std::shared_ptr<const std::string>;

// The last answers of the service, for the dashboard. Serialised as the
// "data" member of the state record by AppendJSON.
struct Data {
  RawJSON workspace;                       // "workspace", left out when empty
  RawJSON monitors;                        // "monitors", left out when empty: the agent's list text
  MonitorListPtr monitorList;              // where each monitor is in it, and since when; not serialised
  RawJSON incidents;                       // "incidents", left out when empty
  std::optional<core::SysTime> fetchedAt;  // "fetched_at", left out when absent
  std::string error;                       // "error", left out when empty
  bool offline = false;                    // "offline", left out when false: the desktop says there is no network
  // "retry_at", left out when absent: the service asked us to wait (429, or 503 with Retry-After), and the next
  // poll is held back until then.
  std::optional<core::SysTime> retryAt;
};

// Appends the JSON object of `d` to `out`: {"workspace":<raw>,"monitors":<raw>,
// "incidents":<raw>,"fetched_at":"<RFC 3339>","error":"<text>","offline":true,
// "retry_at":"<RFC 3339>"}, each member
// left out when empty, so an empty Data gives {}. The raw answers are copied
// in as they are; the watcher only keeps bodies that are valid JSON, so the
// result is always valid JSON.
void AppendJSON(std::string& out, const Data& d);

using app::Summary;  // counts for the tray (not serialised)

// What the watcher hands to notify: a monitor that went down or came back up.
using app::Event;

inline constexpr const char* kNoReasonText = "It stopped responding.";

// What the watcher hands on, each on the watcher's thread with no lock held;
// either may be empty.
struct WatcherCallbacks {
  // Where events go: once per poll that raised any, with that poll's events
  // in the order of the monitors answer (so a burst can be told as one).
  std::function<void(const std::vector<Event>&)> notify;
  // After each successful poll, before notify: every monitor's status by id.
  std::function<void(const std::unordered_map<std::string, std::string>&)> polled;
};

// Reaches the watcher's callbacks, its single poll and its timings from the
// suites and the benchmarks; defined there.
struct WatcherTestAccess;

class Watcher {
 public:
  explicit Watcher(std::shared_ptr<Client> client, WatcherCallbacks callbacks = {});
  Watcher(const Watcher&) = delete;
  Watcher& operator=(const Watcher&) = delete;

  // Polls at once, then on every tick and every wake, until ctx ends, as
  // PollSchedule has it: never two polls within its gap, and none while the
  // service asked to wait. A poll that outlasts a tick is followed by one
  // more poll; ticks do not pile up.
  void Run(const core::ContextPtr& ctx);
  // Asks for a poll now: at once after a quiet spell, else as soon as the
  // gap since the last poll allows. Never waits, takes no lock; wakes that
  // arrive before the watcher gets to them merge into one.
  void Refresh();
  // What the desktop says of the network. While it is away the state says so
  // and failed polls are not recorded as errors (polls still run: a monitor
  // that says "away" wrongly must not stop the alerts); when it comes back, a
  // poll starts at once. A poll that succeeds proves the network there: the
  // flag clears until the desktop says "away" again, so that later failures
  // show as what they are. Any thread; never waits long.
  void SetNetwork(bool available);
  // Copies taken under mu.
  cloud::Data Data() const;
  cloud::Summary Summary() const;

  using StatusMap = std::unordered_map<std::string, std::string>;

  // The result of comparing one monitors answer with the previous statuses.
  struct DiffResult {
    std::shared_ptr<const StatusMap> statuses;
    cloud::Summary summary;
    std::vector<Event> events;
  };
  // Counts, new statuses and events, in monitor order; `old` null (first poll
  // of a session) gives no events. Pure: touches no member.
  static DiffResult Diff(const std::vector<MonitorStatus>& monitors,
                         const std::unordered_map<std::string, int64_t>& open, const StatusMap* old);

 private:
  // The answers of one poll's requests.
  struct Answers {
    bool workspaceFetched = false;
    RawJSON workspace, monitors, incidents;
  };
  // Everything a successful poll stores, prepared without mu.
  struct Prepared {
    bool ok = false;
    core::Error err;                    // set when !ok
    std::string warning;                // an answer that was not kept, for data.Error
    bool workspaceAgain = false;        // the workspace answer was not kept: ask on the next poll
    Answers raw;                        // raw.monitors is the agent's list text (see MonitorList)
    std::shared_ptr<MonitorList> list;  // not shared until stored
    MonitorListPtr listBase;            // the list it was compared with
    std::vector<MonitorStatus> monitors;
    std::unordered_map<std::string, int64_t> open;
    DiffResult result;
  };
  // One poll of the service with Run's context.
  void poll(const core::ContextPtr& ctx);
  // `lastList` is the list stored by the previous poll (may be null), with its text `lastText`.
  Prepared prepare(Answers a, const std::shared_ptr<const StatusMap>& old, const MonitorListPtr& lastList,
                   const RawJSON& lastText) const;
  // Stores a prepared poll under mu, unless the session is no longer the one
  // of generation `g`, and returns the events to hand on. `old` is the
  // statuses map the poll compared with; `held`, when given, receives how
  // long mu was held, and `stored`, when given, the statuses it stored.
  // `netSeen` is netChanges_ when the poll began.
  std::vector<Event> commit(Prepared p, const std::shared_ptr<const StatusMap>& old, uint64_t g, uint64_t netSeen,
                            std::chrono::nanoseconds* held, std::shared_ptr<const StatusMap>* stored = nullptr);

  // What a poll does after its requests: decoding, open incidents and
  // comparison without mu, then storing under mu. A null workspace means it
  // was not fetched. Returns the events; `unlocked` and `locked`, when given,
  // receive how long each half took (for the benchmark).
  std::vector<Event> process(RawJSON workspace, RawJSON monitors, RawJSON incidents,
                             std::chrono::nanoseconds* unlocked = nullptr, std::chrono::nanoseconds* locked = nullptr);

  friend struct WatcherTestAccess;

  // A wake taken by Run: the schedule hears of it under mu.
  void woke();
  // What the schedule says of the service's wait, for the state and the tray. Caller holds mu.
  void showHoldLocked();

  // The age after which the workspace record is fetched again. Set before
  // Run starts; tests shorten it, and the schedule's timing.
  std::chrono::milliseconds workspaceAge_{600000};

  std::shared_ptr<Client> client_;
  const WatcherCallbacks callbacks_;

  // The wake queue: one slot. `pending` says whether the slot is full; the
  // semaphore is released only when it goes from empty to full, so its count
  // never exceeds one. Shared with the context's end callback.
  struct WakeSlot {
    std::atomic<bool> pending{false};
    std::binary_semaphore sem{0};
    void Put() {
      if (!pending.exchange(true)) sem.release();
    }
  };
  std::shared_ptr<WakeSlot> wake_ = std::make_shared<WakeSlot>();

  mutable std::mutex mu_;  // guards everything below
  cloud::Data data_;
  // The desktop said the network is away and no poll has succeeded since.
  bool netAway_ = false;
  // Counts what the desktop said, so that a poll begun before it went away doesn't clear netAway_.
  uint64_t netChanges_ = 0;
  uint64_t gen_ = 0;
  std::shared_ptr<const StatusMap> statuses_;  // null until the first successful poll of a session
  cloud::Summary summary_;
  std::optional<std::chrono::steady_clock::time_point> workspaceAt_;  // none: never
  // When to poll; Run reads it, the polls tell it how they went.
  PollSchedule sched_;
};

}  // namespace cloud
