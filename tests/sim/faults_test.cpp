// The agent's core (client, watcher, local API service, no GTK) against the
// simulator process while the simulator misbehaves: error answers, requests
// that hang past the request limit, connections dropped mid-answer, an access
// token that expires between polls, a revoked refresh token and jumps of the
// service's clock. Through each the agent keeps polling, keeps the last data
// and the stored files, says what went wrong, and recovers once the fault ends.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/status_feed.h"
#include "cloud/local_api.h"
#include "core/timefmt.h"
#include "core/url.h"
#include "support/fake_service.h"
#include "support/session_access.h"
#include "support/watcher_access.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// The simulator as a child process on a free loopback port; killed at the end.
class SimProcess {
 public:
  SimProcess() {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    std::string path = TARNWICK_SIM_PATH;
    std::vector<std::string> args{path, "--listen", "127.0.0.1:0", "--calm", "--tick-ms", "0"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, path.c_str(), &fa, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    close(out[1]);
    out_ = out[0];
  }
  ~SimProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    close(out_);
  }
  // The base URL from the first line ("tarnwick-sim listening on http://127.0.0.1:PORT").
  std::string URL() {
    std::string buf;
    auto until = std::chrono::steady_clock::now() + 10s;
    while (buf.find('\n') == std::string::npos && std::chrono::steady_clock::now() < until) {
      pollfd p{out_, POLLIN, 0};
      if (poll(&p, 1, 200) <= 0) continue;
      char chunk[512];
      ssize_t n = read(out_, chunk, sizeof chunk);
      if (n <= 0) break;
      buf.append(chunk, static_cast<size_t>(n));
    }
    std::smatch m;
    if (!std::regex_search(buf, m, std::regex(R"(listening on (http://127\.0\.0\.1:\d+))"))) return "";
    return m[1];
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
};

bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class FaultsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(std::filesystem::exists(TARNWICK_SIM_PATH)) << TARNWICK_SIM_PATH << " is missing";
    site = sim.URL();
    ASSERT_FALSE(site.empty()) << "the simulator did not start";
    auto u = core::ParseURL(site);
    control = std::make_unique<httplib::Client>(u->host, std::stoi(u->port));
    control->set_read_timeout(5, 0);
    control->set_url_encode(false);  // the sign-in link comes encoded already

    auto made =
        cloud::NewSession(site, home.ConfigDir(), [this](const std::string& url) { return consent(url); }, nullptr,
                          // A short limit, so that a hang outlasts a request.
                          {.limits = {.requestTimeout = 1500ms}});
    ASSERT_TRUE(made.Ok()) << made.err.Message();
    svc = made.value;
    // Polls come often.
    cloud::WatcherTestAccess::SetTick(cloud::SessionTestAccess::WatcherOf(*svc), 150ms);
    cloud::WatcherTestAccess::SetGap(cloud::SessionTestAccess::WatcherOf(*svc), 100ms);
    // Settings other than the defaults, to see that no fault touches them.
    ASSERT_FALSE(svc->SaveSettings(false, false));
    settingsBefore = readFile(home.ConfigDir() + "/settings.json");

    signIn();
    auto [ctx, cancel] = core::WithCancel(core::Context::Background());
    stop = cancel;
    runner = std::thread([this, ctx = ctx] { cloud::SessionTestAccess::WatcherOf(*svc).Run(ctx); });
    ASSERT_TRUE(waitFor([&] { return fresh(); })) << cloud::SessionTestAccess::WatcherOf(*svc).Data().error;
  }

  void TearDown() override {
    core::SetWallClockOffset({});
    if (stop) stop();
    if (runner.joinable()) runner.join();
    for (auto& t : browsers) t.join();
  }

  // The browser: the consent page, "Allow", then the redirect to the agent's loopback address.
  core::Error consent(const std::string& url) {
    browsers.emplace_back([this, url] {
      auto at = url.find("/oauth/authorize");
      auto page = control->Get(url.substr(at));
      if (!page) return;
      std::smatch m;
      if (!std::regex_search(page->body, m, std::regex(R"re(name="consent" value="([^"]+)")re"))) return;
      auto allowed = control->Post(
          "/oauth/authorize", "consent=" + std::string(m[1]) + "&decision=allow&workspace_id=ws_acme_prod&access=write",
          "application/x-www-form-urlencoded");
      if (!allowed || !allowed->has_header("Location")) return;
      auto back = core::ParseURL(allowed->get_header_value("Location"));
      if (!back) return;
      httplib::Client agent(back->host, std::stoi(back->port));
      agent.set_url_encode(false);
      agent.Get(back->path + "?" + back->rawQuery);
    });
    return {};
  }

  void signIn() {
    cloud::SessionTestAccess::SignInOf(*svc).StartLogin(false);
    ASSERT_TRUE(waitFor([&] { return cloud::SessionTestAccess::ClientOf(*svc).Account().signedIn; }))
        << cloud::SessionTestAccess::SignInOf(*svc).Login().error;
  }

  json simCall(const std::string& method, const std::string& path, const json& body = json::object()) {
    auto res = method == "DELETE" ? control->Delete(path) : control->Post(path, body.dump(), "application/json");
    EXPECT_TRUE(res && res->status == 200) << method << " " << path;
    return res ? json::parse(res->body, nullptr, false) : json();
  }
  void failNext(json rule) {
    rule["path"] = "/api/v1/workspaces/*";
    rule["count"] = 1000000;
    simCall("POST", "/sim/fail", rule);
  }
  size_t tokenRequests() {
    auto res = control->Get("/sim/requests");
    size_t n = 0;
    for (const auto& r : json::parse(res->body)) n += r["path"] == "/api/v1/oauth/token";
    return n;
  }

  // A poll succeeded after this call: no error, answers newer than before.
  bool fresh() {
    auto d = cloud::SessionTestAccess::WatcherOf(*svc).Data();
    return d.error.empty() && d.monitors && d.fetchedAt && (!lastFetched || *d.fetchedAt > *lastFetched);
  }
  void markFetched() { lastFetched = cloud::SessionTestAccess::WatcherOf(*svc).Data().fetchedAt; }

  support::TempHome home;
  SimProcess sim;
  std::string site;
  std::unique_ptr<httplib::Client> control;
  std::shared_ptr<cloud::Session> svc;
  std::string settingsBefore;
  core::CancelFunc stop;
  std::thread runner;
  std::vector<std::thread> browsers;
  std::optional<core::SysTime> lastFetched;
};

TEST_F(FaultsTest, FailingAnswersKeepTheLastDataAndRecover) {
  struct Fault {
    const char* name;
    json rule;
  };
  const Fault faults[] = {
      {"500", {{"status", 500}}},
      {"502", {{"status", 502}}},
      {"503", {{"status", 503}}},
      {"hang past the request limit", {{"hang_ms", 4000}}},
      {"connection dropped mid-answer", {{"drop", true}}},
  };
  for (const auto& f : faults) {
    SCOPED_TRACE(f.name);
    std::string session = readFile(home.SessionPath());

    failNext(f.rule);
    ASSERT_TRUE(waitFor([&] { return !cloud::SessionTestAccess::WatcherOf(*svc).Data().error.empty(); }));
    // Still signed in, still polling, the last answers kept beside the error.
    auto during = cloud::SessionTestAccess::WatcherOf(*svc).Data();
    ASSERT_TRUE(during.monitors);
    ASSERT_TRUE(during.fetchedAt);
    // Polls go on failing; they neither drop nor replace what was last received.
    std::this_thread::sleep_for(600ms);
    auto later = cloud::SessionTestAccess::WatcherOf(*svc).Data();
    EXPECT_EQ(later.monitors, during.monitors);
    EXPECT_EQ(later.fetchedAt, during.fetchedAt);
    EXPECT_FALSE(later.error.empty());
    EXPECT_TRUE(cloud::SessionTestAccess::ClientOf(*svc).Account().signedIn);
    EXPECT_EQ(readFile(home.SessionPath()), session);
    EXPECT_EQ(readFile(home.ConfigDir() + "/settings.json"), settingsBefore);
    std::string state = cloud::StateJson(cloud::StateOf(*svc));
    EXPECT_TRUE(json::accept(state));
    EXPECT_NE(state.find(during.error), std::string::npos);

    simCall("DELETE", "/sim/fail");
    markFetched();
    EXPECT_TRUE(waitFor([&] { return fresh(); })) << cloud::SessionTestAccess::WatcherOf(*svc).Data().error;
  }
}

TEST_F(FaultsTest, AnAccessTokenThatExpiresIsRenewedUnnoticed) {
  size_t refreshes = tokenRequests();
  std::string session = readFile(home.SessionPath());
  simCall("POST", "/sim/tokens/expire");
  markFetched();
  ASSERT_TRUE(waitFor([&] { return tokenRequests() > refreshes; }));
  EXPECT_TRUE(waitFor([&] { return fresh(); })) << cloud::SessionTestAccess::WatcherOf(*svc).Data().error;
  EXPECT_TRUE(cloud::SessionTestAccess::ClientOf(*svc).Account().signedIn);
  // The rotated refresh token was stored.
  EXPECT_NE(readFile(home.SessionPath()), session);
  EXPECT_EQ(readFile(home.ConfigDir() + "/settings.json"), settingsBefore);
}

TEST_F(FaultsTest, ARevokedGrantEndsTheSessionAndASignInResumes) {
  auto sessionBefore = json::parse(readFile(home.SessionPath()));
  simCall("POST", "/sim/tokens/revoke");
  simCall("POST", "/sim/tokens/expire");
  ASSERT_TRUE(waitFor([&] { return !cloud::SessionTestAccess::ClientOf(*svc).Account().signedIn; }));
  // The state says why; the other stored data stays.
  // Said once the client has handed the end on.
  ASSERT_TRUE(
      waitFor([&] { return cloud::SessionTestAccess::SignInOf(*svc).Login().error == cloud::kSessionEndedText; }));
  EXPECT_NE(cloud::StateJson(cloud::StateOf(*svc)).find(cloud::kSessionEndedText), std::string::npos);
  EXPECT_EQ(readFile(home.ConfigDir() + "/settings.json"), settingsBefore);
  // Only the grant is gone from the session file: the site and the registration stay.
  auto sessionAfter = json::parse(readFile(home.SessionPath()), nullptr, false);
  ASSERT_TRUE(sessionAfter.is_object());
  EXPECT_EQ(sessionAfter["site"], sessionBefore["site"]);
  EXPECT_EQ(sessionAfter["client_id"], sessionBefore["client_id"]);
  EXPECT_FALSE(sessionAfter.contains("refresh_token"));

  signIn();
  markFetched();
  EXPECT_TRUE(waitFor([&] { return fresh(); })) << cloud::SessionTestAccess::WatcherOf(*svc).Data().error;
}

// The agent times its tokens and polls with the monotonic clock, which a
// change of the wall clock does not move; what a jump can still do is make
// the service see a token as expired early (forward) or late (back).
TEST_F(FaultsTest, JumpsOfTheServicesClockAreRidden) {
  for (int offset : {3600, -3600, 0}) {
    SCOPED_TRACE(offset);
    simCall("POST", "/sim/clock", {{"offset_s", offset}});
    markFetched();
    EXPECT_TRUE(waitFor([&] { return fresh(); })) << cloud::SessionTestAccess::WatcherOf(*svc).Data().error;
    EXPECT_TRUE(cloud::SessionTestAccess::ClientOf(*svc).Account().signedIn);
    EXPECT_EQ(readFile(home.ConfigDir() + "/settings.json"), settingsBefore);
  }
}

// A jump of the agent's own wall clock, either way: polls go on (they keep time by the monotonic clock), the data
// carries the time the clock now says, and a snooze ends when its length has passed, whichever clock says so first.
TEST_F(FaultsTest, JumpsOfTheAgentsClockAreRidden) {
  struct Case {
    std::chrono::hours jump;
    std::chrono::seconds snooze;  // set just before the jump
    bool endsAtOnce;              // the wall clock says it is over
  } cases[] = {{1h, 1800s, true}, {-1h, 2s, false}};
  const std::string id = "jump-test-monitor";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.jump.count());
    ASSERT_FALSE(cloud::SessionTestAccess::SnoozesOf(*svc).Until(id, core::WallNow() + c.snooze));
    core::SetWallClockOffset(c.jump);
    const auto steadyAtJump = std::chrono::steady_clock::now();
    EXPECT_EQ(cloud::SessionTestAccess::SnoozesOf(*svc).Active(id), !c.endsAtOnce);

    // A new answer (by identity: set back, the new time is earlier than the last one's).
    auto before = cloud::SessionTestAccess::WatcherOf(*svc).Data().monitors;
    EXPECT_TRUE(waitFor([&] {
      auto d = cloud::SessionTestAccess::WatcherOf(*svc).Data();
      return d.monitors != before && d.error.empty();
    })) << cloud::SessionTestAccess::WatcherOf(*svc).Data().error;
    auto skew = *cloud::SessionTestAccess::WatcherOf(*svc).Data().fetchedAt -
                core::SysTime(std::chrono::system_clock::now().time_since_epoch());
    EXPECT_LT(std::chrono::abs(skew - c.jump), 1min) << "\"data from\" follows the agent's clock";

    // Set back an hour, the wall clock says an hour more; the snooze ends after its own length all the same.
    EXPECT_TRUE(waitFor([&] { return !cloud::SessionTestAccess::SnoozesOf(*svc).Active(id); }));
    if (!c.endsAtOnce) {
      EXPECT_GE(std::chrono::steady_clock::now() - steadyAtJump, c.snooze - 100ms);
    }
    core::SetWallClockOffset({});
  }
  EXPECT_TRUE(cloud::SessionTestAccess::ClientOf(*svc).Account().signedIn);
}

// The service says "too many requests" and how long to wait, in seconds or as a date: the agent asks nothing more
// until then, however often it is woken, and the state, the tooltip and the status bus say when the next check comes.
// A sign-in anew isn't held to the old session's wait, and the rhythm returns with the first answer.
TEST_F(FaultsTest, TooManyRequestsHoldThePollsUntilTheServiceSays) {
  auto httpDate = [](std::chrono::system_clock::time_point t) {
    std::time_t tt = std::chrono::system_clock::to_time_t(t);
    std::tm tm{};
    gmtime_r(&tt, &tm);
    char buf[64];
    std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
    return std::string(buf);
  };
  struct Case {
    const char* name;
    json retryAfter;
  } cases[] = {
      {"seconds", 600},
      {"HTTP date", httpDate(std::chrono::system_clock::now() + 600s)},
  };
  auto& watcher = cloud::SessionTestAccess::WatcherOf(*svc);
  auto polls = [&] {
    auto res = control->Get("/sim/requests");
    size_t n = 0;
    for (const auto& r : json::parse(res->body)) n += r["path"].get<std::string>().rfind("/api/v1/workspaces/", 0) == 0;
    return n;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto before = core::WallNow();
    failNext({{"status", 429}, {"retry_after", c.retryAfter}});
    ASSERT_TRUE(waitFor([&] { return watcher.Data().retryAt.has_value(); })) << watcher.Data().error;
    auto d = watcher.Data();
    EXPECT_GE(*d.retryAt, before + 590s);
    EXPECT_LE(*d.retryAt, core::WallNow() + 601s);
    EXPECT_NE(cloud::StateJson(cloud::StateOf(*svc)).find("\"retry_at\""), std::string::npos);
    auto status = app::AgentStatus(svc->Status());
    EXPECT_EQ(status.state, "error");
    EXPECT_NE(status.tooltip.find("the service asked to wait, next check at " + core::FormatLocalClock(*d.retryAt)),
              std::string::npos)
        << status.tooltip;

    // Woken again and again, by the status bus's "check" or a write: nothing reaches the service.
    size_t asked = polls();
    for (int i = 0; i < 10; ++i) {
      svc->Refresh();
      std::this_thread::sleep_for(50ms);
    }
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(polls(), asked) << "polled while the service asked to wait";

    // The service is fine again; a sign-in anew polls at once and the wait is over.
    simCall("DELETE", "/sim/fail");
    markFetched();
    cloud::SessionTestAccess::ClientOf(*svc).Logout(core::Context::Background());
    signIn();
    EXPECT_TRUE(waitFor([&] { return fresh(); })) << watcher.Data().error;
    EXPECT_FALSE(watcher.Data().retryAt.has_value());
    EXPECT_EQ(app::AgentStatus(svc->Status()).tooltip.find("asked to wait"), std::string::npos);
  }

  // Without Retry-After the wait starts at twice the rhythm (here 300 ms) and doubles; once the service answers
  // again, so do the polls.
  failNext({{"status", 429}});
  ASSERT_TRUE(waitFor([&] { return watcher.Data().retryAt.has_value(); })) << watcher.Data().error;
  simCall("DELETE", "/sim/fail");
  markFetched();
  EXPECT_TRUE(waitFor([&] { return fresh(); })) << watcher.Data().error;
  EXPECT_FALSE(watcher.Data().retryAt.has_value());
}

}  // namespace
