#!/bin/bash
# The programmer's entry: help answers, exit codes and the log directory,
# run from a scratch directory so the log lands under the current directory.
set -u
console="$1"
here="$(cd "$(dirname "$0")" && pwd)"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
fail() { echo "FAIL: $*"; exit 1; }

out=$("$console"); rc=$?
[ $rc -eq 0 ] || fail "no arguments: exit $rc"
grep -q '^there is no command,available command is as folows:' <<<"$out" || fail "no-command line"
grep -q '^program       program firmware file to internal flash' <<<"$out" || fail "help text"
[ -d log_programmer ] || fail "log directory not created"
grep -rq 'console version:1.2.36.0304' log_programmer || fail "version line not logged"
grep -rqs 'Programmer finished' log_programmer && fail "no command must not log Programmer finished"

out=$("$console" Program); rc=$?
[ $rc -eq 255 ] || fail "unknown word: exit $rc"
grep -q '^unknown command,available command is as folows:' <<<"$out" || fail "unknown-command line"

out=$("$console" thriftserver); rc=$?
[ $rc -eq 255 ] || fail "thriftserver alone: exit $rc"
grep -q '^unknown command' <<<"$out" || fail "thriftserver alone is no command"

out=$("$console" help extra words); rc=$?
[ $rc -eq 0 ] || fail "help: exit $rc"
[ "$(printf '%s' "$out" | head -c 14)" = "command:      " ] || fail "help starts with the header"
expected=$(mktemp); got=$(mktemp)
python3 "$here/helptext.py" > "$expected"
"$console" help > "$got"
head -c 1786 "$got" | cmp - "$expected" || fail "help text differs from its table"
rm -f "$expected" "$got"
echo "console entry: all checks passed"
