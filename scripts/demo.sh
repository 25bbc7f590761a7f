#!/bin/bash
# The main job without hardware: build, make a sample firmware image, and
# program it with ZV8xxx_console into the simulated chip, which answers
# through the stand-in probe library beside the programmer.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/install-deps.sh"
bash "$root/scripts/build.sh" release
bin="$root/build/bin"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"
export ZV8XXX_SIM_STATE="$work/chip"
mkdir -p "$ZV8XXX_SIM_STATE"
echo "chip = tolvar" > "$ZV8XXX_SIM_STATE/chip.conf"

python3 "$root/scripts/make-sample-firmware.py" blinky.hex --load 01002000
echo "\$ ZV8xxx_console program blinky.hex y 01000000 1024 0"
"$bin/ZV8xxx_console" program blinky.hex y 01000000 1024 0
echo
echo "The simulated chip now holds:"
python3 "$root/scripts/sim-slots.py"
echo
echo "Log files of the run: $(ls log_programmer | grep -c .) in log_programmer/"
