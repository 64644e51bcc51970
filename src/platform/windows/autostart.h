#pragma once
// Start at login through the per-user Run key,
// HKEY_CURRENT_USER\Software\Microsoft\Windows\CurrentVersion\Run: one string
// value, named after the application, whose data is this executable's quoted
// path and its arguments.
#include <memory>
#include <string>
#include <string_view>

#include "platform/system.h"

namespace platform {

// One argument quoted by the Windows command-line rules: bare when non-empty
// and free of blanks, tabs and double quotes; else in double quotes, each
// inner quote escaped with a backslash and the backslashes before a quote
// (or before the closing quote) doubled.
std::string QuoteCommandArg(std::string_view arg);

// The program part of a command line: trimmed; the text up to the next double
// quote when it starts with one, else up to the first blank or tab.
std::string CommandProgram(std::string_view command);

struct RunKeyOptions {
  std::string appName = "Tarnwick";
  // The executable to register; empty: this process's own, links resolved.
  std::string executable;
  // The key under HKEY_CURRENT_USER; tests point it elsewhere.
  std::string key = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
  // Where Task Manager's Startup page keeps the entries the user turned off:
  // a binary value named like the Run value, whose first byte is odd while
  // the entry is off.
  std::string approvedKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";
};

std::unique_ptr<Autostart> NewRunKeyAutostart(RunKeyOptions opts);

}  // namespace platform
