#!/bin/bash
# bench.sh [NAME] [ARGS...]: release build with the benchmarks (ZV_BENCH=1),
# then one benchmark, under nice. Without NAME: the whole processes beside
# public tools (startup, generate, sign), the figures of the README's table.
#   startup | generate | sign [--pairs N]   whole processes (bench/process)
#   present                                 the PRESENT-128 paths, in-process
#   signer [runs]                           sign in-process beside its floor, 1 and 8 MiB
#   hexconv [MiB] [runs]                    hex conversion in-process, and generate
#   jlink [--no-log-files]                  the mailbox exchange's own cost
#   rpc [calls per round] [rounds]          RPC round trips
#   usart [exchanges]                       the serial link
#   command [KiB] [runs]                    firmware programming through the simulated chip
set -euo pipefail
cd "$(dirname "$0")/.."
name="${1:-process}"
[ $# -gt 0 ] && shift
ZV_BENCH=1 bash scripts/build.sh release >/dev/null
bin=build/bin
run() { nice -n 5 "$@"; }
case "$name" in
  process) run /usr/bin/python3 bench/process/bench_process.py "$bin" startup generate sign "$@" ;;
  startup|generate|sign) run /usr/bin/python3 bench/process/bench_process.py "$bin" "$name" "$@" ;;
  present) run "$bin/bench_present" ;;
  signer)
    runs="${1:-15}"
    work="$(mktemp -d)"
    trap 'rm -rf "$work"' EXIT
    openssl genrsa 2048 2>/dev/null | openssl rsa -outform DER -traditional -out "$work/sign.key" 2>/dev/null
    head -c 31 /dev/urandom >"$work/firmware.key"
    printf '\x01' >>"$work/firmware.key"  # below the group order
    for mib in 1 8; do
      /usr/bin/python3 - "$work/app$mib.bin" "$mib" <<'PY'
import os, struct, sys
path, mib = sys.argv[1], int(sys.argv[2])
tail = bytearray(48)
tail[0:2] = b"VK"
struct.pack_into("<II", tail, 12, 0x01002000, 0x01002101)
open(path, "wb").write(os.urandom(mib * 1024 * 1024 - 48) + bytes(tail))
PY
      run "$bin/bench_sign" "$work/app$mib.bin" "$work/sign.key" "$work/firmware.key" "$runs" >/dev/null
    done ;;
  hexconv) run "$bin/bench_hexconv" "${1:-4}" "${2:-15}" ;;
  jlink) run "$bin/bench_jlink_mailbox" "$@" ;;
  rpc) run "$bin/bench_rpc" "${1:-2000}" "${2:-7}" ;;
  usart) run "$bin/bench_usart" "${1:-2000}" ;;
  command) run "$bin/bench_command" "${1:-512}" "${2:-3}" ;;
  *) sed -n '2,13p' "$0" >&2; exit 2 ;;
esac
