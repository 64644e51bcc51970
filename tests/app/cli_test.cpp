// The status the agent publishes for terminals and status bars, and the
// `tarnwick status|open|check` commands against a scripted agent.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <nlohmann/json.hpp>

#include "app/cli.h"
#include "app/status_feed.h"
#include "fakes.h"

namespace {

using platform::AgentStatus;

AgentStatus status(const std::string& state, int total, int down, const std::string& tooltip,
                   std::vector<std::string> names = {}, const std::string& error = "") {
  AgentStatus s;
  s.state = state;
  s.total = total;
  s.down = down;
  s.tooltip = tooltip;
  s.downMonitors = std::move(names);
  s.error = error;
  return s;
}

TEST(AgentStatus, StateFromTheTraySummaryAndTheService) {
  struct Case {
    const char* name;
    app::StatusFacts facts;
    AgentStatus want;
  };
  const std::vector<std::string> api{"API"};
  const Case cases[] = {
      {"all up", {{true, 5, 0}, true, false, "", {}}, status("up", 5, 0, "Tarnwick: all monitors up")},
      {"no monitors", {{true, 0, 0}, true, false, "", {}}, status("up", 0, 0, "Tarnwick: no monitors yet")},
      {"one down", {{true, 5, 1}, true, false, "", api}, status("down", 5, 1, "Tarnwick: 1 monitor down", api)},
      {"signed out, stale list",
       {{false, 0, 0}, false, false, "", api},
       status("signed-out", 0, 0, "Tarnwick: signed out")},
      {"signed out and offline",
       {{false, 0, 0}, false, true, "", {}},
       status("signed-out", 0, 0, "Tarnwick: signed out")},
      {"no answer yet", {{false, 0, 0}, true, false, "", {}}, status("signed-out", 0, 0, "Tarnwick: signed out")},
      {"offline keeps the last counts",
       {{true, 5, 1}, true, true, "", api},
       status("offline", 5, 1, "Tarnwick: 1 monitor down", api)},
      {"a failed poll",
       {{true, 5, 1}, true, false, "HTTP 500", api},
       status("error", 5, 1, "Tarnwick: 1 monitor down", api, "HTTP 500")},
      {"failing from the start",
       {{false, 0, 0}, true, false, "no route", {}},
       status("error", 0, 0, "Tarnwick: signed out", {}, "no route")},
  };
  for (const Case& c : cases) EXPECT_EQ(app::AgentStatus(c.facts), c.want) << c.name;
}

class Bus : public platform::StatusBus {
 public:
  void Publish(const AgentStatus& s) override {
    std::lock_guard l(mu);
    published.push_back(s);
  }
  std::vector<AgentStatus> Seen() {
    std::lock_guard l(mu);
    return published;
  }
  std::mutex mu;
  std::vector<AgentStatus> published;
};

TEST(WatchStatus, PublishesAtOnceAndThenOnlyChanges) {
  fakes::Backend svc;
  svc.SetSummary({true, 3, 0});
  Bus bus;
  auto [ctx, cancel] = core::WithCancel(core::Context::Background());
  std::thread t([&, ctx = ctx] { app::WatchStatus(ctx, svc, bus, std::chrono::milliseconds(5)); });
  auto waitFor = [&](size_t n) {
    for (int i = 0; i < 2000 && bus.Seen().size() < n; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return bus.Seen().size();
  };
  EXPECT_EQ(waitFor(1), 1u);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // ten unchanged ticks
  EXPECT_EQ(bus.Seen().size(), 1u);
  svc.SetSummary({true, 3, 2});
  EXPECT_EQ(waitFor(2), 2u);
  cancel();
  t.join();
  ASSERT_EQ(bus.Seen().size(), 2u);
  EXPECT_EQ(bus.Seen()[0].state, "up");
  EXPECT_EQ(bus.Seen()[1].state, "down");
  EXPECT_EQ(bus.Seen()[1].tooltip, "Tarnwick: 2 monitors down");
}

TEST(FormatStatus, EachFormatForEachState) {
  const AgentStatus down = status("down", 4, 2, "Tarnwick: 2 monitors down", {"API <eu>", "Shop & Cart"});
  const AgentStatus failing = status("error", 4, 0, "Tarnwick: all monitors up", {}, "HTTP 502");
  const std::optional<AgentStatus> none;
  using F = app::StatusFormat;
  struct Case {
    std::optional<AgentStatus> s;
    F format;
    std::string want;
  };
  const Case cases[] = {
      {down, F::Text, "Tarnwick: 2 monitors down\n"},
      {none, F::Text, "Tarnwick: not running\n"},
      {down, F::JSON,
       R"({"state":"down","tooltip":"Tarnwick: 2 monitors down","total":4,"down":2,)"
       R"("down_monitors":["API <eu>","Shop & Cart"],"error":""})"
       "\n"},
      {none, F::JSON,
       R"({"state":"not-running","tooltip":"Tarnwick: not running","total":0,"down":0,"down_monitors":[],"error":""})"
       "\n"},
      // Waybar reads its texts as markup: the names are escaped.
      {down, F::Waybar,
       R"({"text":"2 down","tooltip":"Tarnwick: 2 monitors down\nAPI &lt;eu&gt;\nShop &amp; Cart","class":"down","alt":"down"})"
       "\n"},
      {failing, F::Waybar,
       R"({"text":"error","tooltip":"Tarnwick: all monitors up\nHTTP 502","class":"error","alt":"error"})"
       "\n"},
      {status("up", 3, 0, "Tarnwick: all monitors up"), F::Waybar,
       R"({"text":"all up","tooltip":"Tarnwick: all monitors up","class":"up","alt":"up"})"
       "\n"},
      {none, F::Waybar,
       R"({"text":"not running","tooltip":"Tarnwick: not running","class":"not-running","alt":"not-running"})"
       "\n"},
      {down, F::I3blocks, "Tarnwick: 2 monitors down\n2 down\n#E5484D\n"},
      {status("up", 0, 0, "Tarnwick: no monitors yet"), F::I3blocks, "Tarnwick: no monitors yet\nno monitors\n\n"},
      {status("signed-out", 0, 0, "Tarnwick: signed out"), F::I3blocks, "Tarnwick: signed out\nsigned out\n#F5A524\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(app::FormatStatus(c.s, c.format), c.want) << c.want;
  }
  // A name that isn't UTF-8 still gives valid JSON.
  const std::string json = app::FormatStatus(status("down", 1, 1, "Tarnwick: 1 monitor down", {"bad\xff"}), F::JSON);
  EXPECT_TRUE(nlohmann::json::accept(json)) << json;
}

// An agent as the commands see it, scripted by the test.
class Client : public platform::StatusClient {
 public:
  core::Result<AgentStatus> Read() override {
    calls.push_back("read");
    if (!running) return readError ? readError : platform::errAgentNotRunning;
    return current;
  }
  core::Error Follow(const std::function<bool(const std::optional<AgentStatus>&)>& seen) override {
    calls.push_back("follow");
    if (followError) return followError;
    for (const auto& s : feed) {
      if (!seen(s)) break;
    }
    return {};
  }
  core::Error ShowMain() override {
    calls.push_back("main");
    return running ? core::Error() : platform::errAgentNotRunning;
  }
  core::Error ShowMonitor(const std::string& m) override {
    calls.push_back("monitor " + m);
    if (!running) return platform::errAgentNotRunning;
    if (!monitorAnswers.empty()) {
      core::Error e = monitorAnswers.front();
      monitorAnswers.pop_front();
      return e;
    }
    return {};
  }
  core::Error CheckNow() override {
    calls.push_back("check");
    return running ? core::Error() : platform::errAgentNotRunning;
  }
  core::Result<bool> Launch(std::chrono::milliseconds) override {
    calls.push_back("launch");
    if (launchError) return launchError;
    running = launchAnswers;
    return launchAnswers;
  }

  bool running = true;
  bool launchAnswers = true;
  AgentStatus current;
  core::Error readError, followError, launchError;
  std::vector<std::optional<AgentStatus>> feed;
  std::deque<core::Error> monitorAnswers;
  std::vector<std::string> calls;
};

struct Ran {
  int status;
  std::string out, err;
};

Ran run(Client& c, std::vector<std::string> args, int outLimit = 1000) {
  Ran r{};
  int writes = 0;
  app::CommandIO io{[&](const std::string& s) {
                      if (++writes > outLimit) return false;
                      r.out += s;
                      return true;
                    },
                    [&](const std::string& s) { r.err += s; }};
  r.status = app::RunAgentCommand(args, c, io);
  return r;
}

// Bytes a terminal or Pango would act on: C0 controls but the line ends the format itself writes, DEL, C1 controls
// (UTF-8 C2 80..9F), the bidirectional overrides and isolates, bytes that aren't UTF-8.
std::string obeyed(const std::string& out) {
  std::string found;
  for (size_t i = 0; i < out.size(); ++i) {
    const auto c = static_cast<unsigned char>(out[i]);
    const auto next = i + 1 < out.size() ? static_cast<unsigned char>(out[i + 1]) : 0;
    const auto third = i + 2 < out.size() ? static_cast<unsigned char>(out[i + 2]) : 0;
    if ((c < 0x20 && c != '\n') || c == 0x7F || (c == 0xC2 && next >= 0x80 && next <= 0x9F) ||
        (c == 0xE2 && next == 0x80 && (third == 0xAE || third == 0xAA || third == 0x8F)) ||
        (c == 0xE2 && next == 0x81 && third >= 0xA6 && third <= 0xA9) || c == 0xFF) {
      found += "[" + std::to_string(i) + "]";
    }
  }
  return found;
}

// Monitor names and the service's texts are the service's (anyone with access to the workspace can name a monitor):
// whatever they hold reaches the terminal, waybar and i3blocks as text to show, never as commands or markup.
TEST(FormatStatus, ControlCharactersInNamesAreShownEscaped) {
  const std::vector<std::string> names = {"title\x1b]0;owned\x07",
                                          "clear\x1b[2J\x1b[H",
                                          "csi\xc2\x9b"
                                          "31m",
                                          "rlo\xe2\x80\xae"
                                          "gnp.exe",
                                          "two\nlines\rback",
                                          "del\x7f",
                                          "bad\xff",
                                          "<b>bold</b> & co"};
  const AgentStatus s = status("down", 8, 8, "Tarnwick: 8 monitors down\x1b[5m", names, "HTTP 500 \x1b[31mred");
  using F = app::StatusFormat;
  struct Case {
    F format;
    size_t lines;
  } cases[] = {{F::Text, 1}, {F::JSON, 1}, {F::Waybar, 1}, {F::I3blocks, 3}};
  for (const auto& c : cases) {
    const std::string out = app::FormatStatus(s, c.format);
    SCOPED_TRACE(out);
    EXPECT_EQ(obeyed(out), "");
    EXPECT_EQ(static_cast<size_t>(std::count(out.begin(), out.end(), '\n')), c.lines);
  }
  EXPECT_EQ(app::FormatStatus(s, F::Text), "Tarnwick: 8 monitors down\\x1b[5m\n");
  EXPECT_EQ(app::FormatStatus(s, F::I3blocks), "Tarnwick: 8 monitors down\\x1b[5m\n8 down\n#E5484D\n");

  // JSON keeps the values exactly (but the byte that isn't UTF-8).
  auto j = nlohmann::json::parse(app::FormatStatus(s, F::JSON));
  auto got = j["down_monitors"].get<std::vector<std::string>>();
  ASSERT_EQ(got.size(), names.size());
  for (size_t i = 0; i < names.size(); ++i) {
    if (names[i] != "bad\xff") {
      EXPECT_EQ(got[i], names[i]);
    }
  }
  EXPECT_EQ(j["error"], "HTTP 500 \x1b[31mred");

  // Waybar: escaped for the terminal's sake and then for Pango's markup, a name a line.
  auto w = nlohmann::json::parse(app::FormatStatus(s, F::Waybar));
  EXPECT_EQ(w["tooltip"],
            "Tarnwick: 8 monitors down\\x1b[5m\n"
            "title\\x1b]0;owned\\x07\nclear\\x1b[2J\\x1b[H\ncsi\\u009b31m\nrlo\\u202egnp.exe\n"
            "two\\nlines\\rback\ndel\\u007f\nbad\\xff\n&lt;b&gt;bold&lt;/b&gt; &amp; co\n"
            "HTTP 500 \\x1b[31mred");
  EXPECT_EQ(obeyed(w["tooltip"].get<std::string>() + w["text"].get<std::string>()), "");

  // And what `tarnwick status` says on standard error.
  Client client;
  client.running = true;
  client.current = s;
  Ran r = run(client, {"status"});
  EXPECT_EQ(obeyed(r.err), "") << r.err;
  EXPECT_NE(r.err.find("title\\x1b]0;owned\\x07"), std::string::npos) << r.err;
  client.current = status("error", 1, 0, "Tarnwick: all monitors up", {}, "bad\x1b[2Jnews");
  r = run(client, {"status"});
  EXPECT_EQ(obeyed(r.err), "") << r.err;
  EXPECT_NE(r.err.find("bad\\x1b[2Jnews"), std::string::npos) << r.err;
}

TEST(StatusCommand, ExitStatusAndReasonForEachState) {
  struct Case {
    std::optional<AgentStatus> s;
    int status;
    std::string err;
  };
  const Case cases[] = {
      {status("up", 2, 0, "Tarnwick: all monitors up"), 0, ""},
      {status("down", 2, 2, "Tarnwick: 2 monitors down", {"API", "Shop"}), 1,
       "tarnwick: 2 monitors are down: API, Shop\n"},
      {status("signed-out", 0, 0, "Tarnwick: signed out"), 2, "signed out"},
      {status("offline", 2, 0, "Tarnwick: all monitors up"), 2, "offline"},
      {status("error", 2, 0, "Tarnwick: all monitors up", {}, "HTTP 500"), 2, "failed: HTTP 500"},
      {std::nullopt, 3, "tarnwick: Tarnwick is not running\n"},
  };
  for (const Case& c : cases) {
    Client client;
    client.running = c.s.has_value();
    if (c.s) client.current = *c.s;
    Ran r = run(client, {"status"});
    EXPECT_EQ(r.status, c.status) << r.out;
    EXPECT_EQ(r.out, app::FormatStatus(c.s, app::StatusFormat::Text));
    if (c.err.empty()) {
      EXPECT_EQ(r.err, "");
    } else {
      EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    }
    EXPECT_EQ(client.calls, std::vector<std::string>{"read"}) << "never launches an agent";
  }
}

TEST(StatusCommand, BadArgumentsExit64WithAMessage) {
  struct Case {
    std::vector<std::string> args;
    std::string says;
  };
  const Case cases[] = {
      {{"status", "--bogus"}, "unknown option \"--bogus\""},
      {{"status", "extra"}, "unexpected argument \"extra\""},
      {{"status", "--format"}, "--format needs"},
      {{"status", "--format", "xml"}, "unknown format \"xml\""},
      {{"status", "--format=polybar"}, "unknown format \"polybar\""},
      {{"status", "--json", "--format", "waybar"}, "one output format"},
      {{"open", "a", "b"}, "give one monitor"},
      {{"open", "--now"}, "unknown option \"--now\""},
      {{"open", ""}, "empty"},
      {{"check", "now"}, "takes no arguments"},
  };
  for (const Case& c : cases) {
    Client client;
    Ran r = run(client, c.args);
    EXPECT_EQ(r.status, 64) << c.says;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("tarnwick --help"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(client.calls.empty()) << c.says;
  }
  Client client;
  client.current = status("up", 1, 0, "Tarnwick: all monitors up");
  EXPECT_EQ(run(client, {"status", "--json", "--format=json"}).status, 0) << "the same format twice is fine";
}

TEST(StatusCommand, FollowPrintsEachChangeOnceAndStopsWhenNobodyReads) {
  Client client;
  const AgentStatus up = status("up", 2, 0, "Tarnwick: all monitors up");
  AgentStatus moreUp = up;
  moreUp.total = 3;  // same words: not printed again
  moreUp.tooltip = "Tarnwick: all monitors up";
  client.feed = {std::nullopt, up, moreUp, status("down", 3, 1, "Tarnwick: 1 monitor down", {"API"}), up};
  Ran r = run(client, {"status", "--follow"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "Tarnwick: not running\nTarnwick: all monitors up\nTarnwick: 1 monitor down\nTarnwick: all monitors up\n");

  Ran json = run(client, {"status", "--follow", "--json"});
  EXPECT_EQ(std::count(json.out.begin(), json.out.end(), '\n'), 5) << "every change shows in JSON";

  Ran closed = run(client, {"status", "-f", "--format", "waybar"}, 2);
  EXPECT_EQ(std::count(closed.out.begin(), closed.out.end(), '\n'), 2);

  client.followError = core::Error::Wrap("Tarnwick can't be reached: no session bus", platform::errAgentNotRunning);
  Ran nobus = run(client, {"status", "--follow", "--format=i3blocks"});
  EXPECT_EQ(nobus.status, 3);
  EXPECT_EQ(nobus.out, "Tarnwick: not running\nnot running\n#F5A524\n");
  EXPECT_NE(nobus.err.find("no session bus"), std::string::npos);
}

TEST(OpenCommand, RunningAgentShowsTheWindowOrTheMonitor) {
  Client client;
  EXPECT_EQ(run(client, {"open"}).status, 0);
  EXPECT_EQ(run(client, {"open", "Shop & Cart"}).status, 0);
  EXPECT_EQ(run(client, {"open", "--", "-dash-"}).status, 0);
  EXPECT_EQ(client.calls, (std::vector<std::string>{"main", "monitor Shop & Cart", "monitor -dash-"}));

  client.calls.clear();
  client.monitorAnswers = {platform::errNoSuchMonitor};
  Ran missing = run(client, {"open", "Nope"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "tarnwick open: no monitor has the id or name \"Nope\"\n");

  // Right after its start the agent has no monitor list: asked again.
  client.calls.clear();
  client.monitorAnswers = {platform::errMonitorsNotLoaded, platform::errMonitorsNotLoaded};
  EXPECT_EQ(run(client, {"open", "API"}).status, 0);
  EXPECT_EQ(client.calls.size(), 3u);
}

TEST(OpenCommand, StartsAnAgentWhenNoneRuns) {
  Client client;
  client.running = false;
  EXPECT_EQ(run(client, {"open"}).status, 0);
  EXPECT_EQ(client.calls, (std::vector<std::string>{"main", "launch"}));

  client.running = false;
  client.calls.clear();
  EXPECT_EQ(run(client, {"open", "API"}).status, 0);
  EXPECT_EQ(client.calls, (std::vector<std::string>{"monitor API", "launch", "monitor API"}));

  // Handed over to an agent that doesn't answer on this bus: the window is
  // there, but no monitor can be asked for.
  client.running = false;
  client.launchAnswers = false;
  Ran handed = run(client, {"open", "API"});
  EXPECT_EQ(handed.status, 1);
  EXPECT_NE(handed.err.find("doesn't answer"), std::string::npos);

  client.running = false;
  client.launchError = core::Error::New("Tarnwick didn't start; run tarnwick in a terminal to see why");
  Ran failed = run(client, {"open"});
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(failed.err, "tarnwick open: Tarnwick didn't start; run tarnwick in a terminal to see why\n");
}

TEST(CheckCommand, AsksTheRunningAgentOnly) {
  Client client;
  EXPECT_EQ(run(client, {"check"}).status, 0);
  client.running = false;
  Ran r = run(client, {"check"});
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.err, "tarnwick check: Tarnwick is not running\n");
  EXPECT_EQ(client.calls, (std::vector<std::string>{"check", "check"}));
}

}  // namespace
