#!/bin/bash
# bench-sign.sh [runs]: release build, then the signing tool's benchmarks:
# the PRESENT-128 paths, sign in-process beside its floor (1 and 8 MiB), and
# the whole program beside its floor as a process and against openssl (1 and
# 8 MiB, with peak memory).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh release >/dev/null
runs="${1:-15}"
build/bin/bench_present
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
openssl genrsa 2048 2>/dev/null | openssl rsa -outform DER -traditional -out "$work/sign.key" 2>/dev/null
head -c 31 /dev/urandom >"$work/firmware.key"
printf '\x01' >>"$work/firmware.key"  # below the group order
for mib in 1 8; do
  /usr/bin/python3 - "$work/app$mib.bin" "$mib" <<'PY'
import os, struct, sys
path, mib = sys.argv[1], int(sys.argv[2])
body = os.urandom(mib * 1024 * 1024 - 48)
tail = bytearray(48)
tail[0:2] = b"VK"
struct.pack_into("<II", tail, 12, 0x01002000, 0x01002101)
open(path, "wb").write(body + bytes(tail))
PY
  build/bin/bench_sign "$work/app$mib.bin" "$work/sign.key" "$work/firmware.key" "$runs" >/dev/null
done
/usr/bin/python3 bench/present/bench_sign.py build/bin/ZV8xxx_encrypt_signature build/bin/bench_sign_floor \
  "$runs"
