#!/usr/bin/env bash
# Configures and builds the project into build/ (program folder: build/dist/).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${KT_BUILD_DIR:-build}
# The configure step's output goes to a log; its summary of the optional
# tests (which are on, and what is missing for those that are off) is shown.
mkdir -p "$BUILD_DIR"
if ! cmake -S . -B "$BUILD_DIR" -G Ninja -DKT_ASSERTIONS=ON "$@" >"$BUILD_DIR/configure.log"; then
  cat "$BUILD_DIR/configure.log"
  exit 1
fi
sed -n 's/^-- \[kt\] //p' "$BUILD_DIR/configure.log"
cmake --build "$BUILD_DIR" -j"$(nproc)"
