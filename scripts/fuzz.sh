#!/bin/bash
# The libFuzzer harnesses of fuzz/, built with clang into build-fuzz/.
#
#   fuzz.sh TARGET [SECONDS]  one long run of a harness (default 600 s) on all cores, or on
#                             ZV_JOBS of them; new inputs go to build-fuzz/corpus/TARGET,
#                             findings to build-fuzz/findings/
#   fuzz.sh --check [RUNS]    every harness over its seeds plus RUNS new inputs (default
#                             20000, a tenth for the slow ones; fixed seed): what the tests run
#   fuzz.sh --list            the harnesses
#
# A finding is kept: its input goes into fuzz/corpus/TARGET (or into a regular test).
set -euo pipefail
cd "$(dirname "$0")/.."
dir=build-fuzz
jobs="${ZV_JOBS:-$(nproc)}"

targets() {
  for d in fuzz/corpus/*/; do basename "$d"; done
}

build() {
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
    -DZV_FUZZ=ON -DZV_BUILD_TESTS=OFF >/dev/null
  cmake --build "$dir" -j "$jobs" --target zv_fuzzers
}

# The harnesses that are slow per input (the simulated chip in-process, about 250 inputs a
# second) run a tenth of the new inputs in the check.
check_runs() {
  case "$1" in
    fuzz_rpcsim) echo $(($2 / 10)) ;;
    *) echo "$2" ;;
  esac
}

dict_of() {
  [ -f "fuzz/dict/$1.dict" ] && echo "-dict=fuzz/dict/$1.dict"
  return 0
}

check() {
  local runs="$1" status=0 t work log
  mkdir -p "$dir/findings"
  for t in $(targets); do
    work="$(mktemp -d)"
    log="$dir/check-$t.log"
    # New inputs go to the scratch directory first in line, never into the tree.
    if "$dir/bin/$t" -runs="$(check_runs "$t" "$runs")" -seed=1 -timeout=10 $(dict_of "$t") \
         -artifact_prefix="$dir/findings/$t-" "$work" "fuzz/corpus/$t" >"$log" 2>&1; then
      echo "fuzz $t: $(grep -E '^#[0-9]+' "$log" | tail -n 1)"
    else
      echo "fuzz $t: FAILED (log: $log)"
      tail -n 40 "$log"
      status=1
    fi
    rm -rf "$work"
  done
  return $status
}

long_run() {
  local t="$1" seconds="$2"
  mkdir -p "$dir/corpus/$t" "$dir/findings"
  "$dir/bin/$t" -fork="$jobs" -max_total_time="$seconds" -timeout=10 $(dict_of "$t") \
    -artifact_prefix="$dir/findings/$t-" "$dir/corpus/$t" "fuzz/corpus/$t" \
    2>&1 | tee "$dir/long-$t.log"
}

case "${1:-}" in
  --list) targets ;;
  --check) build; check "${2:-20000}" ;;
  ""|-*) sed -n '2,11p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2 ;;
  *)
    [ -d "fuzz/corpus/$1" ] || { echo "no such harness: $1 (fuzz.sh --list)" >&2; exit 2; }
    build
    long_run "$1" "${2:-600}"
    ;;
esac
