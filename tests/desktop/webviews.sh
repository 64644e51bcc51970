#!/usr/bin/env bash
# The agent's web views on a virtual desktop (Xvfb, openbox, trayer): none
# while it starts hidden, made on the first show, dropped with their web
# process once every window has stayed hidden past the (shortened) release
# time, and made again, with the page, on the next show.
#
#   webviews.sh AGENT SIM HELPER OUT
set -uo pipefail

AGENT=$1 SIM=$2 HELPER=$3 OUT=$4
# shellcheck source=lib.sh
. "$(dirname "$0")/lib.sh"

if [ -z "${TARNWICK_WEBVIEWS_INNER:-}" ]; then
  need_tools webviews xvfb-run dbus-run-session gnome-keyring-daemon openbox trayer xdotool xwininfo import
  mkdir -p "$OUT"
  rm -f "$OUT"/*.png "$OUT"/*.log
  export TARNWICK_WEBVIEWS_INNER=1
  on_virtual_x "$0" "$@"
fi

WORK=$(mktemp -d /tmp/tarnwick-webviews-XXXXXX)
PIDS=()
AGENT_PID=
trap stop_all EXIT

reports_as webviews
# Full answers of the state to a page (a page that holds the state gets 304s).
state_reads() { grep -c "GET /api/state: 200" "$OUT/agent.log"; }
reads_above() { [ "$(state_reads)" -gt "$1" ]; }

session_dirs
start_desktop
start_sim "$SIM" || die "the simulator did not start or the sign-in failed"

step "start hidden: no web process"
TARNWICK_RELEASE_VIEWS_AFTER=3 G_MESSAGES_DEBUG=Tarnwick "$AGENT" --hidden >"$OUT/agent.log" 2>&1 &
AGENT_PID=$!
until_ok 15 docked || die "no tray icon docked in trayer"
sleep 2
no_web_process "$AGENT_PID" || fail "a web or network process runs although no window was shown"

step "the first click on the tray icon makes the pop-up's view"
click_icon
until_ok 5 tray_shown || die "the tray pop-up did not show on a left click"
until_ok 15 has_web_process "$AGENT_PID" || fail "no web process with the pop-up shown"
until_ok 15 reads_above 0 || fail "the pop-up's page did not read the state"
xdotool key Escape
until_ok 5 bash -c "! xwininfo -id $(window_of_size 340x470) | grep -q IsViewable" || fail "Escape did not hide the pop-up"

step "the main window's view shares the web process"
"$AGENT" >/dev/null 2>&1
until_ok 10 main_shown || die "the main window did not show after a second launch"
until_ok 15 reads_above 1 || fail "the main window's page did not read the state"
[ "$(tree_named "$AGENT_PID" WebKitWebProces | wc -l)" -eq 1 ] || fail "the two views run more than one web process"

step "a shown window keeps the views"
sleep 5
has_web_process "$AGENT_PID" || fail "the views went while the main window was shown"

step "every window hidden past the release time: the web process ends"
MAIN=$(window_of_size 1180x780)
xdotool windowactivate --sync "$MAIN" 2>/dev/null
sleep 0.3
xdotool key --clearmodifiers alt+F4
until_ok 5 not_mapped "$MAIN" || die "the main window did not hide on its close"
until_ok 20 no_web_process "$AGENT_PID" || fail "the web or network process still runs after the release"
kill -0 "$AGENT_PID" 2>/dev/null || die "the agent ended"

step "the next show brings the page back"
BEFORE=$(state_reads)
"$AGENT" >/dev/null 2>&1
until_ok 10 main_shown || die "the main window did not show again"
until_ok 15 has_web_process "$AGENT_PID" || fail "no web process after showing again"
until_ok 15 reads_above "$BEFORE" || fail "the page did not read the state again"
sleep 2
import -window root "$OUT/main-again.png"

if [ "$FAILED" -ne 0 ]; then
  echo "--- agent log"
  cat "$OUT/agent.log"
  exit 1
fi
step "all passed; screenshot in $OUT"
