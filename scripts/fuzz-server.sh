#!/usr/bin/env bash
# Fuzzes nimbra-server's connection loop with raw request bytes for a while
# (default 300 seconds): configures and builds build-fuzz/ with clang and
# -DKT_FUZZ=ON, then runs tests/fuzz/fuzz_server over a corpus that starts
# from tests/fuzz/server_seeds and grows in build-fuzz/fuzz_server_corpus.
# A crash leaves its input as build-fuzz/crash-* and ends the run non-zero.
#   scripts/fuzz-server.sh [seconds]
set -euo pipefail
cd "$(dirname "$0")/.."
SECONDS_TO_RUN=${1:-300}
BUILD_DIR=${KT_BUILD_DIR:-build-fuzz}
if [ ! -f "$BUILD_DIR/build.ninja" ]; then
  mkdir -p "$BUILD_DIR"
  cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DKT_FUZZ=ON \
    -DKT_BUILD_GUI=OFF -DKT_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1" "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -g1" >"$BUILD_DIR/configure.log"
fi
cmake --build "$BUILD_DIR" --target fuzz_server -j2
corpus="$BUILD_DIR/fuzz_server_corpus"
mkdir -p "$corpus"
cd "$BUILD_DIR"
exec ./tests/fuzz/fuzz_server -max_total_time="$SECONDS_TO_RUN" -max_len=16384 -timeout=20 -print_final_stats=1 \
  "fuzz_server_corpus" "../tests/fuzz/server_seeds"
