#!/bin/bash
# bench-hexconv.sh [MiB of data] [runs]: release build, then the hex conversion benchmark.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh release >/dev/null
build/bin/bench_hexconv "${1:-4}" "${2:-15}"
