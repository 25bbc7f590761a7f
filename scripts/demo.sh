#!/bin/bash
# The main job on a machine without hardware: build, then run the programmer.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh release
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"
echo "\$ ZV8xxx_console help"
"$OLDPWD/build/bin/ZV8xxx_console" help
echo "log files written under $work/log_programmer:"
ls log_programmer
