#!/usr/bin/env bash
# Smoke test of the agent on a real (virtual) desktop, against the simulator,
# in one of these settings:
#   xembed  Xvfb, openbox, an XEmbed tray (trayer), dunst and the keyring on a
#           private session bus; also notifications, a write from the
#           dashboard, close and crash restart
#   xfce    Xvfb, openbox and xfce4-panel, whose tray hosts StatusNotifierItems
#   sway    sway headless on Wayland with waybar (its tray hosts
#           StatusNotifierItems); sway refuses root, so this runs as the
#           unprivileged user tarnwick-test when started as root
#   notray  Xvfb and openbox without any tray: the main window must come up
#   sway-top  sway as above with waybar along the top: the pop-up must open
#           at the top (the tray and the pop-up only)
#
#   smoke.sh SETTING AGENT SIM HELPER POINTER OUT
#
# Screenshots and logs are left in OUT/SETTING for a person to look at.
set -uo pipefail

SETTING=$1 AGENT=$2 SIM=$3 HELPER=$4 POINTER=$5 OUT=$6/$1
# shellcheck source=lib.sh
. "$(dirname "$0")/lib.sh"

if [ -z "${TARNWICK_SMOKE_INNER:-}" ]; then
  tools=(dbus-run-session dbus-send gdbus gnome-keyring-daemon)
  case $SETTING in
    xembed) tools+=(xvfb-run xauth openbox trayer dunst dunstctl dbus-monitor xdotool xwininfo import jq) ;;
    xfce) tools+=(xvfb-run xauth openbox xfce4-panel dbus-update-activation-environment xdotool xwininfo import) ;;
    notray) tools+=(xvfb-run xauth openbox trayer xdotool xwininfo import) ;;
    sway | sway-top) tools+=(sway swaymsg waybar grim wtype) ;;
    *) echo "smoke: unknown setting $SETTING" >&2; exit 2 ;;
  esac
  need_tools smoke "${tools[@]}"
  mkdir -p "$OUT"
  rm -f "$OUT"/*.png "$OUT"/*.log
  export TARNWICK_SMOKE_INNER=1
  [[ $SETTING == sway* ]] || on_virtual_x "$0" "$@"
  # sway refuses root.
  as_test_user smoke "$0" "$@"
fi

WORK=$(mktemp -d /tmp/tarnwick-smoke-XXXXXX)
PIDS=()
# A CRITICAL from GLib, GTK or GDK in the agent's logs is a mistake in how we
# call them: it fails the test, whatever else passed.
no_criticals() {
  local found
  # The agent's own log lines ("Gdk-CRITICAL: ...") and those of its helper processes ("Gdk-CRITICAL **: ...").
  found=$(grep -hE -- '-CRITICAL( \*\*)?:' "$OUT"/agent*.log 2>/dev/null)
  [ -z "$found" ] && return 0
  # On standard output: the exit trap has closed standard error by now.
  echo "smoke[$SETTING]: FAIL: the agent logged CRITICAL messages:"
  echo "$found"
  return 1
}
cleanup() {
  local status=$?
  exec 9>&- 2>/dev/null
  stop_all
  no_criticals || exit 1
  exit "$status"
}
trap cleanup EXIT

reports_as "smoke[$SETTING]"

session_dirs

# --- the desktop --------------------------------------------------------------
#
# Each setting gives: shot FILE, click X Y BUTTON, keys KEY..., main_shown,
# popup_shown, dialog_shown, close_main; the panel lies along the bottom
# 40 pixels of the 1600 x 1000 screen.

SCREEN_W=1600 SCREEN_H=1000
PANEL_Y=960 PANEL_H=40

if [[ $SETTING == sway* ]]; then
  BACKGROUND=203040
  BAR=bottom POPUP_Y=500
  if [ "$SETTING" = sway-top ]; then
    BAR=top POPUP_Y=40 PANEL_Y=0
  fi
  cat >"$WORK/sway.conf" <<EOF
output HEADLESS-1 resolution ${SCREEN_W}x${SCREEN_H} bg #$BACKGROUND solid_color
focus_on_window_activation focus
EOF
  cat >"$WORK/waybar.json" <<EOF
{ "position": "$BAR", "height": 32, "modules-right": ["tray"], "tray": { "icon-size": 24, "spacing": 4 } }
EOF
  echo 'window#waybar { background: #303030; }' >"$WORK/waybar.css"
  WLR_BACKENDS=headless WLR_RENDERER=pixman WLR_LIBINPUT_NO_DEVICES=1 sway -c "$WORK/sway.conf" >"$OUT/sway.log" 2>&1 &
  PIDS+=($!)
  wayland_up() { [ -S "$XDG_RUNTIME_DIR/wayland-1" ] && compgen -G "$XDG_RUNTIME_DIR/sway-ipc.*.sock" >/dev/null; }
  until_ok 20 wayland_up || die "sway did not start"
  export WAYLAND_DISPLAY=wayland-1
  SWAYSOCK=$(compgen -G "$XDG_RUNTIME_DIR/sway-ipc.*.sock" | head -1)
  export SWAYSOCK
  # A headless compositor has no input devices: without them no client gets
  # pointer or keyboard events. A virtual mouse driven through a pipe, and a
  # virtual keyboard that stays for the test.
  mkfifo "$WORK/pointer"
  "$POINTER" "$SCREEN_W" "$SCREEN_H" <"$WORK/pointer" >"$WORK/pointer.out" 2>"$OUT/pointer.log" &
  PIDS+=($!)
  exec 9>"$WORK/pointer"
  until_ok 10 grep -q ready "$WORK/pointer.out" || die "no virtual pointer"
  wtype -s 86400000 >"$OUT/keyboard.log" 2>&1 &
  PIDS+=($!)
  waybar -c "$WORK/waybar.json" -s "$WORK/waybar.css" >"$OUT/waybar.log" 2>&1 &
  PIDS+=($!)

  shot() { grim "$1" 2>/dev/null; }
  click() {
    echo "move $1 $2" >&9
    sleep 0.1
    echo "click $3" >&9
  }
  keys() {
    local k args=()
    for k in "$@"; do
      case $k in
        *+*) args+=(-M "${k%%+*}" -k "${k#*+}" -m "${k%%+*}") ;;
        *) args+=(-k "$k") ;;
      esac
    done
    wtype "${args[@]}"
  }
  # Looks at the desktop (lib's absent): status 2 when sway gave no tree.
  in_tree() {
    local t
    t=$(swaymsg -t get_tree 2>/dev/null) || return 2
    grep -qF "\"name\": \"$1\"" <<<"$t"
  }
  main_shown() { in_tree Tarnwick; }
  dialog_shown() { in_tree "Quit Tarnwick?"; }
  # The pop-up is a layer-shell surface, which sway does not list: it is
  # there when it covers the background in the panel's corner (the right
  # one, top or bottom as the bar). A screenshot that failed or can't be
  # read is no answer (status 2).
  popup_shown() {
    local found
    shot "$WORK/popup.png" || return 2
    found=$("$HELPER" pixels "$WORK/popup.png" 1262 "$POPUP_Y" 320 450 "$BACKGROUND" 2)
    [ $? -le 1 ] || return 2
    [ "${found%% *}" -lt 20000 ]
  }
  close_main() {
    swaymsg '[title="^Tarnwick$"] kill' >/dev/null
    until_ok 5 absent main_shown
  }
else
  start_openbox
  case $SETTING in
    xembed)
      start_trayer
      dunst >"$OUT/dunst.log" 2>&1 &
      PIDS+=($!)
      # The method returns carry the ids that the daemon gives the notifications.
      dbus-monitor "interface='org.freedesktop.Notifications'" "type='method_return'" >"$OUT/notify.log" 2>&1 &
      PIDS+=($!)
      ;;
    xfce)
      # A panel along the bottom with only the tray, from a settings file
      # that xfconfd (started by the bus) reads from this test's config.
      panel_xml=$XDG_CONFIG_HOME/xfce4/xfconf/xfce-perchannel-xml
      mkdir -p "$panel_xml"
      cat >"$panel_xml/xfce4-panel.xml" <<'EOF'
<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfce4-panel" version="1.0">
  <property name="configver" type="int" value="2"/>
  <property name="panels" type="array">
    <value type="int" value="1"/>
    <property name="panel-1" type="empty">
      <property name="position" type="string" value="p=10;x=0;y=0"/>
      <property name="length" type="uint" value="100"/>
      <property name="position-locked" type="bool" value="true"/>
      <property name="size" type="uint" value="32"/>
      <property name="plugin-ids" type="array">
        <value type="int" value="1"/>
      </property>
    </property>
  </property>
  <property name="plugins" type="empty">
    <property name="plugin-1" type="string" value="systray"/>
  </property>
</channel>
EOF
      dbus-update-activation-environment XDG_CONFIG_HOME="$XDG_CONFIG_HOME" XDG_DATA_HOME="$XDG_DATA_HOME" \
        XDG_CACHE_HOME="$XDG_CACHE_HOME" NO_AT_BRIDGE=1
      xfce4-panel >"$OUT/panel.log" 2>&1 &
      PIDS+=($!)
      ;;
  esac

  shot() { import -window root "$1" 2>/dev/null; }
  click() { xdotool mousemove "$1" "$2" click "$3"; }
  keys() { xdotool key --clearmodifiers "$@"; }
  popup_shown() { tray_shown; }
  quit_dialog() { xdotool search --name '^Quit Tarnwick\?$' 2>/dev/null | head -1; }
  dialog_shown() { mapped "$(quit_dialog)"; }
  # Asks the window manager to close the main window, as its close button does.
  close_main() {
    local main
    main=$(window_of_size 1180x780)
    for _ in 1 2 3; do
      xdotool windowactivate --sync "$main" 2>/dev/null
      sleep 0.3
      xdotool key --clearmodifiers alt+F4
      until_ok 2 not mapped "$main" && return 0
    done
    return 1
  }
fi

# The tray icon in the panel: at least this many of its pixels (lib's icon_at).
ICON_PIXELS=20
# Agent processes of this build (the restart guard, a fork, has its own name).
agents() {
  for p in $(ours); do
    [ "$(cat "/proc/$p/comm" 2>/dev/null)" = tarnwick ] && echo "$p"
  done
}
start_agent() {
  G_MESSAGES_DEBUG=Tarnwick TARNWICK_RESTART_MIN_UPTIME=3 "$AGENT" "$@" &
}

unlock_keyring
start_sim "$SIM" || die "the simulator did not start or the sign-in failed"
step "simulator at $SITE"
all_up || die "could not force the simulator's monitors up"

# --- no tray at all -------------------------------------------------------------

if [ "$SETTING" = notray ]; then
  step "start hidden without a tray"
  main_window_without_tray
  step "a tray that appears later gets the icon"
  start_trayer
  until_ok 20 icon_green || fail "no icon in the tray that started after the agent"
  shot "$OUT/late-tray.png"
  verdict
fi

# --- windows and tray -------------------------------------------------------------

step "start hidden"
start_agent --hidden >"$OUT/agent.log" 2>&1
AGENT_PID=$!
until_ok 30 icon_green || die "no tray icon in the panel"
read -r ICON_X ICON_Y < <(icon_at "$ICON_GREEN")
step "icon at $ICON_X,$ICON_Y"
shot "$OUT/hidden.png"
case $SETTING in
  xembed) until_ok 5 grep -q "icon shown by the XEmbed tray" "$OUT/agent.log" || fail "the log names no XEmbed tray" ;;
  *)
    sni_registered || fail "the icon is not a StatusNotifierItem known to the watcher"
    until_ok 5 grep -q "icon shown by the StatusNotifier host" "$OUT/agent.log" ||
      fail "the log names no StatusNotifier host"
    ;;
esac
sleep 1
absent main_shown || fail "--hidden: the main window is showing (or the desktop gave no answer)"
absent popup_shown || fail "--hidden: the tray pop-up is showing (or the desktop gave no answer)"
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
[ "$(agents | wc -l)" -eq 1 ] || fail "more than one agent is running"
if [ "$SETTING" = xembed ]; then
  [ "$(xwininfo -root -tree | grep -A6 '("panel" "trayer")' | grep -c '("Tarnwick" "Tarnwick")')" -eq 1 ] ||
    fail "more than one tray icon"
fi
until_ok 10 grep -q "GET /api/state: 200" "$OUT/agent.log" ||
  fail "the page's GET /api/state was not answered through the scheme"
sleep 3
shot "$OUT/main.png"

# A write from the dashboard passes the page's origin and JSON guard in the
# real view, driven as a user would: the monitor's page opened from the
# command line, a click on its heading, then Tab (looking where the focus
# ring is, as a user does: the view now and then drops a Tab) until "Pause"
# has focus, and Enter. The simulator must see the monitor paused. A write
# from another origin can't be made in the view, which loads no page but the
# dashboard's: the agent's route test sends one.
dashboard_write() {
  local target=$MONITOR main x y rx at=
  paused() { "$HELPER" get "$SITE/sim/monitors" | jq -e --arg id "$target" '.[] | select(.id == $id) | .paused' >/dev/null; }
  # The focus ring's centre in the page's header row, across from the window's left edge.
  ring_x() {
    local found
    shot "$WORK/focus.png" || return 1
    found=$("$HELPER" pixels "$WORK/focus.png" $((x + 450)) $((y + 45)) 730 60 222222 6) || return 1
    set -- $found
    [ "$1" -ge 300 ] && echo $(($2 - x))
  }
  paused && { fail "monitor $target is paused before the dashboard's write"; return; }
  "$AGENT" open "$target" >"$OUT/agent-open.log" 2>&1 || { fail "tarnwick open $target failed"; return; }
  until_ok 10 main_shown || { fail "tarnwick open did not show the main window"; return; }
  main=$(window_of_size 1180x780)
  xdotool windowactivate --sync "$main" 2>/dev/null
  until_ok 15 grep -q "GET /api/v1/monitors/$target: 200" "$OUT/agent.log" ||
    { fail "the monitor's page did not load through the scheme"; return; }
  sleep 1.5
  read -r x y < <(xwininfo -id "$main" | awk '/Absolute upper-left X/ { x = $NF } /Absolute upper-left Y/ { print x, $NF }')
  click $((x + 290)) $((y + 84)) 1
  sleep 0.5
  # "Snooze notifications", "Check now", "Pause" and "Edit" have their centres
  # about 660, 820, 930 and 1020 pixels in.
  for _ in 1 2 3 4 5; do
    keys Tab
    sleep 0.5
    rx=$(ring_x)
    step "  focus ring at ${rx:-none}"
    if [ -n "$rx" ] && ((rx > 880 && rx < 980)); then
      at=pause
      break
    fi
    [ -n "$rx" ] && ((rx >= 980)) && break
  done
  [ -n "$at" ] || { fail "Tab did not bring the focus to Pause"; shot "$OUT/paused.png"; return; }
  keys Return
  until_ok 10 paused || fail "pausing from the dashboard did not reach the service"
  grep -q "PATCH /api/v1/monitors/$target: 200" "$OUT/agent.log" ||
    fail "the dashboard's PATCH was not answered 200 through the scheme"
  shot "$OUT/paused.png"
  close_main || fail "the main window is still showing after its close"
}
step "closing the main window hides it"
close_main || fail "the main window is still showing after its close"
sleep 0.5
alive "$AGENT_PID" || die "closing the main window ended the agent"

step "tray pop-up"
click "$ICON_X" "$ICON_Y" 1
until_ok 10 popup_shown || fail "the tray pop-up did not show on a left click"
sleep 1.5
shot "$OUT/tray.png"
click "$ICON_X" "$ICON_Y" 1
until_ok 5 absent popup_shown || fail "a second click did not hide the tray pop-up"
sleep 0.5
click "$ICON_X" "$ICON_Y" 1
until_ok 10 popup_shown || fail "the tray pop-up did not show on a third click"
sleep 0.5
keys Escape
until_ok 5 absent popup_shown || fail "Escape did not hide the tray pop-up"

if [ "$SETTING" = sway-top ]; then
  # The rest is the same as with the bar at the bottom.
  verdict
fi

# --- a monitor goes down ----------------------------------------------------------

step "a monitor goes down"
"$HELPER" post "$SITE/sim/monitors/$MONITOR/status" '{"status":"down","error":"HTTP 503"}' >/dev/null ||
  die "could not force the monitor down"
until_ok 40 icon_red || fail "the tray icon did not turn red"
shot "$OUT/down.png"

if [ "$SETTING" = xembed ]; then
  down_sent() { grep -q ' is down"' "$OUT/notify.log"; }
  until_ok 40 down_sent || fail "no notification for the monitor that went down"
  notification_taken dunst dunst
  # The actions as sent: the body click, then "Open", "Acknowledge" and "Snooze 1 hour" in that order.
  tr -d '\n' <"$OUT/notify.log" | grep -Eq 'string "default" +string "Open" +string "open" +string "Open" +string "acknowledge" +string "Acknowledge" +string "snooze" +string "Snooze 1 hour"' ||
    fail "the down notification does not carry open/Open, acknowledge/Acknowledge and snooze/Snooze 1 hour"
  tr -d '\n' <"$OUT/notify.log" | grep -Eq 'string "urgency" +variant +byte 2' ||
    fail "the down notification is not critical"
  # The agent read the session with the key of the shared key file, and the keyring now holds that key for
  # this data folder (the shared file stays: other data folders may still need it). Asked of the keyring itself.
  folder_keys=$(gdbus call --session --dest org.freedesktop.secrets --object-path /org/freedesktop/secrets \
    --method org.freedesktop.Secret.Service.SearchItems \
    "{'kind': 'session-key', 'folder': '$(realpath "$XDG_CONFIG_HOME/Tarnwick")'}" 2>&1)
  grep -q "objectpath '/org/freedesktop/secrets/collection/" <<<"$folder_keys" ||
    fail "the keyring holds no session key for this data folder: the key did not move into it ($folder_keys)"
  sleep 1
  shot "$OUT/notification.png"
fi

step "the monitor comes back up"
"$HELPER" post "$SITE/sim/monitors/$MONITOR/status" '{"status":"up"}' >/dev/null ||
  die "could not force the monitor up"
until_ok 40 icon_green || fail "the tray icon did not turn green again"

if [ "$SETTING" = xembed ]; then
  up_sent() { grep -q ' is back up"' "$OUT/notify.log"; }
  until_ok 40 up_sent || fail "no notification for the monitor that came back up"
  # The "back up" notification takes the place of the standing "down" one: the
  # agent closes the down notification by the id that the daemon gave it.
  DOWN_ID=$(notifications | awk '$1 == "answer" && $4 { print $3; exit }')
  if [ -z "$DOWN_ID" ]; then
    fail "no id of the down notification in the bus log"
  elif ! notifications | grep -qx "closed $DOWN_ID"; then
    fail "the down notification (id $DOWN_ID) was not replaced by the back-up one"
  fi

  # Only now, so that the replacement above was not an answered notification closing.
  step "a click on the notification opens the dashboard"
  absent main_shown || fail "the main window should be hidden before the click"
  dunstctl action 0
  until_ok 10 main_shown || fail "a click on the back-up notification did not show the main window"
  close_main || fail "the main window is still showing after its close"
fi

# Last before quitting: the monitor stays paused.
if [ "$SETTING" = xembed ]; then
  step "a write from the dashboard"
  dashboard_write
fi

# --- quit -------------------------------------------------------------------------

# The menu's last item is Quit.
open_quit_dialog() {
  click "$ICON_X" "$ICON_Y" 3
  sleep 1
  if [[ $SETTING == sway* ]]; then
    # The panel's menu gets no keyboard here: a click on its last item, found
    # as the bottom of the white menu near the icon.
    local menu
    shot "$WORK/menu.png"
    menu=$("$HELPER" pixels "$WORK/menu.png" $((ICON_X - 400)) $((ICON_Y - 300)) 400 300 ffffff 4) || return 1
    set -- $menu
    click $((($4 + $6) / 2)) $(($7 - 12)) 1
  else
    keys Up Return
  fi
  until_ok 5 dialog_shown
}

step "quit, then keep running"
open_quit_dialog || die "the tray menu's Quit showed no dialog"
shot "$OUT/quit.png"
if [[ $SETTING == sway* ]]; then
  # Keys typed here do not reach the dialog: it is answered by closing it
  # (as its close button does, which keeps the agent), the keys are checked
  # on the other desktops.
  swaymsg '[title="^Quit Tarnwick\?$"] kill' >/dev/null
  until_ok 5 absent dialog_shown || fail "closing the quit dialog did not take it away"
  sleep 1
  alive "$AGENT_PID" || die "closing the quit dialog ended the agent"
  kill -TERM "$AGENT_PID"
  until_ok 10 not alive "$AGENT_PID" || fail "the agent did not end on SIGTERM"
  until_ok 10 absent icon_green || fail "the tray icon stayed after the agent ended"
  verdict
fi
keys Escape
until_ok 5 not dialog_shown || fail "Escape did not close the quit dialog"
sleep 1
alive "$AGENT_PID" || die "Escape in the quit dialog ended the agent"

step "quit, then Enter keeps running"
open_quit_dialog || die "the tray menu's Quit showed no dialog"
keys Return
until_ok 5 not dialog_shown || fail "Enter did not close the quit dialog"
sleep 1
alive "$AGENT_PID" || die "Enter in the quit dialog ended the agent"

step "quit, then quit"
open_quit_dialog || die "the tray menu's Quit showed no dialog the second time"
keys shift+Tab Return
until_ok 10 not alive "$AGENT_PID"
if alive "$AGENT_PID"; then
  fail "Quit did not end the agent"
else
  wait "$AGENT_PID"
  status=$?
  [ "$status" -eq 0 ] || fail "Quit ended the agent with status $status"
fi
until_ok 10 absent icon_green || fail "the tray icon stayed after Quit"
sleep 3
[ -z "$(agents)" ] || fail "the agent came back after a confirmed Quit"

# --- restart after a crash ----------------------------------------------------------

if [ "$SETTING" = xembed ]; then
  step "restart after a crash"
  start_agent --hidden >"$OUT/agent-crash.log" 2>&1
  CRASH_PID=$!
  until_ok 15 icon_green || die "no tray icon for the agent to crash"
  sleep 4
  kill -SEGV "$CRASH_PID"
  wait "$CRASH_PID" 2>/dev/null
  new_agent() { agents | grep -v "^$CRASH_PID$" | head -1; }
  back() { [ -n "$(new_agent)" ] && icon_green; }
  if until_ok 15 back; then
    NEW=$(new_agent)
    sleep 1
    absent main_shown || fail "the restarted agent shows its main window"
    kill -TERM "$NEW"
    until_ok 10 not alive "$NEW" || fail "the restarted agent did not end on SIGTERM"
    sleep 3
    [ -z "$(agents)" ] || fail "the agent came back after SIGTERM"
  else
    fail "the agent did not come back after a crash"
  fi
fi

verdict
