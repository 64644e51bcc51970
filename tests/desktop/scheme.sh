#!/usr/bin/env bash
# The dashboard follows the desktop's light or dark style while it is shown:
# GNOME Shell headless on Wayland with Xwayland, the agent's main window open
# against the simulator, and GNOME's appearance setting (org.gnome.desktop.interface
# color-scheme, what the Settings app's Appearance page writes) switched to
# dark and back. Judged by the shell's screenshots: the page's background and
# the window's title bar, before and after each switch.
#
#   scheme.sh AGENT SIM HELPER OUT
#
# Screenshots and logs are left in OUT for a person to look at.
set -uo pipefail

AGENT=$1 SIM=$2 HELPER=$3 OUT=$4
# shellcheck source=lib.sh
. "$(dirname "$0")/lib.sh"

if [ -z "${TARNWICK_SMOKE_INNER:-}" ]; then
  need_tools scheme gnome-shell gjs dbus-run-session dbus-daemon gdbus gsettings gnome-keyring-daemon Xwayland
  mkdir -p "$OUT"
  rm -f "$OUT"/*.png "$OUT"/*.log
  export TARNWICK_SMOKE_INNER=1
  [ "$(id -u)" -eq 0 ] && [ -d /tmp/.X11-unix ] && chmod 1777 /tmp/.X11-unix
  as_test_user scheme "$0" "$@"
fi

WORK=$(mktemp -d /tmp/tarnwick-scheme-XXXXXX)
PIDS=()
trap stop_all EXIT

reports_as scheme shell.log

session_dirs
export XDG_CURRENT_DESKTOP=GNOME XDG_SESSION_TYPE=wayland
# The desktop's settings in a file of this test's own, which the agent and
# gsettings share.
export GSETTINGS_BACKEND=keyfile

gsettings set org.gnome.desktop.interface color-scheme default
gnome_shell_start "" 1280 800
shot() { gnome_shot "$1"; }
# The main window's frame and its content (the page without the title bar),
# one line: frame x y width height, content x y width height.
main_rects() {
  shell_eval 'global.get_window_actors().map(a => a.meta_window).filter(w => w.get_title() == "Tarnwick" && w.showing_on_its_workspace()).map(w => { const f = w.get_frame_rect(); const c = w.frame_rect_to_client_rect(f); return [f.x, f.y, f.width, f.height, c.x, c.y, c.width, c.height].join(" "); })[0] || ""' |
    sed -e "s/^(true, '\"//" -e "s/\"')\$//" | grep -E '^[0-9 -]+$'
}
main_shown() { main_rects >/dev/null; }

# count HEX X Y W H: how many pixels of the colour the last screenshot has
# in the rectangle (0 when none).
count() {
  local found
  found=$("$HELPER" pixels "$WORK/now.png" "$2" "$3" "$4" "$5" "$1" "${6:-6}") || { echo 0; return; }
  set -- $found
  echo "$1"
}

# The page: white in the light scheme (background and cards alike); in the
# dark one its background is #0a0a0a and its cards #171717, both within 8 of
# #111111. The dashboard's list area (right of the sidebar, below the header)
# is mostly these.
PAGE_LIGHT=ffffff PAGE_DARK=111111
# The page's right half below its header is mostly the given background, and
# the dashboard is drawn in it (the monitors' green uptime bars): a view that
# has not painted its page yet shows its own background alone. The window is
# looked up each time: the shell may still be placing it.
GREEN=0ca30c
page_is() {
  local rects n area
  rects=$(main_rects) || return 1
  read -r FX FY FW FH PX PY PW PH <<<"$rects"
  shot "$WORK/now.png" || return 1
  [ "$(count $GREEN "$PX" "$PY" "$PW" "$PH" 24)" -ge 300 ] || return 1
  area=$((PW / 2 * (PH - 160)))
  n=$(count "$1" $((PX + PW / 2)) $((PY + 120)) $((PW / 2)) $((PH - 160)) 8)
  [ "$n" -ge $((area * 6 / 10)) ]
}
# The title bar above the page: how many of its pixels are light (Adwaita's
# light title bar is near #ebebeb, its dark one near #303030). Its right
# quarter, clear of the shell's banners at the top centre and of the close
# button.
title_light_pixels() {
  count e0e0e0 $((FX + FW * 3 / 4)) $((FY + 4)) $((FW / 4 - 60)) $((PY - FY - 8)) 40
}

unlock_keyring
start_sim "$SIM" || die "the simulator did not start or the sign-in failed"
all_up || die "could not force the simulator's monitors up"

step "the main window in the desktop's light style"
G_MESSAGES_DEBUG=Tarnwick "$AGENT" >"$OUT/agent.log" 2>&1 &
AGENT_PID=$!
until_ok 30 main_shown || die "the main window did not come up"
until_ok 40 page_is "$PAGE_LIGHT" || fail "the page is not light in the light style"
step "window at $FX,$FY ${FW}x$FH, page at $PX,$PY ${PW}x$PH"
((PY > FY)) || die "the window has no title bar above its page (frame $FY, page $PY)"
cp "$WORK/now.png" "$OUT/light.png"
title_light=$(title_light_pixels)
step "light title bar pixels: $title_light"

step "the desktop switches to dark while the window is shown"
gsettings set org.gnome.desktop.interface color-scheme prefer-dark
until_ok 20 page_is "$PAGE_DARK" || fail "the page did not turn dark"
cp "$WORK/now.png" "$OUT/dark.png"
title_dark=$(title_light_pixels)
step "dark title bar pixels: $title_dark"
((title_dark * 4 < title_light)) || fail "the title bar did not turn dark ($title_light light pixels before, $title_dark after)"

step "and back to its default (light)"
gsettings set org.gnome.desktop.interface color-scheme default
until_ok 20 page_is "$PAGE_LIGHT" || fail "the page did not turn light again"
cp "$WORK/now.png" "$OUT/light-again.png"

kill -TERM "$AGENT_PID"
until_ok 10 not alive "$AGENT_PID" || fail "the agent did not end on SIGTERM"
[ "$FAILED" -eq 0 ] || { echo "--- agent log"; cat "$OUT/agent.log"; exit 1; }
step "all passed; screenshots in $OUT"
