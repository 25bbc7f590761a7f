#!/usr/bin/env python3
"""Writes a firmware image as a firmware build leaves it for the programmer: a
binary with the 64-byte application-information block at offset 512, as Intel
hex (or, with --binary, as a flat binary).

Without --wrap it makes a small sample application: a vector table and some
code-like bytes. With --wrap it takes a binary of your own and writes the block
into its bytes 512 to 575, which the build must leave blank (all 0x00 or all
0xFF) for it; a binary shorter than 576 bytes is padded with zeros."""
import argparse
import struct
import sys

APP_INFO_OFFSET = 512
APP_INFO_SIZE = 64
MAGIC = 0x5A565858  # the file bytes 58 58 56 5A
WORD1, WORD2 = 0x00010002, 0x20261231  # both summed in the checksum; the second goes into the tail


def app_info(load, run, comment, flags):
    check = (MAGIC + WORD1 + WORD2 + load + run) & 0xFFFFFFFF
    return struct.pack("<6I4B12s24s", MAGIC, WORD1, WORD2, load, run, check,
                       flags[0], flags[1], flags[2], 0, comment.encode()[:12], bytes(24))


def sample_app(load, size):
    body = bytearray(size)
    struct.pack_into("<II", body, 0, load + 0x8000, load + 0x101)  # MSP, reset vector
    for i in range(8, size):
        body[i] = (i * 7 + 3) & 0xFF
    return body


def wrap(raw, overwrite):
    body = bytearray(raw)
    if len(body) < APP_INFO_OFFSET + APP_INFO_SIZE:
        body += bytes(APP_INFO_OFFSET + APP_INFO_SIZE - len(body))
    reserved = body[APP_INFO_OFFSET:APP_INFO_OFFSET + APP_INFO_SIZE]
    if not overwrite and reserved not in (bytes(APP_INFO_SIZE), b"\xff" * APP_INFO_SIZE):
        sys.exit("bytes %d to %d of the binary are not blank: the build must leave them free "
                 "for the application information (or give --overwrite)"
                 % (APP_INFO_OFFSET, APP_INFO_OFFSET + APP_INFO_SIZE - 1))
    return body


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
    ap = argparse.ArgumentParser(description=__doc__,
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("output")
    ap.add_argument("--wrap", metavar="BINARY", help="a binary of your own to give the block")
    ap.add_argument("--overwrite", action="store_true",
                    help="with --wrap: write the block even over bytes that are not blank")
    ap.add_argument("--load", type=lambda s: int(s, 16), default=0x01002000,
                    help="load address (hex), default 01002000")
    ap.add_argument("--run", type=lambda s: int(s, 16),
                    help="entry address (hex); default: the load address with --wrap, "
                         "load + 100 for the sample")
    ap.add_argument("--size", type=int, default=6000, help="the sample's size in bytes")
    ap.add_argument("--comment", default="blinky", help="up to 12 bytes kept in the image slot")
    ap.add_argument("--flags", default="1,0,3",
                    help="the three boot flags (bit 0, bit 0, bits 0-1), default 1,0,3")
    ap.add_argument("--binary", action="store_true", help="write a flat binary instead")
    a = ap.parse_args()
    flags = [int(f, 0) for f in a.flags.split(",")]
    if len(flags) != 3:
        sys.exit("--flags takes three numbers")
    if a.wrap:
        with open(a.wrap, "rb") as f:
            body = wrap(f.read(), a.overwrite)
        run = a.load if a.run is None else a.run
    else:
        body = sample_app(a.load, a.size)
        run = a.load + 0x100 if a.run is None else a.run
    body[APP_INFO_OFFSET:APP_INFO_OFFSET + APP_INFO_SIZE] = app_info(a.load, run, a.comment, flags)
    if a.binary:
        with open(a.output, "wb") as f:
            f.write(bytes(body))
    else:
        with open(a.output, "w") as f:
            f.write(to_hex(bytes(body), a.load))


if __name__ == "__main__":
    main()
