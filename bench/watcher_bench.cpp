// The work of one poll after its requests: decoding the monitors, the open
// incidents, the comparison with the previous poll and the summary, with 1,000
// and 10,000 monitors and as many incidents. Prints the time per poll, the
// JSON handled per second and how long the watcher's lock was held.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "cloud/client.h"
#include "cloud/watcher.h"
#include "support/watcher_access.h"

namespace {

using Ns = std::chrono::nanoseconds;

// A monitors answer as the service sends it: every member the dashboard
// shows, five recent checks each. `variant` 1 turns every tenth monitor
// down (and back up on the next variant 0 poll).
std::string monitorsJSON(int n, int variant) {
  std::string s = "[";
  char buf[512];
  for (int i = 0; i < n; ++i) {
    bool down = variant == 1 && i % 10 == 3;
    std::snprintf(buf, sizeof buf,
                  R"(%s{"id":"mon_%06d","name":"Checkout API %d","type":"http",)"
                  R"("url":"https://shop-%d.example.com/health","status":"%s","paused":%s,"maintenance":false,)"
                  R"("interval_sec":60,"keyword":"","last_checked_at":"2026-12-15T10:50:45Z","last_error":%s,)"
                  R"("last_latency_ms":%d,"uptime_24h":99.95,"recent":[)",
                  i ? "," : "", i, i, i, down ? "down" : "up", i % 50 == 7 ? "true" : "false",
                  down ? R"("HTTP 503 Service Unavailable")" : "null", 80 + i % 400);
    s += buf;
    for (int k = 0; k < 5; ++k) {
      std::snprintf(buf, sizeof buf,
                    R"(%s{"checked_at":"2026-12-15T10:4%d:45Z","up":true,"latency_ms":%d,"status_code":200})",
                    k ? "," : "", k, 70 + (i + k) % 300);
      s += buf;
    }
    s += "]}";
  }
  return s + "]";
}

// As many incidents as monitors; one in three still open.
std::string incidentsJSON(int n) {
  std::string s = "[";
  char buf[512];
  for (int i = 0; i < n; ++i) {
    bool open = i % 3 == 0;
    std::snprintf(buf, sizeof buf,
                  R"(%s{"id":%d,"monitor_id":"mon_%06d","monitor_name":"Checkout API %d","reason":"HTTP 503",)"
                  R"("latest_update":"Investigating the cause.","started_at":"2026-12-15T09:00:00Z","resolved_at":%s})",
                  i ? "," : "", 100000 + i, (i * 7) % n, (i * 7) % n, open ? "null" : R"("2026-12-15T09:30:00Z")");
    s += buf;
  }
  return s + "]";
}

cloud::RawJSON share(std::string s) { return std::make_shared<const std::string>(std::move(s)); }

std::shared_ptr<cloud::Client> offlineClient() {
  // Not signed in and never asked to reach the network: only its account is read.
  auto dir = std::filesystem::temp_directory_path() / "tarnwick-bench-no-session";
  return cloud::NewClient("http://127.0.0.1:9", dir.string());
}

void BM_Poll(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  auto up = share(monitorsJSON(n, 0));
  auto someDown = share(monitorsJSON(n, 1));
  auto incidents = share(incidentsJSON(n));
  auto workspace = share(R"({"id":"ws_1","name":"Acme","plan":{"max_monitors":20000}})");
  const double bytes = static_cast<double>(up->size() + incidents->size());

  cloud::Watcher w(offlineClient());
  cloud::WatcherTestAccess::Process(w, workspace, up, incidents);  // the silent first poll
  Ns unlockedSum{}, lockedSum{}, lockedMax{};
  size_t events = 0;
  int64_t polls = 0;
  for (auto _ : state) {
    Ns unlocked{}, locked{};
    auto ev = cloud::WatcherTestAccess::Process(w, nullptr, polls++ % 2 ? up : someDown, incidents, &unlocked, &locked);
    events += ev.size();
    unlockedSum += unlocked;
    lockedSum += locked;
    lockedMax = std::max(lockedMax, locked);
  }
  auto ms = [&](Ns d) { return std::chrono::duration<double, std::milli>(d).count() / static_cast<double>(polls); };
  state.SetBytesProcessed(static_cast<int64_t>(bytes) * polls);
  state.counters["json_MiB"] = bytes / (1 << 20);
  state.counters["poll_ms"] = ms(unlockedSum + lockedSum);
  state.counters["MB/s"] = bytes / 1e6 / (std::chrono::duration<double>(unlockedSum + lockedSum).count() / polls);
  state.counters["locked_ms"] = ms(lockedSum);
  state.counters["locked_max_ms"] = std::chrono::duration<double, std::milli>(lockedMax).count();
  state.counters["events/poll"] = static_cast<double>(events) / static_cast<double>(polls);
  if (w.Summary().total != n) state.SkipWithError("the monitors were not all counted");
}
BENCHMARK(BM_Poll)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();

// What the local API does with the result at every state read: a copy of the
// data and the splice of the raw answers.
void BM_StateSplice(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  cloud::Watcher w(offlineClient());
  cloud::WatcherTestAccess::Process(w, share("{}"), share(monitorsJSON(n, 0)), share(incidentsJSON(n)));
  std::string out;
  for (auto _ : state) {
    out.clear();
    cloud::AppendJSON(out, w.Data());
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(out.size()) * state.iterations());
}
BENCHMARK(BM_StateSplice)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
