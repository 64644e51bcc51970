// Test and demo controls: the request log and injected failures, applied to every request
// outside "/sim/" before it reaches its route.
#pragma once

#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "model.h"

namespace sim {

struct FailRule {
  std::string path;         // exact, or a prefix when it ends in "*"
  int count = 0;            // requests still to fail
  int status = 0;           // answer with this status, or
  int hang_ms = 0;          // hold the request this long first
  bool drop = false;        // then close the connection mid-answer instead
  std::string retry_after;  // sent as Retry-After with the status, when not empty
  bool matches(const std::string& p) const;
};

class Control {
 public:
  // Runs before routing. Returns true when the answer is already written.
  bool before_route(const httplib::Request& req, httplib::Response& res);
  // Runs after the answer is written.
  void after_route(const httplib::Request& req, const httplib::Response& res);

  void add_rule(FailRule rule);
  Json rules_json();
  void clear_rules();
  Json log_json();
  void clear_log();
  // Ends every hang at once (shutdown).
  void release();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool released_ = false;
  std::vector<FailRule> rules_;
  std::deque<Json> log_;
  uint64_t next_seq_ = 1;
};

}  // namespace sim
