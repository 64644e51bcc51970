#include "app/cli.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <thread>

#include "core/markup.h"

namespace app {

namespace {

using platform::AgentStatus;
using Status = std::optional<AgentStatus>;

constexpr const char* kNotRunning = "not-running";
constexpr const char* kNotRunningText = "Tarnwick: not running";
// How long `open` waits for a started agent to answer, and for its first
// monitor list before it can find a monitor by name.
constexpr std::chrono::seconds kLaunchWait{15};
constexpr std::chrono::seconds kMonitorsWait{15};
constexpr std::chrono::milliseconds kMonitorsRetry{250};

// Everything below that came from the agent (monitor names above all, and
// the service's error texts) is shown, never obeyed: control characters and
// the like go out escaped, to terminals and status bars alike.
std::string stateOf(const Status& s) { return s ? core::EscapeControls(s->state) : kNotRunning; }

std::string tooltipOf(const Status& s) { return s ? core::EscapeControls(s->tooltip) : kNotRunningText; }

// The few words a status bar shows.
std::string shortText(const Status& s) {
  if (!s) return "not running";
  if (s->state == platform::kStateUp) return s->total == 0 ? "no monitors" : "all up";
  if (s->state == platform::kStateDown) return std::to_string(s->down) + " down";
  if (s->state == platform::kStateSignedOut) return "signed out";
  return core::EscapeControls(s->state);  // "offline", "error"
}

// The tray's words, then the monitors that are down and what failed, a line each.
std::string longText(const Status& s) {
  if (!s) return kNotRunningText;
  std::string t = core::EscapeControls(s->tooltip);
  for (const std::string& n : s->downMonitors) t += "\n" + core::EscapeControls(n);
  if (!s->error.empty()) t += "\n" + core::EscapeControls(s->error);
  return t;
}

// JSON escapes C0 controls itself; C1, DEL and the bidirectional controls
// it leaves raw, and they become \u escapes of the same value here.
std::string dump(const nlohmann::ordered_json& j) {
  return core::EscapeControls(j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)) + "\n";
}

struct StatusArgs {
  StatusFormat format = StatusFormat::Text;
  bool follow = false;
};

int usage(const CommandIO& io, const std::string& command, const std::string& what) {
  io.err("tarnwick " + command + ": " + what + "\nTry 'tarnwick --help'.\n");
  return kExitUsage;
}

std::optional<StatusFormat> formatNamed(const std::string& name) {
  if (name == "text") return StatusFormat::Text;
  if (name == "json") return StatusFormat::JSON;
  if (name == "waybar") return StatusFormat::Waybar;
  if (name == "i3blocks") return StatusFormat::I3blocks;
  return std::nullopt;
}

// Why `tarnwick status` exits as it does, for standard error.
std::string explain(const Status& s, const core::Error& err) {
  if (!s)
    return "tarnwick: " + core::EscapeControls(err ? err.Message() : platform::errAgentNotRunning.Message()) + "\n";
  if (s->state == platform::kStateDown) {
    std::string names;
    for (const std::string& n : s->downMonitors) names += (names.empty() ? ": " : ", ") + core::EscapeControls(n);
    return "tarnwick: " + std::to_string(s->down) + (s->down == 1 ? " monitor is" : " monitors are") + " down" + names +
           "\n";
  }
  if (s->state == platform::kStateSignedOut) return "tarnwick: signed out (or no answer from the service yet)\n";
  if (s->state == platform::kStateOffline) return "tarnwick: offline: the desktop reports no network\n";
  if (s->state == platform::kStateError) {
    return "tarnwick: the last check of the service failed: " + core::EscapeControls(s->error) + "\n";
  }
  return "";
}

int runStatus(const std::vector<std::string>& args, platform::StatusClient& client, const CommandIO& io) {
  StatusArgs a;
  std::optional<StatusFormat> chosen;
  auto choose = [&](StatusFormat f) {
    if (chosen && *chosen != f) return false;
    chosen = f;
    return true;
  };
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& w = args[i];
    if (w == "--follow" || w == "-f") {
      a.follow = true;
    } else if (w == "--json") {
      if (!choose(StatusFormat::JSON)) return usage(io, "status", "give one output format");
    } else if (w == "--format" || w.rfind("--format=", 0) == 0) {
      std::string name;
      if (w == "--format") {
        if (i + 1 >= args.size()) return usage(io, "status", "--format needs text, json, waybar or i3blocks");
        name = args[++i];
      } else {
        name = w.substr(9);
      }
      auto f = formatNamed(name);
      if (!f) return usage(io, "status", "unknown format \"" + name + "\" (text, json, waybar or i3blocks)");
      if (!choose(*f)) return usage(io, "status", "give one output format");
    } else if (!w.empty() && w[0] == '-') {
      return usage(io, "status", "unknown option \"" + w + "\"");
    } else {
      return usage(io, "status", "unexpected argument \"" + w + "\"");
    }
  }
  if (chosen) a.format = *chosen;

  if (!a.follow) {
    auto r = client.Read();
    Status s;
    if (r.Ok()) {
      s = std::move(r.value);
    } else if (!r.err.Is(platform::errAgentNotRunning)) {
      // The agent is there but didn't answer: a status bar still gets a line.
      io.out(FormatStatus(std::nullopt, a.format));
      io.err("tarnwick: " + r.err.Message() + "\n");
      return kExitUnknown;
    }
    io.out(FormatStatus(s, a.format));
    const int status = StatusExit(s);
    if (status != kExitUp) io.err(explain(s, r.err));
    return status;
  }

  std::string last;
  bool any = false;
  core::Error err = client.Follow([&](const Status& s) {
    std::string text = FormatStatus(s, a.format);
    if (any && text == last) return true;  // a change the chosen format doesn't show
    any = true;
    last = text;
    return io.out(text);
  });
  if (err) {
    io.out(FormatStatus(std::nullopt, a.format));
    io.err("tarnwick: " + core::EscapeControls(err.Message()) + "\n");
    return kExitNotRunning;
  }
  return kExitUp;
}

int runOpen(const std::vector<std::string>& args, platform::StatusClient& client, const CommandIO& io) {
  std::optional<std::string> monitor;
  bool options = true;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& w = args[i];
    if (options && w == "--") {
      options = false;
    } else if (options && !w.empty() && w[0] == '-') {
      return usage(io, "open", "unknown option \"" + w + "\"");
    } else if (monitor) {
      return usage(io, "open", "give one monitor (quote a name with spaces)");
    } else if (w.empty()) {
      return usage(io, "open", "the monitor's id or name is empty");
    } else {
      monitor = w;
    }
  }

  core::Error err = monitor ? client.ShowMonitor(*monitor) : client.ShowMain();
  if (err.Is(platform::errAgentNotRunning)) {
    // As a launch from the menu would: the new agent shows its dashboard.
    auto up = client.Launch(kLaunchWait);
    if (!up.Ok()) {
      io.err("tarnwick open: " + core::EscapeControls(up.err.Message()) + "\n");
      return kExitDown;
    }
    if (!monitor) return 0;
    if (!up.value) {
      io.err("tarnwick open: the running Tarnwick doesn't answer on the session bus; open the monitor there\n");
      return kExitDown;
    }
    err = client.ShowMonitor(*monitor);
  }
  // A fresh agent knows no monitor until its first poll has answered.
  const auto deadline = std::chrono::steady_clock::now() + kMonitorsWait;
  while (monitor && err.Is(platform::errMonitorsNotLoaded) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(kMonitorsRetry);
    err = client.ShowMonitor(*monitor);
  }
  if (!err) return 0;
  if (err.Is(platform::errNoSuchMonitor)) {
    io.err("tarnwick open: no monitor has the id or name \"" + core::EscapeControls(*monitor) + "\"\n");
  } else {
    io.err("tarnwick open: " + core::EscapeControls(err.Message()) + "\n");
  }
  return kExitDown;
}

int runCheck(const std::vector<std::string>& args, platform::StatusClient& client, const CommandIO& io) {
  if (args.size() > 1) return usage(io, "check", "takes no arguments");
  core::Error err = client.CheckNow();
  if (!err) return 0;
  io.err("tarnwick check: " + core::EscapeControls(err.Message()) + "\n");
  return err.Is(platform::errAgentNotRunning) ? kExitNotRunning : kExitDown;
}

}  // namespace

bool IsAgentCommand(const std::vector<std::string>& args) {
  return !args.empty() && (args[0] == "status" || args[0] == "open" || args[0] == "check");
}

std::string FormatStatus(const Status& s, StatusFormat format) {
  switch (format) {
    case StatusFormat::Text:
      return tooltipOf(s) + "\n";
    case StatusFormat::JSON: {
      nlohmann::ordered_json j;
      j["state"] = stateOf(s);
      j["tooltip"] = s ? s->tooltip : kNotRunningText;
      j["total"] = s ? s->total : 0;
      j["down"] = s ? s->down : 0;
      j["down_monitors"] = s ? s->downMonitors : std::vector<std::string>{};
      j["error"] = s ? s->error : "";
      return dump(j);
    }
    case StatusFormat::Waybar: {
      // Waybar shows its texts as Pango markup; monitor names are plain text.
      nlohmann::ordered_json j;
      j["text"] = core::MarkupEscape(shortText(s), core::Quotes::None);
      j["tooltip"] = core::MarkupEscape(longText(s), core::Quotes::None);
      j["class"] = stateOf(s);
      j["alt"] = stateOf(s);
      return dump(j);
    }
    case StatusFormat::I3blocks: {
      const std::string state = stateOf(s);
      const char* color = state == platform::kStateUp ? "" : state == platform::kStateDown ? "#E5484D" : "#F5A524";
      // One line each (full text, short text, colour), whatever the texts hold.
      return tooltipOf(s) + "\n" + shortText(s) + "\n" + color + "\n";
    }
  }
  return "\n";
}

int StatusExit(const Status& s) {
  if (!s) return kExitNotRunning;
  if (s->state == platform::kStateUp) return kExitUp;
  if (s->state == platform::kStateDown) return kExitDown;
  return kExitUnknown;
}

int RunAgentCommand(const std::vector<std::string>& args, platform::StatusClient& client, const CommandIO& io) {
  if (args[0] == "status") return runStatus(args, client, io);
  if (args[0] == "open") return runOpen(args, client, io);
  return runCheck(args, client, io);
}

int RunAgentCommand(const std::vector<std::string>& args, platform::StatusClient& client) {
#ifdef SIGPIPE
  // A status bar that goes away ends --follow through a failed write.
  std::signal(SIGPIPE, SIG_IGN);
#endif
  CommandIO io;
  io.out = [](const std::string& s) {
    return std::fwrite(s.data(), 1, s.size(), stdout) == s.size() && std::fflush(stdout) == 0;
  };
  io.err = [](const std::string& s) {
    std::fwrite(s.data(), 1, s.size(), stderr);
    std::fflush(stderr);
  };
  return RunAgentCommand(args, client, io);
}

}  // namespace app
