#pragma once
// Start at login through an XDG autostart entry:
// $XDG_CONFIG_HOME/autostart/<slug>.desktop whose Exec runs this executable.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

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

// The AppImage file this process runs from: `appImage` ($APPIMAGE) only when
// `selfExe` (the target of /proc/self/exe) lies inside `appDir` ($APPDIR), a
// mount point other than "/", and `appImage` is an absolute path to a
// regular file. Anything started from inside an unrelated AppImage inherits
// both variables, and the login entry and the restart must not be steered to
// that image. Empty otherwise.
std::string AppImageOf(std::string_view appImage, std::string_view appDir, std::string_view selfExe);

// The tarnwick command that started this agent: `claimed`
// ($TARNWICK_LAUNCHER) only when it is an absolute path to the very file
// (same device and inode, links resolved) at one of `besideSelf`, paths
// relative to the folder of `selfExe` where the command lies beside the
// agent. Whatever else the variable names is not run at login or after a
// crash. Empty otherwise.
std::string LauncherOf(std::string_view claimed, std::string_view selfExe, const std::vector<std::string>& besideSelf);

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
