#!/usr/bin/env bash
# The agent's status on a private session bus, against the simulator, on a
# virtual desktop (Xvfb, openbox, trayer): the bus interface (introspection,
# properties, methods), `tarnwick status` with each exit status and format,
# `--follow` seeing monitors go down and come back and the agent go away,
# `tarnwick check`, `tarnwick open` for a running agent and for none, and
# bad arguments.
#
#   status.sh AGENT SIM HELPER OUT
set -uo pipefail

AGENT=$1 SIM=$2 HELPER=$3 OUT=$4
# shellcheck source=lib.sh
. "$(dirname "$0")/lib.sh"

if [ -z "${TARNWICK_STATUS_INNER:-}" ]; then
  need_tools status xvfb-run dbus-run-session gnome-keyring-daemon openbox trayer xwininfo gdbus jq
  mkdir -p "$OUT"
  rm -f "$OUT"/*.log
  export TARNWICK_STATUS_INNER=1
  on_virtual_x "$0" "$@"
fi

WORK=$(mktemp -d /tmp/tarnwick-status-XXXXXX)
PIDS=()
AGENT_PID=
# The agent that `tarnwick open` started is in a session of its own: found by its bus name.
bus_agent() {
  gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
    --method org.freedesktop.DBus.GetConnectionUnixProcessID com.tarnwick.desktop.Agent 2>/dev/null |
    sed -n 's/^(uint32 \([0-9]*\),)$/\1/p'
}
cleanup() {
  AGENT_PID="${AGENT_PID:-} $(bus_agent)"
  stop_all
}
trap cleanup EXIT

reports_as status

# tw ARGS...: runs the command, leaving its exit status in RC, its output in
# $WORK/out and its errors in $WORK/err.
tw() {
  "$AGENT" "$@" >"$WORK/out" 2>"$WORK/err"
  RC=$?
}
# expect STATUS ARGS...: the command ends with STATUS.
expect() {
  local want=$1
  shift
  tw "$@"
  [ "$RC" -eq "$want" ] || fail "tarnwick $*: exit $RC, not $want ($(cat "$WORK/err"))"
}
status_is() {
  tw status
  [ "$RC" -eq "$1" ]
}
# followed PATTERN [AFTER]: follow printed a line matching PATTERN after its
# first AFTER lines.
followed() { tail -n +$((${2:-0} + 1)) "$WORK/follow.out" | grep -q "$1"; }
sim_status() { "$HELPER" post "$SITE/sim/monitors/$1/status" "{\"status\":\"$2\"}" >/dev/null || die "could not force $1 $2"; }
# DELETE of a simulator control, by hand: the helper only gets and posts.
sim_delete() {
  local hp=${SITE#http://}
  exec 3<>"/dev/tcp/${hp%:*}/${hp##*:}" || die "no connection to the simulator"
  printf 'DELETE %s HTTP/1.1\r\nHost: %s\r\nConnection: close\r\n\r\n' "$1" "$hp" >&3
  cat <&3 >/dev/null
  exec 3>&-
}
prop() {
  gdbus call --session --dest com.tarnwick.desktop.Agent --object-path /com/tarnwick/desktop/Agent \
    --method org.freedesktop.DBus.Properties.Get com.tarnwick.desktop.Agent "$1"
}

session_dirs

# --- no agent yet ---------------------------------------------------------------
step "no agent, bad arguments"
expect 3 status
grep -q "^Tarnwick: not running$" "$WORK/out" || fail "status without an agent printed: $(cat "$WORK/out")"
grep -q "not running" "$WORK/err" || fail "status without an agent didn't say why: $(cat "$WORK/err")"
expect 3 status --format waybar
jq -e '.class == "not-running"' "$WORK/out" >/dev/null || fail "waybar without an agent: $(cat "$WORK/out")"
expect 3 check
for args in "status --bogus" "status --format xml" "status now" "open a b" "check now"; do
  # shellcheck disable=SC2086
  expect 64 $args
  [ -s "$WORK/err" ] || fail "tarnwick $args said nothing on stderr"
done
# Without a session bus the answer is the same, and quick.
DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/bus expect 3 status
grep -q "session bus" "$WORK/err" || fail "status without a bus: $(cat "$WORK/err")"

start_desktop
start_sim "$SIM" || die "the simulator did not start or the sign-in failed"
# One monitor down ("Staging API"), the others up: ids by name.
"$HELPER" get "$SITE/sim/monitors" >"$WORK/monitors.json" || die "no monitors from the simulator"
monitors() { jq -c '[.. | objects | select((.id? | type) == "string" and (.id | startswith("mon_")) and has("name"))]' "$WORK/monitors.json"; }
STAGING=$(monitors | jq -r '[.[] | select(.name == "Staging API")][0].id')
WS=$(monitors | jq -r --arg s "$STAGING" '[.[] | select(.id == $s)][0].workspace_id')
OTHER=$(monitors | jq -r --arg s "$STAGING" --arg w "$WS" \
  '[.[] | select(.id != $s and .workspace_id == $w and (.paused | not) and (.maintenance | not))][0].id')
OTHER_NAME=$(monitors | jq -r --arg i "$OTHER" '[.[] | select(.id == $i)][0].name')
[ -n "$STAGING" ] && [ "$STAGING" != null ] && [ -n "$OTHER" ] && [ "$OTHER" != null ] ||
  die "no monitors to work with in the simulator"
for m in $(monitors | jq -r '.[].id'); do sim_status "$m" up; done
sim_status "$STAGING" down

"$AGENT" --hidden >"$OUT/agent.log" 2>&1 &
AGENT_PID=$!

# --- the interface --------------------------------------------------------------
step "the interface on the bus"
until_ok 30 status_is 1 || die "status never said a monitor is down (exit $RC: $(cat "$WORK/out" "$WORK/err"))"
grep -q "^Tarnwick: 1 monitor down$" "$WORK/out" || fail "status printed: $(cat "$WORK/out")"
grep -q "Staging API" "$WORK/err" || fail "status didn't name the monitor that is down: $(cat "$WORK/err")"
gdbus introspect --session --dest com.tarnwick.desktop.Agent --object-path /com/tarnwick/desktop/Agent >"$WORK/introspect"
for member in "readonly s State" "readonly i Total" "readonly i Down" "readonly s Tooltip" "readonly as DownMonitors" \
  "readonly s Error" "ShowMain()" "ShowMonitor(in  s monitor)" "CheckNow()"; do
  grep -qF "$member" "$WORK/introspect" || fail "the interface lacks $member"
done
[ "$(prop State)" = "(<'down'>,)" ] || fail "State is $(prop State)"
[ "$(prop DownMonitors)" = "(<['Staging API']>,)" ] || fail "DownMonitors is $(prop DownMonitors)"
[ "$(prop Tooltip)" = "(<'Tarnwick: 1 monitor down'>,)" ] || fail "Tooltip is $(prop Tooltip)"
tw status --json
jq -e '.state == "down" and .down == 1 and .total > 1 and .down_monitors == ["Staging API"] and .error == ""' \
  "$WORK/out" >/dev/null || fail "status --json: $(cat "$WORK/out")"
# What it costs a status bar: printed, not judged (a shared machine is noisy).
start=$(date +%s%N)
for _ in 1 2 3 4 5 6 7 8 9 10; do "$AGENT" status >/dev/null 2>&1; done
step "tarnwick status takes $(( ($(date +%s%N) - start) / 10000000 )) ms (mean of 10)"

# --- follow: the change signal ---------------------------------------------------
step "follow sees changes"
"$AGENT" status --follow --format waybar >"$WORK/follow.out" 2>"$WORK/follow.err" &
FOLLOW=$!
PIDS+=("$FOLLOW")
until_ok 10 followed '"class":"down"' || fail "follow printed nothing at once: $(cat "$WORK/follow.out")"
sim_status "$STAGING" up
expect 0 check
until_ok 20 followed '"class":"up"' || fail "follow didn't see the monitor come back: $(cat "$WORK/follow.out")"
status_is 0 || fail "status after everything came back: exit $RC: $(cat "$WORK/out")"
sim_status "$OTHER" down
expect 0 check
followed_down() {
  jq -e -s --arg n "$1" 'any(.[]; .class == "down" and .tooltip == "Tarnwick: 1 monitor down\n" + $n)' \
    "$WORK/follow.out" >/dev/null 2>&1
}
until_ok 20 followed_down "$OTHER_NAME" ||
  fail "follow didn't see $OTHER_NAME go down: $(cat "$WORK/follow.out")"
jq -e . "$WORK/follow.out" >/dev/null || fail "follow's lines aren't JSON: $(cat "$WORK/follow.out")"
sim_status "$OTHER" up

# --- failing: exit 2 --------------------------------------------------------------
step "a failing service"
"$HELPER" post "$SITE/sim/fail" '{"path": "/api/v1/*", "count": 100000, "status": 500}' >/dev/null || die "no fail rule"
expect 0 check
until_ok 20 status_is 2 || fail "status while the service fails: exit $RC: $(cat "$WORK/out")"
grep -q "failed" "$WORK/err" || fail "status while failing said: $(cat "$WORK/err")"
tw status --format i3blocks
[ "$(sed -n 3p "$WORK/out")" = "#F5A524" ] || fail "i3blocks while failing: $(cat "$WORK/out")"
sim_delete /sim/fail
expect 0 check
until_ok 20 status_is 0 || fail "status once the service answers again: exit $RC: $(cat "$WORK/out")"

# --- open ------------------------------------------------------------------------
step "open a monitor"
expect 1 open "No such monitor"
grep -q 'no monitor has the id or name "No such monitor"' "$WORK/err" || fail "open of a missing monitor: $(cat "$WORK/err")"
mapped_main() { main_shown; }
absent mapped_main || fail "the main window was up before open"
expect 0 open "Staging API"
until_ok 20 mapped_main || fail "open didn't show the main window"

# --- the agent goes away, open starts one -------------------------------------------
step "the agent goes away; open starts one"
kill -TERM "$AGENT_PID"
wait "$AGENT_PID" 2>/dev/null
AGENT_PID=
until_ok 10 followed '"class":"not-running"' || fail "follow didn't see the agent go: $(tail -1 "$WORK/follow.out")"
# What follow printed up to the agent's end: the new agent's state must come after it.
gone_at=$(grep -n '"class":"not-running"' "$WORK/follow.out" | tail -1 | cut -d: -f1)
expect 3 status
expect 0 open
bus_agent_up() { [ -n "$(bus_agent)" ]; }
until_ok 20 bus_agent_up || fail "open started no agent"
until_ok 20 mapped_main || fail "the agent that open started shows no window"
until_ok 20 status_is 0 || fail "the started agent's status: exit $RC: $(cat "$WORK/out")"
until_ok 10 followed '"class":"up"' "${gone_at:-0}" ||
  fail "follow didn't see the new agent: $(tail -n +$((${gone_at:-0} + 1)) "$WORK/follow.out")"
alive "$FOLLOW" || fail "follow ended on its own"

if [ "$FAILED" -ne 0 ]; then
  echo "--- agent log"
  cat "$OUT/agent.log"
  exit 1
fi
echo "status: ok"
