#!/bin/bash
# bench-usart.sh [exchanges]: release build, then the serial link benchmark.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh release >/dev/null
build/bin/bench_usart "${1:-2000}"
