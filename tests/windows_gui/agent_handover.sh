#!/usr/bin/env bash
# The agent itself under Wine (inside Xvfb): it answers --version, and a
# second launch hands over to the running agent and ends with 0 instead of
# starting another. Arguments: the wine launcher, tarnwick.exe and the Wine
# prefix of the whole-agent tests (see gui_prefix.sh).
set -u
wine=$1 exe=$2 prefix=$3
[ -f "$exe" ] || { echo "$exe is not built: skipped"; exit 77; }
# shellcheck source=tests/windows_gui/gui_prefix.sh
. "$(dirname "$0")/gui_prefix.sh"
dir=$(mktemp -d)
first=""
trap '[ -n "$first" ] && kill "$first" 2>/dev/null && wait "$first" 2>/dev/null; end_gui_prefix; rm -rf "$dir"' EXIT
use_gui_prefix "$wine" "$prefix"
run_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Run'

"$wine" "$exe" --version 2>/dev/null | tr -d '\r' >"$dir/version"
grep -qx "Tarnwick [0-9.]*" "$dir/version" || { echo "--version printed: $(cat "$dir/version")"; exit 1; }

"$wine" "$exe" --hidden >/dev/null 2>"$dir/first" &
first=$!
# A hidden start writes nothing to its log (its windows ask for no web view
# until shown); the Run value it writes once started says it is up.
for _ in $(seq 1 240); do
  "$wine" reg query "$run_key" /v tarnwick >/dev/null 2>&1 && break
  kill -0 "$first" 2>/dev/null || break
  sleep 1
done
kill -0 "$first" 2>/dev/null || { echo "the agent ended:"; cat "$dir/first"; exit 1; }
"$wine" reg query "$run_key" /v tarnwick >/dev/null 2>&1 || { echo "the agent did not start:"; cat "$dir/first"; exit 1; }

# A second agent would stay running (and time out here) instead of ending with 0.
timeout 60 "$wine" "$exe" >/dev/null 2>"$dir/second"
rc=$?
[ "$rc" -eq 0 ] || { echo "second launch ended with $rc:"; cat "$dir/second"; exit 1; }
kill -0 "$first" 2>/dev/null || { echo "the running agent ended:"; cat "$dir/first"; exit 1; }
echo "ok: the second launch handed over and ended with 0"
