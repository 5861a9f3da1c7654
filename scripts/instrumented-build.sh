#!/usr/bin/env bash
# Configures and builds the instrumented build (in build-sanitize/): clang with AddressSanitizer,
# UndefinedBehaviorSanitizer and libFuzzer's coverage, the test suites and the fuzz targets in one
# tree, so that the sanitizer suites (scripts/sanitize.sh) and the fuzzers (scripts/fuzz.sh) compile
# the sources once between them. -O1 and line tables only: what the sanitizers' reports need, at less
# compile time than -O2 -g.
# Usage: scripts/instrumented-build.sh [target...]   (default: everything)
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/bootstrap clang libclang-rt-14-dev
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
jobs=${RV_JOBS:-$(nproc)}
# The build lists each suite's tests by running it: offscreen there too, whatever display is around.
export QT_QPA_PLATFORM=offscreen
# Listing is not a run: leaks are checked when the suites run (scripts/sanitize.sh). A listing that
# loads and unloads a system plugin may otherwise fail the build on what that plugin keeps.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
flags="-O1 -gline-tables-only -DNDEBUG"
CC=clang CXX=clang++ cmake -S . -B build-sanitize -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="$flags" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$flags" \
  -DRV_SANITIZE=ON -DRV_BUILD_FUZZ=ON -DRV_BUILD_TESTS=ON -DRV_BUILD_BENCH=OFF >/dev/null
targets=()
for t in "$@"; do targets+=(--target "$t"); done
cmake --build build-sanitize -j "$jobs" "${targets[@]}"
