"""Checks the programmer's Crc32 and the simulated chip's CRC engine against
crcmod's CRC-32/MPEG-2 over the pair-swapped bytes (odd last byte dropped)."""
import random
import subprocess
import sys

import crcmod.predefined

mpeg2 = crcmod.predefined.mkCrcFun("crc-32-mpeg")


def swapped(data):
    out = bytearray()
    for i in range(0, len(data) - 1, 2):
        out += bytes((data[i + 1], data[i]))
    return bytes(out)


cases = [b"abcd", b"abc", b"ab", b"123456789", b"", b"\x00", bytes(168), bytes([0xFF] * 168)]
rng = random.Random(20260304)
cases += [bytes(rng.getrandbits(8) for _ in range(rng.randrange(0, 300))) for _ in range(1000)]

proc = subprocess.run([sys.argv[1]], input="".join(c.hex() + "\n" for c in cases),
                      capture_output=True, text=True, check=True)
answers = proc.stdout.split("\n")
failures = 0
for data, answer in zip(cases, answers):
    want = "%08X" % mpeg2(swapped(data))
    crc, engine = answer.split()
    if crc != want or (engine != "-" and engine != want):
        failures += 1
        print("mismatch for %s: want %s, Crc32 %s, engine %s" % (data.hex(), want, crc, engine))
# The edge values the product tool relies on.
assert answers[0].split()[0] == "8925A52C", answers[0]
assert answers[1].split()[0] == "69C47B38", answers[1]
assert answers[3].split()[0] != "0376E6E7", answers[3]
if failures or len(answers) < len(cases):
    sys.exit("%d mismatches" % failures)
print("%d buffers agree with crcmod" % len(cases))
