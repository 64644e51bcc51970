/*
 * Builds a session against the fake service and lets a test call its request handler directly,
 * with no transport between. The session reports back through callbacks and the event sink, whose
 * results are kept under `mu` or in atomic counters.
 */
#include "support/local_api.h"
#include "support/session_access.h"

#include <chrono>
#include <stdexcept>

#include "core/log.h"

namespace support {

// The log sink goes in first to catch lines logged during setup, and the seed is written before
// NewSession is given its folder.
LocalAPI::LocalAPI(const SessionSeed* seed) {
  core::SetLogSink([this](std::string_view line) {
    std::lock_guard lk(mu);
    logLines.emplace_back(line);
  });
  if (seed) WriteSession(home, fake.URL(), *seed);
  fake.ServeTokens();
  auto made = cloud::NewSession(
      fake.URL(), home.ConfigDir(),
      [this](const std::string& url) {
        std::lock_guard lk(mu);
        opened.push_back(url);
        return openErr;
      },
      this);
  if (!made.Ok()) throw std::runtime_error(made.err.Message());
  svc = made.value;
  cloud::Actions a;
  a.showDashboard = [this] { shown++; };
  a.quit = [this] { quits++; };
  a.setAutostart = [this](bool on) {
    std::lock_guard lk(mu);
    autostartCalls.push_back(on);
    return autostartErr;
  };
  a.testNotification = [this] { return testErr; };
  handler = svc->MakeHandler(a);
}

LocalAPI::~LocalAPI() {
  // Cancelling first lets a pending sign-in end, so the wait below is normally short; ten seconds
  // is its upper limit.
  cloud::SessionTestAccess::SignInOf(*svc).CancelLogin();
  // A sign-in task still running would outlive the fake and the home.
  cloud::SessionTestAccess::SignInOf(*svc).WaitForAttempts(std::chrono::seconds(10));
  // The sink captures `this`, so it must be removed before the members go.
  core::SetLogSink(nullptr);
}

core::Response LocalAPI::Call(const std::string& method, const std::string& path, const std::string& body,
                              const std::string& rawQuery) {
  core::Request r;
  r.method = method;
  r.path = path;
  r.rawQuery = rawQuery;
  r.body = body;
  r.headers = pageHeaders;
  return handler(r);
}

void LocalAPI::MonitorsChanged(const std::vector<cloud::Event>& poll) {
  std::lock_guard lk(mu);
  events.insert(events.end(), poll.begin(), poll.end());
}

void LocalAPI::SignedOut() {
  std::lock_guard lk(mu);
  signedOuts++;
}

std::vector<std::string> LocalAPI::Logs() {
  std::lock_guard lk(mu);
  return logLines;
}

std::vector<Recorded> LocalAPI::ApiRequests() const {
  std::vector<Recorded> out;
  for (auto& r : fake.Requests()) {
    // Searching backwards from position 0 is a prefix test: "/api/v1/oauth/token" is left out,
    // "/api/v1/regions" is kept.
    if (r.path.rfind("/api/v1/oauth/", 0) != 0) out.push_back(r);
  }
  return out;
}

}  // namespace support
