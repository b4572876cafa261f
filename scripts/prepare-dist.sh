#!/usr/bin/env bash
# Makes the built program folder ready to run: creates the system database
# with the account "admin" when it does not exist yet.
#   --admin-password <text>   the admin password (otherwise a random one is
#                             generated and printed once)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${KT_BUILD_DIR:-build}
DIST="$BUILD_DIR/dist"
password=""
while [ $# -gt 0 ]; do
  case "$1" in
    --admin-password) password="${2:-}"; shift 2 ;;
    --admin-password=*) password="${1#*=}"; shift ;;
    *) shift ;;
  esac
done
if [ ! -f "$DIST/appdata/ktSys.db" ]; then
  if [ -n "$password" ]; then
    printf '%s\n' "$password" | "$BUILD_DIR/tools/ktdatagen" sysdb "$DIST/appdata/ktSys.db"
  else
    "$BUILD_DIR/tools/ktdatagen" sysdb "$DIST/appdata/ktSys.db" --random
  fi
fi
