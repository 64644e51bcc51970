#pragma once
// The tray icon on whatever tray the desktop has: a StatusNotifierItem while
// a StatusNotifier host shows it, else the XEmbed icon on X11.
#include <memory>
#include <string>

#include "platform/desktop.h"

namespace platform {

// UI thread, after GTK is initialised.
std::unique_ptr<TrayIcon> NewDesktopTray(const std::string& name);

}  // namespace platform
