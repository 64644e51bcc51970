#include "app/start.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "app/shell.h"
#include "cloud/contract.h"
#include "cloud/session.h"
#include "cloud/store.h"
#include "core/assets.h"
#include "core/serve.h"
#include "core/version.h"

namespace app {

std::string HelpText(const HelpFacts& facts) {
  std::string text = "Usage: tarnwick [--hidden]\n";
  text += facts.moreUsage;
  text += "\n";
  text += std::string(kDescription) + ".\n\n";
  text += "  --hidden    start with only the tray icon, as " + std::string(facts.hiddenStart) + " does\n";
  text +=
      "  --version   print the version and exit\n"
      "  --help      print this help and exit\n"
      "\n";
  if (*facts.commands) text += std::string(facts.commands) + "\n";
  text +=
      "Other arguments are ignored. A second start hands over to the running agent,\n"
      "which shows its dashboard.\n"
      "\n"
      "Environment:\n";
  text += "  TARNWICK_URL     the service to use (default " + std::string(cloud::kDefaultSite) + ")\n";
  text += facts.moreEnvironment;
  return text;
}

std::optional<int> AnswerInfoSwitch(const std::vector<std::string>& args, const HelpFacts& help,
                                    const std::function<void()>& toConsole) {
  for (const std::string& a : args) {
    if (a != "--version" && a != "--help") continue;
    if (toConsole) toConsole();
    if (a == "--version") {
      std::printf("Tarnwick %s\n", core::kVersion.data());
    } else {
      std::fputs(HelpText(help).c_str(), stdout);
    }
    std::fflush(stdout);
    return 0;
  }
  return std::nullopt;
}

void RunAgentAndExit(const std::vector<std::string>& args, AgentDeps d, std::shared_ptr<cloud::KeyStore> keyStore,
                     cloud::ProxyResolver proxies) {
  d.dir = [] { return cloud::Dir(); };
  d.site = [] { return cloud::SiteFromEnv(); };
  cloud::SessionOptions options;
  options.keyStore = std::move(keyStore);
  options.proxies = std::move(proxies);
  d.newBackend = [options](const std::string& site, const std::string& dir, platform::OpenURLFunc open,
                           EventSink& events) -> core::Result<std::shared_ptr<Backend>> {
    auto s = cloud::NewSession(site, dir, std::move(open), &events, options);
    if (!s.Ok()) return s.err;
    return std::shared_ptr<Backend>(std::move(s.value));
  };
  d.files = core::ServeFiles(core::EmbeddedFiles(core::FindAsset));
  const int status = RunAgent(args, std::move(d));
  // Work that outlived the bounded wait (a request stuck in the network) must
  // not race the static destructors: end here, without running them.
  std::fflush(nullptr);
  std::_Exit(status);
}

}  // namespace app
