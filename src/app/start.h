#pragma once
// The part of the executable's main that does not depend on the desktop it
// runs on: the informational switches, and the agent wired to the local API
// service and the embedded dashboard, run until it ends the process.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/agent.h"
#include "cloud/http_transport.h"
#include "cloud/protect.h"

namespace app {

// What "--help" says differently on each system; the rest of the text is
// the same everywhere.
struct HelpFacts {
  const char* moreUsage = "";        // further usage lines, each ending in a line break
  const char* hiddenStart = "";      // what starts the agent with --hidden ("the start at login")
  const char* commands = "";         // the commands' lines (kCommandsHelp), none where there are none
  const char* moreEnvironment = "";  // further lines of the environment's table
};

// The text "--help" prints.
std::string HelpText(const HelpFacts& facts);

// "--version" and "--help", answered before the single-instance check so they
// work while the agent runs: the exit status, or null when neither was given.
// `toConsole` (may be empty) runs before anything is printed.
std::optional<int> AnswerInfoSwitch(const std::vector<std::string>& args, const HelpFacts& help,
                                    const std::function<void()>& toConsole = {});

// Fills in the service's data folder, its site, the local API backend and the
// embedded dashboard, runs the agent with the platform's pieces already in `d`
// and ends the process with its status. The session gets the desktop's
// keyring and proxy choice; either may be empty.
[[noreturn]] void RunAgentAndExit(const std::vector<std::string>& args, AgentDeps d,
                                  std::shared_ptr<cloud::KeyStore> keyStore, cloud::ProxyResolver proxies);

}  // namespace app
