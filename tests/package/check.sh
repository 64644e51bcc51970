#!/usr/bin/env bash
# Builds the Debian package from a configured build folder (default build/) and checks it the way
# a user meets it: lintian finds no error, the desktop entry and the AppStream metainfo validate,
# apt installs it, the installed agent answers --version and writes its start at login for
# /usr/bin/tarnwick, every file is where the metadata says; then the package is purged again.
# Installing needs root (or sudo); a tarnwick package that is already installed is left alone.
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD_DIR=${BUILD_DIR:-build}
SUDO=""; [ "$(id -u)" -eq 0 ] || SUDO=sudo
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
step() { echo "--- $*"; }
# True when dpkg's path-exclude settings keep `path` off this machine (slim images drop manuals).
excluded() {
  local f=$1 out=1 line
  while read -r line; do
    case $line in
      path-exclude=*) [[ $f == ${line#path-exclude=} ]] && out=0 ;;
      path-include=*) [[ $f == ${line#path-include=} ]] && out=1 ;;
    esac
  done < <(cat /etc/dpkg/dpkg.cfg /etc/dpkg/dpkg.cfg.d/* 2>/dev/null)
  return $out
}

step "build the package from $BUILD_DIR"
deb=$(PACKAGE_BUILD_DIR=$BUILD_DIR bash scripts/package | tail -1)
version=$(dpkg-deb -f "$deb" Version)
upstream=${version%-*}
want="tarnwick_${version}_$(dpkg --print-architecture).deb"
[ "$(basename "$deb")" = "$want" ] || fail "package is $(basename "$deb"), want $want"
want_version=$(sed -n 's/^project(tarnwick VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
[ "$upstream" = "$want_version" ] || fail "package version $upstream, project version $want_version"
dpkg-deb -f "$deb" Depends | grep -q 'libwebkit2gtk-4.1' || fail "Depends lacks the web view library"

step "the web engine only in the private web views module"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
dpkg-deb -x "$deb" "$tmp/root"
# The package's private library folder, /usr/lib/<triplet>/tarnwick (or /usr/lib/tarnwick).
private=$(cd "$tmp/root" && find usr/lib -type d -name tarnwick | head -1)
case "/$private" in
  /usr/lib/tarnwick | /usr/lib/"$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null)"/tarnwick) ;;
  *) fail "no private library folder /usr/lib/tarnwick (found '$private')" ;;
esac
module=$tmp/root/$private/webviews.so
guard=$tmp/root/$private/tarnwick-guard
[ -f "$module" ] || fail "no web views module in /$private"
[ -x "$guard" ] || fail "no restart guard in /$private"
needed() { readelf -d "$1" 2>/dev/null | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'; }
# The agent itself, to which the tarnwick command hands over: GTK, never the web engine. An empty
# list would be no answer (a file that isn't there, or one readelf can't read).
agent=$tmp/root/usr/libexec/tarnwick/tarnwick
if [ ! -x "$agent" ]; then
  fail "no agent at /usr/libexec/tarnwick/tarnwick"
elif ! needed "$agent" | grep -q '^libgtk-3\.so'; then
  fail "readelf shows no GTK among the agent's libraries: $(needed "$agent" | tr '\n' ' ')"
else
  needed "$agent" | grep -E 'webkit|javascriptcore|soup' && fail "the agent itself links the web engine"
fi
[ -f "$module" ] && { needed "$module" | grep -q libwebkit2gtk || fail "the module does not link the web engine"; }
[ -x "$guard" ] && needed "$guard" | grep -vx 'libc\.so\.6' && fail "the restart guard links more than the C library"

step "lintian"
# Errors fail the stage; warnings are shown for a person to judge.
lintian --fail-on error --display-info "$deb" || fail "lintian reports errors"

step "metadata"
desktop-file-validate "$tmp/root/usr/share/applications/com.tarnwick.desktop.desktop" || fail "desktop-file-validate"
appstreamcli validate --no-net "$tmp/root/usr/share/metainfo/com.tarnwick.desktop.metainfo.xml" ||
  fail "appstreamcli validate"

if dpkg-query -W -f='${Status}' tarnwick 2>/dev/null | grep -q 'install ok installed'; then
  echo "tarnwick is already installed on this machine: not installing over it, not purging it"
  exit $((failures > 0))
fi

step "install"
export DEBIAN_FRONTEND=noninteractive
purge() { $SUDO apt-get purge -y -q -o DPkg::Lock::Timeout=300 tarnwick >/dev/null || true; rm -rf "$tmp"; }
trap purge EXIT
$SUDO apt-get install -y -q --no-install-recommends -o DPkg::Lock::Timeout=300 "$deb" >/dev/null || { echo "apt-get install failed" >&2; exit 1; }

[ "$(command -v tarnwick)" = /usr/bin/tarnwick ] || fail "tarnwick on PATH is $(command -v tarnwick)"
got=$(tarnwick --version) || fail "tarnwick --version failed"
[ "$got" = "Tarnwick $upstream" ] || fail "tarnwick --version printed '$got', want 'Tarnwick $upstream'"

step "files where the metadata says"
# Every file the package lists is there.
while read -r f; do
  [ -d "$f" ] || [ -f "$f" ] || excluded "$f" || fail "listed but missing: $f"
done < <(dpkg -L tarnwick)
desktop=/usr/share/applications/com.tarnwick.desktop.desktop
metainfo=/usr/share/metainfo/com.tarnwick.desktop.metainfo.xml
[ -f "$desktop" ] || fail "no $desktop"
exec_cmd=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$desktop")
[ "$(command -v "$exec_cmd")" = /usr/bin/tarnwick ] || fail "the desktop entry's Exec ($exec_cmd) is not the installed agent"
icon=$(sed -n 's/^Icon=//p' "$desktop")
for n in 16 32 48 64 128 256; do
  [ -f "/usr/share/icons/hicolor/${n}x${n}/apps/$icon.png" ] || fail "no ${n}x${n} icon $icon.png"
done
[ -f "/usr/share/icons/hicolor/scalable/apps/$icon.svg" ] || fail "no scalable icon $icon.svg"
launchable=$(sed -n 's:.*<launchable type="desktop-id">\(.*\)</launchable>.*:\1:p' "$metainfo")
[ -f "/usr/share/applications/$launchable" ] || fail "the metainfo's launchable $launchable is not installed"
[ "$(sed -n 's:.*<icon type="stock">\(.*\)</icon>.*:\1:p' "$metainfo")" = "$icon" ] ||
  fail "the metainfo's icon is not the desktop entry's"
grep -q "<release version=\"$upstream\"" "$metainfo" || fail "the metainfo has no release $upstream"
[ "$(sed -n 's:.*<binary>\(.*\)</binary>.*:\1:p' "$metainfo")" = tarnwick ] || fail "the metainfo's binary is not tarnwick"
[ -f "$tmp/root/usr/share/man/man1/tarnwick.1.gz" ] || fail "the package has no manual page"
excluded /usr/share/man/man1/tarnwick.1.gz || [ "$(man -w tarnwick 2>/dev/null)" = /usr/share/man/man1/tarnwick.1.gz ] ||
  fail "man -w tarnwick does not find the page"
[ -f /usr/share/doc/tarnwick/copyright ] || fail "no copyright file"

step "start at login points at the installed agent"
# Start at login is on by default, so the agent writes the entry as soon as it has started.
home=$tmp/home
mkdir -p "$home"
(
  export HOME=$home XDG_CONFIG_HOME=$home/config XDG_DATA_HOME=$home/data XDG_CACHE_HOME=$home/cache
  export TARNWICK_URL=http://127.0.0.1:9
  xvfb-run -a dbus-run-session -- sh -c '
    tarnwick --hidden >"$HOME/agent.log" 2>&1 & pid=$!
    for _ in $(seq 300); do [ -f "$XDG_CONFIG_HOME/autostart/tarnwick.desktop" ] && break; sleep 0.2; done
    kill -TERM $pid; wait $pid' >"$home/session.log" 2>&1
) || true
entry=$home/config/autostart/tarnwick.desktop
if [ -f "$entry" ]; then
  grep -qx 'Exec=/usr/bin/tarnwick --hidden' "$entry" || fail "start at login: $(grep '^Exec=' "$entry")"
else
  fail "the installed agent wrote no start-at-login entry"; cat "$home/session.log" "$home/agent.log" >&2 || true
fi

step "purge"
$SUDO apt-get purge -y -q -o DPkg::Lock::Timeout=300 tarnwick >/dev/null || fail "apt-get purge failed"
trap 'rm -rf "$tmp"' EXIT
[ ! -e /usr/bin/tarnwick ] || fail "/usr/bin/tarnwick is still there after the purge"
[ ! -e "$desktop" ] || fail "$desktop is still there after the purge"

[ $failures -eq 0 ] && echo "package checks passed" || echo "$failures package check(s) failed" >&2
exit $((failures > 0))
