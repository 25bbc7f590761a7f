#!/bin/bash
# bench-jlink.sh [--no-log-files]: release build, then the programmer's own
# cost per 1 KiB mailbox exchange beside a baseline of the same probe calls,
# with the DFU program answering at once and after 0, 0.3, 1 and 3 ms.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh release >/dev/null
build/bin/bench_jlink_mailbox "$@"
