#include "platform/status_bus.h"

namespace platform {

const core::Error errAgentNotRunning = core::Error::New("Tarnwick is not running");
const core::Error errMonitorsNotLoaded = core::Error::New("Tarnwick hasn't loaded your monitors yet");
const core::Error errNoSuchMonitor = core::Error::New("no monitor has that id or name");

}  // namespace platform
