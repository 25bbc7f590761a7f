#!/bin/bash
# build.sh [release|sanitize]: configures and builds into build/ or build-asan/.
# ZV_BENCH=1 builds the benchmarks too (scripts/bench.sh sets it).
set -euo pipefail
cd "$(dirname "$0")/.."
kind="${1:-release}"
case "$kind" in
  release) dir=build; flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo) ;;
  sanitize) dir=build-asan; flags=(-DCMAKE_BUILD_TYPE=Debug -DZV_SANITIZE=ON) ;;
  *) echo "usage: build.sh [release|sanitize]" >&2; exit 2 ;;
esac
bench=OFF
[ "${ZV_BENCH:-0}" = 1 ] && bench=ON
cmake -S . -B "$dir" -G Ninja "${flags[@]}" -DZV_BUILD_BENCH=$bench >/dev/null
cmake --build "$dir" -j "${ZV_JOBS:-$(nproc)}"
