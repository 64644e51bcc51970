#include "app/status_feed.h"

#include <optional>

#include "app/shell.h"

namespace app {

platform::AgentStatus agentStatus(const StatusFacts& f) {
  platform::AgentStatus s;
  s.Total = f.Tray.Total;
  s.Down = f.Tray.Down;
  s.Tooltip = trayTooltip(f.Tray);
  if (!f.SignedIn) {
    s.State = platform::kStateSignedOut;
  } else if (f.Offline) {
    s.State = platform::kStateOffline;
  } else if (!f.Error.empty()) {
    s.State = platform::kStateError;
    s.Error = f.Error;
  } else if (!f.Tray.SignedIn) {
    // Signed in, but no poll has answered yet: the tray still says signed out.
    s.State = platform::kStateSignedOut;
  } else {
    s.State = f.Tray.Down > 0 ? platform::kStateDown : platform::kStateUp;
  }
  if (f.SignedIn && f.Tray.SignedIn) s.DownMonitors = f.DownNames;
  return s;
}

void watchStatus(const core::ContextPtr& ctx, Backend& svc, platform::StatusBus& bus, std::chrono::milliseconds tick) {
  std::optional<platform::AgentStatus> last;
  while (!ctx->Done()) {
    platform::AgentStatus s = agentStatus(svc.Status());
    if (!last || !(s == *last)) {
      bus.Publish(s);
      last = std::move(s);
    }
    if (ctx->WaitFor(tick)) return;
  }
}

}  // namespace app
