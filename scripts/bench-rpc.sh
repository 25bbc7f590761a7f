#!/bin/bash
# bench-rpc.sh [calls per round] [rounds]: release build, then the RPC
# round-trip benchmark.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh release >/dev/null
build/bin/bench_rpc "${1:-2000}" "${2:-7}"
