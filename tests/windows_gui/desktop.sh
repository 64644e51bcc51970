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
# the tray window instead, in the order the shell sends them), toasts (Wine
# has no toast platform: the balloon stands in, read off the screen), the web
# view (no WebView2 runtime), and the restart after a crash (Wine's
# RegisterApplicationRestart accepts the registration and never restarts
# anything).
set -uo pipefail

wine=$1 setup=$2 helper=$3 sim=$4 OUT=$5
# shellcheck source=tests/desktop/lib.sh
. "$(dirname "$0")/../desktop/lib.sh"
reports_as windows_desktop setup.log signin.log sim.log uninstall.log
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
  local status=$?
  [ "$status" -ne 0 ] && shot failure
  [ -n "$agent" ] && kill "$agent" 2>/dev/null
  WINEPREFIX=$WORK/prefix "$(dirname "$wine")/wineserver" -k 2>/dev/null
  for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$WORK"
}
trap cleanup EXIT

start=$(date +%s)
# With the time since the start: Wine is slow to start its programs.
step() { echo "[$(($(date +%s) - start)) s] $*"; }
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
# A look at the windows (lib's absent): status 2 when the helper listed none.
shown() {
  local list
  list=$(windows) || return 2
  awk -F'|' -v c="$1" '$1 == c && $4 == "shown" { f = 1 } END { exit !f }' <<<"$list"
}
hidden() { absent shown "$1"; }
# The quit question, known by its words: the question's title as the task
# dialog's main instruction (or a message box's title).
question_shown() {
  local list
  list=$(windows) || return 2
  awk -F'|' '$1 == "#32770" && $4 == "shown" && ($2 == "Quit Tarnwick?" || index("/" $5 "/", "/Quit Tarnwick?/")) { f = 1 }
             END { exit !f }' <<<"$list"
}

# How the shell reports a click on an icon: a shell that takes version 4
# sends NIN_SELECT after WM_LBUTTONUP, one that doesn't only the latter.
shell_tray=$(w "$helper" tray-version 2>>"$OUT/tray.log" | tr -d '\r') || die "the shell took no icon of the helper's"
case $shell_tray in
  4) click=(lbuttonup select) ;;
  classic) click=(lbuttonup) ;;
  *) die "the helper could not tell how the shell talks to icons: $shell_tray" ;;
esac
# Whether this system's task dialog takes a posted Escape at all, from a dialog of the
# helper's own: where it does, the quit question must close on it.
escape=$(w "$helper" escape-probe 2>>"$OUT/tray.log" | tr -d '\r') || die "the helper's Escape probe failed"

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
# A left click as this shell reports it toggles the pop-up once: with version 4 the
# WM_LBUTTONUP before NIN_SELECT must do nothing, without it WM_LBUTTONUP is the click.
step "a left click as a shell with version $shell_tray reports it: ${click[*]}"
w "$helper" tray "${click[@]}"
until_ok 10 shown TarnwickWebWindow || die "a left click (${click[*]}) showed no pop-up: $(windows)"
w "$helper" tray "${click[@]}"
until_ok 10 hidden TarnwickWebWindow || die "a second left click (${click[*]}) did not hide the pop-up: $(windows)"
w "$helper" tray contextmenu
until_ok 10 shown '#32768' || die "WM_CONTEXTMENU opened no menu: $(windows)"
shot menu
# Quit is the last item: Up goes round to it.
w "$helper" key '#32768' up
w "$helper" key '#32768' return
until_ok 10 question_shown || die "Quit asked nothing: $(windows)"
shot quit-question
if [ "$escape" = escape ]; then
  key=escape
else
  # Said, not passed over: Wine's task dialog drops a posted Escape even with cancellation
  # allowed, so there the keyboard's answer is Space on the focused default button.
  step "not checked here: Escape in the quit question (this system's task dialog ignores a posted Escape);" \
    "Space on its focused default button instead"
  key=space
fi
w "$helper" key '#32770' "$key"
until_ok 10 absent question_shown || die "$key did not close the quit question: $(windows)"
sleep 1
kill -0 "$agent" 2>/dev/null || die "$key in the quit question ended the agent"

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
# Wine has no toast platform: the notifier falls back to the icon's balloon, read off the screen
# ("title|text"). Wine's balloon gives no title back, so it is known by its text: the error that
# took the monitor down.
balloon_down() { w "$helper" balloons 2>>"$OUT/balloon.log" | tr -d '\r' | tee -a "$OUT/balloon.log" | grep -q "|HTTP 503"; }
until_ok 30 balloon_down || die "no balloon for the monitor that went down: $(sort -u "$OUT/balloon.log")"
step "balloon: $(grep "|HTTP 503" "$OUT/balloon.log" | head -1)"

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
