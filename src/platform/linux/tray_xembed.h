#pragma once
// The tray icon on XEmbed system trays (GtkStatusIcon).
#include <memory>
#include <string>

#include "platform/desktop.h"

namespace platform {

std::unique_ptr<TrayIcon> NewXEmbedTray(const std::string& name);

}  // namespace platform
