// tarnwick-sim: a local stand-in for the hosted Tarnwick service.
#include <pthread.h>
#include <signal.h>

#include <charconv>
#include <cstdio>
#include <iostream>
#include <string>
#include <thread>

#include "model.h"
#include "server.h"

namespace {

const char kUsage[] = R"(Usage: tarnwick-sim [--listen 127.0.0.1:PORT] [options]

A local stand-in for the Tarnwick service: OAuth sign-in, the /api/v1 API with a seeded demo
workspace whose monitors are checked continuously, and test controls under /sim/.

Options:
  --listen HOST:PORT    loopback address to listen on (default 127.0.0.1:0; port 0 picks a free one)
  --access-ttl SECONDS  lifetime of access tokens (default 3600)
  --refresh-ttl SECONDS lifetime of refresh tokens (default 2592000; 0 never expires)
  --monitors N          add N generated monitors to the demo workspace (load testing)
  --plan NAME           the workspaces' plan: free, birch or crest (default crest)
  --read-only           the demo user may only grant read access
  --tick-ms MS          period of the simulated check loop (default 1000; 0 stops it)
  --seed N              seed of the simulated data (default 1)
  --calm                no random outages (forced states still apply)
  --json-layout L       how the monitor list is written: compact (default), pretty or reordered
  --help                show this text
)";

void die(const std::string& message, int code) {
  std::cerr << "tarnwick-sim: " << message << "\n";
  std::exit(code);
}

template <typename T>
T number(const std::string& flag, const std::string& text, T min) {
  T value{};
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || ptr != text.data() + text.size() || value < min) {
    die(flag + " needs a whole number of at least " + std::to_string(min) + ", not \"" + text + "\"", 2);
  }
  return value;
}

sim::Options parse(int argc, char** argv) {
  sim::Options o;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i], value;
    bool has_value = false;
    if (auto eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
      value = arg.substr(eq + 1);
      arg = arg.substr(0, eq);
      has_value = true;
    }
    auto next = [&]() -> std::string {
      if (has_value) return value;
      if (i + 1 >= argc) die(arg + " needs a value", 2);
      return argv[++i];
    };
    if (arg == "--help" || arg == "-h") {
      std::cout << kUsage;
      std::exit(0);
    } else if (arg == "--listen") {
      std::string addr = next();
      auto colon = addr.rfind(':');
      if (colon == std::string::npos) die("--listen needs HOST:PORT, such as 127.0.0.1:8787", 2);
      o.host = addr.substr(0, colon);
      if (o.host.size() > 2 && o.host.front() == '[' && o.host.back() == ']')
        o.host = o.host.substr(1, o.host.size() - 2);
      o.port = number<int>("--listen", addr.substr(colon + 1), 0);
      if (o.port > 65535) die("--listen: the port must be at most 65535", 2);
    } else if (arg == "--access-ttl") {
      o.access_ttl = number<int>(arg, next(), 1);
    } else if (arg == "--refresh-ttl") {
      o.refresh_ttl = number<int>(arg, next(), 0);
    } else if (arg == "--monitors") {
      o.extra_monitors = number<int>(arg, next(), 0);
      if (o.extra_monitors > 100000) die("--monitors: at most 100000", 2);
    } else if (arg == "--plan") {
      o.plan = next();
      if (!sim::plan_named(o.plan)) die("--plan must be free, birch or crest", 2);
    } else if (arg == "--read-only") {
      o.read_only = true;
    } else if (arg == "--tick-ms") {
      o.tick_ms = number<int>(arg, next(), 0);
    } else if (arg == "--seed") {
      o.seed = number<uint64_t>(arg, next(), 0);
    } else if (arg == "--calm") {
      o.calm = true;
    } else if (arg == "--json-layout") {
      o.json_layout = next();
      if (o.json_layout != "compact" && o.json_layout != "pretty" && o.json_layout != "reordered")
        die("--json-layout must be compact, pretty or reordered", 2);
    } else {
      die("unknown option " + arg + " (see --help)", 2);
    }
  }
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  sim::Options opts = parse(argc, argv);

  // Signals are taken by a watcher thread, which asks the server to stop.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  signal(SIGPIPE, SIG_IGN);

  sim::Simulator simulator(opts);
  std::string error;
  if (!simulator.bind(&error)) die(error, 1);

  std::thread watcher([&] {
    int sig = 0;
    sigwait(&set, &sig);
    simulator.interrupt();
  });

  std::cout << "tarnwick-sim listening on " << simulator.base_url() << std::endl;
  simulator.run();
  simulator.stop();
  pthread_kill(watcher.native_handle(), SIGTERM);  // wakes the watcher if no signal came
  watcher.join();
  return 0;
}
