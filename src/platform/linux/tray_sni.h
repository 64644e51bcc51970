#pragma once
// The tray icon as a StatusNotifierItem on the session bus (the D-Bus tray of
// KDE, GNOME's AppIndicator extension, wlroots panels and XFCE), its menu
// exported through com.canonical.dbusmenu.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/desktop.h"
#include "platform/placement.h"

namespace platform {

struct SNIOptions {
  std::string id;     // the item's Id, stable across runs: "tarnwick"
  std::string title;  // "Tarnwick"
  // A left click, with the point clicked when the host gives one. Empty: the
  // attached window is toggled beside that point.
  std::function<void(std::optional<Rect>)> activate;
  // The icon came onto a host or left it (Shown() changed), or the first
  // attempt to get onto one ended (Settling() turned false). UI thread.
  std::function<void()> changed;
};

class SNITray : public TrayIcon {
 public:
  // Null when there is no session bus.
  static std::unique_ptr<SNITray> New(SNIOptions opts);

  // A watcher is on the bus and the answer whether a host shows the icon is
  // still to come.
  virtual bool Settling() const = 0;
  // The bus name the item is registered under.
  virtual std::string BusName() const = 0;
};

}  // namespace platform
