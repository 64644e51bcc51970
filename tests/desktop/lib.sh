# Shell helpers shared by the desktop tests and the footprint benchmark:
# a virtual desktop with a window manager and an XEmbed tray, the simulator
# with a signed-in data directory, and looks at the agent's windows and
# processes. Source it; the caller sets OUT (logs) and WORK (scratch).

# until_ok SECONDS COMMAND...: runs COMMAND every 0.2 s until it succeeds.
until_ok() {
  local limit=$(($1 * 5))
  shift
  for ((i = 0; i < limit; i++)); do
    "$@" && return 0
    sleep 0.2
  done
  return 1
}

# Starts openbox and trayer on $DISPLAY and an unlocked keyring on the
# session bus (a locked one would prompt); the pids go to PIDS.
start_desktop() {
  printf %s test-password | gnome-keyring-daemon --unlock --components=secrets >"$OUT/keyring.log" 2>&1
  openbox >"$OUT/openbox.log" 2>&1 &
  PIDS+=($!)
  sleep 0.5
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

# The id of the agent's window of the given size, mapped or not.
window_of_size() {
  xwininfo -root -tree 2>/dev/null | grep '("Tarnwick" "Tarnwick")' | grep " $1+" | awk '{print $1}' | head -1
}
mapped() { [ -n "$1" ] && xwininfo -id "$1" 2>/dev/null | grep -q "IsViewable"; }
not_mapped() { ! mapped "$1"; }
main_shown() { mapped "$(window_of_size 1180x780)"; }
tray_shown() { mapped "$(window_of_size 340x470)"; }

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
