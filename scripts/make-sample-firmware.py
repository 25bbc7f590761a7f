#!/usr/bin/env python3
"""Writes a small sample application as Intel hex: a vector table, some code-like
bytes and the application-information block at offset 512, as a firmware build
leaves it, so that the programmer can turn it into an afterbuild image."""
import argparse
import struct


def app_image(load, size, comment):
    body = bytearray(size)
    struct.pack_into("<II", body, 0, load + 0x8000, load + 0x101)  # MSP, reset vector
    for i in range(8, size):
        body[i] = (i * 7 + 3) & 0xFF
    magic, word1, word2 = 0x5A565858, 0x00010002, 0x20261231
    run = load + 0x100
    check = (magic + word1 + word2 + load + run) & 0xFFFFFFFF
    info = struct.pack("<6I4B12s24s", magic, word1, word2, load, run, check,
                       1, 0, 3, 0, comment.encode()[:12], bytes(24))
    body[512:512 + 64] = info
    return bytes(body)


def to_hex(data, address):
    lines, upper = [], None
    for off in range(0, len(data), 16):
        addr = address + off
        if addr >> 16 != upper:
            upper = addr >> 16
            rec = bytes([2, 0, 0, 4]) + struct.pack(">H", upper)
            lines.append(":" + (rec + bytes([(-sum(rec)) & 0xFF])).hex().upper())
        chunk = data[off:off + 16]
        rec = bytes([len(chunk)]) + struct.pack(">H", addr & 0xFFFF) + b"\0" + chunk
        lines.append(":" + (rec + bytes([(-sum(rec)) & 0xFF])).hex().upper())
    lines.append(":00000001FF")
    return "\n".join(lines) + "\n"


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("output")
    ap.add_argument("--load", type=lambda s: int(s, 16), default=0x01002000,
                    help="load address (hex), default 01002000")
    ap.add_argument("--size", type=int, default=6000, help="body size in bytes")
    ap.add_argument("--comment", default="blinky")
    ap.add_argument("--binary", action="store_true", help="write a flat binary instead")
    a = ap.parse_args()
    data = app_image(a.load, a.size, a.comment)
    if a.binary:
        open(a.output, "wb").write(data)
    else:
        open(a.output, "w").write(to_hex(data, a.load))


if __name__ == "__main__":
    main()
