#!/bin/bash
# The libFuzzer harnesses of fuzz/, built with clang into build-fuzz/.
#
#   fuzz.sh TARGET [SECONDS]  one long run of a harness (default 600 s) on all cores, or on
#                             ZV_JOBS of them; new inputs go to build-fuzz/corpus/TARGET,
#                             findings to build-fuzz/findings/
#   fuzz.sh --check [RUNS]    every harness over its seeds plus RUNS new inputs (default
#                             20000, a tenth for the slow ones; fixed seed): what the tests run
#   fuzz.sh --long SECONDS [TARGET...]
#                             every harness (or those named) for SECONDS each, the RPC and
#                             chip-answer harnesses twice as long; ZV_JOBS of them at a time,
#                             one process each, from a copy of the binaries of its own (a
#                             rebuild meanwhile does not change them); one row per harness in
#                             build-fuzz/long/table.txt (its latest long run), written as each
#                             one ends: executions, coverage at start and end, corpus growth,
#                             findings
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

# The harnesses that were still finding new paths after 5 minutes get twice the time.
long_seconds() {
  case "$1" in
    fuzz_rpc|fuzz_rpcsim|fuzz_chipanswers) echo $(($2 * 2)) ;;
    *) echo "$2" ;;
  esac
}

# One harness in one process: its row of the table from libFuzzer's own lines (the corpus
# and coverage once the seeds are in, and at the end; the executions of the final stats).
long_row() {
  local t="$1" seconds="$2" log="$dir/long/$1.log" corpus="$dir/corpus/$1" inited done execs
  local before after findings rc=0
  mkdir -p "$corpus" "$dir/long/findings"
  rm -f "$dir/long/findings/$t-"*
  before=$(find "$corpus" -type f | wc -l)
  "$bin/$t" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
    -artifact_prefix="$dir/long/findings/$t-" $(dict_of "$t") "$corpus" "fuzz/corpus/$t" \
    >"$log" 2>&1 || rc=$?
  after=$(find "$corpus" -type f | wc -l)
  inited=$(grep -m1 -E '^#[0-9]+[[:space:]]+INITED' "$log" || true)
  done=$(grep -E '^#[0-9]+[[:space:]]+(DONE|NEW|REDUCE|pulse|INITED)' "$log" | tail -n 1 || true)
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  findings=$(find "$dir/long/findings" -name "$t-*" -type f | wc -l)
  printf '%-20s %8s %12s %9s %9s %11s %9s %9s\n' "$t" "$seconds" "${execs:-?}" \
    "$(field cov "$inited")" "$(field cov "$done")" \
    "$(field corp "$inited")->$(field corp "$done")" "+$((after - before))" \
    "$findings$([ "$rc" -ne 0 ] && [ "$findings" -gt 0 ] && echo ' stop')" >"$dir/long/$t.row"
}

# The value after "NAME: " in a libFuzzer status line (corp: 12/3456b gives 12).
field() {
  echo "$2" | sed -n "s/.* $1: \([0-9]*\).*/\1/p"
}

long() {
  local seconds="$1" t
  shift
  local list=("$@")
  [ ${#list[@]} -gt 0 ] || mapfile -t list < <(targets)
  # A copy of its own for each long run: files another run has mapped are never rewritten.
  bin="$dir/long/bin-$$"
  rm -rf "$bin"
  mkdir -p "$bin"
  trap 'rm -rf "$bin"' EXIT
  # What the harnesses find beside themselves: the stand-in probe library, the DFU images.
  find "$dir/bin" -mindepth 1 -maxdepth 1 \( -name 'lib*.so' -o -name '*config' \) \
    -exec cp -a -t "$bin" {} +
  for t in "${list[@]}"; do
    [ -d "fuzz/corpus/$t" ] || { echo "no such harness: $t (fuzz.sh --list)" >&2; exit 2; }
    cp "$dir/bin/$t" "$bin/$t"
  done
  for t in "${list[@]}"; do
    while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
    echo "fuzz $t: $(long_seconds "$t" "$seconds") s"
    long_row "$t" "$(long_seconds "$t" "$seconds")" &
  done
  wait
  {
    printf '%-20s %8s %12s %9s %9s %11s %9s %9s\n' harness seconds executions \
      "cov start" "cov end" corpus "corp dir" findings
    cat "$dir"/long/*.row
  } | tee "$dir/long/table.txt"
}

case "${1:-}" in
  --list) targets ;;
  --long)
    [ -n "${2:-}" ] || { sed -n '2,19p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2; }
    build
    shift
    long "$@"
    ;;
  --check) build; check "${2:-20000}" ;;
  ""|-*) sed -n '2,19p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2 ;;
  *)
    [ -d "fuzz/corpus/$1" ] || { echo "no such harness: $1 (fuzz.sh --list)" >&2; exit 2; }
    build
    long_run "$1" "${2:-600}"
    ;;
esac
