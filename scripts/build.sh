#!/usr/bin/env bash
# Configures and builds the project into build/ (program folder: build/dist/).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${KT_BUILD_DIR:-build}
cmake -S . -B "$BUILD_DIR" -G Ninja -DKT_ASSERTIONS=ON "$@" >/dev/null
cmake --build "$BUILD_DIR" -j"$(nproc)"
