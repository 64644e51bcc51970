#!/usr/bin/env bash
# The agent's web view side under Wine, through the stand-in WebView2 runtime
# (tests/windows_gui/standin): a test copy of tarnwick.exe beside the
# stand-in's WebView2Loader.dll, against the simulator. The stand-in loads the
# dashboard through the agent's scheme handler, fetches its assets and plays
# the script below as the dashboard would; the sign-in opens the consent page
# through the shell, where a stand-in browser (first on Wine's browser list)
# consents as a user would.
# The agent starts hidden first: until a window is shown it must not load the
# loader at all.
#   webview.sh WINE EXE STANDIN SIM OUT PREFIX
# PREFIX is the Wine prefix of the whole-agent tests (see gui_prefix.sh).
# Run inside an X display (xvfb-run). Exits 77 when something is not built.
set -uo pipefail

wine=$1 exe=$2 standin=$3 sim=$4 OUT=$5 prefix=$6
for f in "$exe" "$standin"; do [ -f "$f" ] || { echo "$f is not built: skipped"; exit 77; }; done
[ -x "$sim" ] || { echo "$sim is not built: skipped"; exit 77; }
mkdir -p "$OUT"
rm -f "$OUT"/*.log
# shellcheck source=tests/windows_gui/gui_prefix.sh
. "$(dirname "$0")/gui_prefix.sh"
WORK=$(mktemp -d /tmp/tarnwick-standin-XXXXXX)
agent="" simpid=""
cleanup() {
  [ -n "$agent" ] && kill "$agent" 2>/dev/null
  [ -n "$simpid" ] && kill "$simpid" 2>/dev/null
  wait 2>/dev/null
  end_gui_prefix
  rm -rf "$WORK"
}
trap cleanup EXIT
use_gui_prefix "$wine" "$prefix"
# shellcheck source=tests/desktop/lib.sh
. "$(dirname "$0")/../desktop/lib.sh"
reports_as webview_standin standin.log browser.log

# The test copy: the agent and the stand-in loader, nothing else.
mkdir -p "$WORK/app" "$WORK/bin"
cp "$exe" "$WORK/app/tarnwick.exe"
cp "$standin" "$WORK/app/WebView2Loader.dll"

"$sim" --listen 127.0.0.1:0 --calm >"$OUT/sim.log" 2>&1 &
simpid=$!
until_ok 20 grep -q "listening on" "$OUT/sim.log" || die "the simulator did not start"
SITE=$(sed -n 's/.*listening on \(http[^ ]*\).*/\1/p' "$OUT/sim.log" | head -1)

# The stand-in browser: what a user does on the consent page.
cat >"$WORK/bin/tarnwick-test-browser" <<'EOF'
#!/usr/bin/env bash
url=$1
echo "browser: $url" >>"$BROWSER_LOG"
case $url in */oauth/authorize*) ;; *) exit 0 ;; esac
page=$(curl -fsS "$url") || exit 1
consent=$(printf %s "$page" | sed -n 's/.*name="consent" value="\([^"]*\)".*/\1/p' | head -1)
workspace=$(printf %s "$page" | sed -n 's/.*<option value="\([^"]*\)".*/\1/p' | head -1)
site=${url%%/oauth/*}
back=$(curl -sS -o /dev/null -w '%{redirect_url}' --data-urlencode "consent=$consent" \
  --data-urlencode "workspace_id=$workspace" -d access=write -d decision=allow "$site/oauth/authorize")
echo "browser: back to $back" >>"$BROWSER_LOG"
curl -fsS -o /dev/null "$back"
EOF
chmod +x "$WORK/bin/tarnwick-test-browser"
export PATH="$WORK/bin:$PATH" BROWSER_LOG="$OUT/browser.log"
"$wine" reg add 'HKCU\Software\Wine\WineBrowser' /v Browsers /d tarnwick-test-browser /f >/dev/null 2>&1

# The service holds the regions for two minutes: the page's call would wait for
# its 20 s limit unless the page going away (another page of ours loads in the
# view) ends it.
curl -fsS -o /dev/null -H 'Content-Type: application/json' -d '{"path":"/api/v1/regions","count":1,"hang_ms":120000}' \
  "$SITE/sim/fail" || die "the simulator took no rule"
# The dashboard's own requests, as it makes them. The real WebView2 gives a
# page of the registered scheme "tarnwick://app/" the origin "tarnwick://app"
# (the scheme and host, as for http), sent as Origin with its writes; its
# Referer is the page's address. The guard must take either.
cat >"$WORK/script" <<EOF
GET /api/state
GET /api/state etag
POST /api/login {}
WAITFOR /api/state "signed_in":true
PUT /api/settings {"start_with_windows":false,"notify":true}
SEND PUT tarnwick://app - application/json /api/settings {"start_with_windows":false,"notify":true}
SEND PUT - tarnwick://app/ application/json;charset=utf-8 /api/settings {"start_with_windows":false,"notify":true}
SEND PUT https://evil.test https://evil.test/ application/json /api/settings {"start_with_windows":false,"notify":false}
SEND PUT - - application/json /api/settings {"start_with_windows":false,"notify":false}
SEND PUT tarnwick://app tarnwick://app/ text/plain /api/settings {"start_with_windows":false,"notify":false}
START /api/v1/regions
NAVIGATE tarnwick://app/
AWAIT /api/v1/regions
NAVIGATE https://example.com/elsewhere
NEWWINDOW https://example.com/new
EOF
export TARNWICK_STANDIN_LOG="$OUT/standin.log" TARNWICK_STANDIN_SCRIPT="$WORK/script" TARNWICK_URL=$SITE
: >"$OUT/standin.log"
: >"$BROWSER_LOG"
"$wine" "$WORK/app/tarnwick.exe" --hidden >"$OUT/agent.log" 2>&1 &
agent=$!
# Up once it has written its Run value; hidden, it has loaded nothing of WebView2.
run_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Run'
until_ok 240 "$wine" reg query "$run_key" /v tarnwick >/dev/null 2>&1 || die "the agent did not start"
sleep 2
kill -0 "$agent" 2>/dev/null || die "the agent ended"
[ -s "$OUT/standin.log" ] && die "the hidden agent loaded WebView2's loader before any window was shown"
# A second launch hands over and shows the main window: its view comes now.
timeout 60 "$wine" "$WORK/app/tarnwick.exe" >/dev/null 2>>"$OUT/agent.log" || die "the second launch failed"
until_ok 240 grep -q "^done$" "$OUT/standin.log" || die "the script did not finish"
grep -q "^loaded into .*tarnwick.exe$" "$OUT/standin.log" || die "the stand-in noted no load"
cat "$OUT/standin.log"

has() { grep -qF -- "$1" "$OUT/standin.log" || die "the stand-in log lacks: $1"; }
has "scheme tarnwick secure=yes authority=yes origins=tarnwick://app"
has "filter tarnwick://*"
grep -q "^page tarnwick://app/ -> 200 " "$OUT/standin.log" || die "the dashboard's page did not load"
grep -q "^asset /assets/.* -> 200 " "$OUT/standin.log" || die "no asset of the page loaded"
grep "^asset " "$OUT/standin.log" | grep -v " -> 200 " && die "an asset failed"
grep -q '^GET /api/state -> 200 .* etag$' "$OUT/standin.log" || die "/api/state gave no ETag"
grep -q '^GET /api/state etag -> 304' "$OUT/standin.log" || die "/api/state did not answer 304 to its own ETag"
grep -q '^POST /api/login -> 2' "$OUT/standin.log" || die "the sign-in was refused"
grep -q "^browser: $SITE/oauth/authorize" "$BROWSER_LOG" || die "the consent page was not opened in the browser"
has 'WAITFOR /api/state "signed_in":true -> ok'
grep -q '^PUT /api/settings -> 200' "$OUT/standin.log" || die "the dashboard's own write was refused"
grep -q '^SEND PUT tarnwick://app - application/json /api/settings -> 200' "$OUT/standin.log" ||
  die "a write with the page's Origin alone was refused"
grep -q '^SEND PUT - tarnwick://app/ application/json;charset=utf-8 /api/settings -> 200' "$OUT/standin.log" ||
  die "a write with the page's Referer alone was refused"
grep -q '^SEND PUT https://evil.test .* -> 403' "$OUT/standin.log" || die "a write from another origin was not refused"
grep -q '^SEND PUT - - .* -> 403' "$OUT/standin.log" || die "a write that names no origin was not refused"
grep -q '^SEND PUT .* text/plain .* -> 415' "$OUT/standin.log" || die "a write that is not JSON was not refused"
has "NAVIGATE tarnwick://app/ -> loaded in the view"
grep -q '^AWAIT /api/v1/regions -> answered ' "$OUT/standin.log" ||
  die "a call of a page that went away still waited for the service"
has "NAVIGATE https://example.com/elsewhere -> cancelled"
until_ok 20 grep -q "^browser: https://example.com/elsewhere" "$BROWSER_LOG" || die "the other site did not open in the browser"
has "NEWWINDOW https://example.com/new -> handled"
until_ok 20 grep -q "^browser: https://example.com/new" "$BROWSER_LOG" || die "the new window did not open in the browser"
echo "ok: the dashboard loaded, signed in and wrote through the stand-in"
