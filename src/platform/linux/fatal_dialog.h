#pragma once
// A failure that ends the agent at start, shown where the user can see it.
#include <string>

namespace platform {

// Shows `message` in a modal error dialog titled with `appName` and waits
// until it is closed. Does nothing without a display.
void ShowFatalError(const std::string& appName, const std::string& message);

}  // namespace platform
