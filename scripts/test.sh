#!/usr/bin/env bash
# Builds the test configuration (in build-test/) and runs every test suite.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/bootstrap
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
jobs=${RV_JOBS:-$(nproc)}
cmake -S . -B build-test -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRV_BUILD_TESTS=ON -DRV_BUILD_BENCH=ON "$@" >/dev/null
cmake --build build-test -j "$jobs"
cd build-test
QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j "$jobs" --timeout 600
