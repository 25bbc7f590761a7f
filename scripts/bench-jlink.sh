#!/bin/bash
# The programmer's own cost per 1 KiB mailbox exchange (release build).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh release >/dev/null
build/bin/bench_jlink_mailbox "$@"
