#!/usr/bin/env bash
# The tarnwick command finds its agent beside itself or not at all: where it
# can't learn its own path (no /proc here) it stops with an error instead of
# running whatever lies at the same relative path under the working folder.
#
#   launcher.sh COMMAND
set -uo pipefail

COMMAND=$(realpath "$1")
SKIP=77

WORK=$(mktemp -d /tmp/tarnwick-launcher-XXXXXX)
trap 'rm -rf "$WORK"' EXIT
# What the working folder offers in the agent's place.
mkdir -p "$WORK/agent"
printf '#!/bin/sh\necho "a stranger ran"\n' >"$WORK/agent/tarnwick"
chmod +x "$WORK/agent/tarnwick"

# With /proc, the command runs its own agent.
out=$(cd "$WORK" && "$COMMAND" --version 2>&1)
status=$?
if [ "$status" -ne 0 ] || [[ "$out" == *stranger* ]] || [[ "$out" != *Tarnwick* ]]; then
  echo "launcher: FAIL: with /proc: status $status, printed: $out" >&2
  exit 1
fi

# A mount namespace of its own with an empty /proc: needs root or user namespaces.
if ! unshare -m --propagation private true 2>/dev/null && ! unshare -rm --propagation private true 2>/dev/null; then
  echo "launcher: SKIP: no mount namespace to hide /proc in" >&2
  exit $SKIP
fi
flags=-m
unshare -m --propagation private true 2>/dev/null || flags=-rm
out=$(cd "$WORK" && unshare $flags --propagation private sh -c 'mount -t tmpfs none /proc && exec "$0" --version' \
  "$COMMAND" 2>&1)
status=$?
echo "$out"
if [ "$status" -ne 1 ]; then
  echo "launcher: FAIL: without /proc the command ended with $status (want 1)" >&2
  exit 1
fi
if [[ "$out" == *stranger* ]]; then
  echo "launcher: FAIL: without /proc the command ran the working folder's agent" >&2
  exit 1
fi
if [[ "$out" != *"can't find this program's own path"* ]]; then
  echo "launcher: FAIL: without /proc the command didn't say why it stopped" >&2
  exit 1
fi
echo "launcher: ok"
