// "GET /api/state" through the local API handler with the data of 1,000 and
// 10,000 monitors (and as many incidents):
//   - BM_State: time per request, its size, and the ratio to one plain copy of
//     the same number of bytes (allocation and memcpy of a string that size),
//     both timed in alternating rounds (medians);
//   - then, outside the framework, the latency of state reads from 8 threads
//     at once while another thread keeps storing new polls as the watcher does
//     (p50, p99 and the maximum), next to the same readers without polls.
// Figures are printed, not checked.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "cloud/local_api.h"
#include "support/session_access.h"
#include "support/watcher_access.h"

namespace {

using Clk = std::chrono::steady_clock;

// A monitors answer as the service sends it, five recent checks each (about
// 700 bytes a monitor). `variant` 1 turns every tenth monitor down.
std::string monitorsJSON(int n, int variant) {
  std::string s = "[";
  char buf[512];
  for (int i = 0; i < n; ++i) {
    bool down = variant == 1 && i % 10 == 3;
    std::snprintf(buf, sizeof buf,
                  R"(%s{"id":"mon_%06d","name":"Checkout API %d","type":"http",)"
                  R"("url":"https://shop-%d.example.com/health","status":"%s","paused":false,"maintenance":false,)"
                  R"("interval_sec":60,"last_checked_at":"2026-12-15T10:50:45Z","last_error":%s,)"
                  R"("last_latency_ms":%d,"uptime_24h":99.95,"recent":[)",
                  i ? "," : "", i, i, i, down ? "down" : "up", down ? R"("HTTP 503 Service Unavailable")" : "null",
                  80 + i % 400);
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

std::string incidentsJSON(int n) {
  std::string s = "[";
  char buf[512];
  for (int i = 0; i < n; ++i) {
    std::snprintf(buf, sizeof buf,
                  R"(%s{"id":%d,"monitor_id":"mon_%06d","reason":"HTTP 503","started_at":"2026-12-15T09:00:00Z",)"
                  R"("resolved_at":%s})",
                  i ? "," : "", 100000 + i, (i * 7) % n, i % 3 ? R"("2026-12-15T09:30:00Z")" : "null");
    s += buf;
  }
  return s + "]";
}

cloud::RawJSON share(std::string s) { return std::make_shared<const std::string>(std::move(s)); }

struct Fixture {
  std::shared_ptr<cloud::Session> svc;
  core::HandlerFunc handler;
  cloud::RawJSON workspace, up, someDown, incidents;

  explicit Fixture(int n) {
    // No session and a folder without settings: nothing here reaches the
    // network or the disk after construction.
    auto dir = std::filesystem::temp_directory_path() / "tarnwick-state-bench";
    auto made = cloud::NewSession("http://127.0.0.1:9", dir.string(), nullptr, nullptr);
    if (!made.Ok()) {
      std::fprintf(stderr, "state_bench: %s\n", made.err.Message().c_str());
      std::exit(1);
    }
    svc = made.value;
    handler = svc->MakeHandler({});
    workspace = share(R"({"id":"ws_1","name":"Acme","plan":{"name":"Team","max_monitors":20000}})");
    up = share(monitorsJSON(n, 0));
    someDown = share(monitorsJSON(n, 1));
    incidents = share(incidentsJSON(n));
    cloud::WatcherTestAccess::Process(cloud::SessionTestAccess::WatcherOf(*svc), workspace, up, incidents);
    svc->Navigate("monitor", "mon_000001");
  }

  core::Response get() const {
    core::Request r;
    r.method = "GET";
    r.path = "/api/state";
    return handler(r);
  }
};

// Per-operation times of a state request and of one copy of a string of the
// same size, measured in alternating rounds so that both see the same machine
// load and allocator state; the medians of the rounds are returned.
std::pair<double, double> requestAndCopyNanos(const Fixture& f, size_t bytes) {
  std::string src(bytes, 'x');
  const int rounds = 15, reps = bytes > (1 << 22) ? 5 : 40;
  std::vector<double> req, copy;
  for (int r = 0; r < rounds; ++r) {
    auto t0 = Clk::now();
    for (int i = 0; i < reps; ++i) {
      auto res = f.get();
      benchmark::DoNotOptimize(res.body.data());
    }
    auto t1 = Clk::now();
    for (int i = 0; i < reps; ++i) {
      std::string c(src);
      benchmark::DoNotOptimize(c.data());
      benchmark::ClobberMemory();
    }
    auto t2 = Clk::now();
    req.push_back(std::chrono::duration<double, std::nano>(t1 - t0).count() / reps);
    copy.push_back(std::chrono::duration<double, std::nano>(t2 - t1).count() / reps);
  }
  std::sort(req.begin(), req.end());
  std::sort(copy.begin(), copy.end());
  return {req[rounds / 2], copy[rounds / 2]};
}

void BM_State(benchmark::State& state) {
  Fixture f(static_cast<int>(state.range(0)));
  size_t bytes = f.get().body.size();
  for (auto _ : state) {
    auto r = f.get();
    benchmark::DoNotOptimize(r.body.data());
  }
  auto [request, copy] = requestAndCopyNanos(f, bytes);
  state.SetBytesProcessed(static_cast<int64_t>(bytes) * state.iterations());
  state.counters["body_KiB"] = static_cast<double>(bytes) / 1024;
  state.counters["request_us"] = request / 1000;
  state.counters["copy_us"] = copy / 1000;
  state.counters["ratio_to_copy"] = request / copy;
}
BENCHMARK(BM_State)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond)->UseRealTime();

double percentile(std::vector<double>& v, double p) {
  if (v.empty()) return 0;
  size_t k = std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())));
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(k), v.end());
  return v[k];
}

// 8 readers for `seconds`; with `polling`, one more thread stores a new poll
// (decoding, comparison and the swap under the watcher's lock) back to back.
void concurrentReads(int monitors, bool polling, double seconds) {
  Fixture f(monitors);
  std::atomic<bool> stop{false};
  std::atomic<int64_t> polls{0};
  std::thread poller;
  if (polling) {
    poller = std::thread([&] {
      for (int64_t i = 0; !stop.load(); ++i) {
        cloud::WatcherTestAccess::Process(cloud::SessionTestAccess::WatcherOf(*f.svc), nullptr,
                                          i % 2 ? f.up : f.someDown, f.incidents);
        polls++;
      }
    });
  }
  const int readers = 8;
  std::vector<std::vector<double>> lat(readers);
  std::vector<std::thread> threads;
  auto until = Clk::now() + std::chrono::duration_cast<Clk::duration>(std::chrono::duration<double>(seconds));
  for (int t = 0; t < readers; ++t) {
    threads.emplace_back([&, t] {
      while (Clk::now() < until) {
        auto t0 = Clk::now();
        auto r = f.get();
        benchmark::DoNotOptimize(r.body.data());
        lat[t].push_back(std::chrono::duration<double, std::micro>(Clk::now() - t0).count());
      }
    });
  }
  for (auto& t : threads) t.join();
  stop = true;
  if (poller.joinable()) poller.join();

  std::vector<double> all;
  for (auto& v : lat) all.insert(all.end(), v.begin(), v.end());
  double max = all.empty() ? 0 : *std::max_element(all.begin(), all.end());
  double p50 = percentile(all, 0.50), p99 = percentile(all, 0.99);
  std::printf("%6d monitors, 8 readers, %-13s %8zu reads  p50 %9.1f us  p99 %9.1f us  max %9.1f us  (%lld polls)\n",
              monitors, polling ? "with polls:" : "without polls:", all.size(), p50, p99, max,
              static_cast<long long>(polls.load()));
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  std::printf("\nState reads from 8 threads while the watcher stores polls (on %u cores)\n",
              std::thread::hardware_concurrency());
  for (int n : {1000, 10000}) {
    concurrentReads(n, false, 1.0);
    concurrentReads(n, true, 2.0);
  }
  return 0;
}
