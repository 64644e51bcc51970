// The simulator as one object: the world, the HTTP server and the check loop.
#pragma once

#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "control.h"
#include "model.h"
#include "options.h"

namespace sim {

class Simulator {
 public:
  explicit Simulator(const Options& opts);
  ~Simulator();
  Simulator(const Simulator&) = delete;
  Simulator& operator=(const Simulator&) = delete;

  // Binds the listener (port 0 picks a free one). On failure returns false with a reason.
  bool bind(std::string* error);
  int port() const { return port_; }
  std::string base_url() const;

  // Serves until stop(); runs the check loop alongside.
  void run();
  // Serves on a background thread; returns once requests are accepted.
  void start();
  // Stops serving and the check loop, and waits for both. Call from one thread only.
  void stop();
  // Asks run() to return; safe from any thread (a signal watcher).
  void interrupt();

  World& world() { return world_; }

 private:
  void tick_loop();

  Options opts_;
  World world_;
  Control control_;
  httplib::Server server_;
  int port_ = 0;
  std::thread serve_thread_;
  std::thread tick_thread_;
  std::mutex tick_mu_;
  std::condition_variable tick_cv_;
  bool stopping_ = false;
};

// Whether the address is a loopback IP literal the simulator may listen on.
bool loopback_address(const std::string& host);

}  // namespace sim
