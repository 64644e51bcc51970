#!/usr/bin/env bash
# Smoke test of the agent on a virtual desktop: Xvfb with a window manager
# (openbox), an XEmbed tray (trayer) and a notification daemon (dunst) on a
# private session bus, against the simulator.
#
#   smoke.sh AGENT SIM HELPER OUT
#
# Screenshots and logs are left in OUT for a person to look at.
set -uo pipefail

AGENT=$1 SIM=$2 HELPER=$3 OUT=$4

if [ -z "${TARNWICK_SMOKE_INNER:-}" ]; then
  for tool in xvfb-run xauth dbus-run-session dbus-monitor gnome-keyring-daemon openbox trayer dunst dunstctl xdotool xwininfo \
    import; do
    if ! command -v "$tool" >/dev/null; then
      echo "smoke: $tool is not installed (scripts/install-deps installs it)" >&2
      exit 1
    fi
  done
  mkdir -p "$OUT"
  rm -f "$OUT"/*.png "$OUT"/*.log
  export TARNWICK_SMOKE_INNER=1
  exec xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- "$0" "$@"
fi

WORK=$(mktemp -d /tmp/tarnwick-smoke-XXXXXX)
PIDS=()
# Processes of this build started in this test's session (its own bus).
ours() {
  local p
  for p in $(pgrep -f -- "^$AGENT" || true); do
    tr '\0' '\n' <"/proc/$p/environ" 2>/dev/null | grep -qxF "DBUS_SESSION_BUS_ADDRESS=$DBUS_SESSION_BUS_ADDRESS" &&
      echo "$p"
  done
}
cleanup() {
  local p
  for p in $(ours) "${PIDS[@]}"; do kill -TERM "$p" 2>/dev/null; done
  sleep 1
  for p in $(ours) "${PIDS[@]}"; do kill -KILL "$p" 2>/dev/null; done
  rm -rf "$WORK"
}
trap cleanup EXIT

FAILED=0
step() { echo "smoke: $*"; }
fail() {
  echo "smoke: FAIL: $*" >&2
  FAILED=1
}
die() {
  fail "$*"
  echo "--- agent log"; cat "$OUT"/agent*.log 2>/dev/null
  exit 1
}
# until SECONDS COMMAND...: runs COMMAND every 0.2 s until it succeeds.
until_ok() {
  local limit=$(( $1 * 5 )); shift
  for ((i = 0; i < limit; i++)); do
    "$@" && return 0
    sleep 0.2
  done
  return 1
}

export XDG_CONFIG_HOME=$WORK/config XDG_DATA_HOME=$WORK/data XDG_CACHE_HOME=$WORK/cache
mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME"

openbox >"$OUT/openbox.log" 2>&1 & PIDS+=($!)
sleep 0.5
trayer --edge bottom --align right --widthtype request --height 32 --SetDockType true \
  --SetPartialStrut true >"$OUT/trayer.log" 2>&1 & PIDS+=($!)
dunst >"$OUT/dunst.log" 2>&1 & PIDS+=($!)
# The method returns carry the ids that the daemon gives the notifications.
dbus-monitor "interface='org.freedesktop.Notifications'" "type='method_return'" >"$OUT/notify.log" 2>&1 & PIDS+=($!)
# The keyring unlocked with a test password, as a desktop login does; it leaves with the bus.
printf %s smoke-password | gnome-keyring-daemon --unlock --components=secrets >"$OUT/keyring.log" 2>&1

"$SIM" --listen 127.0.0.1:0 --calm >"$WORK/sim.out" 2>&1 & PIDS+=($!)
until_ok 10 grep -q "listening on" "$WORK/sim.out" || die "the simulator did not start"
SITE=$(sed -n 's/.*listening on \(http[^ ]*\).*/\1/p' "$WORK/sim.out" | head -1)
export TARNWICK_URL=$SITE
step "simulator at $SITE"

"$HELPER" signin "$SITE" "$XDG_CONFIG_HOME/Tarnwick" || die "signing in to the simulator failed"

# --- windows and tray -------------------------------------------------------

# The id of the agent's window of the given size, mapped or not.
window_of_size() {
  xwininfo -root -tree 2>/dev/null | grep '("Tarnwick" "Tarnwick")' | grep " $1+" | awk '{print $1}' | head -1
}
mapped() { [ -n "$1" ] && xwininfo -id "$1" 2>/dev/null | grep -q "IsViewable"; }
not_mapped() { ! mapped "$1"; }
# The tray icon's centre in root coordinates, once docked in trayer.
tray_icon() {
  local line
  line=$(xwininfo -root -tree 2>/dev/null | grep -A6 '("panel" "trayer")' | grep '("Tarnwick" "Tarnwick")' | head -1)
  [ -n "$line" ] || return 1
  local size abs w h x y
  size=$(echo "$line" | awk '{print $(NF-1)}')  # 32x30+0+0
  abs=$(echo "$line" | awk '{print $NF}')       # +1566+969
  w=${size%%x*}; h=${size#*x}; h=${h%%+*}
  x=$(echo "$abs" | cut -d+ -f2); y=$(echo "$abs" | cut -d+ -f3)
  echo "$((x + w / 2)) $((y + h / 2))"
}
docked() { tray_icon >/dev/null; }
alive() { kill -0 "$1" 2>/dev/null; }
# Agent processes of this build (the restart guard, a fork, has its own name).
agents() {
  for p in $(ours); do
    [ "$(cat "/proc/$p/comm" 2>/dev/null)" = tarnwick ] && echo "$p"
  done
}

step "start hidden"
G_MESSAGES_DEBUG=Tarnwick TARNWICK_RESTART_MIN_UPTIME=3 "$AGENT" --hidden >"$OUT/agent.log" 2>&1 &
AGENT_PID=$!
until_ok 15 docked || die "no tray icon docked in trayer"
read -r ICON_X ICON_Y < <(tray_icon)
main_shown() { mapped "$(window_of_size 1180x780)"; }
sleep 1
main_shown && fail "--hidden: the main window is showing"
"$HELPER" listening "$AGENT_PID"
case $? in
  0) fail "the agent listens on a TCP port" ;;
  1) ;;
  *) fail "could not read the agent's sockets in /proc" ;;
esac

step "second launch"
timeout 20 "$AGENT" >"$OUT/agent-second.log" 2>&1
status=$?
[ "$status" -eq 0 ] || fail "second launch ended with status $status"
until_ok 10 main_shown || fail "the main window did not show after the second launch"
MAIN=$(window_of_size 1180x780)
[ "$(agents | wc -l)" -eq 1 ] || fail "more than one agent is running"
[ "$(xwininfo -root -tree | grep -A6 '("panel" "trayer")' | grep -c '("Tarnwick" "Tarnwick")')" -eq 1 ] ||
  fail "more than one tray icon"

until_ok 10 grep -q "GET /api/state: 200" "$OUT/agent.log" ||
  fail "the page's GET /api/state was not answered through the scheme"
sleep 4
import -window root "$OUT/main.png"

# Asks the window manager to close the main window, as its close button does.
close_main() {
  for _ in 1 2 3; do
    xdotool windowactivate --sync "$MAIN" 2>/dev/null
    sleep 0.3
    xdotool key --clearmodifiers alt+F4
    until_ok 2 not_mapped "$MAIN" && return 0
  done
  return 1
}

step "closing the main window hides it"
close_main || fail "the main window is still showing after its close"
sleep 0.5
alive "$AGENT_PID" || die "closing the main window ended the agent"

step "tray pop-up"
xdotool mousemove "$ICON_X" "$ICON_Y" click 1
tray_shown() { mapped "$(window_of_size 340x470)"; }
until_ok 5 tray_shown || fail "the tray pop-up did not show on a left click"
TRAY=$(window_of_size 340x470)
sleep 1.5
import -window root "$OUT/tray.png"
xdotool key Escape
until_ok 5 not_mapped "$TRAY" || fail "Escape did not hide the tray pop-up"

# --- notifications ----------------------------------------------------------

step "a monitor goes down"
MONITOR=$("$HELPER" get "$SITE/sim/monitors" | grep -o '"id": *"[^"]*"' | head -1 | sed 's/.*"\([^"]*\)"$/\1/')
[ -n "$MONITOR" ] || die "no monitor in the simulator"
"$HELPER" post "$SITE/sim/monitors/$MONITOR/status" '{"status":"down","error":"HTTP 503"}' >/dev/null ||
  die "could not force the monitor down"
down_sent() { grep -q ' is down"' "$OUT/notify.log"; }
until_ok 40 down_sent || fail "no notification for the monitor that went down"
# The actions as sent: the body click, then "Open", "Acknowledge" and "Snooze 1 hour" in that order.
tr -d '\n' <"$OUT/notify.log" | grep -Eq 'string "default" +string "Open" +string "open" +string "Open" +string "acknowledge" +string "Acknowledge" +string "snooze" +string "Snooze 1 hour"' ||
  fail "the down notification does not carry open/Open, acknowledge/Acknowledge and snooze/Snooze 1 hour"
tr -d '\n' <"$OUT/notify.log" | grep -Eq 'string "urgency" +variant +byte 2' ||
  fail "the down notification is not critical"
# The agent read the session with the key that it moved from its file into the keyring.
[ -e "$XDG_DATA_HOME/Tarnwick/key" ] && fail "the key file is still there: it did not move into the keyring"
sleep 1
import -window root "$OUT/notification.png"

step "a click on the notification opens the dashboard"
main_shown && fail "the main window should be hidden before the click"
dunstctl action 0
until_ok 10 main_shown || fail "a click on the down notification did not show the main window"
close_main || fail "the main window is still showing after its close"

step "the monitor comes back up"
"$HELPER" post "$SITE/sim/monitors/$MONITOR/status" '{"status":"up"}' >/dev/null ||
  die "could not force the monitor up"
up_sent() { grep -q ' is back up"' "$OUT/notify.log"; }
until_ok 40 up_sent || fail "no notification for the monitor that came back up"
# The "back up" notification takes the place of the standing "down" one: the
# agent closes the down notification by the id that the daemon gave it.
notification_ids() {
  awk '
    /^method call .*member=Notify$/ { call = $0; sub(/.* serial=/, "", call); sub(/ .*/, "", call)
                                      from = $0; sub(/.* sender=/, "", from); sub(/ .*/, "", from); body = 1; next }
    /^method call .*member=CloseNotification$/ { closing = 1; body = 0; next }
    /^method return / { reply = $0; sub(/.* reply_serial=/, "", reply); to = $0; sub(/.* destination=/, "", to)
                        sub(/ .*/, "", to); returning = ((to SUBSEP reply) in down); body = 0; next }
    /^[a-z]/ { body = 0; closing = 0; returning = 0; next }
    body && / is down"$/ { down[from SUBSEP call] = 1 }
    closing && /^ +uint32 / { print "closed", $2; closing = 0 }
    returning && /^ +uint32 / { print "down", $2; returning = 0 }
  ' "$OUT/notify.log"
}
DOWN_ID=$(notification_ids | awk '$1 == "down" { print $2; exit }')
if [ -z "$DOWN_ID" ]; then
  fail "no id of the down notification in the bus log"
elif ! notification_ids | grep -qx "closed $DOWN_ID"; then
  fail "the down notification (id $DOWN_ID) was not replaced by the back-up one"
fi

# --- quit -------------------------------------------------------------------

quit_dialog() { xdotool search --name '^Quit Tarnwick\?$' 2>/dev/null | head -1; }
dialog_shown() { local d; d=$(quit_dialog); mapped "$d"; }
no_dialog() { ! dialog_shown; }
open_quit_dialog() {
  xdotool mousemove "$ICON_X" "$ICON_Y" click 3
  sleep 0.7
  xdotool key Up Return
  until_ok 5 dialog_shown
}

step "quit, then keep running"
open_quit_dialog || die "the tray menu's Quit showed no dialog"
import -window root "$OUT/quit.png"
xdotool key Escape
until_ok 5 no_dialog || fail "Escape did not close the quit dialog"
sleep 1
alive "$AGENT_PID" || die "Escape in the quit dialog ended the agent"

step "quit, then Enter keeps running"
open_quit_dialog || die "the tray menu's Quit showed no dialog"
xdotool key Return
until_ok 5 no_dialog || fail "Enter did not close the quit dialog"
sleep 1
alive "$AGENT_PID" || die "Enter in the quit dialog ended the agent"

step "quit, then quit"
open_quit_dialog || die "the tray menu's Quit showed no dialog the second time"
xdotool key shift+Tab Return
for ((i = 0; i < 50; i++)); do alive "$AGENT_PID" || break; sleep 0.2; done
if alive "$AGENT_PID"; then
  fail "Quit did not end the agent"
else
  wait "$AGENT_PID"
  status=$?
  [ "$status" -eq 0 ] || fail "Quit ended the agent with status $status"
fi
sleep 4
[ -z "$(agents)" ] || fail "the agent came back after a confirmed Quit"
docked && fail "the tray icon stayed after Quit"

# --- restart after a crash --------------------------------------------------

step "restart after a crash"
G_MESSAGES_DEBUG=Tarnwick TARNWICK_RESTART_MIN_UPTIME=3 "$AGENT" --hidden >"$OUT/agent-crash.log" 2>&1 &
CRASH_PID=$!
until_ok 15 docked || die "no tray icon for the agent to crash"
sleep 4
kill -SEGV "$CRASH_PID"
wait "$CRASH_PID" 2>/dev/null
new_agent() { agents | grep -v "^$CRASH_PID$" | head -1; }
back() { [ -n "$(new_agent)" ] && docked; }
if until_ok 15 back; then
  NEW=$(new_agent)
  sleep 1
  main_shown && fail "the restarted agent shows its main window"
  kill -TERM "$NEW"
  until_ok 10 bash -c "! kill -0 $NEW 2>/dev/null" || fail "the restarted agent did not end on SIGTERM"
  sleep 3
  [ -z "$(agents)" ] || fail "the agent came back after SIGTERM"
else
  fail "the agent did not come back after a crash"
fi

if [ "$FAILED" -ne 0 ]; then
  echo "--- agent log"; cat "$OUT/agent.log"
  exit 1
fi
step "all passed; screenshots in $OUT"
