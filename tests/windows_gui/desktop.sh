#!/usr/bin/env bash
# The real Windows agent and its installer under Wine, on a virtual X desktop
# with an XEmbed tray (trayer, where Wine docks notification-area icons),
# against the simulator:
#   desktop.sh WINE SETUP HELPER SIM OUT
# WINE the wine launcher, SETUP the installer, HELPER the test's Windows helper
# (tests/windows_gui/desktop_helper.cpp), SIM tarnwick-sim built for this
# machine, OUT where screenshots and logs go. Exits 77 (skipped) when the
# installer or the simulator is not built.
#
# What Wine cannot show is tested at its seam elsewhere: clicks on a docked
# icon (Wine delivers none here; the shell's callback messages are posted to
# the tray window instead), toasts (Wine has no toast platform: the balloon
# stands in), the web view (no WebView2 runtime), and the restart after a
# crash (Wine's RegisterApplicationRestart accepts the registration and never
# restarts anything).
set -uo pipefail

wine=$1 setup=$2 helper=$3 sim=$4 OUT=$5
[ -f "$setup" ] || { echo "$setup is not built: skipped"; exit 77; }
[ -x "$sim" ] || { echo "$sim is not built: skipped"; exit 77; }
for tool in Xvfb trayer xwininfo import convert; do
  command -v "$tool" >/dev/null || { echo "$tool is not installed (scripts/install-deps installs it)"; exit 1; }
done
mkdir -p "$OUT"
rm -f "$OUT"/*.png "$OUT"/*.log

WORK=$(mktemp -d /tmp/tarnwick-wine-XXXXXX)
PIDS=()
agent=""
cleanup() {
  [ -n "$agent" ] && kill "$agent" 2>/dev/null
  WINEPREFIX=$WORK/prefix "$(dirname "$wine")/wineserver" -k 2>/dev/null
  for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$WORK"
}
trap cleanup EXIT

start=$(date +%s)
step() { echo "[$(($(date +%s) - start)) s] $*"; }
die() {
  echo "FAIL: $*"
  shot failure
  for f in "$OUT"/*.log; do echo "--- $f"; tail -20 "$f"; done
  exit 1
}
until_ok() {
  local limit=$(($1 * 5))
  shift
  for ((i = 0; i < limit; i++)); do
    "$@" && return 0
    sleep 0.2
  done
  return 1
}
shot() { import -window root "$OUT/$1.png" 2>/dev/null; }

# A display of its own, and trayer as the notification area.
for n in $(seq 90 130); do
  [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] || break
done
Xvfb ":$n" -screen 0 1280x800x24 -nolisten tcp >"$OUT/xvfb.log" 2>&1 &
PIDS+=($!)
export DISPLAY=":$n"
until_ok 20 xwininfo -root >/dev/null 2>&1 || die "Xvfb did not start"
trayer --edge bottom --align right --widthtype request --height 32 --SetDockType true >"$OUT/trayer.log" 2>&1 &
PIDS+=($!)

# A fresh prefix: the installer meets a new user.
export WINEPREFIX=$WORK/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe=d"
w() { "$wine" "$@"; }
step "making the Wine prefix"
w wineboot --init >"$OUT/wineboot.log" 2>&1
# The prefix's folders of the user, as Unix paths.
winenv() { w cmd /c echo "%$1%" 2>/dev/null | tr -d '\r'; }
unix() { w winepath -u "$1" 2>/dev/null | tr -d '\r'; }
appdata=$(unix "$(winenv APPDATA)")
localapp=$(unix "$(winenv LOCALAPPDATA)")
programs="$appdata/Microsoft/Windows/Start Menu/Programs"
[ -d "$appdata" ] && [ -d "$localapp" ] || die "no user folders in the prefix ($appdata, $localapp)"
reg_has() { w reg query "$1" ${2:+/v "$2"} >/dev/null 2>&1; }
uninstall_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Tarnwick'
run_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Run'

step "installing silently"
w "$setup" /S >"$OUT/setup.log" 2>&1 || die "the installer ended with $?"
installed="$localapp/Programs/Tarnwick"
for f in tarnwick.exe WebView2Loader.dll uninstall.exe; do
  [ -f "$installed/$f" ] || die "the installer left no $f in $installed"
done
[ -f "$programs/Tarnwick.lnk" ] || die "no Start-menu shortcut in $programs"
reg_has "$uninstall_key" QuietUninstallString || die "no uninstall entry under HKCU"
exe=$(w winepath -w "$installed/tarnwick.exe" 2>/dev/null | tr -d '\r')

"$sim" --listen 127.0.0.1:0 --calm >"$OUT/sim.log" 2>&1 &
PIDS+=($!)
until_ok 20 grep -q "listening on" "$OUT/sim.log" || die "the simulator did not start"
SITE=$(sed -n 's/.*listening on \(http[^ ]*\).*/\1/p' "$OUT/sim.log" | head -1)
export TARNWICK_URL=$SITE
step "signing in to the simulator at $SITE"
w "$helper" signin "$SITE" >"$OUT/signin.log" 2>&1 || die "signing in failed"
[ -f "$appdata/Tarnwick/session.json" ] || die "no session.json in $appdata/Tarnwick"
sim_post() { curl -fsS -X POST -H 'Content-Type: application/json' -d "$2" "$SITE$1" >/dev/null; }
MONITORS=$(curl -fsS "$SITE/sim/monitors" | grep -o '"id": *"mon_[^"]*"' | sed 's/.*"\([^"]*\)"$/\1/')
for m in $MONITORS; do sim_post "/sim/monitors/$m/status" '{"status":"up"}' || die "could not force $m up"; done
MONITOR=$(echo "$MONITORS" | head -1)

windows() { w "$helper" windows 2>/dev/null | tr -d '\r'; }
shown() { windows | grep "^$1|" | grep -q "|shown$"; }
hidden() { ! shown "$1"; }

step "starting the installed agent hidden"
"$wine" "$exe" --hidden >"$OUT/agent.log" 2>&1 &
agent=$!
# Wine docks each notification-area icon as an X window inside trayer's panel.
icon_line() {
  xwininfo -root -tree 2>/dev/null | awk '/\("panel" "trayer"\)/ { p = 1; next } p && /[0-9]+x[0-9]+\+/ { print; exit }'
}
# A hidden start logs nothing (no window asks for its web view until shown): the docked icon says it is up.
until_ok 120 test -n "$(icon_line)" || die "no icon docked in the tray: $(cat "$OUT/agent.log")"
sleep 1
shot hidden-start
hidden TarnwickWebWindow || die "a window opened at a hidden start: $(windows)"
until_ok 30 reg_has "$run_key" tarnwick || die "no Run value written"
w reg query "$run_key" /v tarnwick 2>/dev/null | tr -d '\r' | grep -qiE 'Programs.Tarnwick.tarnwick\.exe"? --hidden$' ||
  die "the Run value does not start the installed agent hidden: $(w reg query "$run_key" /v tarnwick 2>/dev/null | tr -d "\r")"

step "the tray's answers to the shell's callback messages"
w "$helper" tray select || die "cannot post to the tray window"
until_ok 10 shown TarnwickWebWindow || die "NIN_SELECT showed no pop-up: $(windows)"
shot popup
w "$helper" tray keyselect
until_ok 10 hidden TarnwickWebWindow || die "NIN_KEYSELECT did not hide the pop-up: $(windows)"
# A shell that took no version 4 sends the classic mouse messages instead; with version 4
# they come before NIN_SELECT and must do nothing on their own.
w "$helper" tray lbuttonup
sleep 1
if shown TarnwickWebWindow; then
  echo "WM_LBUTTONUP toggled the pop-up: this shell took no version 4" | tee -a "$OUT/tray.log"
  w "$helper" tray lbuttonup
  until_ok 10 hidden TarnwickWebWindow || die "WM_LBUTTONUP did not hide the pop-up"
else
  echo "WM_LBUTTONUP left the pop-up alone: the shell took version 4" | tee -a "$OUT/tray.log"
fi
w "$helper" tray contextmenu
until_ok 10 shown '#32768' || die "WM_CONTEXTMENU opened no menu: $(windows)"
shot menu
# Quit is the last item: Up goes round to it.
w "$helper" key '#32768' up
w "$helper" key '#32768' return
until_ok 10 shown '#32770' || die "Quit asked nothing: $(windows)"
shot quit-question
# Escape; where Wine's dialog loop drops a posted Escape, Space on the focused default button,
# "Keep running".
w "$helper" key '#32770' escape
if ! until_ok 3 hidden '#32770'; then
  echo "Escape posted to the question did nothing here; Space on its focused button" | tee -a "$OUT/tray.log"
  w "$helper" key '#32770' space
fi
until_ok 10 hidden '#32770' || die "the keyboard did not close the question"
sleep 1
kill -0 "$agent" 2>/dev/null || die "Cancel ended the agent"

step "a second launch hands over"
timeout 60 "$wine" "$exe" >/dev/null 2>"$OUT/second.log"
rc=$?
[ "$rc" -eq 0 ] || die "the second launch ended with $rc"
until_ok 20 shown TarnwickWebWindow || die "the hand-over showed no window: $(windows)"
shot after-handover
kill -0 "$agent" 2>/dev/null || die "the agent ended"

# The icon's colour, from a picture of its own X window: "RED GREEN" (0..1000).
icon_colour() {
  local id
  id=$(icon_line | awk '{print $1}')
  [ -n "$id" ] || return 1
  import -window "$id" "$WORK/icon.png" 2>/dev/null || return 1
  convert "$WORK/icon.png" -format '%[fx:round(mean.r*1000)] %[fx:round(mean.g*1000)]' info: 2>/dev/null
}
red() {
  local r g
  read -r r g <<<"$(icon_colour)"
  [ -n "$r" ] && [ -n "$g" ] && [ "$r" -gt "$((g + 50))" ]
}

step "a monitor goes down"
echo "icon before: $(icon_colour)" | tee -a "$OUT/tray.log"
red && die "the icon is red before any monitor is down"
sim_post "/sim/monitors/$MONITOR/status" '{"status":"down","error":"HTTP 503"}' || die "could not force $MONITOR down"
until_ok 90 red || die "the icon did not turn red: $(icon_colour)"
echo "icon after: $(icon_colour)" | tee -a "$OUT/tray.log"
shot down
# Wine has no toast platform: the notifier falls back to the icon's balloon.
grep -i "balloon\|toast" "$OUT/agent.log" | head -3

step "a crash"
grep -q "restart registration" "$OUT/agent.log" && die "the restart registration failed: $(grep restart "$OUT/agent.log")"
kill -KILL "$agent"
wait "$agent" 2>/dev/null
agent=""
tray_window() { windows | grep -q "^TarnwickTray|"; }
until_ok 20 eval '! tray_window' || die "the crashed agent's tray window stayed"
# Wine keeps no restart list: nothing comes back by itself. The lock went with the process: the
# next start is the agent again, not a hand-over.
sleep 3
"$wine" "$exe" --hidden >"$OUT/agent2.log" 2>&1 &
agent=$!
until_ok 60 tray_window || die "the agent did not start again after the crash: $(cat "$OUT/agent2.log")"
sleep 2
kill -0 "$agent" 2>/dev/null || die "the start after the crash handed over: $(cat "$OUT/agent2.log")"
shot restarted

step "uninstalling silently"
kill "$agent" 2>/dev/null
wait "$agent" 2>/dev/null
agent=""
w "$installed/uninstall.exe" /S >"$OUT/uninstall.log" 2>&1
until_ok 30 test ! -f "$installed/tarnwick.exe" || die "the uninstaller left tarnwick.exe"
[ ! -f "$programs/Tarnwick.lnk" ] || die "the uninstaller left the shortcut"
reg_has "$uninstall_key" && die "the uninstaller left its entry"
reg_has "$run_key" tarnwick && die "the uninstaller left the Run value"
[ -f "$appdata/Tarnwick/session.json" ] || die "the uninstaller took the user's data"
step "ok"
