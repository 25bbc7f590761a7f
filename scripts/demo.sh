#!/bin/bash
# The main job without hardware: build, make a sample firmware image, and
# program it with ZV8xxx_console into the simulated chip, which answers
# through the stand-in probe library beside the programmer.
#
# Everything the run makes stays in its work folder, demo-run/ under the tree
# (ZV_DEMO_DIR names another): the chip's state, the image files and the
# programmer's logs. Each run starts that folder afresh, with a new chip.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
work="${ZV_DEMO_DIR:-$root/demo-run}"
marker=".zv-demo-run"
# Only a folder this script made is emptied; anything else is left alone.
if [ -e "$work" ] && [ ! -e "$work/$marker" ] && [ -n "$(ls -A "$work" 2>/dev/null)" ]; then
  echo "$work exists and is not a demo work folder: set ZV_DEMO_DIR to another path" >&2
  exit 1
fi
rm -rf "$work"
mkdir -p "$work"
touch "$work/$marker"
work="$(cd "$work" && pwd)"

bash "$root/scripts/install-deps.sh"
echo "building into build/ ..."
if ! bash "$root/scripts/build.sh" release > "$work/build.log" 2>&1; then
  cat "$work/build.log"
  echo "the build failed (its output above, also in $work/build.log)" >&2
  exit 1
fi
bin="$root/build/bin"
cd "$work"
export ZV8XXX_SIM_STATE="$work/chip"
mkdir -p "$ZV8XXX_SIM_STATE"
echo "chip = tolvar" > "$ZV8XXX_SIM_STATE/chip.conf"

python3 "$root/scripts/make-sample-firmware.py" blinky.hex --load 01002000
echo
echo "\$ ZV8xxx_console program blinky.hex y 01000000 1024 0"
"$bin/ZV8xxx_console" program blinky.hex y 01000000 1024 0
echo
echo "The simulated chip now holds:"
python3 "$root/scripts/sim-slots.py"
echo
echo "The start of the image in flash, and its application information at offset 512:"
python3 "$root/scripts/sim-slots.py" --dump 01002000 20
echo "..."
python3 "$root/scripts/sim-slots.py" --dump 01002200 40
echo
echo "Work folder of the run, kept: $work"
echo "  chip/            the simulated chip (scripts/sim-slots.py reads it with ZV8XXX_SIM_STATE=$work/chip)"
echo "  blinky.hex       the sample image, and blinky_fw.bin, the afterbuild image programmed"
echo "  log_programmer/  the programmer's logs (files: $(find log_programmer -type f | grep -c .));" \
  "ZV8xxx_console.INFO links to the latest INFO log"
echo "  build.log        the build's output"
