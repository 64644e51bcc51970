#include "app/status_feed.h"

#include <optional>

#include "app/shell.h"

namespace app {

platform::AgentStatus AgentStatus(const StatusFacts& f) {
  platform::AgentStatus s;
  s.total = f.tray.total;
  s.down = f.tray.down;
  s.tooltip = TrayTooltip(f.tray);
  if (!f.signedIn) {
    s.state = platform::kStateSignedOut;
  } else if (f.offline) {
    s.state = platform::kStateOffline;
  } else if (!f.error.empty()) {
    s.state = platform::kStateError;
    s.error = f.error;
  } else if (!f.tray.signedIn) {
    // Signed in, but no poll has answered yet: the tray still says signed out.
    s.state = platform::kStateSignedOut;
  } else {
    s.state = f.tray.down > 0 ? platform::kStateDown : platform::kStateUp;
  }
  if (f.signedIn && f.tray.signedIn) s.downMonitors = f.downNames;
  return s;
}

void WatchStatus(const core::ContextPtr& ctx, Backend& svc, platform::StatusBus& bus, std::chrono::milliseconds tick) {
  std::optional<platform::AgentStatus> last;
  while (!ctx->Done()) {
    platform::AgentStatus s = AgentStatus(svc.Status());
    if (!last || !(s == *last)) {
      bus.Publish(s);
      last = std::move(s);
    }
    if (ctx->WaitFor(tick)) return;
  }
}

}  // namespace app
