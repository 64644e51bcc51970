// Drives the agent's state answers for the dashboard's differential test
// (frontend/src/lib/stateChange.diff.test.ts): a signed-in session against the
// fake service, whose watcher takes each step's service answers as a poll
// would (the real parse, comparison and storing), and whose local API handler
// answers "GET /api/state" whole and "?since=TAG" for the tags the test names.
//
// One JSON object a line on standard input, one answer a line on standard
// output:
//   in:  {"monitors":"<answer text>","incidents":"<text>","workspace":"<text>",
//         "settings":{"notify":true,"start_with_windows":false},
//         "snooze":"<id>","unsnooze":"<id>","since":["<tag>",...]}
//        (every member optional; without "monitors" no poll is made)
//   out: {"tag":"<ETag>","whole":"<body>","answers":[{"since":"<tag>","status":200,
//         "etag":"<ETag>","body":"<body>"},...]} or {"error":"<text>"}
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "cloud/local_api.h"
#include "core/url.h"
#include "support/local_api.h"
#include "support/session_access.h"
#include "support/watcher_access.h"

namespace {

using Json = nlohmann::json;

cloud::RawJSON rawOf(const Json& step, const char* name) {
  auto it = step.find(name);
  if (it == step.end() || it->is_null()) return nullptr;
  return std::make_shared<const std::string>(it->get<std::string>());
}

Json runStep(support::LocalAPI& h, const Json& step) {
  if (auto it = step.find("settings"); it != step.end()) {
    auto r = h.Call("PUT", "/api/settings", it->dump());
    if (r.status != 200) throw std::runtime_error("settings: " + r.body);
  }
  if (auto it = step.find("snooze"); it != step.end()) {
    auto r = h.Call("PUT", "/api/snoozes/" + core::PathEscape(it->get<std::string>()), R"({"until_up":true})");
    if (r.status != 200) throw std::runtime_error("snooze: " + r.body);
  }
  if (auto it = step.find("unsnooze"); it != step.end()) {
    auto r = h.Call("DELETE", "/api/snoozes/" + core::PathEscape(it->get<std::string>()));
    if (r.status != 204) throw std::runtime_error("unsnooze: " + r.body);
  }
  if (step.contains("monitors")) {
    cloud::WatcherTestAccess::Process(cloud::SessionTestAccess::WatcherOf(*h.svc), rawOf(step, "workspace"),
                                      rawOf(step, "monitors"), rawOf(step, "incidents"));
  }
  auto whole = h.Call("GET", "/api/state");
  if (whole.status != 200) throw std::runtime_error("state: " + whole.body);
  Json out = {{"tag", whole.headers.GetOr("ETag")}, {"whole", whole.body}, {"answers", Json::array()}};
  for (const auto& since : step.value("since", Json::array())) {
    auto r = h.Call("GET", "/api/state", "", "since=" + core::QueryEscape(since.get<std::string>()));
    out["answers"].push_back(
        {{"since", since}, {"status", r.status}, {"etag", r.headers.GetOr("ETag")}, {"body", r.body}});
  }
  return out;
}

}  // namespace

int main() {
  support::SessionSeed seed;
  support::LocalAPI h(&seed);
  std::string line;
  while (std::getline(std::cin, line)) {
    Json out;
    try {
      out = runStep(h, Json::parse(line));
    } catch (const std::exception& e) {
      out = {{"error", e.what()}};
    }
    std::cout << out.dump(-1, ' ', false, Json::error_handler_t::replace) << std::endl;
  }
  return 0;
}
