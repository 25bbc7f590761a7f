#!/usr/bin/env python3
"""Prints the image-information slots and the boot information that the
simulated chip holds in its flash (state directory from ZV8XXX_SIM_STATE),
each image with the flash range it occupies. With --dump START SIZE (both hex)
it prints that range of the chip's internal flash as a hex dump instead."""
import argparse
import os
import struct
import sys


def read_conf(state):
    conf = {}
    try:
        for line in open(os.path.join(state, "chip.conf")):
            key, _, value = line.split("#")[0].partition("=")
            if value.strip():
                conf[key.strip()] = value.strip()
    except FileNotFoundError:
        pass
    return conf


def read_flash(state, offset, size):
    try:
        with open(os.path.join(state, "flash.img"), "rb") as f:
            f.seek(offset)
            return f.read(size)
    except FileNotFoundError:
        sys.exit("no flash in " + state)


def slots(state, conf, base):
    area = read_flash(state, 0, 64 + 400)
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
        # The body and its tail follow one another from the load address: 48 bytes, or
        # 904 for a secure image, whose tail has 0xDEADBEEF at its offset 48.
        marker = read_flash(state, load - base + size + 48, 4) if load >= base else b""
        tail = 904 if marker == struct.pack("<I", 0xDEADBEEF) else 48
        print("slot %d: %-12s flash 0x%08X-0x%08X (%d bytes and a %d-byte tail) run 0x%08X "
              "checksum 0x%08X boot 0x%04X" %
              (i, comments, load, load + size + tail - 1, size, tail, run, csum, boot))


def dump(state, base, kb, start, size):
    if start < base or start + size > base + kb * 1024:
        sys.exit("0x%08X+0x%X lies outside the flash 0x%08X-0x%08X" %
                 (start, size, base, base + kb * 1024 - 1))
    data = read_flash(state, start - base, size)
    data += b"\xff" * (size - len(data))  # flash never written reads erased
    for off in range(0, size, 16):
        row = data[off:off + 16]
        text = "".join(chr(b) if 32 <= b < 127 else "." for b in row)
        print("%08X  %-47s  |%s|" % (start + off, " ".join("%02X" % b for b in row), text))


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--dump", nargs=2, metavar=("START", "SIZE"), type=lambda s: int(s, 16),
                    help="hex dump of SIZE bytes of flash from START (both hex)")
    a = ap.parse_args()
    state = os.environ.get("ZV8XXX_SIM_STATE") or "/tmp/zv8xxx-sim-%d" % os.getuid()
    conf = read_conf(state)
    base = int(conf.get("flash_base", "0x01000000"), 0)
    kb = int(conf.get("flash_kb", "1024"), 0)
    if a.dump:
        dump(state, base, kb, a.dump[0], a.dump[1])
    else:
        slots(state, conf, base)


if __name__ == "__main__":
    main()
