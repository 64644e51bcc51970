#!/usr/bin/env bash
# The agent's footprint on a virtual desktop (Xvfb, openbox, trayer) against
# the simulator: PSS and USS of each of its processes (/proc/PID/smaps_rollup
# over its process tree) hidden, with the main window, with the tray pop-up,
# after every window has been hidden past the (shortened) view release, and
# once shown again; the time from a click on the tray icon to the pop-up's
# first painted frame, warm and after a release; and two floors measured the
# same way in the same run: a C program that shows one GTK status icon and
# nothing else (for the hidden agent, with the time from exec to the icon
# docked in the tray for both), and a trivial page with the agent's web
# settings (for the shown windows). Prints; asserts nothing.
#
# The hidden agent and the tray floor take turns, several runs each, and the
# medians are compared, with RSS beside PSS and USS: PSS splits each page
# among every process on the machine that maps it, so the agent's figure
# drops while other programs use its libraries (libcurl's chain, OpenSSL)
# and rises on a quiet machine; RSS does not move with them. The benchmark
# says whether either program mapped the GL driver, and lists the agent's
# largest extras over the floor by mapping (TARNWICK_BENCH_RUNS, default 3;
# TARNWICK_BENCH_KEEP=DIR keeps every measurement's mappings by file). The
# same holds for the windows against the trivial page, more so: another
# program's web engine on the machine takes about a third off a page's PSS,
# so the benchmark counts those programs beside each window figure.
#
#   footprint.sh AGENT SIM HELPER FLOOR TRAY_FLOOR [--soak MINUTES]
#
# First paint: the agent, with TARNWICK_PAINT_TIMES set, puts a probe in
# each page that reports the second animation frame after the page's root
# has content and the page is visible; the agent logs the time from the click
# (the tray icon's activation) to that report.
#
# --soak MINUTES: afterwards, 1,000 monitors with the main window shown,
# printing PSS every 10 minutes (120 for the two-hour soak), and the page's
# script heap as the script engine's collector last measured it (its log,
# switched on for the soak only).
set -uo pipefail

AGENT=$1 SIM=$2 HELPER=$3 FLOOR=$4 TRAY_FLOOR=$5
shift 5
SOAK=0
MONITORS=0
if [ "${1:-}" = "--soak" ]; then
  SOAK=${2:-120}
  MONITORS=1000
fi
RELEASE=${TARNWICK_BENCH_RELEASE:-15}  # seconds every window stays hidden before the views go

if [ -z "${TARNWICK_BENCH_INNER:-}" ]; then
  for tool in xvfb-run dbus-run-session gnome-keyring-daemon openbox trayer xdotool xwininfo; do
    command -v "$tool" >/dev/null || { echo "footprint: $tool is not installed" >&2; exit 1; }
  done
  export TARNWICK_BENCH_INNER=1
  exec xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- "$0" "$AGENT" "$SIM" "$HELPER" "$FLOOR" "$TRAY_FLOOR" "$@"
fi

WORK=$(mktemp -d /tmp/tarnwick-footprint-XXXXXX)
OUT=$WORK
PIDS=()
AGENT_PID=
cleanup() {
  local p
  [ -n "$AGENT_PID" ] && kill -TERM "$AGENT_PID" 2>/dev/null
  for p in "${PIDS[@]}"; do kill -TERM "$p" 2>/dev/null; done
  sleep 1
  for p in "${PIDS[@]}"; do kill -KILL "$p" 2>/dev/null; done
  # TARNWICK_BENCH_KEEP=DIR keeps the mappings by file of every measurement.
  [ -n "${TARNWICK_BENCH_KEEP:-}" ] && mkdir -p "$TARNWICK_BENCH_KEEP" && cp "$WORK"/*.files "$WORK"/*.sum "$TARNWICK_BENCH_KEEP"/ 2>/dev/null
  rm -rf "$WORK"
}
trap cleanup EXIT
# shellcheck source=../tests/desktop/lib.sh
. "$(dirname "$0")/../tests/desktop/lib.sh"

die() {
  echo "footprint: $*" >&2
  [ -f "$WORK/agent.log" ] && tail -20 "$WORK/agent.log" >&2
  exit 1
}
mb() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }
uss_of() { awk '/^Private_(Clean|Dirty):/ { s += $2 } END { print s + 0 }' "/proc/$1/smaps_rollup" 2>/dev/null; }
# "name PSS/USS MB" for each process of PID's tree.
by_process() {
  local p
  for p in $(process_tree "$1"); do
    printf '%s %s/%s  ' "$(cat "/proc/$p/comm" 2>/dev/null)" "$(mb "$(pss_of "$p")")" "$(mb "$(uss_of "$p")")"
  done
}
report() { # NAME PID KEY
  local kb uss
  kb=$(pss_tree "$2")
  uss=$(uss_tree "$2")
  printf '%-28s PSS %7s MB  USS %7s MB   per process PSS/USS MB: %s\n' "$1" "$(mb "$kb")" "$(mb "$uss")" \
    "$(by_process "$2")"
  eval "PSS_$3=$kb USS_$3=$uss"
}
# The web engine's files that PID maps (none while the agent is hidden).
engine_maps() {
  grep -oE '(webviews\.so|libwebkit2gtk|libjavascriptcoregtk|libflite|libgst|libaom)[^ ]*' "/proc/$1/maps" 2>/dev/null |
    sort -u | tr '\n' ' '
}
# A tray icon of the given window class docked in trayer.
docked_class() { xwininfo -root -tree 2>/dev/null | grep -A6 '("panel" "trayer")' | grep -q "(\"$1\" "; }
# Starts a program in the background: its pid in STARTED, and in TOOK the
# milliseconds from its exec to its icon docked in the tray ("none": never).
start_to_icon() { # CLASS LOG PROGRAM ARGS...
  local class=$1 log=$2 t0 i
  shift 2
  t0=$(date +%s%N)
  "$@" >"$log" 2>&1 &
  STARTED=$!
  TOOK=none
  for ((i = 0; i < 1000; i++)); do
    docked_class "$class" && { TOOK=$((($(date +%s%N) - t0) / 1000000)); return 0; }
    sleep 0.02
  done
}
stop() { kill -TERM "$1" 2>/dev/null; until_ok 10 bash -c "! kill -0 $1 2>/dev/null"; }
median() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
# The mappings of PID's process tree by file: "PATH RSS PSS USS" (kB) in
# $WORK/NAME.files ([heap], [anon] and the like by their kind), and the
# tree's "PSS USS RSS GL" in $WORK/NAME.sum, GL 1 when any of its processes
# maps the GL driver or LLVM.
measure() { # PID NAME
  local p smaps=()
  for p in $(process_tree "$1"); do smaps+=("/proc/$p/smaps"); done
  awk '/^[0-9a-f]+-[0-9a-f]+ / { f = NF >= 6 ? $6 : "[anon]"; next }
    /^Rss:/ { r[f] += $2 } /^Pss:/ { s[f] += $2 } /^Private_(Clean|Dirty):/ { u[f] += $2 }
    END { for (f in r) print f, r[f], s[f], u[f] }' "${smaps[@]}" 2>/dev/null >"$WORK/$2.files"
  awk '{ r += $2; s += $3; u += $4 } $1 ~ /libLLVM|_dri\.so|libgallium/ { gl = 1 }
    END { print s + 0, u + 0, r + 0, gl + 0 }' "$WORK/$2.files" >"$WORK/$2.sum"
}
# How many processes outside PID's tree map the web engine: each one lowers
# the PSS of the tree's engine pages, which is why the window figures are
# comparable only when this says the same for both.
engine_elsewhere() { # PID
  local ours=" $(process_tree "$1" | tr '\n' ' ') " m p n=0
  for m in /proc/[0-9]*/maps; do
    p=${m#/proc/} p=${p%/maps}
    [[ $ours == *" $p "* ]] && continue
    grep -qF libjavascriptcoregtk "$m" 2>/dev/null && n=$((n + 1))
  done
  echo "$n"
}
# The median run of NAME.1..RUNS by PSS: its number.
median_run() { # NAME
  local r
  for ((r = 1; r <= RUNS; r++)); do echo "$(cut -d' ' -f1 "$WORK/$1.$r.sum") $r"; done |
    sort -n | awk '{ v[NR] = $2 } END { print v[int((NR + 1) / 2)] }'
}
# The hidden agent against the floor over the runs: medians, where GL was
# mapped, and the libraries (and heap) where the agent's PSS exceeds the
# floor's most, with how many processes outside the agent map each: PSS
# splits a page among all of them, so a library that only the agent maps
# counts in full on a quiet machine and less while other programs use it.
compare_hidden() {
  local f col name
  for name in floor hidden; do
    for col in 1 2 3; do
      eval "M_${name}_$col=$(median $(for ((r = 1; r <= RUNS; r++)); do cut -d' ' -f"$col" "$WORK/$name.$r.sum"; done))"
    done
  done
  PSS_tray=$M_floor_1 USS_tray=$M_floor_2 RSS_tray=$M_floor_3
  PSS_hidden=$M_hidden_1 USS_hidden=$M_hidden_2 RSS_hidden=$M_hidden_3
  echo "hidden against the floor, medians of $RUNS runs each (MB):" \
    "PSS $(mb "$PSS_hidden") / $(mb "$PSS_tray"), USS $(mb "$USS_hidden") / $(mb "$USS_tray")," \
    "RSS $(mb "$RSS_hidden") / $(mb "$RSS_tray")"
  echo "  GL driver or LLVM mapped: floor in $(cat "$WORK"/floor.*.sum | awk '{ n += $4 } END { print n }') of $RUNS runs," \
    "agent in $(cat "$WORK"/hidden.*.sum | awk '{ n += $4 } END { print n }') of $RUNS runs"
  local fl hd
  fl=$WORK/floor.$(median_run floor).files hd=$WORK/hidden.$(median_run hidden).files
  echo "  largest extras over the floor (median runs):"
  extras "$fl" "$hd" "$AGENT_PID"
}
# The mappings where the files HD exceed the files FL most by PSS (kB), with
# how many processes outside PID's tree map each file now.
extras() { # FL HD PID
  printf '    %-34s %8s %8s %8s %8s %10s\n' "mapping (kB)" "+PSS" "+USS" "RSS" "floor RSS" "elsewhere"
  awk 'NR == FNR { fr[$1] = $2; fs[$1] = $3; fu[$1] = $4; seen[$1] = 1; next }
    { d = $3 - fs[$1]; print d, $1, $4 - fu[$1], $2, fr[$1] + 0; delete seen[$1] }
    END { for (f in seen) print -fs[f], f, -fu[f], 0, fr[f] }' "$1" "$2" |
    sort -k1,1nr | head -"${TARNWICK_BENCH_TOP:-16}" >"$WORK/extras"
  # Processes outside the agent's tree that map each of these files.
  local ours=" $(process_tree "$3" | tr '\n' ' ') " m p
  for m in /proc/[0-9]*/maps; do
    p=${m#/proc/} p=${p%/maps}
    [[ $ours == *" $p "* ]] && continue
    echo "@@"
    cat "$m" 2>/dev/null
  done | awk -v list="$WORK/extras" 'BEGIN { while ((getline l < list) > 0) { split(l, w, " "); want[w[2]] = 1 } }
    $1 == "@@" { split("", here); next } NF >= 6 && ($6 in want) && !($6 in here) { here[$6] = 1; n[$6]++ }
    END { for (f in want) print f, n[f] + 0 }' >"$WORK/elsewhere"
  local d f du ar fr elsewhere
  while read -r d f du ar fr; do
    elsewhere=-
    [ "${f:0:1}" = / ] && elsewhere=$(awk -v f="$f" '$1 == f { print $2 }' "$WORK/elsewhere")
    printf '    %-34s %8d %8d %8d %8d %10s\n' "${f##*/}" "$d" "$du" "$ar" "$fr" "$elsewhere"
  done <"$WORK/extras"
}
# The paint time of the next "window NAME: painted" line after line $1 of the log.
paint_after() { # FROM_LINE NAME
  local line
  for ((i = 0; i < 300; i++)); do
    line=$(tail -n +"$(($1 + 1))" "$WORK/agent.log" | grep -m1 "window $2: painted")
    [ -n "$line" ] && { echo "$line" | sed 's/.*painted \([0-9]*\) ms.*/\1/'; return 0; }
    sleep 0.1
  done
  echo "none"
}
log_lines() { wc -l <"$WORK/agent.log"; }
# The time from a new view to its page's load start (the engine's debug line
# after line $1 of the log), or "-": a view without a web process waits here
# for one to start.
load_started_after() { # FROM_LINE
  local ms
  ms=$(tail -n +"$(($1 + 1))" "$WORK/agent.log" | grep -m1 "the page started loading" |
    sed 's/.*loading \([0-9]*\) ms.*/\1/')
  echo "${ms:--}"
}
click_tray() { # prints the paint time of the pop-up after a click on the icon
  local from
  from=$(log_lines)
  click_icon
  until_ok 5 tray_shown || { echo "none"; return; }
  paint_after "$from" tray
}
hide_tray() {
  xdotool key Escape
  until_ok 5 bash -c "! xwininfo -id $(window_of_size 340x470) 2>/dev/null | grep -q IsViewable"
}
SETTLE=${TARNWICK_BENCH_SETTLE:-8}

export XDG_CONFIG_HOME=$WORK/config XDG_DATA_HOME=$WORK/data XDG_CACHE_HOME=$WORK/cache
mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME"
start_desktop
SIM_ARGS=()
[ "$MONITORS" -gt 0 ] && SIM_ARGS=(--monitors "$MONITORS")
start_sim "$SIM" "${SIM_ARGS[@]}" >/dev/null || die "the simulator did not start or sign in"

echo "footprint: agent $AGENT, views released after ${RELEASE}s hidden, settle ${SETTLE}s"

# The hidden agent against the tray floor, like with like: each started alone
# on the same display with the same settle time, taking turns, RUNS times
# each after one unmeasured start of each (the first GTK program on a fresh
# display probes GL and leaves its choice on the root window; the first start
# of anything reads its files from disk). The figures are the medians.
RUNS=${TARNWICK_BENCH_RUNS:-3}
export TARNWICK_RELEASE_VIEWS_AFTER=$RELEASE TARNWICK_PAINT_TIMES=1 G_MESSAGES_DEBUG=Tarnwick
[ "$SOAK" -gt 0 ] && export JSC_logGC=1
start_to_icon tray_floor "$WORK/tray_floor.out" "$TRAY_FLOOR"
PIDS+=("$STARTED")
stop "$STARTED"
start_to_icon Tarnwick "$WORK/agent.log" "$AGENT" --hidden
stop "$STARTED"
FLOOR_TIMES=() AGENT_TIMES=()
for ((run = 1; run <= RUNS; run++)); do
  start_to_icon tray_floor "$WORK/tray_floor.out" "$TRAY_FLOOR"
  FLOOR_TIMES+=("$TOOK")
  PIDS+=("$STARTED")
  sleep "$SETTLE"
  measure "$STARTED" "floor.$run"
  report "tray icon alone (floor) $run" "$STARTED" tray
  stop "$STARTED"

  start_to_icon Tarnwick "$WORK/agent.log" "$AGENT" --hidden
  AGENT_TIMES+=("$TOOK")
  AGENT_PID=$STARTED
  until_ok 20 docked || die "no tray icon docked"
  sleep "$SETTLE"
  measure "$AGENT_PID" "hidden.$run"
  report "hidden $run" "$AGENT_PID" hidden
  [ "$run" -lt "$RUNS" ] && { stop "$AGENT_PID"; AGENT_PID=; }
done
no_web_process "$AGENT_PID" || echo "  (a web or network process runs while hidden)"
HIDDEN_ENGINE=$(engine_maps "$AGENT_PID")
echo "  web engine mapped while hidden: ${HIDDEN_ENGINE:-none}"
compare_hidden

FROM=$(log_lines)
"$AGENT" >/dev/null 2>&1 # a second launch shows the main window
until_ok 10 main_shown || die "the main window did not show"
MAIN_PAINT=$(paint_after "$FROM" main)
sleep "$SETTLE"
report "main window" "$AGENT_PID" main
measure "$AGENT_PID" main
echo "  processes elsewhere on this machine mapping the web engine: $(engine_elsewhere "$AGENT_PID")"

FROM_COLD=$(log_lines)
COLD=$(click_tray)
sleep "$SETTLE"
report "main window + pop-up" "$AGENT_PID" popup
[ -n "${TARNWICK_BENCH_QUICK:-}" ] && exit 0
hide_tray
sleep 1
WARM=$(click_tray)
hide_tray

# Everything hidden: the main window closes as its close button does.
xdotool windowactivate --sync "$(window_of_size 1180x780)" 2>/dev/null
sleep 0.3
xdotool key --clearmodifiers alt+F4
until_ok 5 bash -c "! xwininfo -id $(window_of_size 1180x780) 2>/dev/null | grep -q IsViewable" ||
  die "the main window did not hide"
until_ok $((RELEASE + 20)) no_web_process "$AGENT_PID" || echo "  (the web processes did not end after the release)"
sleep 2
report "hidden, after the release" "$AGENT_PID" released

FROM_AFTER=$(log_lines)
AFTER=$(click_tray)
sleep "$SETTLE"
report "pop-up, after the release" "$AGENT_PID" again
hide_tray
sleep 1
WARM2=$(click_tray)
hide_tray

if [ "$SOAK" -gt 0 ]; then
  echo
  EVERY=${TARNWICK_BENCH_SOAK_EVERY:-10}  # minutes between reports
  echo "soak: ${SOAK} minutes at ${MONITORS} monitors, main window shown; PSS every ${EVERY} minutes"
  "$AGENT" >/dev/null 2>&1
  until_ok 10 main_shown || die "the main window did not show for the soak"
  for ((m = 0; m <= SOAK; m += EVERY)); do
    report "soak ${m} min" "$AGENT_PID" soak
    # A collection's log starts "START ... => FullCollection" (or Eden) and ends
    # "... => 3423kb, ...": the live script heap after it. After a full one,
    # that is everything the page still holds.
    heap=$(awk '/START/ { full = /FullCollection/ }
      full && match($0, /=> [0-9]+kb/) { v = substr($0, RSTART + 3, RLENGTH - 5) } END { print v + 0 }' "$WORK/agent.log")
    printf '%-28s JS heap after the last full collection %s MB\n' "" "$(mb "$heap")"
    [ "$m" -lt "$SOAK" ] && sleep $((EVERY * 60))
  done
fi

# The floor: a trivial page with the same web settings, on the same display,
# measured alone (PSS splits the pages of libraries that both map).
kill -TERM "$AGENT_PID" 2>/dev/null
until_ok 10 bash -c "! kill -0 $AGENT_PID 2>/dev/null"
AGENT_PID=
sleep 2
"$FLOOR" >"$WORK/floor.out" 2>&1 &
FLOOR_PID=$!
PIDS+=("$FLOOR_PID")
until_ok 20 grep -q painted "$WORK/floor.out" || echo "  (the trivial page did not report its load)"
sleep "$SETTLE"
report "trivial page (floor)" "$FLOOR_PID" floor
measure "$FLOOR_PID" page
echo "  processes elsewhere on this machine mapping the web engine: $(engine_elsewhere "$FLOOR_PID")"
echo "  the main window's largest extras over the trivial page:"
extras "$WORK/page.files" "$WORK/main.files" "$FLOOR_PID"
kill -TERM "$FLOOR_PID" 2>/dev/null

echo
echo "start-up, exec to the tray icon docked (XEmbed), $RUNS runs each: agent ${AGENT_TIMES[*]} ms, floor ${FLOOR_TIMES[*]} ms"
echo "main window first paint after a second launch: ${MAIN_PAINT} ms"
echo "pop-up first paint: first click ${COLD} ms, warm ${WARM} ms / ${WARM2} ms, after a release ${AFTER} ms"
echo "  of which before the page started loading: first click $(load_started_after "$FROM_COLD") ms," \
  "after a release $(load_started_after "$FROM_AFTER") ms"
awk -v h="$PSS_hidden" -v m="$PSS_main" -v f="$PSS_floor" -v um="$USS_main" -v uf="$USS_floor" -v c="$WARM" \
  -v a="$AFTER" -v t="$PSS_tray" -v uh="$USS_hidden" -v ut="$USS_tray" \
  -v rh="$RSS_hidden" -v rt="$RSS_tray" \
  -v st="$(median "${AGENT_TIMES[@]}")" -v sf="$(median "${FLOOR_TIMES[@]}")" 'BEGIN {
  printf "target: hidden <= 1.2 x the tray floor (%.1f MB): %.1f MB, %.2f x %s\n", t / 1024, h / 1024, h / t, (h / t <= 1.2 ? "met" : "NOT met")
  printf "        (by USS: %.1f MB against %.1f MB, %.2f x; by RSS, which other programs do not move: %.1f against %.1f MB, %.2f x)\n", uh / 1024, ut / 1024, uh / ut, rh / 1024, rt / 1024, rh / rt
  if (st + 0 > 0 && sf + 0 > 0)
    printf "target: start-up to the icon <= 1.5 x the floor (median %d ms): median %d ms, %.2f x %s\n", sf, st, st / sf, (st / sf <= 1.5 ? "met" : "NOT met")
  printf "target: hidden <= 119 MB: %.1f MB %s\n", h / 1024, (h / 1024 <= 119 ? "met" : "NOT met")
  printf "target: main window <= 1.15 x floor (%.1f MB): %.2f x %s\n", f / 1024, m / f, (m / f <= 1.15 ? "met" : "NOT met")
  printf "        (by USS: %.2f x)\n", um / uf
  printf "target: warm pop-up paint <= 300 ms: %s ms %s\n", c, (c != "none" && c + 0 <= 300 ? "met" : "NOT met")
  printf "target: pop-up paint after a release <= 1000 ms: %s ms %s\n", a, (a != "none" && a + 0 <= 1000 ? "met" : "NOT met")
}'

