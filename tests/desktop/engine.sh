#!/usr/bin/env bash
# The web engine stays out of the hidden agent: started hidden on a virtual
# desktop (Xvfb, openbox, trayer), signed in and polling, the UI process maps
# neither the web views module nor anything of the web engine, and the restart
# guard maps not even the toolkit. The first click on the tray icon loads the
# module and the pop-up's page paints. A copy of the agent whose module is
# broken, then missing, tells the user so and keeps its tray icon; once the
# module is back, the next click shows the pop-up.
#
#   engine.sh AGENT MODULE SIM HELPER OUT
set -uo pipefail

AGENT=$1 MODULE=$2 SIM=$3 HELPER=$4 OUT=$5
# shellcheck source=lib.sh
. "$(dirname "$0")/lib.sh"

if [ -z "${TARNWICK_ENGINE_INNER:-}" ]; then
  need_tools engine xvfb-run dbus-run-session gnome-keyring-daemon openbox trayer xdotool xwininfo import
  mkdir -p "$OUT"
  rm -f "$OUT"/*.png "$OUT"/*.log
  export TARNWICK_ENGINE_INNER=1
  on_virtual_x "$0" "$@"
fi

WORK=$(mktemp -d /tmp/tarnwick-engine-XXXXXX)
PIDS=()
AGENT_PID=
trap stop_all EXIT

reports_as engine

# What of the web engine a process maps: the module itself, the engine, its
# script engine, and what only they pull in (speech voices, media, codecs).
ENGINE='webviews\.so|libwebkit2gtk|libjavascriptcoregtk|libsoup|libflite|libgst|libaom|libdav1d|libwoff|libavif'
engine_maps() { grep -oE "$ENGINE[^ ]*" "/proc/$1/maps" 2>/dev/null | sort -u; }
guard_of() { pgrep -P "$1" -x tarnwick-guard | head -1; }
painted() { grep -q "window $1: painted" "$OUT/$2"; }
agent_up() { kill -0 "$AGENT_PID" 2>/dev/null; }
stop_agent() {
  kill -TERM "$AGENT_PID" 2>/dev/null
  until_ok 10 bash -c "! kill -0 $AGENT_PID 2>/dev/null"
  AGENT_PID=
}
# The error dialog: a shown dialog window titled "Tarnwick" (the tray icon's
# window has that name too).
dialog_id() {
  local w
  for w in $(xdotool search --onlyvisible --name '^Tarnwick$' 2>/dev/null); do
    xprop -id "$w" _NET_WM_WINDOW_TYPE 2>/dev/null | grep -q DIALOG && { echo "$w"; return 0; }
  done
  return 1
}
error_dialog() { dialog_id >/dev/null; }
no_dialog() { ! dialog_id >/dev/null; }
# Escape closes it once it has the focus; on a loaded machine the first key
# can arrive before the window manager has moved the focus, so try again.
close_dialog() {
  local id _
  for _ in 1 2 3 4 5; do
    id=$(dialog_id) || return 0
    xdotool windowactivate --sync "$id" 2>/dev/null
    sleep 0.3
    xdotool key --clearmodifiers Escape
    until_ok 3 no_dialog && return 0
  done
  return 1
}

session_dirs
start_desktop
start_sim "$SIM" || die "the simulator did not start or the sign-in failed"

step "started hidden and polling: no web engine mapped"
TARNWICK_PAINT_TIMES=1 "$AGENT" --hidden >"$OUT/agent.log" 2>&1 &
AGENT_PID=$!
until_ok 15 docked || die "no tray icon docked in trayer"
sleep 3
mapped_now=$(engine_maps "$AGENT_PID")
[ -z "$mapped_now" ] || fail "the hidden agent maps the web engine: $(echo "$mapped_now" | tr '\n' ' ')"
GUARD=$(guard_of "$AGENT_PID")
if [ -z "$GUARD" ]; then
  fail "no restart guard runs beside the agent"
elif grep -q libgtk "/proc/$GUARD/maps"; then
  fail "the restart guard maps the toolkit"
fi

step "the first click loads the module and the pop-up paints"
click_icon
until_ok 5 tray_shown || die "the tray pop-up did not show on a left click"
until_ok 20 painted tray agent.log || fail "the pop-up's page did not paint"
engine_maps "$AGENT_PID" | grep -q 'webviews\.so' || fail "the module is not mapped with the pop-up shown"
engine_maps "$AGENT_PID" | grep -q libwebkit2gtk || fail "the web engine is not mapped with the pop-up shown"
import -window root "$OUT/popup.png"
stop_agent

# A copy of the agent in an install of its own, with the module where the
# agent looks for it (the same way from its executable as in the build).
INST=$WORK/inst/bin
mkdir -p "$INST"
# The agent itself, not the `tarnwick` command that hands over to it.
REAL=$(dirname "$(realpath "$AGENT")")/agent/tarnwick
[ -x "$REAL" ] || REAL=$AGENT
cp "$REAL" "$INST/tarnwick"
REL=$(realpath --relative-to="$(dirname "$(realpath "$REAL")")" "$MODULE")
COPY=$(realpath -m "$INST/$REL")
mkdir -p "$(dirname "$COPY")"
cp "$(dirname "$MODULE")/tarnwick-guard" "$(dirname "$COPY")/" 2>/dev/null || true
echo "not a module" >"$COPY"

step "a broken module: the user is told, the tray stays"
TARNWICK_PAINT_TIMES=1 "$INST/tarnwick" --hidden >"$OUT/agent-broken.log" 2>&1 &
AGENT_PID=$!
until_ok 15 docked || die "the copy's tray icon did not dock"
click_icon
until_ok 10 error_dialog || fail "no error dialog after a click with a broken module"
import -window root "$OUT/module-broken.png"
grep -q "Tarnwick couldn't load its window component: .*$(basename "$COPY")" "$OUT/agent-broken.log" ||
  fail "the log does not say the window component could not be loaded"
tray_shown && fail "the pop-up showed without its view"
close_dialog || fail "the error dialog did not close"

step "a missing module: the same, with the reason"
rm -f "$COPY"
click_icon
until_ok 10 error_dialog || fail "no error dialog after a click with the module missing"
grep -q "Tarnwick couldn't load its window component: $COPY is missing" "$OUT/agent-broken.log" ||
  fail "the log does not say the module is missing"
close_dialog || fail "the error dialog did not close"
agent_up || die "the agent ended after the failed loads"
docked || fail "the tray icon is gone after the failed loads"
engine_maps "$AGENT_PID" | grep -q libwebkit2gtk && fail "a failed load left the web engine mapped"

step "the module back in place: the next click shows the pop-up"
cp "$MODULE" "$COPY"
click_icon
until_ok 5 tray_shown || fail "the pop-up did not show once the module was back"
until_ok 20 painted tray agent-broken.log || fail "the pop-up's page did not paint once the module was back"

if [ "$FAILED" -ne 0 ]; then
  echo "--- agent log"
  cat "$OUT/agent.log"
  echo "--- the copy's log"
  cat "$OUT/agent-broken.log"
  exit 1
fi
step "all passed; screenshots in $OUT"
