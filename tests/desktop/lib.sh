# Shell helpers shared by the desktop tests and the footprint benchmark: the
# start-up (tools, a virtual display or the test user's session, the
# session's folders, the keyring, a window manager and an XEmbed tray, the
# simulator with a signed-in data directory, the end), the tray icon on the
# bus and on the screen, and looks at the agent's windows and processes.
# Source it; the caller sets AGENT, HELPER, OUT (logs) and WORK (scratch).

TEST_USER=tarnwick-test

# until_ok SECONDS COMMAND...: runs COMMAND every 0.2 s until it succeeds, for
# at most SECONDS of wall time (a check may take a while on a loaded machine).
until_ok() {
  local end=$((SECONDS + $1))
  shift
  while :; do
    "$@" && return 0
    ((SECONDS < end)) || return 1
    sleep 0.2
  done
}
not() { ! "$@"; }
# A look at the desktop (a screenshot, the compositor's window list) answers 0
# when it saw the thing, 1 when it looked and did not, 2 when it could not
# look (no screenshot, an unreadable one, no answer). absent CHECK...: CHECK
# looked and did not see it; a failed look proves no absence.
absent() {
  "$@"
  [ $? -eq 1 ]
}

# step, fail and die for a test that reports as $1. die also prints the
# agents' logs and the tails of the logs named after it (a desktop's own, in
# $OUT), when given.
reports_as() {
  REPORT_AS=$1
  shift
  REPORT_LOGS=("$@")
  FAILED=0
}
step() { echo "$REPORT_AS: $*"; }
fail() {
  echo "$REPORT_AS: FAIL: $*" >&2
  FAILED=1
}
die() {
  fail "$*"
  echo "--- agent log"
  cat "$OUT"/agent*.log 2>/dev/null
  local log
  for log in "${REPORT_LOGS[@]}"; do
    echo "--- $log"
    tail -40 "$OUT/$log" 2>/dev/null
  done
  exit 1
}
alive() { kill -0 "$1" 2>/dev/null; }

# need_tools NAME TOOL...: ends the test with a clear message when a tool is missing.
need_tools() {
  local name=$1 tool
  shift
  for tool in "$@"; do
    if ! command -v "$tool" >/dev/null; then
      echo "$name: $tool is not installed (scripts/install-deps installs it)" >&2
      exit 1
    fi
  done
}

# on_virtual_x SCRIPT ARGS...: runs the script again on a 1600 x 1000 Xvfb
# display with a private session bus.
on_virtual_x() {
  exec xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- "$@"
}

# as_test_user NAME SCRIPT ARGS...: runs the script again on a private session
# bus; as the unprivileged TEST_USER when started as root (compositors that
# refuse root, and a desktop session as users have it). AGENT must be
# runnable by that user; OUT becomes theirs.
as_test_user() {
  local name=$1
  shift
  unset DISPLAY WAYLAND_DISPLAY
  if [ "$(id -u)" -ne 0 ]; then
    exec dbus-run-session -- "$@"
  fi
  if ! id "$TEST_USER" >/dev/null 2>&1; then
    useradd --system --user-group --home-dir /nonexistent --shell /usr/sbin/nologin "$TEST_USER" ||
      { echo "$name: cannot create the user $TEST_USER" >&2; exit 1; }
  fi
  if ! runuser -u "$TEST_USER" -- test -x "$AGENT"; then
    echo "$name: $TEST_USER cannot run $AGENT: the build folder must be readable by other users" >&2
    exit 1
  fi
  chown "$TEST_USER" "$OUT"
  exec runuser -u "$TEST_USER" -- env HOME=/nonexistent dbus-run-session -- "$@"
}

# A session's folders of this test's own, under WORK.
session_dirs() {
  export XDG_CONFIG_HOME=$WORK/config XDG_DATA_HOME=$WORK/data XDG_CACHE_HOME=$WORK/cache XDG_RUNTIME_DIR=$WORK/run
  mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME"
  mkdir -m 700 "$XDG_RUNTIME_DIR"
  export NO_AT_BRIDGE=1
}

# The keyring unlocked with a test password, as a desktop login does; it
# leaves with the bus. (Started by the bus instead, it would ask for one.)
unlock_keyring() {
  printf %s test-password | gnome-keyring-daemon --unlock --components=secrets >"$OUT/keyring.log" 2>&1
}

# Processes of this build started in this test's session (its own bus).
ours() {
  local p
  for p in $(pgrep -f -- "^$AGENT" || true); do
    tr '\0' '\n' 2>/dev/null <"/proc/$p/environ" | grep -qxF "DBUS_SESSION_BUS_ADDRESS=$DBUS_SESSION_BUS_ADDRESS" &&
      echo "$p"
  done
}
agents_gone() {
  local p
  [ -z "$(ours)" ] || return 1
  for p in ${AGENT_PID:-}; do alive "$p" && return 1; done
  return 0
}
# Ends the agents of this session, AGENT_PID and the processes in PIDS, then
# removes WORK. The agents get 5 s to end: one killed outright would be
# started again by its restart guard.
stop_all() {
  local p
  for p in $(ours) ${AGENT_PID:-} "${PIDS[@]}"; do kill -TERM "$p" 2>/dev/null; done
  until_ok 5 agents_gone
  sleep 0.5 # the desktop's processes end on their own
  for p in $(ours) ${AGENT_PID:-} "${PIDS[@]}"; do kill -KILL "$p" 2>/dev/null; done
  rm -rf "$WORK"
}

# Starts openbox and trayer on $DISPLAY and an unlocked keyring on the
# session bus; the pids go to PIDS.
start_desktop() {
  unlock_keyring
  start_openbox
  start_trayer
}
start_openbox() {
  openbox >"$OUT/openbox.log" 2>&1 &
  PIDS+=($!)
  sleep 0.5
}
# An XEmbed tray along the bottom, at the right.
start_trayer() {
  trayer --edge bottom --align right --widthtype request --height 32 --SetDockType true \
    --SetPartialStrut true >"$OUT/trayer.log" 2>&1 &
  PIDS+=($!)
}

# start_sim SIM [ARGS...]: starts the simulator, sets SITE and signs a data
# directory under $XDG_CONFIG_HOME in to it (HELPER: the desktop test helper).
start_sim() {
  local sim=$1
  shift
  "$sim" --listen 127.0.0.1:0 --calm "$@" >"$WORK/sim.out" 2>&1 &
  PIDS+=($!)
  until_ok 20 grep -q "listening on" "$WORK/sim.out" || return 1
  SITE=$(sed -n 's/.*listening on \(http[^ ]*\).*/\1/p' "$WORK/sim.out" | head -1)
  export TARNWICK_URL=$SITE
  "$HELPER" signin "$SITE" "$XDG_CONFIG_HOME/Tarnwick"
}

# Every monitor of the simulator up, so that the icon starts green; sets
# MONITORS (their ids) and MONITOR (the first).
all_up() {
  local m
  MONITORS=$("$HELPER" get "$SITE/sim/monitors" | grep -o '"id": *"mon_[^"]*"' | sed 's/.*"\([^"]*\)"$/\1/')
  [ -n "$MONITORS" ] || return 1
  for m in $MONITORS; do
    "$HELPER" post "$SITE/sim/monitors/$m/status" '{"status":"up"}' >/dev/null || return 1
  done
  MONITOR=${MONITORS%%$'\n'*}
}
# monitor_to STATUS [ERROR]: moves MONITOR to that status in the simulator.
monitor_to() {
  "$HELPER" post "$SITE/sim/monitors/$MONITOR/status" "{\"status\":\"$1\"${2:+,\"error\":\"$2\"}}" >/dev/null
}

# The bus name of the first item that the session's StatusNotifier watcher lists.
sni_item() {
  dbus-send --session --print-reply --dest=org.kde.StatusNotifierWatcher /StatusNotifierWatcher \
    org.freedesktop.DBus.Properties.Get string:org.kde.StatusNotifierWatcher \
    string:RegisteredStatusNotifierItems 2>/dev/null | sed -n 's/.*string "\([^"/]*\).*/\1/p' | head -1
}
sni_registered() { [ -n "$(sni_item)" ]; }
# sni_activate X Y: a click on the icon as the hosts that know its place pass it on.
sni_activate() {
  dbus-send --session --print-reply --dest="$(sni_item)" /StatusNotifierItem org.kde.StatusNotifierItem.Activate \
    int32:"$1" int32:"$2" >/dev/null
}

# The tray icon, found by its colour in a screenshot of the panel (the caller
# gives shot FILE, SCREEN_W, PANEL_Y, PANEL_H and ICON_PIXELS, the fewest
# pixels that make the icon): prints its centre.
ICON_GREEN=0ca30c ICON_RED=d03b3b
icon_at() {
  local found
  shot "$WORK/panel.png" || return 2
  found=$("$HELPER" pixels "$WORK/panel.png" 0 "$PANEL_Y" "$SCREEN_W" "$PANEL_H" "$1" 24)
  case $? in
    0) ;;
    1) return 1 ;;
    *) return 2 ;;
  esac
  set -- $found
  [ "$1" -ge "$ICON_PIXELS" ] && echo "$2 $3"
}
icon_green() { icon_at "$ICON_GREEN" >/dev/null; }
icon_red() { icon_at "$ICON_RED" >/dev/null; }

# The notifications in notify.log (a dbus-monitor of the Notifications
# interface and of every method return), one a line:
#   answer REPLIER ID DOWN IMAGE  the reply to a Notify call: the unique bus
#                                 name that sent it, the id it gives, whether
#                                 the call was a "... is down" one (1 or 0)
#                                 and whether it carried an image (1 or 0)
#   closed ID                     a CloseNotification call
# A reply counts only when it answers a Notify call: the same serial, sent
# back to the caller.
notifications() {
  awk '
    function field(name, v) { v = $0; if (!sub(".* " name "=", "", v)) return ""; sub(/[ ;].*/, "", v); return v }
    /^method call .*member=Notify$/ { call = field("sender") SUBSEP field("serial"); calls[call] = 1; body = 1; next }
    /^method call .*member=CloseNotification$/ { closing = 1; body = 0; next }
    /^method return / { key = field("destination") SUBSEP field("reply_serial"); body = 0
                        if (key in calls) { returning = 1; replier = field("sender") }; next }
    /^[a-z]/ { body = 0; closing = 0; returning = 0; next }
    body && / is down"$/ { down[call] = 1 }
    body && /string "image-data"/ { image[call] = 1 }
    closing && /^ +uint32 / { print "closed", $2; closing = 0 }
    returning && /^ +uint32 / { print "answer", replier, $2, (key in down) ? 1 : 0, (key in image) ? 1 : 0; returning = 0 }
  ' "$OUT/notify.log"
}
# notification_taken NAME [PROCESS]: the desktop's own notification service
# (named NAME in the failure) took the down notification: the owner of
# org.freedesktop.Notifications, when given the process PROCESS, answered the
# agent's Notify call with an id. The call carried the status image.
notification_taken() {
  local owner pid
  owner=$(dbus-send --session --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.GetNameOwner \
    string:org.freedesktop.Notifications 2>/dev/null | sed -n 's/^ *string "\(.*\)"$/\1/p')
  if [ -z "$owner" ]; then
    fail "no notification service on the session bus for $1"
    return
  fi
  if [ -n "${2:-}" ]; then
    pid=$(dbus-send --session --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.GetConnectionUnixProcessID \
      string:"$owner" 2>/dev/null | awk '/uint32/ { print $2 }')
    [ "$(cat "/proc/${pid:-0}/comm" 2>/dev/null)" = "$2" ] ||
      fail "the notification service is not $2 (pid ${pid:-none}: $(cat "/proc/${pid:-0}/comm" 2>/dev/null))"
  fi
  taken() { notifications | awk -v o="$owner" '$1 == "answer" && $2 == o && $3 >= 1 && $4 { f = 1 } END { exit !f }'; }
  until_ok 10 taken || fail "$1 did not take the down notification (its replies: $(notifications | tr '\n' ';'))"
  notifications | awk '$1 == "answer" && $4 && $5 { f = 1 } END { exit !f }' || fail "the down notification carries no image"
}

# SIGTERM ends the agent and its red icon goes with it; then the verdict.
end_and_report() {
  kill -TERM "$AGENT_PID"
  until_ok 10 not alive "$AGENT_PID" || fail "the agent did not end on SIGTERM"
  until_ok 10 absent icon_red || fail "the tray icon stayed after the agent ended"
  verdict
}
# Ends the test: failed with the agent's log when a check failed, passed otherwise.
verdict() {
  [ "$FAILED" -eq 0 ] || { echo "--- agent log"; cat "$OUT/agent.log"; exit 1; }
  step "all passed; screenshots in $OUT"
  exit 0
}

# At a hidden start with no tray at all, the main window comes up once the
# tray hosts had their 5 s, and the log says why (start_agent is the
# caller's, shot too).
main_window_without_tray() {
  local start=$SECONDS waited
  start_agent --hidden >"$OUT/agent.log" 2>&1
  AGENT_PID=$!
  until_ok 30 main_shown || die "without a tray the main window did not come up"
  waited=$((SECONDS - start))
  [ "$waited" -ge 4 ] || fail "the main window came up after $waited s, before the tray hosts had their 5 s"
  grep -q "no system tray found" "$OUT/agent.log" || fail "the log does not say why the main window came up"
  shot "$OUT/notray.png"
}

# popup_beside_icon X: the pop-up's left edge is at X, where the agent puts
# its 340 pixels: centred on the icon (ICON_X) unless the screen's edge
# (SCREEN_W) is nearer.
popup_beside_icon() {
  local want=$((ICON_X - 170))
  ((want > SCREEN_W - 340)) && want=$((SCREEN_W - 340))
  ((want < 0)) && want=0
  (($1 >= want - 8 && $1 <= want + 8)) || fail "the pop-up is at x $1, not beside the icon (want $want)"
}

# The id of the agent's window of the given size, mapped or not; status 2
# when the X server gave no window tree.
window_of_size() {
  local tree
  tree=$(xwininfo -root -tree 2>/dev/null) || return 2
  grep '("Tarnwick" "Tarnwick")' <<<"$tree" | grep " $1+" | awk '{print $1}' | head -1
  return 0
}
mapped() { [ -n "$1" ] && xwininfo -id "$1" 2>/dev/null | grep -q "IsViewable"; }
not_mapped() { ! mapped "$1"; }
# Looks at the desktop (see absent).
shown_of_size() {
  local id
  id=$(window_of_size "$1") || return 2
  mapped "$id"
}
main_shown() { shown_of_size 1180x780; }
tray_shown() { shown_of_size 340x470; }

# The tray icon's centre in root coordinates, once docked in trayer.
tray_icon() {
  local line size abs w h x y
  line=$(xwininfo -root -tree 2>/dev/null | grep -A6 '("panel" "trayer")' | grep '("Tarnwick" "Tarnwick")' | head -1)
  [ -n "$line" ] || return 1
  size=$(echo "$line" | awk '{print $(NF-1)}') # 32x30+0+0
  abs=$(echo "$line" | awk '{print $NF}')      # +1566+969
  w=${size%%x*}
  h=${size#*x}
  h=${h%%+*}
  x=$(echo "$abs" | cut -d+ -f2)
  y=$(echo "$abs" | cut -d+ -f3)
  echo "$((x + w / 2)) $((y + h / 2))"
}
docked() { tray_icon >/dev/null; }
# A left click on the tray icon, where it is now.
click_icon() {
  local x y
  read -r x y < <(tray_icon)
  xdotool mousemove "$x" "$y"
  sleep 0.3
  xdotool click 1
}

# PID and its descendants, one a line.
process_tree() {
  local all
  all=$(ps -e -o pid=,ppid=)
  local todo=("$1") p
  while [ "${#todo[@]}" -gt 0 ]; do
    p=${todo[0]}
    todo=("${todo[@]:1}")
    echo "$p"
    todo+=($(echo "$all" | awk -v pp="$p" '$2 == pp { print $1 }'))
  done
}

# The tree's processes whose name starts with NAME (WebKitWebProcess, WebKitNetworkProcess).
tree_named() {
  local p
  for p in $(process_tree "$1"); do
    case "$(cat "/proc/$p/comm" 2>/dev/null)" in "$2"*) echo "$p" ;; esac
  done
}
has_web_process() { [ -n "$(tree_named "$1" WebKitWebProces)" ]; }
no_web_process() { [ -z "$(tree_named "$1" WebKitWebProces)" ] && [ -z "$(tree_named "$1" WebKitNetworkPr)" ]; }

# PSS of one process in kB (0 when it is gone).
pss_of() { awk '/^Pss:/ { print $2; exit }' "/proc/$1/smaps_rollup" 2>/dev/null || echo 0; }

# PSS of PID's whole tree in kB.
pss_tree() {
  local sum=0 p v
  for p in $(process_tree "$1"); do
    v=$(pss_of "$p")
    sum=$((sum + ${v:-0}))
  done
  echo "$sum"
}

# Memory of PID's whole tree that no other process shares (USS) in kB:
# unlike PSS it does not move with what other programs on the machine map.
uss_tree() {
  local p
  for p in $(process_tree "$1"); do
    cat "/proc/$p/smaps_rollup" 2>/dev/null
  done | awk '/^Private_(Clean|Dirty):/ { s += $2 } END { print s + 0 }'
}

# "name=kB" for each process of the tree.
pss_by_process() {
  local p
  for p in $(process_tree "$1"); do
    printf '%s=%s ' "$(cat "/proc/$p/comm" 2>/dev/null)" "$(pss_of "$p")"
  done
  echo
}

# GNOME Shell headless on Wayland with Xwayland, for the GNOME tests, with the
# extension named in $1 (if any) beside a test-only one that turns on unsafe
# mode, so that the test may list windows (Eval) and take screenshots, which
# the shell keeps to itself otherwise; no animations, so windows are where they
# go at once. The shell asks the system bus for the login manager: a private
# one stands in. Exports WAYLAND_DISPLAY, DISPLAY and XAUTHORITY; the shell's
# log is OUT/shell.log.
#   gnome_shell_start EXTENSION WIDTH HEIGHT
gnome_shell_start() {
  local extensions="'tarnwick-test@tarnwick.invalid'" ext
  [ -n "$1" ] && extensions+=", '$1'"
  dbus-daemon --config-file=/usr/share/dbus-1/session.conf --fork --print-address=3 --print-pid=4 \
    3>"$WORK/system.address" 4>"$WORK/system.pid" || die "no bus to stand in for the system bus"
  PIDS+=("$(cat "$WORK/system.pid")")
  DBUS_SYSTEM_BUS_ADDRESS=$(head -1 "$WORK/system.address")
  export DBUS_SYSTEM_BUS_ADDRESS
  ext=$XDG_DATA_HOME/gnome-shell/extensions/tarnwick-test@tarnwick.invalid
  mkdir -p "$ext"
  cat >"$ext/metadata.json" <<'EOF2'
{ "uuid": "tarnwick-test@tarnwick.invalid", "name": "Tarnwick test", "description": "Unsafe mode for a test",
  "shell-version": ["43"] }
EOF2
  cat >"$ext/extension.js" <<'EOF2'
function init() {
  return { enable() { global.context.unsafe_mode = true; }, disable() {} };
}
EOF2
  gsettings set org.gnome.shell enabled-extensions "[$extensions]"
  gsettings set org.gnome.shell disable-user-extensions false
  gsettings set org.gnome.desktop.interface enable-animations false
  gnome-shell --headless --wayland --virtual-monitor "$2x$3" >"$OUT/shell.log" 2>&1 &
  PIDS+=($!)
  until_ok 60 grep -q "GNOME Shell started" "$OUT/shell.log" || die "GNOME Shell did not start"
  export WAYLAND_DISPLAY=wayland-0
  DISPLAY=$(sed -n 's/.*Using public X11 display \(:[0-9]*\).*/\1/p' "$OUT/shell.log" | head -1)
  [ -n "$DISPLAY" ] || die "the shell runs no Xwayland"
  export DISPLAY
  XAUTHORITY=$(compgen -G "$XDG_RUNTIME_DIR/.mutter-Xwaylandauth.*" | head -1)
  export XAUTHORITY
  until_ok 20 gnome_eval_ok || die "the shell does not answer Eval (unsafe mode is off)"
  # The shell starts in its overview; a session's desktop is what a user sees.
  until_ok 10 gnome_overview_hidden || fail "the shell's overview does not close"
  step "GNOME Shell on $WAYLAND_DISPLAY with Xwayland $DISPLAY"
}
shell_eval() {
  gdbus call --session --dest org.gnome.Shell --object-path /org/gnome/Shell --method org.gnome.Shell.Eval "$1" \
    2>/dev/null
}
gnome_eval_ok() { shell_eval 1 | grep -q "^(true"; }
gnome_overview_hidden() { shell_eval 'Main.overview.hide(); Main.overview.visible' | grep -q "'false'"; }
# A screenshot of the whole screen through GNOME Shell (unsafe mode).
gnome_shot() {
  gdbus call --session --dest org.gnome.Shell.Screenshot --object-path /org/gnome/Shell/Screenshot \
    --method org.gnome.Shell.Screenshot.Screenshot false false "$1" 2>/dev/null | grep -q "^(true"
}
