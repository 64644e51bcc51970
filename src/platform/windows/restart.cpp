#include "platform/windows/restart.h"

#include <windows.h>

#include <cstdio>

#include "platform/windows/autostart.h"
#include "platform/windows/wide.h"

namespace platform {

namespace {

class AppRestartGuard : public RestartGuard {
 public:
  core::Error Register(const std::vector<std::string>& args) override {
    std::string command;
    for (const std::string& a : args) command += (command.empty() ? "" : " ") + QuoteCommandArg(a);
    // Flags 0: restart for every reason Windows offers.
    HRESULT hr = ::RegisterApplicationRestart(win::Widen(command).c_str(), 0);
    if (hr != S_OK) {
      char text[64];
      std::snprintf(text, sizeof text, "RegisterApplicationRestart: 0x%lx", static_cast<unsigned long>(hr));
      return core::Error::New(text);
    }
    return {};
  }

  // Windows restarts nothing after an orderly exit; dropping the registration
  // also keeps a hang on the way out from bringing the agent back.
  void Disarm() override { ::UnregisterApplicationRestart(); }
};

}  // namespace

std::unique_ptr<RestartGuard> NewAppRestartGuard() { return std::make_unique<AppRestartGuard>(); }

}  // namespace platform
