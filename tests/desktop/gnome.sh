#!/usr/bin/env bash
# Smoke test of the agent on GNOME Shell, headless on Wayland with Xwayland,
# against the simulator, in one of these settings:
#   gnome         with the AppIndicator extension (the shell's StatusNotifier
#                 watcher and host): hidden starts while the extension fails
#                 on the agent's item (made to, from this test) end with the
#                 icon in the top bar or the main window on screen; then the
#                 icon in the top bar, the pop-up beside it, red after a
#                 down, the shell's own notifications
#   gnome-notray  without it: the main window comes up after the tray's 5 s
# The shell runs as the unprivileged user tarnwick-test when started as root,
# on private session and system buses.
#
#   gnome.sh SETTING AGENT SIM HELPER OUT
#
# Screenshots and logs are left in OUT/SETTING for a person to look at.
set -uo pipefail

SETTING=$1 AGENT=$2 SIM=$3 HELPER=$4 OUT=$5/$1
# shellcheck source=lib.sh
. "$(dirname "$0")/lib.sh"

if [ -z "${TARNWICK_SMOKE_INNER:-}" ]; then
  case $SETTING in
    gnome | gnome-notray) ;;
    *) echo "gnome: unknown setting $SETTING" >&2; exit 2 ;;
  esac
  need_tools gnome gnome-shell gjs dbus-run-session dbus-daemon dbus-send gdbus gnome-keyring-daemon Xwayland
  if [ "$SETTING" = gnome ] && [ ! -d /usr/share/gnome-shell/extensions/ubuntu-appindicators@ubuntu.com ]; then
    echo "gnome: the AppIndicator extension is not installed (scripts/install-deps installs it)" >&2
    exit 1
  fi
  mkdir -p "$OUT"
  rm -f "$OUT"/*.png "$OUT"/*.log
  export TARNWICK_SMOKE_INNER=1
  # Xwayland puts its socket here; the shell wants the folder writable by
  # all, as X servers make it (and made by the shell itself, as the test
  # user, it is not).
  if [ "$(id -u)" -eq 0 ]; then mkdir -p /tmp/.X11-unix && chmod 1777 /tmp/.X11-unix; fi
  as_test_user gnome "$0" "$@"
fi

WORK=$(mktemp -d /tmp/tarnwick-gnome-XXXXXX)
PIDS=()
trap stop_all EXIT

reports_as "gnome[$SETTING]" shell.log

session_dirs
export XDG_CURRENT_DESKTOP=GNOME XDG_SESSION_TYPE=wayland
# The shell's settings in a file of this test's own.
export GSETTINGS_BACKEND=keyfile

extension=
[ "$SETTING" = gnome ] && extension=ubuntu-appindicators@ubuntu.com
SCREEN_W=1280 SCREEN_H=800
gnome_shell_start "$extension" $SCREEN_W $SCREEN_H
shot() { gnome_shot "$1"; }
# The agent's windows that show, one a line: title x y width height.
windows() {
  shell_eval 'global.get_window_actors().map(a => a.meta_window).filter(w => w.showing_on_its_workspace()).map(w => { const r = w.get_frame_rect(); return [w.get_title(), r.x, r.y, r.width, r.height].join(" "); }).join("|")' |
    sed -e "s/^(true, '\"//" -e "s/\"')\$//" | tr '|' '\n'
}
# The shell may maximise the main window (it nearly fills this small screen).
main_shown() { windows | awk '$1 == "Tarnwick" && NF == 5 && $4 >= 880 { found = 1 } END { exit !found }'; }
popup_at() { windows | awk '$(NF-1) == 340 && $NF == 470 { print $(NF-3), $(NF-2); exit }' | grep .; }
popup_shown() { popup_at >/dev/null; }

unlock_keyring
start_sim "$SIM" || die "the simulator did not start or the sign-in failed"
all_up || die "could not force the simulator's monitors up"

dbus-monitor "interface='org.freedesktop.Notifications'" "type='method_return'" >"$OUT/notify.log" 2>&1 &
PIDS+=($!)
# The watcher's word when an item leaves its list.
dbus-monitor "type='signal',interface='org.kde.StatusNotifierWatcher',member='StatusNotifierItemUnregistered'" \
  >"$OUT/unregistered.log" 2>&1 &
PIDS+=($!)

start_agent() { G_MESSAGES_DEBUG=Tarnwick "$AGENT" "$@" & }

if [ "$SETTING" = gnome-notray ]; then
  step "start hidden without the AppIndicator extension"
  main_window_without_tray
  verdict
fi

# The icon in the top bar.
PANEL_Y=0 PANEL_H=32 ICON_PIXELS=10

# The shell's watcher lists an item as "BUSNAME@PATH" or, registered by name,
# "BUSNAME"; the newest comes last.
sni_entry() {
  dbus-send --session --print-reply --dest=org.kde.StatusNotifierWatcher /StatusNotifierWatcher \
    org.freedesktop.DBus.Properties.Get string:org.kde.StatusNotifierWatcher \
    string:RegisteredStatusNotifierItems 2>/dev/null | sed -n 's/.*string "\([^"]*\)".*/\1/p' | tail -1
}
sni_item() { local e; e=$(sni_entry); echo "${e%%[@/]*}"; }
sni_activate() {
  local e path
  e=$(sni_entry)
  path=/StatusNotifierItem
  [[ $e == */* ]] && path=/${e#*/}
  dbus-send --session --print-reply --dest="${e%%[@/]*}" "$path" org.kde.StatusNotifierItem.Activate \
    int32:"$1" int32:"$2" >/dev/null
}

# The extension's failures on a new item, made from here: the next items it
# sets up meet them, one each, in the order given by inject_faults. Both are
# orders of events its own code does not survive, and from both it reports
# "Argument two may not be null":
#   init   the bus's report of the item's owner lands between the item's
#          properties and the rest of the set-up: the properties it needs
#          are thrown away, it fails, destroys the item and the watcher
#          drops it
#   blank  the report lands after the set-up, which then saw no owner: it
#          fails the same way but keeps the item listed and never makes its
#          indicator (an icon is drawn only if the item announces a new one)
inject_faults() {
  shell_eval "
    const AI = Main.extensionManager.lookup('ubuntu-appindicators@ubuntu.com').imports.appIndicator.AppIndicator;
    if (!AI.prototype._testFaults) {
      AI.prototype._testFaults = [];
      const setUp = AI.prototype._setupProxy, methods = AI.prototype._setupProxyAsyncMethods;
      AI.prototype._setupProxyAsyncMethods = function () {
        methods.call(this);
        if (this._testFault === 'init') this._resetNeededProperties();
      };
      AI.prototype._setupProxy = async function () {
        this._testFault = AI.prototype._testFaults.shift();
        if (this._testFault !== 'blank')
          return setUp.call(this);
        let settingUp = true;
        const reported = AI.prototype._nameOwnerChanged;
        this._nameOwnerChanged = function () { return settingUp ? Promise.resolve() : reported.call(this); };
        Object.defineProperty(this, 'hasNameOwner', { value: false, configurable: true });
        await setUp.call(this);
        settingUp = false;
        delete this.hasNameOwner;
        return this._nameOwnerChanged();
      };
    }
    AI.prototype._testFaults.push($(printf "'%s'," "$@"));
    AI.prototype._testFaults.length" | grep -q "^(true"
}
faults_left() { shell_eval 'Main.extensionManager.lookup("ubuntu-appindicators@ubuntu.com").imports.appIndicator.AppIndicator.prototype._testFaults.length' | sed -n "s/^(true, '\([0-9]*\)')\$/\1/p"; }
icon_or_main() { icon_green || main_shown; }
ended() { not alive "$AGENT_PID" && not icon_green; }

# hidden_start NAME FAULTS...: starts the agent hidden while the extension
# fails on its next items as given, and checks that the agent ends up in
# sight: the icon in the top bar or, when the icon was not up within the
# tray's 5 s, the main window. A main window must have a cause on the shell's
# side (the extension's failure in its log, or the watcher dropping the
# item) and must wait for the 5 s. The agent runs on; its log is
# agent-NAME.log (agent.log without faults).
hidden_start() {
  local name=$1 shell_lines unregistered start window_at='' icon_at_s='' faulted=0 log
  shift
  log=$OUT/agent-$name.log
  [ "$#" -gt 0 ] || log=$OUT/agent.log
  [ "$#" -eq 0 ] || inject_faults "$@" || die "cannot make the extension fail ($*)"
  shell_lines=$(wc -l <"$OUT/shell.log")
  unregistered=$(grep -c StatusNotifierItemUnregistered "$OUT/unregistered.log")
  step "$name: start hidden${1:+ while the extension fails: $*}"
  start_agent --hidden >"$log" 2>&1
  AGENT_PID=$!
  start=$SECONDS
  # Until something shows and the tray's 5 s are well over, noting when
  # each first showed.
  while ((SECONDS - start < 20)) && { ((SECONDS - start < 12)) || [ -z "$icon_at_s$window_at" ]; }; do
    [ -z "$window_at" ] && main_shown && window_at=$((SECONDS - start))
    [ -z "$icon_at_s" ] && icon_green && icon_at_s=$((SECONDS - start))
    sleep 0.2
  done
  if [ -z "$icon_at_s$window_at" ]; then
    fail "$name: neither the icon in the top bar nor the main window after 20 s: the agent is invisible"
  elif [ -n "$window_at" ]; then
    step "$name: the main window came up after $window_at s${icon_at_s:+, the icon after $icon_at_s s}"
    ((window_at >= 4)) || fail "$name: the main window came up after $window_at s, before the tray had its 5 s"
    tail -n +"$((shell_lines + 1))" "$OUT/shell.log" |
      grep -q "While initalizing proxy for\|Impossible to get basic properties" && faulted=1
    (($(grep -c StatusNotifierItemUnregistered "$OUT/unregistered.log") > unregistered)) && faulted=1
    ((faulted)) || fail "$name: --hidden: the main window came up though the extension did not fail on the icon"
    shell_eval 'global.get_window_actors().map(a => a.meta_window).filter(w => w.get_title() == "Tarnwick").forEach(w => w.delete(global.get_current_time()))' >/dev/null
    until_ok 10 not main_shown || fail "$name: the main window did not close"
  else
    step "$name: the icon in the top bar after $icon_at_s s, no window"
  fi
  popup_shown && fail "$name: --hidden: the tray pop-up is showing"
  # Either way the icon comes back to the top bar and stays.
  until_ok 20 icon_green || fail "$name: the icon did not come back to the top bar"
  [ "$#" -eq 0 ] || [ "$(faults_left)" = 0 ] || fail "$name: the extension did not meet all its failures"
}
stop_agent() {
  kill -TERM "$AGENT_PID"
  until_ok 10 ended || fail "the agent and its icon did not go on SIGTERM"
}

# The extension's failures first, each on a hidden start of its own ("twice"
# is what users met: the item dropped, and left blank when registered
# again); then a hidden start as usual, which the rest of the test goes on
# with.
hidden_start blank blank
stop_agent
hidden_start init init
stop_agent
hidden_start twice init blank
stop_agent
hidden_start plain
sni_registered || fail "the icon is not a StatusNotifierItem known to the watcher"
until_ok 20 grep -q "icon shown by the StatusNotifier host" "$OUT/agent.log" ||
  fail "the log names no StatusNotifier host"
sleep 2
icon_green || fail "the icon left the top bar"
main_shown && fail "--hidden: the main window is showing"
# Where the icon is now that it stays.
until_ok 10 icon_green || die "no tray icon in the top bar"
read -r ICON_X ICON_Y < <(icon_at "$ICON_GREEN")
[ -n "${ICON_Y:-}" ] || die "the icon left the top bar"
step "icon at $ICON_X,$ICON_Y"
shot "$OUT/hidden.png"

step "the pop-up beside the icon"
sni_activate "$ICON_X" "$ICON_Y" || fail "Activate failed"
until_ok 10 popup_shown || fail "the tray pop-up did not show on Activate"
if read -r PX PY < <(popup_at); then
  step "pop-up at $PX,$PY"
  # Just below the top bar, and beside the icon.
  ((PY >= PANEL_H - 4 && PY <= PANEL_H + 20)) || fail "the pop-up's top is at $PY, not just below the top bar"
  popup_beside_icon "$PX"
fi
sleep 1
shot "$OUT/tray.png"
main_shown && fail "the main window showed with the pop-up"
# The pop-up is no app window: the top bar does not name Tarnwick for it.
focus_app=$(shell_eval 'const a = imports.gi.Shell.WindowTracker.get_default().focus_app; a ? a.get_name() : ""')
case $focus_app in *Tarnwick*) fail "the top bar names Tarnwick as the app in use while the pop-up shows" ;; esac
sni_activate "$ICON_X" "$ICON_Y"
until_ok 5 not popup_shown || fail "a second Activate did not hide the tray pop-up"

step "a monitor goes down"
monitor_to down "HTTP 503" ||
  die "could not force the monitor down"
until_ok 40 icon_red || fail "the tray icon did not turn red"
down_sent() { grep -q ' is down"' "$OUT/notify.log"; }
until_ok 40 down_sent || fail "no notification for the monitor that went down"
# The shell's own service answered it with an id.
notification_taken "the shell's notification service (its gjs helper)" gjs
sleep 1
shot "$OUT/down.png"

end_and_report
