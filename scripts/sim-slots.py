#!/usr/bin/env python3
"""Prints the image-information slots and the boot information that the
simulated chip holds in its flash (state directory from ZV8XXX_SIM_STATE)."""
import os
import struct
import sys

state = os.environ.get("ZV8XXX_SIM_STATE") or "/tmp/zv8xxx-sim-%d" % os.getuid()
conf = {}
try:
    for line in open(os.path.join(state, "chip.conf")):
        key, _, value = line.split("#")[0].partition("=")
        if value.strip():
            conf[key.strip()] = value.strip()
except FileNotFoundError:
    pass
base = int(conf.get("flash_base", "0x01000000"), 0)
try:
    with open(os.path.join(state, "flash.img"), "rb") as f:
        area = f.read(64 + 400)
except FileNotFoundError:
    sys.exit("no flash in " + state)

size, csum, load, run, spi, boot = struct.unpack_from("<6I", area, 0)
print("chip %s, flash at 0x%08X" % (conf.get("chip", "tolvar"), base))
if size != 0xFFFFFFFF:
    print("boot information: size %d, checksum 0x%08X, load 0x%08X, run 0x%08X" %
          (size, csum, load, run))
for i in range(10):
    rec = area[64 + 40 * i:104 + 40 * i]
    pattern, version, size, csum, load, run, spi, boot = struct.unpack_from("<HH6I", rec)
    if pattern != 0x4B56:
        continue
    comments = rec[28:40].split(b"\0")[0].decode(errors="replace")
    print("slot %d: %-12s load 0x%08X run 0x%08X size %d checksum 0x%08X boot 0x%04X" %
          (i, comments, load, run, size, csum, boot))
