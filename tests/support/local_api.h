#pragma once
// A local API service against the fake service, with recording shell
// callbacks and a captured log, for the suites that drive the handler the
// transports call.
//
//   support::LocalAPI h;                      // signed out
//   support::SessionSeed seed;
//   support::LocalAPI h(&seed);               // signed in as `seed` says
//   h.call("GET", "/api/state");              // through the handler
//   h.pageHeaders.Set("Cookie", "a=b");       // sent with every call
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "cloud/local_api.h"
#include "core/http.h"
#include "support/fake_service.h"

namespace support {

struct LocalAPI : app::EventSink {
  FakeService fake;
  TempHome home;

  std::mutex mu;  // guards the recordings below
  std::vector<std::string> opened;
  std::vector<cloud::Event> events;  // MonitorsChanged, one poll after another
  int signedOuts = 0;
  std::vector<std::string> logLines;
  std::vector<bool> autostartCalls;
  core::Error openErr, autostartErr, testErr;
  std::atomic<int> shown{0}, quits{0};

  std::shared_ptr<cloud::Session> svc;
  core::HandlerFunc handler;
  core::Headers pageHeaders;

  explicit LocalAPI(const SessionSeed* seed = nullptr);
  ~LocalAPI() override;
  LocalAPI(const LocalAPI&) = delete;
  LocalAPI& operator=(const LocalAPI&) = delete;

  core::Response Call(const std::string& method, const std::string& path, const std::string& body = "",
                      const std::string& rawQuery = "");
  std::vector<std::string> Logs();
  void MonitorsChanged(const std::vector<cloud::Event>& poll) override;
  void SignedOut() override;
  // Requests that reached the service's API, token requests left out.
  std::vector<Recorded> ApiRequests() const;
};

}  // namespace support
