#pragma once
// The tray icon on XEmbed system trays (GtkStatusIcon), X11 only.
#include <functional>
#include <memory>
#include <string>

#include "platform/desktop.h"

namespace platform {

class XEmbedTray : public TrayIcon {
 public:
  // Off the tray while hidden; GTK docks it again in a tray that starts later.
  virtual void SetVisible(bool on) = 0;
};

// `changed` runs on the UI thread when the icon is docked in a tray or leaves it.
std::unique_ptr<XEmbedTray> NewXEmbedTray(const std::string& name, bool visible, std::function<void()> changed);

}  // namespace platform
