#include "cloud/watcher.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <nlohmann/json.hpp>
#include <utility>

namespace cloud {

namespace {

using json = nlohmann::json;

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
  raw("workspace", d.Workspace);
  raw("monitors", d.Monitors);
  raw("incidents", d.Incidents);
  if (d.FetchedAt) {
    member("fetched_at");
    out += '"';
    out += core::FormatRFC3339(*d.FetchedAt);
    out += '"';
  }
  if (!d.Error.empty()) {
    member("error");
    out += json(d.Error).dump(-1, ' ', false, json::error_handler_t::replace);
  }
  if (d.Offline) {
    member("offline");
    out += "true";
  }
  out += '}';
}

Watcher::Watcher(std::shared_ptr<Client> c, WatcherCallbacks calls)
    : client(std::move(c)), callbacks(std::move(calls)) {}

void Watcher::Refresh() { wake->put(); }

void Watcher::SetNetwork(bool available) {
  {
    std::lock_guard lk(mu);
    netAway = !available;
    ++netChanges;
    data.Offline = netAway;
  }
  if (available) Refresh();
}

Data Watcher::Data() const {
  std::lock_guard lk(mu);
  return data;
}

Summary Watcher::Summary() const {
  std::lock_guard lk(mu);
  return summary;
}

void Watcher::Run(const core::ContextPtr& ctx) {
  using clock = std::chrono::steady_clock;
  auto slot = wake;  // the context may end on another thread after Run returns
  uint64_t reg = ctx->AfterDone([slot] { slot->put(); });
  auto period = std::max<clock::duration>(tick, std::chrono::milliseconds(1));
  auto next = clock::now() + period;
  for (;;) {
    poll(ctx);
    if (ctx->Done()) break;
    // A wake taken here covers every Refresh made until now; one made from
    // now on fills the slot again and causes one more poll.
    if (slot->sem.try_acquire_until(next)) slot->pending.store(false);
    if (ctx->Done()) break;
    // A tick that fell due (during the poll or the wait) is used up by the
    // coming poll; later ones are counted from the schedule, not piled up.
    auto now = clock::now();
    if (now >= next) next += period * ((now - next) / period + 1);
  }
  ctx->StopAfterDone(reg);
}

void Watcher::poll(const core::ContextPtr& ctx) {
  using clock = std::chrono::steady_clock;
  auto account = client->Account();

  std::shared_ptr<const statusMap> old;
  std::optional<clock::time_point> fetchedWorkspace;
  uint64_t g, netSeen;
  cloud::Data forgotten;  // released after mu
  std::shared_ptr<const statusMap> forgottenStatuses;
  {
    std::lock_guard lk(mu);
    if (account.Generation != gen || !account.SignedIn) {
      forgotten = std::exchange(data, {});
      data.Offline = netAway;
      forgottenStatuses = std::exchange(statuses, nullptr);
      summary = {};
      workspaceAt.reset();
      gen = account.Generation;
    }
    old = statuses;
    fetchedWorkspace = workspaceAt;
    g = gen;
    netSeen = netChanges;
  }
  if (!account.SignedIn) return;

  bool needWorkspace = !fetchedWorkspace || clock::now() - *fetchedWorkspace > workspaceAge;
  const std::string base = "/workspaces/" + account.WorkspaceID;
  answers a;
  core::Error err;
  auto get = [&](const std::string& path, RawJSON& into) {
    if (err) return;
    auto r = client->Do(ctx, "GET", path);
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

  prepared p;
  if (err)
    p.err = err;
  else
    p = prepare(std::move(a), old);
  std::shared_ptr<const statusMap> seen;
  auto events = commit(std::move(p), old, g, netSeen, nullptr, &seen);
  if (seen && callbacks.polled) callbacks.polled(*seen);
  if (callbacks.notify && !events.empty()) callbacks.notify(events);
}

Watcher::prepared Watcher::prepare(answers a, const std::shared_ptr<const statusMap>& old) const {
  prepared p;
  auto monitors = decodeMonitors(a.monitors ? std::string_view(*a.monitors) : std::string_view());
  if (monitors.err) {
    p.err = monitors.err;
    return p;
  }
  p.ok = true;
  p.monitors = std::move(monitors.value);
  bool incidentsValid = false;
  p.open = openIncidents(a.incidents ? std::string_view(*a.incidents) : std::string_view(), &incidentsValid);
  // Only valid JSON is kept, since the bodies are spliced into the state
  // answer. An answer that isn't keeps the last good one in place and is
  // recorded as the error; a workspace that isn't is asked for again on the
  // next poll instead of after the usual wait.
  if (!incidentsValid) {
    a.incidents = nullptr;
    p.warning = notJSON("incidents");
  }
  if (a.workspaceFetched && !(a.workspace && validJSON(*a.workspace))) {
    a.workspace = nullptr;
    a.workspaceFetched = false;
    p.workspaceAgain = true;
    p.warning = notJSON("workspace");
  }
  p.raw = std::move(a);
  p.result = diff(p.monitors, p.open, old.get());
  return p;
}

std::vector<Event> Watcher::commit(prepared p, const std::shared_ptr<const statusMap>& old, uint64_t g,
                                   uint64_t netSeen, std::chrono::nanoseconds* held,
                                   std::shared_ptr<const statusMap>* stored) {
  using clock = std::chrono::steady_clock;
  cloud::Data replaced;  // released after mu
  std::shared_ptr<const statusMap> replacedStatuses;
  std::unique_lock lk(mu);
  auto start = held ? clock::now() : clock::time_point{};
  // The session changed while the requests ran: the answers belong to another.
  if (client->Account().Generation != gen || gen != g) return {};
  if (!p.ok) {
    // A sign-out shows as a reset in the next poll. Without a network a
    // failure is expected: the state says offline instead.
    data.Offline = netAway;
    if (!netAway && !p.err.Is(errSignedOut)) data.Error = p.err.Message();
    return {};
  }
  // Another poll stored its answers since this one read the statuses.
  if (statuses != old) p.result = diff(p.monitors, p.open, statuses.get());

  auto wall = core::WallNow();
  auto now = clock::now();
  replaced = data;
  if (p.raw.workspaceFetched) {
    data.Workspace = std::move(p.raw.workspace);
    workspaceAt = now;
  } else if (p.workspaceAgain) {
    workspaceAt.reset();
  }
  data.Monitors = std::move(p.raw.monitors);
  if (p.raw.incidents) data.Incidents = std::move(p.raw.incidents);
  data.FetchedAt = wall;
  data.Error = std::move(p.warning);
  // The service answered, whatever the desktop said before this poll began; a word that came during it stands.
  if (netChanges == netSeen) netAway = false;
  data.Offline = netAway;
  replacedStatuses = std::exchange(statuses, std::move(p.result.statuses));
  if (stored) *stored = statuses;
  summary = p.result.summary;
  if (held) *held = clock::now() - start;
  lk.unlock();
  return std::move(p.result.events);
}

std::vector<Event> Watcher::process(RawJSON workspace, RawJSON monitors, RawJSON incidents,
                                    std::chrono::nanoseconds* unlocked, std::chrono::nanoseconds* locked) {
  using clock = std::chrono::steady_clock;
  std::shared_ptr<const statusMap> old;
  uint64_t g, netSeen;
  {
    std::lock_guard lk(mu);
    old = statuses;
    g = gen;
    netSeen = netChanges;
  }
  auto t0 = clock::now();
  answers a{workspace != nullptr, std::move(workspace), std::move(monitors), std::move(incidents)};
  auto p = prepare(std::move(a), old);
  if (unlocked) *unlocked = clock::now() - t0;
  return commit(std::move(p), old, g, netSeen, locked);
}

Watcher::diffResult Watcher::diff(const std::vector<monitorStatus>& monitors,
                                  const std::unordered_map<std::string, int64_t>& open, const statusMap* old) {
  diffResult r;
  auto next = std::make_shared<statusMap>();
  next->reserve(monitors.size());
  r.summary.SignedIn = true;
  r.summary.Total = static_cast<int>(monitors.size());
  for (const auto& m : monitors) {
    bool quiet = m.Paused || m.Maintenance;
    if (m.Status == "down" && !quiet) ++r.summary.Down;
    (*next)[m.ID] = m.Status;
    if (!old || quiet) continue;
    auto was = old->find(m.ID);
    if (was == old->end() || was->second == m.Status) continue;
    if (m.Status == "down") {
      Event e{m.ID, m.Name, m.URL};
      e.Reason = m.LastError && !m.LastError->empty() ? *m.LastError : kNoReasonText;
      if (auto it = open.find(m.ID); it != open.end()) e.IncidentID = it->second;
      r.events.push_back(std::move(e));
    } else if (m.Status == "up" && was->second == "down") {
      Event e{m.ID, m.Name, m.URL};
      e.Up = true;
      r.events.push_back(std::move(e));
    }
  }
  r.statuses = std::move(next);
  return r;
}

}  // namespace cloud
