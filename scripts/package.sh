#!/usr/bin/env bash
# Builds Ruvello (Release, in build/) and makes its Debian package, build/ruvello_<version>_<arch>.deb.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/bootstrap
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DRV_BUILD_TESTS=OFF -DRV_BUILD_BENCH=OFF >/dev/null
cmake --build build
cd build
cpack -G DEB
ls "$PWD"/ruvello_*.deb
