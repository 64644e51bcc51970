#pragma once
// The commands that speak to the running agent from a terminal or a status
// bar: `tarnwick status`, `tarnwick open [MONITOR]` and `tarnwick check`.
// They never start a desktop of their own; only `open` starts an agent, and
// only when none runs.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/status_bus.h"

namespace app {

// Exit statuses of `tarnwick status` (and of the others where they apply).
inline constexpr int kExitUp = 0;
inline constexpr int kExitDown = 1;     // something is down; for open and check: it failed
inline constexpr int kExitUnknown = 2;  // signed out, offline or failing
inline constexpr int kExitNotRunning = 3;
inline constexpr int kExitUsage = 64;  // bad arguments

enum class StatusFormat { Text, JSON, Waybar, I3blocks };

// Whether the first argument names one of the commands.
bool IsAgentCommand(const std::vector<std::string>& args);

// The status in `format`, ending in a newline; null: no agent runs.
std::string FormatStatus(const std::optional<platform::AgentStatus>& s, StatusFormat format);

// The exit status that `tarnwick status` gives for `s`.
int StatusExit(const std::optional<platform::AgentStatus>& s);

struct CommandIO {
  // Writes to standard output at once; false when nobody reads it any more.
  std::function<bool(const std::string&)> out;
  std::function<void(const std::string&)> err;
};

// Runs the command in `args` (program path excluded) against the agent
// `client` reaches and returns the exit status. The lines of the usage text
// for the commands are kCommandsHelp.
int RunAgentCommand(const std::vector<std::string>& args, platform::StatusClient& client, const CommandIO& io);
// The same on standard output and standard error.
int RunAgentCommand(const std::vector<std::string>& args, platform::StatusClient& client);

inline constexpr const char* kCommandsHelp =
    "Commands, answered by the running agent:\n"
    "  status [--json | --format text|json|waybar|i3blocks] [--follow]\n"
    "              print the tray's status in one line; exit 0 all up, 1 something\n"
    "              down, 2 signed out, offline or failing, 3 not running;\n"
    "              --follow prints it again on every change until interrupted\n"
    "  open [MONITOR]\n"
    "              show the dashboard, or the page of the monitor with this id or\n"
    "              name; starts the agent when it isn't running\n"
    "  check       ask the agent to check the service now\n";

}  // namespace app
