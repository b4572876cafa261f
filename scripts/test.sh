#!/usr/bin/env bash
# Installs what the project needs, builds it and runs every test.
#   ./scripts/test.sh          build into build/ and run all tests
#   ./scripts/test.sh --full   what CI runs: the formatting check; the build
#                              (benchmarks included) treats compiler
#                              warnings as errors; then a
#                              second build in build-asan/ without the window
#                              programs (the core must never need widgets),
#                              with AddressSanitizer and UndefinedBehavior-
#                              Sanitizer, runs the unit and net tests again;
#                              then a third, windowless too, in build-tsan/
#                              with ThreadSanitizer (a data race fails the
#                              test), runs them once more
set -euo pipefail
cd "$(dirname "$0")/.."
full=0
if [ "${1:-}" = "--full" ]; then full=1; fi
./scripts/install-deps.sh
if [ "$full" = 1 ]; then
  ./scripts/check-format.sh
  # CI also compiles the benchmark programs (left out of the default build),
  # so a change that breaks one fails here.
  ./scripts/build.sh -DKT_WERROR=ON -DKT_BUILD_BENCH=ON
else
  ./scripts/build.sh -DKT_WERROR=OFF
fi
(cd build && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j2 --timeout 600)
if [ "$full" = 1 ]; then
  # The sanitizer builds compile at -O1 with line tables only (what their
  # reports need): a third less compile time than -O2 -g.
  sanitizer_flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG"
                   "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG")
  KT_BUILD_DIR=build-asan ./scripts/build.sh -DKT_WERROR=ON -DKT_ASAN=ON -DKT_BUILD_GUI=OFF -DKT_BUILD_BENCH=OFF \
    "${sanitizer_flags[@]}"
  (cd build-asan && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j2 --timeout 900 -L 'unit|net')
  KT_BUILD_DIR=build-tsan ./scripts/build.sh -DKT_WERROR=ON -DKT_TSAN=ON -DKT_BUILD_GUI=OFF -DKT_BUILD_BENCH=OFF \
    "${sanitizer_flags[@]}"
  # The PostgreSQL run (one process of 15 minutes at most in the plain
  # build) has not yet been checked under ThreadSanitizer; it runs in the
  # two builds above.
  (cd build-tsan && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j2 --timeout 900 -L 'unit|net' -E '^test_server_pg$')
fi
