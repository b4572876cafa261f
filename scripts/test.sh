#!/usr/bin/env bash
# Installs what the project needs, builds it and runs every test.
#   ./scripts/test.sh          build and run all tests
#   ./scripts/test.sh --full   what CI runs: first the formatting check, and
#                              the build treats compiler warnings as errors
set -euo pipefail
cd "$(dirname "$0")/.."
full=0
if [ "${1:-}" = "--full" ]; then full=1; fi
./scripts/install-deps.sh
if [ "$full" = 1 ]; then
  ./scripts/check-format.sh
  ./scripts/build.sh -DKT_WERROR=ON
else
  ./scripts/build.sh -DKT_WERROR=OFF
fi
cd build
QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j2 --timeout 600
