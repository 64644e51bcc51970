#!/usr/bin/env bash
# The agent itself under Wine (inside Xvfb): it answers --version, and a
# second launch hands over to the running agent and ends with 0 instead of
# starting another. Arguments: the wine launcher and tarnwick.exe.
set -u
wine=$1 exe=$2
export WINEDEBUG=-all
[ -f "$exe" ] || { echo "$exe is not built: skipped"; exit 77; }
# A wineserver left by the suites before, which ran without a display, would
# fail our windows: the next start runs one inside this Xvfb.
"$(dirname "$wine")/wineserver" -k 2>/dev/null
dir=$(mktemp -d)
first=""
trap '[ -n "$first" ] && kill "$first" 2>/dev/null && wait "$first" 2>/dev/null; rm -rf "$dir"' EXIT

"$wine" "$exe" --version 2>/dev/null | tr -d '\r' >"$dir/version"
grep -qx "Tarnwick [0-9.]*" "$dir/version" || { echo "--version printed: $(cat "$dir/version")"; exit 1; }

"$wine" "$exe" --hidden >/dev/null 2>"$dir/first" &
first=$!
# Its windows ask for the web view at start, which Wine lacks: that line says it is up.
# The first start in a fresh prefix on a busy machine can take minutes.
for _ in $(seq 1 240); do grep -q "web view:" "$dir/first" && break; sleep 1; done
grep -q "web view:" "$dir/first" || { echo "the agent did not start:"; cat "$dir/first"; exit 1; }

timeout 60 "$wine" "$exe" >/dev/null 2>"$dir/second"
rc=$?
[ "$rc" -eq 0 ] || { echo "second launch ended with $rc:"; cat "$dir/second"; exit 1; }
if grep -q "web view:" "$dir/second"; then echo "the second launch made windows of its own"; exit 1; fi
kill -0 "$first" 2>/dev/null || { echo "the running agent ended:"; cat "$dir/first"; exit 1; }
echo "ok: the second launch handed over and ended with 0"
