#pragma once
// Start at login through an XDG autostart entry:
// $XDG_CONFIG_HOME/autostart/<slug>.desktop whose Exec runs this executable.
#include <memory>
#include <string>
#include <string_view>

#include "platform/system.h"

namespace platform {

// One Exec argument quoted by the Desktop Entry rules and escaped as a
// string value, ready to be written after "Exec=".
std::string QuoteExecArg(std::string_view arg);

// The program of an Exec value as written in the file (string escapes
// undone, quoting removed); empty when there is none.
std::string ExecProgram(std::string_view execValue);

// The executable to register: the AppImage file when `appImage` (the
// $APPIMAGE of the process) is an absolute path, since the mount that runs it
// goes away; else `procSelfExe` (the target of /proc/self/exe) without the
// " (deleted)" that the kernel appends once the file was replaced, as after an
// in-place upgrade.
std::string ExecutablePath(std::string_view procSelfExe, std::string_view appImage);

// Whether the [Desktop Entry] group of an autostart file marks it off:
// Hidden=true or X-GNOME-Autostart-enabled=false.
bool EntryTurnedOff(std::string_view fileText);

struct AutostartOptions {
  std::string appName = "Tarnwick";
  std::string comment;
  std::string iconName;
  // The executable to register; empty: this process's own (ExecutablePath).
  std::string executable;
  // The folder that holds "autostart"; empty: $XDG_CONFIG_HOME, else $HOME/.config.
  std::string configHome;
};

std::unique_ptr<Autostart> NewXDGAutostart(AutostartOptions opts);

}  // namespace platform
