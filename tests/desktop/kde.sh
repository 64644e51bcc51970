#!/usr/bin/env bash
# Smoke test of the agent on KDE Plasma, headless on Wayland, against the
# simulator: kwin_wayland on a virtual output, kded5 (the StatusNotifier
# watcher) and plasmashell with its panel along the bottom, whose system tray
# hosts the icon. Checked: the icon in the panel, no window at a hidden
# start, the pop-up above the panel beside the icon on Activate (with the
# point that Plasma passes) and gone on a second one, red after a down, and
# the notification taken by Plasma's own service. Runs as the unprivileged
# user tarnwick-test when started as root, on a private session bus.
#
#   kde.sh AGENT SIM HELPER OUT
#
# Screenshots and logs are left in OUT/kde for a person to look at.
set -uo pipefail

AGENT=$1 SIM=$2 HELPER=$3 OUT=$4/kde
# shellcheck source=lib.sh
. "$(dirname "$0")/lib.sh"

if [ -z "${TARNWICK_SMOKE_INNER:-}" ]; then
  need_tools kde kwin_wayland kded5 plasmashell dbus-run-session dbus-send dbus-monitor \
    dbus-update-activation-environment gnome-keyring-daemon
  if [ ! -d /usr/share/plasma/shells/org.kde.plasma.desktop ]; then
    echo "kde: Plasma's desktop shell is not installed (scripts/install-deps installs it)" >&2
    exit 1
  fi
  mkdir -p "$OUT"
  rm -f "$OUT"/*.png "$OUT"/*.log
  export TARNWICK_SMOKE_INNER=1
  as_test_user kde "$0" "$@"
fi

WORK=$(mktemp -d /tmp/tarnwick-kde-XXXXXX)
chmod 755 "$WORK"
PIDS=()
trap stop_all EXIT

reports_as kde plasmashell.log

session_dirs
export XDG_SESSION_TYPE=wayland XDG_CURRENT_DESKTOP=KDE KDE_FULL_SESSION=true KDE_SESSION_VERSION=5
# The screenshots of this test: KWin keeps them to the programs it knows otherwise.
export KWIN_SCREENSHOT_NO_PERMISSION_CHECKS=1

SCREEN_W=1280 SCREEN_H=800
# kwin_wayland carries a file capability that a container may not grant (it
# then will not start at all); a copy without it runs.
cp /usr/bin/kwin_wayland "$WORK/kwin_wayland"
"$WORK/kwin_wayland" --virtual --width $SCREEN_W --height $SCREEN_H --no-lockscreen --no-global-shortcuts \
  --socket wayland-kde >"$OUT/kwin.log" 2>&1 &
PIDS+=($!)
until_ok 30 test -S "$XDG_RUNTIME_DIR/wayland-kde" || die "kwin_wayland did not start"
export WAYLAND_DISPLAY=wayland-kde QT_QPA_PLATFORM=wayland
# The programs the bus starts (the activity manager that plasmashell needs)
# must find the compositor too.
dbus-update-activation-environment WAYLAND_DISPLAY QT_QPA_PLATFORM XDG_CONFIG_HOME XDG_DATA_HOME XDG_CACHE_HOME \
  XDG_RUNTIME_DIR XDG_SESSION_TYPE XDG_CURRENT_DESKTOP KDE_FULL_SESSION KDE_SESSION_VERSION NO_AT_BRIDGE
kded5 >"$OUT/kded5.log" 2>&1 &
PIDS+=($!)
plasmashell --no-respawn >"$OUT/plasmashell.log" 2>&1 &
PIDS+=($!)

shot() { "$HELPER" kwin-shot "$1" 2>>"$OUT/shot.log"; }
# The desktop is black (no wallpaper is installed): whatever is not black
# above the panel is a window.
BACKGROUND=000000
# The panel's top edge, from a screenshot: the highest row that is not background near the bottom.
panel_top() {
  local found
  shot "$WORK/panel.png" || return 1
  found=$("$HELPER" pixels "$WORK/panel.png" 0 $((SCREEN_H - 120)) $SCREEN_W 120 "!$BACKGROUND" 8) || return 1
  set -- $found
  (($1 > SCREEN_W * 20)) && echo "$5"
}
host_up() { dbus-send --session --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.ListNames | grep -q '"org.kde.StatusNotifierHost-'; }
until_ok 60 host_up || die "plasmashell's system tray did not come up"
# The panel packs its widgets at the left here (its task manager is not
# installed): a spacer before them moves the tray to the right, where it
# usually is, so that the pop-up's place tells whether it follows the icon.
dbus-send --session --print-reply --dest=org.kde.plasmashell /PlasmaShell org.kde.PlasmaShell.evaluateScript \
  string:'panels()[0].addWidget("org.kde.plasma.panelspacer")' >/dev/null || fail "could not add a spacer to the panel"
until_ok 30 panel_top >/dev/null || die "no Plasma panel on the screen"
PANEL_Y=$(panel_top)
PANEL_H=$((SCREEN_H - PANEL_Y))
step "Plasma's panel at y $PANEL_Y"

# The icon in the panel: at least this many of its pixels (lib's icon_at).
ICON_PIXELS=10
# What covers the desktop above the panel: count x y width height.
covered() {
  local found
  shot "$WORK/desk.png" || return 2
  found=$("$HELPER" pixels "$WORK/desk.png" 0 0 "$SCREEN_W" "$PANEL_Y" "!$BACKGROUND" 8)
  [ $? -le 1 ] || return 2
  set -- $found
  [ "$1" -gt 0 ] || { echo 0; return 0; }
  echo "$1 $4 $5 $(($6 - $4 + 1)) $(($7 - $5 + 1))"
}
desktop_bare() { [ "$(covered)" = 0 ]; }
# The pop-up's place and what shows of it (x y height), when what covers the
# desktop has its width (the panel may hide a part of it).
popup_at() { covered | awk '$4 >= 330 && $4 <= 350 && $5 >= 100 && $5 <= 480 { print $2, $3, $5; found = 1 } END { exit !found }'; }
popup_shown() { popup_at >/dev/null; }

unlock_keyring
start_sim "$SIM" || die "the simulator did not start or the sign-in failed"
all_up || die "could not force the simulator's monitors up"

dbus-monitor "interface='org.freedesktop.Notifications'" "type='method_return'" >"$OUT/notify.log" 2>&1 &
PIDS+=($!)

step "start hidden"
G_MESSAGES_DEBUG=Tarnwick "$AGENT" --hidden >"$OUT/agent.log" 2>&1 &
AGENT_PID=$!
until_ok 30 icon_green || die "no tray icon in Plasma's panel"
sni_registered || fail "the icon is not a StatusNotifierItem known to the watcher"
until_ok 10 grep -q "icon shown by the StatusNotifier host" "$OUT/agent.log" || fail "the log names no StatusNotifier host"
sleep 6 # past the tray's 5 s: no window may come up
icon_green || fail "the icon left the panel"
grep -q "no system tray found" "$OUT/agent.log" && fail "--hidden: the agent found no tray"
desktop_bare || fail "--hidden: a window shows ($(covered))"
read -r ICON_X ICON_Y < <(icon_at "$ICON_GREEN")
[ -n "${ICON_Y:-}" ] || die "the icon left the panel"
step "icon at $ICON_X,$ICON_Y"
cp "$WORK/panel.png" "$OUT/hidden.png"

step "the pop-up above the panel, beside the icon"
sni_activate "$ICON_X" "$ICON_Y" || fail "Activate failed"
until_ok 30 popup_shown || fail "the tray pop-up did not show on Activate (the desktop: $(covered))"
if read -r PX PY PH < <(popup_at); then
  step "pop-up at $PX,$PY, $PH high above the panel"
  bottom=$((PY + 470))
  ((PH >= 466)) || fail "the panel covers the pop-up's bottom: $PH of its 470 px show above it"
  ((bottom <= PANEL_Y && bottom >= PANEL_Y - 20)) ||
    fail "the pop-up's bottom is at $bottom, not just above the panel (at $PANEL_Y)"
  popup_beside_icon "$PX"
fi
sleep 1
shot "$OUT/tray.png"
sni_activate "$ICON_X" "$ICON_Y"
until_ok 5 desktop_bare || fail "a second Activate did not hide the tray pop-up"

step "a monitor goes down"
monitor_to down "HTTP 503" || die "could not force the monitor down"
until_ok 40 icon_red || fail "the tray icon did not turn red"
down_sent() { grep -q ' is down"' "$OUT/notify.log"; }
until_ok 40 down_sent || fail "no notification for the monitor that went down"
# Plasma's own service took it and answered with an id.
notification_taken "Plasma's notification service" plasmashell
sleep 1
shot "$OUT/down.png"

end_and_report
