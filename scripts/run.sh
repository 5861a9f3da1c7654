#!/usr/bin/env bash
# Builds Ruvello (Release, in build/) and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/bootstrap
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DRV_BUILD_TESTS=OFF -DRV_BUILD_BENCH=OFF >/dev/null
cmake --build build --target ruvello
exec build/src/ruvello "$@"
