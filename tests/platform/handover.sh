#!/usr/bin/env bash
# A second start of the agent on a virtual X11 desktop: it hands over to the
# running agent with the launcher's startup id, so the window it brings up
# carries the launch's time (what lets a desktop give it the focus); and an
# agent that can't reach the running one's bus still doesn't start twice.
#
#   handover.sh AGENT
set -uo pipefail

AGENT=$1

if [ -z "${TARNWICK_HANDOVER_INNER:-}" ]; then
  for tool in xvfb-run dbus-run-session gnome-keyring-daemon openbox xdotool xprop; do
    command -v "$tool" >/dev/null || { echo "handover: $tool is not installed (scripts/install-deps installs it)" >&2; exit 1; }
  done
  export TARNWICK_HANDOVER_INNER=1
  exec xvfb-run -a -s "-screen 0 1280x900x24" dbus-run-session -- "$0" "$@"
fi

WORK=$(mktemp -d /tmp/tarnwick-handover-XXXXXX)
PIDS=()
cleanup() {
  for p in "${PIDS[@]}"; do kill -TERM "$p" 2>/dev/null; done
  sleep 0.5
  for p in "${PIDS[@]}"; do kill -KILL "$p" 2>/dev/null; done
  rm -rf "$WORK"
}
trap cleanup EXIT
FAILED=0
fail() {
  echo "handover: FAIL: $*" >&2
  FAILED=1
}
until_ok() {
  local limit=$(($1 * 5)); shift
  for ((i = 0; i < limit; i++)); do "$@" && return 0; sleep 0.2; done
  return 1
}

export XDG_CONFIG_HOME=$WORK/config XDG_DATA_HOME=$WORK/data XDG_CACHE_HOME=$WORK/cache XDG_RUNTIME_DIR=$WORK/run
mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
# Nothing answers here: the agent runs signed out.
export TARNWICK_URL=http://127.0.0.1:9
printf %s handover | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1
openbox >/dev/null 2>&1 & PIDS+=($!)

"$AGENT" --hidden >"$WORK/first.log" 2>&1 & PIDS+=($!)
until_ok 20 test -e "$XDG_RUNTIME_DIR/com.tarnwick.desktop.lock" || fail "the first agent took no instance lock"
sleep 1

# A launcher's start: the id names the launch and its X server time.
DESKTOP_STARTUP_ID=launcher-1_TIME4242 timeout 20 "$AGENT" >"$WORK/second.log" 2>&1
status=$?
[ "$status" -eq 0 ] || fail "the second start ended with $status"
mainwin() { xdotool search --onlyvisible --name '^Tarnwick$' | while read -r w; do
  xprop -id "$w" WM_WINDOW_ROLE | grep -q '"main"' && echo "$w"; done | head -1; }
main_up() { [ -n "$(mainwin)" ]; }  # looked up again on every try
until_ok 10 main_up || fail "the second start brought up no main window"
w=$(mainwin)
if [ -n "$w" ]; then
  xprop -id "$w" _NET_WM_USER_TIME | grep -q '= 4242$' ||
    fail "the main window doesn't carry the launch's time: $(xprop -id "$w" _NET_WM_USER_TIME)"
fi

# Without the session bus the second agent can't find the first one by
# name; the lock stops it all the same.
DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/bus timeout 20 "$AGENT" --hidden >"$WORK/third.log" 2>&1
status=$?
[ "$status" -eq 0 ] || fail "the agent without a bus ended with $status"
grep -q "already running" "$WORK/third.log" || fail "the agent without a bus didn't say why it left"
grep -q "tray: \|no system tray" "$WORK/third.log" && fail "the agent without a bus set up a tray icon"

if [ "$FAILED" -ne 0 ]; then
  for f in first second third; do echo "--- $f"; cat "$WORK/$f.log"; done
  exit 1
fi
echo "handover: ok"
