#!/bin/bash
# Installs what is missing, builds, and runs every test twice: in the normal
# build and under AddressSanitizer and UndefinedBehaviorSanitizer; then every
# fuzz harness over its seeds and a fixed number of new inputs (build-fuzz/), and a
# short fault soak of the command line and the RPC service against the simulated chip
# (fixed seed).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
jobs="${ZV_JOBS:-$(nproc)}"
status=0
for kind in release sanitize; do
  bash scripts/build.sh "$kind"
  dir=build; [ "$kind" = sanitize ] && dir=build-asan
  rm -rf "$dir/simstate"
  echo "== tests ($kind)"
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir "$dir" -j "$jobs" --output-on-failure --timeout 600 || status=1
done
echo "== fuzz harnesses"
bash scripts/fuzz.sh --check 20000 || status=1
echo "== fault soak"
# Debian's interpreter, which has python3-thrift for the RPC runs.
py=/usr/bin/python3
[ -x "$py" ] || py=python3
"$py" scripts/soak.py --runs 100 --seed 1 --jobs "$jobs" || status=1
exit $status
