#!/usr/bin/env bash
# Installs what the project needs, builds it, prepares the program folder
# build/dist/ and starts the contact manager on it, with a local cloud
# service on loopback for its default "NimbraHost". The service's upgrade
# lists are signed with a publisher key made once (build/nimbra-keys/), and
# the program folder trusts that key (scripts/publisher-keys.sh).
#   ./scripts/run.sh [--admin-password <text>] [--xvfb]
# Without a display the command stops with a message; --xvfb runs the
# program under a virtual display instead (for trying it on a server).
set -euo pipefail
cd "$(dirname "$0")/.."
use_xvfb=0
args=()
for a in "$@"; do
  if [ "$a" = "--xvfb" ]; then use_xvfb=1; else args+=("$a"); fi
done
./scripts/install-deps.sh
./scripts/build.sh
./scripts/prepare-dist.sh "${args[@]+"${args[@]}"}"
DIST=build/dist
if [ ! -x "$DIST/ktContacts" ]; then
  echo "build/dist/ktContacts was not built (is KT_BUILD_GUI off?)" >&2
  exit 1
fi
if [ "$use_xvfb" = 0 ] && [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display: ktContacts is a desktop program and needs one." >&2
  echo "Run this command in a desktop session, or add --xvfb to run it under a virtual display." >&2
  exit 2
fi
if [ -x "$DIST/nimbra-server" ]; then
  # Signed updates from the start: the publisher key lives in
  # build/nimbra-keys/, the served lists in build/nimbra-upgrade/.
  ./scripts/publisher-keys.sh "$DIST" build/nimbra-keys build/nimbra-upgrade
fi
if [ -x "$DIST/nimbra-server" ] && ! (exec 3<>/dev/tcp/127.0.0.1/8642) 2>/dev/null; then
  mkdir -p build/nimbra-data
  "$DIST/nimbra-server" --data build/nimbra-data --port 8642 --upgrade-dir build/nimbra-upgrade \
    >build/nimbra-server.log 2>&1 &
  server=$!
  trap 'kill $server 2>/dev/null || true' EXIT
  echo "nimbra-server on http://127.0.0.1:8642 (log: build/nimbra-server.log)"
fi
# Qt wants a private runtime folder; a missing one only earns a warning.
if [ -z "${XDG_RUNTIME_DIR:-}" ]; then
  XDG_RUNTIME_DIR=$(mktemp -d /tmp/ktcontacts-runtime.XXXXXX)
  chmod 700 "$XDG_RUNTIME_DIR"
  export XDG_RUNTIME_DIR
fi
if [ "$use_xvfb" = 1 ]; then
  # The first free display number from :90 on.
  n=90
  while [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ]; do n=$((n + 1)); done
  Xvfb ":$n" -screen 0 1280x800x24 -nolisten tcp >build/xvfb.log 2>&1 &
  xvfb=$!
  trap 'kill ${server:-} $xvfb 2>/dev/null || true' EXIT
  for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X$n" ] && break; sleep 0.1; done
  echo "ktContacts runs on the virtual display :$n (1280 x 800)."
  echo "A screenshot of it: DISPLAY=:$n build/tests/usermanager/ktxdriver shot screenshot.png"
  DISPLAY=":$n" QT_QPA_PLATFORM=xcb "$DIST/ktContacts"
else
  "$DIST/ktContacts"
fi
