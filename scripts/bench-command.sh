#!/bin/bash
# bench-command.sh [KiB] [runs]: release build, then the firmware programming benchmark.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh release >/dev/null
build/bin/bench_command "${1:-512}" "${2:-3}"
