#include "server.h"

#include <chrono>

#include "http.h"
#include "util.h"

namespace sim {

bool loopback_address(const std::string& host) {
  if (host == "::1" || host == "localhost") return true;
  // Any 127.x.y.z address.
  int parts = 0, value = -1;
  for (char c : host + ".") {
    if (c == '.') {
      if (value < 0 || value > 255) return false;
      if (parts == 0 && value != 127) return false;
      parts++;
      value = -1;
    } else if (c >= '0' && c <= '9') {
      value = (value < 0 ? 0 : value * 10) + (c - '0');
      if (value > 255) return false;
    } else {
      return false;
    }
  }
  return parts == 4;
}

Simulator::Simulator(const Options& opts) : opts_(opts), world_(opts) {
  // "localhost" may resolve to ::1 first; the service's address must be the one it announces.
  if (opts_.host == "localhost") opts_.host = "127.0.0.1";
  set_clock_offset(0);  // a new simulator starts on the real time
  // Requests that are made to hang hold a worker each; leave room for the rest.
  server_.new_task_queue = [] { return new httplib::ThreadPool(48); };
  server_.set_payload_max_length(1 << 20);
  server_.set_read_timeout(10, 0);
  server_.set_keep_alive_timeout(2);  // bounds how long a stop waits for idle connections

  server_.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    return control_.before_route(req, res) ? httplib::Server::HandlerResponse::Handled
                                           : httplib::Server::HandlerResponse::Unhandled;
  });
  server_.set_logger(
      [this](const httplib::Request& req, const httplib::Response& res) { control_.after_route(req, res); });
  server_.set_error_handler([](const httplib::Request& req, httplib::Response& res) {
    if (!res.body.empty()) return;
    if (res.status == 404) {
      send_error(res, 404, req.path.rfind("/api/", 0) == 0 ? "Not found: no such endpoint." : "Not found.");
    } else {
      send_error(res, res.status, "The request failed.");
    }
  });
  server_.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr ep) {
    std::string what = "unknown error";
    try {
      if (ep) std::rethrow_exception(ep);
    } catch (const std::exception& e) {
      what = e.what();
    } catch (...) {
    }
    send_error(res, 500, "The simulator failed: " + what);
  });

  {
    std::lock_guard lock(world_.mu);
    world_.seed();
  }
  register_oauth(server_, world_);
  register_api(server_, world_);
  register_control(server_, world_, control_);
  register_pages(server_, world_);
}

Simulator::~Simulator() { stop(); }

bool Simulator::bind(std::string* error) {
  if (!loopback_address(opts_.host)) {
    if (error)
      *error = "refusing to listen on " + opts_.host + ": only loopback addresses (127.0.0.1, ::1) are allowed";
    return false;
  }
  int port = opts_.port == 0 ? server_.bind_to_any_port(opts_.host)
                             : (server_.bind_to_port(opts_.host, opts_.port) ? opts_.port : -1);
  if (port <= 0) {
    if (error) *error = "couldn't listen on " + opts_.host + ":" + std::to_string(opts_.port);
    return false;
  }
  port_ = port;
  std::lock_guard lock(world_.mu);
  world_.base_url = base_url();
  return true;
}

std::string Simulator::base_url() const {
  std::string host = opts_.host;
  if (host.find(':') != std::string::npos) host = "[" + host + "]";
  return "http://" + host + ":" + std::to_string(port_);
}

void Simulator::tick_loop() {
  std::unique_lock lock(tick_mu_);
  while (!stopping_) {
    if (opts_.tick_ms <= 0) {
      tick_cv_.wait(lock, [&] { return stopping_; });
      break;
    }
    if (tick_cv_.wait_for(lock, std::chrono::milliseconds(opts_.tick_ms), [&] { return stopping_; })) break;
    lock.unlock();
    {
      std::lock_guard wl(world_.mu);
      world_.tick();
    }
    lock.lock();
  }
}

void Simulator::run() {
  tick_thread_ = std::thread([this] { tick_loop(); });
  server_.listen_after_bind();
}

void Simulator::start() {
  serve_thread_ = std::thread([this] { run(); });
  while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void Simulator::interrupt() {
  {
    std::lock_guard lock(tick_mu_);
    stopping_ = true;
  }
  tick_cv_.notify_all();
  control_.release();
  server_.stop();
}

void Simulator::stop() {
  interrupt();
  if (serve_thread_.joinable()) serve_thread_.join();
  if (tick_thread_.joinable()) tick_thread_.join();
}

}  // namespace sim
