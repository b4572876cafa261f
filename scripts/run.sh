#!/usr/bin/env bash
# Installs what the project needs, builds it, prepares the program folder
# build/dist/ and starts the contact manager on it (with a local cloud
# service on loopback for its default "NimbraHost").
#   ./scripts/run.sh [--admin-password <text>]
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
./scripts/build.sh
./scripts/prepare-dist.sh "$@"
DIST=build/dist
if [ -x "$DIST/nimbra-server" ] && ! (exec 3<>/dev/tcp/127.0.0.1/8642) 2>/dev/null; then
  mkdir -p build/nimbra-data
  "$DIST/nimbra-server" --data build/nimbra-data --port 8642 >build/nimbra-server.log 2>&1 &
  trap 'kill $! 2>/dev/null || true' EXIT
fi
for program in ktContacts ktLocalUserManager ktUpgrade; do
  if [ -x "$DIST/$program" ]; then
    if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
      exec_cmd=(xvfb-run -a "$DIST/$program")
      echo "No display found: running $program under xvfb-run"
    else
      exec_cmd=("$DIST/$program")
    fi
    "${exec_cmd[@]}"
    exit $?
  fi
done
echo "No window program has been built yet." >&2
exit 1
