// Command-line options of the simulator.
#pragma once

#include <cstdint>
#include <string>

namespace sim {

struct Options {
  std::string host = "127.0.0.1";
  int port = 0;
  int access_ttl = 3600;      // seconds
  int refresh_ttl = 2592000;  // seconds; 0 never expires
  int extra_monitors = 0;
  std::string plan = "crest";
  bool read_only = false;
  int tick_ms = 1000;  // 0 stops the check loop (POST /sim/tick still runs it)
  uint64_t seed = 1;
  bool calm = false;  // no random outages
  // How the monitor list is written: "compact" (keys in the usual order, no
  // blanks), "pretty" (indented) or "reordered" (every object's keys reversed).
  std::string json_layout = "compact";
};

}  // namespace sim
