# shellcheck shell=bash
# Sourced by the tests that run the whole agent inside an X display of their
# own (agent_handover.sh, webview.sh). They share a Wine prefix of their own,
# made on first use, never the suites' prefix: a wineserver that a suite
# started without a display makes every window of the agent fail ("window
# main: error 0"). A server left in it by an earlier test, tied to a display
# that is gone, ends first; this test's server ends with the test
# (end_gui_prefix, from its exit trap).
#   use_gui_prefix WINE DIR
use_gui_prefix() {
  gui_wineserver=$(dirname "$1")/wineserver
  export WINEPREFIX=$2 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe=d"
  "$gui_wineserver" -k 2>/dev/null
  "$gui_wineserver" -w 2>/dev/null
  # The prefix made (or brought up) in full before the agent starts, which would
  # otherwise race wineboot's first run.
  "$1" wineboot --init >/dev/null 2>&1
  # Each test meets the agent as a new user: no settings, session or Run value
  # from the test before.
  rm -rf "$WINEPREFIX"/drive_c/users/*/AppData/Roaming/Tarnwick
  "$1" reg delete 'HKCU\Software\Microsoft\Windows\CurrentVersion\Run' /v tarnwick /f >/dev/null 2>&1
}
end_gui_prefix() {
  "$gui_wineserver" -k 2>/dev/null
  "$gui_wineserver" -w 2>/dev/null
}
