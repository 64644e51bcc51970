#include "cloud/watcher.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <nlohmann/json.hpp>
#include <utility>

namespace cloud {

namespace {

using Json = nlohmann::json;

std::string notJSON(const char* answer) {
  return std::string("the ") + answer + " answer of Tarnwick isn't valid JSON; the last good one is kept";
}

RawJSON share(std::string&& body) { return std::make_shared<const std::string>(std::move(body)); }

bool empty(const RawJSON& r) { return !r || r->empty(); }

}  // namespace

void AppendJSON(std::string& out, const Data& d) {
  out += '{';
  bool first = true;
  auto member = [&](const char* name) {
    if (!first) out += ',';
    first = false;
    out += '"';
    out += name;
    out += "\":";
  };
  auto raw = [&](const char* name, const RawJSON& r) {
    if (empty(r)) return;
    member(name);
    out += *r;
  };
  raw("workspace", d.workspace);
  raw("monitors", d.monitors);
  raw("incidents", d.incidents);
  if (d.fetchedAt) {
    member("fetched_at");
    out += '"';
    out += core::FormatRFC3339(*d.fetchedAt);
    out += '"';
  }
  if (!d.error.empty()) {
    member("error");
    out += Json(d.error).dump(-1, ' ', false, Json::error_handler_t::replace);
  }
  if (d.offline) {
    member("offline");
    out += "true";
  }
  if (d.retryAt) {
    member("retry_at");
    out += '"';
    out += core::FormatRFC3339(*d.retryAt);
    out += '"';
  }
  out += '}';
}

Watcher::Watcher(std::shared_ptr<Client> c, WatcherCallbacks calls)
    : client_(std::move(c)), callbacks_(std::move(calls)) {}

void Watcher::Refresh() { wake_->Put(); }

void Watcher::SetNetwork(bool available) {
  {
    std::lock_guard lk(mu_);
    netAway_ = !available;
    ++netChanges_;
    data_.offline = netAway_;
  }
  if (available) Refresh();
}

Data Watcher::Data() const {
  std::lock_guard lk(mu_);
  return data_;
}

Summary Watcher::Summary() const {
  std::lock_guard lk(mu_);
  return summary_;
}

void Watcher::Run(const core::ContextPtr& ctx) {
  auto slot = wake_;  // the context may end on another thread after Run returns
  uint64_t reg = ctx->AfterDone([slot] { slot->Put(); });
  while (!ctx->Done()) {
    PollSchedule::Time due;
    {
      std::lock_guard lk(mu_);
      due = sched_.Due();
    }
    // A wake taken here covers every Refresh made until now; one made from
    // now on fills the slot again, and one made during a poll causes one
    // more poll after it.
    if (PollSchedule::Clock::now() < due && slot->sem.try_acquire_until(due)) {
      slot->pending.store(false);
      woke();
      continue;
    }
    if (ctx->Done()) break;
    poll(ctx);
  }
  ctx->StopAfterDone(reg);
}

void Watcher::woke() {
  std::lock_guard lk(mu_);
  sched_.Wake();
  // A sign-in or sign-out: the wait the service asked for belonged to the
  // session before, and a signed-out poll asks the service nothing.
  if (sched_.HeldUntil() && client_->Account().generation != gen_) sched_.DropHold();
}

void Watcher::showHoldLocked() {
  auto held = sched_.HeldUntil();
  std::optional<core::SysTime> at;
  if (held) at = core::WallNow() + (*held - PollSchedule::Clock::now());
  data_.retryAt = at;
  summary_.retryAt = at;
}

void Watcher::poll(const core::ContextPtr& ctx) {
  using Clock = std::chrono::steady_clock;
  auto account = client_->Account();

  std::shared_ptr<const StatusMap> old;
  MonitorListPtr lastList;
  RawJSON lastText;
  std::optional<Clock::time_point> fetchedWorkspace;
  uint64_t g, netSeen;
  cloud::Data forgotten;  // released after mu
  std::shared_ptr<const StatusMap> forgottenStatuses;
  {
    std::lock_guard lk(mu_);
    sched_.Begin(Clock::now());
    if (account.generation != gen_ || !account.signedIn) {
      forgotten = std::exchange(data_, {});
      data_.offline = netAway_;
      forgottenStatuses = std::exchange(statuses_, nullptr);
      summary_ = {};
      workspaceAt_.reset();
      gen_ = account.generation;
      sched_.DropHold();
    }
    old = statuses_;
    lastList = data_.monitorList;
    lastText = data_.monitors;
    fetchedWorkspace = workspaceAt_;
    g = gen_;
    netSeen = netChanges_;
  }
  if (!account.signedIn) return;

  bool needWorkspace = !fetchedWorkspace || Clock::now() - *fetchedWorkspace > workspaceAge_;
  const std::string base = "/workspaces/" + account.workspaceId;
  Answers a;
  core::Error err;
  auto get = [&](const std::string& path, RawJSON& into) {
    if (err) return;
    auto r = client_->Do(ctx, "GET", path);
    if (r.err)
      err = r.err;
    else
      into = share(std::move(r.value));
  };
  if (needWorkspace) {
    get(base, a.workspace);
    a.workspaceFetched = !err;
  }
  get(base + "/monitors", a.monitors);
  get(base + "/incidents", a.incidents);

  if (ctx->Done() || err.Is(core::ErrCanceled) || err.Is(core::ErrDeadlineExceeded)) return;

  Prepared p;
  if (err)
    p.err = err;
  else
    p = prepare(std::move(a), old, lastList, lastText);
  std::shared_ptr<const StatusMap> seen;
  auto events = commit(std::move(p), old, g, netSeen, nullptr, &seen);
  if (seen && callbacks_.polled) callbacks_.polled(*seen);
  if (callbacks_.notify && !events.empty()) callbacks_.notify(events);
}

Watcher::Prepared Watcher::prepare(Answers a, const std::shared_ptr<const StatusMap>& old,
                                   const MonitorListPtr& lastList, const RawJSON& lastText) const {
  Prepared p;
  const std::string_view body = a.monitors ? std::string_view(*a.monitors) : std::string_view();
  auto monitors = DecodeMonitors(body);
  if (monitors.err) {
    p.err = monitors.err;
    return p;
  }
  // Once per poll, not per request: each monitor parsed and written in the
  // agent's one form, so the state's change answers compare monitors by value.
  auto list = ReadMonitorList(body, monitors.value, lastList.get(), lastText ? std::string_view(*lastText) : "");
  if (list.err) {
    p.err = list.err;
    return p;
  }
  p.ok = true;
  p.monitors = std::move(monitors.value);
  a.monitors = std::move(list.value.text);
  p.list = std::move(list.value.list);
  p.listBase = lastList;
  bool incidentsValid = false;
  p.open = OpenIncidents(a.incidents ? std::string_view(*a.incidents) : std::string_view(), &incidentsValid);
  // Only valid JSON is kept, since the bodies are spliced into the state
  // answer. An answer that isn't keeps the last good one in place and is
  // recorded as the error; a workspace that isn't is asked for again on the
  // next poll instead of after the usual wait.
  if (!incidentsValid) {
    a.incidents = nullptr;
    p.warning = notJSON("incidents");
  }
  if (a.workspaceFetched && !(a.workspace && ValidJson(*a.workspace))) {
    a.workspace = nullptr;
    a.workspaceFetched = false;
    p.workspaceAgain = true;
    p.warning = notJSON("workspace");
  }
  p.raw = std::move(a);
  p.result = Diff(p.monitors, p.open, old.get());
  return p;
}

std::vector<Event> Watcher::commit(Prepared p, const std::shared_ptr<const StatusMap>& old, uint64_t g,
                                   uint64_t netSeen, std::chrono::nanoseconds* held,
                                   std::shared_ptr<const StatusMap>* stored) {
  using Clock = std::chrono::steady_clock;
  cloud::Data replaced;  // released after mu
  std::shared_ptr<const StatusMap> replacedStatuses;
  std::unique_lock lk(mu_);
  auto start = held ? Clock::now() : Clock::time_point{};
  // The session changed while the requests ran: the answers belong to another.
  if (client_->Account().generation != gen_ || gen_ != g) return {};
  if (!p.ok) {
    // A sign-out shows as a reset in the next poll. Without a network a
    // failure is expected: the state says offline instead.
    data_.offline = netAway_;
    if (!netAway_ && !p.err.Is(errSignedOut)) data_.error = p.err.Message();
    // Too many requests, or overloaded and saying for how long: the next
    // polls wait. Any other failure keeps the rhythm.
    const auto* api = p.err.As<APIError>();
    if (api && (api->status == 429 || (api->status == 503 && api->retryAfter))) {
      sched_.SlowDown(Clock::now(), api->retryAfter);
    } else {
      sched_.Failed();
    }
    showHoldLocked();
    return {};
  }
  // Another poll stored its answers since this one read the statuses.
  if (statuses_ != old) p.result = Diff(p.monitors, p.open, statuses_.get());
  // ... or its list: this one was compared with an older list than the one it follows.
  if (p.list && data_.monitorList != p.listBase) p.list->AllChanged();

  auto wall = core::WallNow();
  auto now = Clock::now();
  replaced = data_;
  if (p.raw.workspaceFetched) {
    data_.workspace = std::move(p.raw.workspace);
    workspaceAt_ = now;
  } else if (p.workspaceAgain) {
    workspaceAt_.reset();
  }
  data_.monitors = std::move(p.raw.monitors);
  data_.monitorList = std::move(p.list);
  if (p.raw.incidents) data_.incidents = std::move(p.raw.incidents);
  data_.fetchedAt = wall;
  data_.error = std::move(p.warning);
  // The service answered, whatever the desktop said before this poll began; a word that came during it stands.
  if (netChanges_ == netSeen) netAway_ = false;
  data_.offline = netAway_;
  replacedStatuses = std::exchange(statuses_, std::move(p.result.statuses));
  if (stored) *stored = statuses_;
  summary_ = p.result.summary;
  sched_.Succeeded();
  showHoldLocked();
  if (held) *held = Clock::now() - start;
  lk.unlock();
  return std::move(p.result.events);
}

std::vector<Event> Watcher::process(RawJSON workspace, RawJSON monitors, RawJSON incidents,
                                    std::chrono::nanoseconds* unlocked, std::chrono::nanoseconds* locked) {
  using Clock = std::chrono::steady_clock;
  std::shared_ptr<const StatusMap> old;
  MonitorListPtr lastList;
  RawJSON lastText;
  uint64_t g, netSeen;
  {
    std::lock_guard lk(mu_);
    old = statuses_;
    lastList = data_.monitorList;
    lastText = data_.monitors;
    g = gen_;
    netSeen = netChanges_;
  }
  auto t0 = Clock::now();
  Answers a{workspace != nullptr, std::move(workspace), std::move(monitors), std::move(incidents)};
  auto p = prepare(std::move(a), old, lastList, lastText);
  if (unlocked) *unlocked = Clock::now() - t0;
  return commit(std::move(p), old, g, netSeen, locked);
}

Watcher::DiffResult Watcher::Diff(const std::vector<MonitorStatus>& monitors,
                                  const std::unordered_map<std::string, int64_t>& open, const StatusMap* old) {
  DiffResult r;
  auto next = std::make_shared<StatusMap>();
  next->reserve(monitors.size());
  r.summary.signedIn = true;
  r.summary.total = static_cast<int>(monitors.size());
  for (const auto& m : monitors) {
    bool quiet = m.paused || m.maintenance;
    if (IsDown(m)) ++r.summary.down;
    (*next)[m.id] = m.status;
    if (!old || quiet) continue;
    auto was = old->find(m.id);
    if (was == old->end() || was->second == m.status) continue;
    if (m.status == "down") {
      Event e{m.id, m.name, m.url};
      e.reason = m.lastError && !m.lastError->empty() ? *m.lastError : kNoReasonText;
      if (auto it = open.find(m.id); it != open.end()) e.incidentId = it->second;
      r.events.push_back(std::move(e));
    } else if (m.status == "up" && was->second == "down") {
      Event e{m.id, m.name, m.url};
      e.up = true;
      r.events.push_back(std::move(e));
    }
  }
  r.statuses = std::move(next);
  return r;
}

}  // namespace cloud
