#!/usr/bin/env python3
"""A chip's boot program written from the frame rules alone, on a serial port.

Frame: 'V' 'K', u16 type, u16 len, payload, u16 sum of the bytes from type to
the end of the payload, little-endian. The handshake answer's length field
says 6 although it carries the result byte and six characters.

Expects, in order: the handshake (repeats allowed), the recovery request, a
chip-information request and an NVDS read of tag 0x10; answers each, and
exits 0 when all were exactly as expected, 1 on anything else, 2 on time-out.
Prints "ready" once the port is open.
"""
import struct
import sys
import time

import serial


def frame(ftype, payload, len_field=None):
    n = len(payload) if len_field is None else len_field
    body = struct.pack("<HH", ftype, n) + payload
    return b"VK" + body + struct.pack("<H", sum(body) & 0xFFFF)


HANDSHAKE_REQ = frame(0x00, b"ZV810x")
HANDSHAKE_RSP = frame(0x00, b"\x01ZV810x", len_field=6)
RECOVERY_REQ = frame(0x2E, b"")
GET_INFO_REQ = frame(0x01, b"")
NVDS_READ_REQ = frame(0x28, struct.pack("<BHH", 1, 0x10, 1024))

EXPECTED = [
    (RECOVERY_REQ, frame(0x2E, b"\x01")),
    (GET_INFO_REQ, frame(0x01, b"\x01" + bytes(range(1, 17)))),
    (NVDS_READ_REQ, frame(0x28, struct.pack("<BBHH", 1, 1, 0x10, 2) + b"\xAA\xBB")),
]


def frames(port, deadline):
    buf = b""
    while time.monotonic() < deadline:
        buf += port.read(4096)
        start = buf.find(b"VK")
        if start < 0:
            buf = buf[-1:]
            continue
        buf = buf[start:]
        if len(buf) < 6:
            continue
        (n,) = struct.unpack_from("<H", buf, 4)
        if len(buf) < n + 8:
            continue
        yield buf[: n + 8]
        buf = buf[n + 8 :]
    raise TimeoutError


def main():
    port = serial.Serial(sys.argv[1], 921600, timeout=0.002)
    print("ready", flush=True)
    step = 0
    try:
        for got in frames(port, time.monotonic() + 20):
            if got == HANDSHAKE_REQ and step == 0:
                port.write(HANDSHAKE_RSP)
                continue
            want, answer = EXPECTED[step]
            if got != want:
                print("unexpected frame %s, wanted %s" % (got.hex(), want.hex()), file=sys.stderr)
                return 1
            port.write(answer)
            port.flush()
            step += 1
            if step == len(EXPECTED):
                time.sleep(0.3)  # let the last answer cross the link
                return 0
    except TimeoutError:
        print("timed out at step %d" % step, file=sys.stderr)
        return 2
    return 2


if __name__ == "__main__":
    sys.exit(main())
