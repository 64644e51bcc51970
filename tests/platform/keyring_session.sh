#!/bin/sh
# Runs a test program inside a private session bus whose Secret Service is
# gnome-keyring, its login keyring created and unlocked with a test password.
# A throw-away home keeps the user's own keyring out of reach; no display, so
# an unlock prompt can only fail, as a declined one does.
set -eu
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -m 700 "$tmp/run"
export HOME="$tmp" XDG_DATA_HOME="$tmp/data" XDG_CONFIG_HOME="$tmp/config" XDG_RUNTIME_DIR="$tmp/run"
unset DISPLAY WAYLAND_DISPLAY
# The daemon leaves when the bus goes away at the end.
exec dbus-run-session -- sh -c '
  printf %s test-password | gnome-keyring-daemon --unlock --components=secrets >/dev/null
  exec "$@"' sh "$@"
