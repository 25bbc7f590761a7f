#!/usr/bin/python3
"""Whole processes beside public tools doing the same work on the same files,
each pair run alternately (A B, then B A, ...), every figure a median with its
range (min-max) over the pairs, every ratio taken within its pair:

  startup   ZV8xxx_console help        vs  objcopy --version
  generate  ZV8xxx_console generate    vs  objcopy -I ihex -O binary
            (Intel hex of 1 and 8 MiB of data, 16- and 32-byte records)
  sign      ZV8xxx_encrypt_signature --operation=sign, fed the build's output
            (a binary with its application information: the tool writes the
            afterbuild image beside it, then signs) and the afterbuild image,
            vs sign_floor (C on Mbed TLS only: one read, one SHA-256 pass, one
            RSA-2048 PSS signature, 256 bytes written) and vs openssl dgst
            -sha256 -sign (PSS, salt 32); encryptandsign vs openssl enc
            -aes-128-ctr then that openssl dgst; 1 and 8 MiB.
Peak memory is GNU time's maximum resident set (median of 5 runs) at 1 and
8 MiB: its growth per input byte, and the base it grows from (the peak less
growth times input).
Usage: bench_process.py BIN_DIR [startup|generate|sign ...] [--pairs N]
"""

import argparse
import json
import os
import random
import statistics
import struct
import subprocess
import sys
import tempfile
import time

MIB = 1024 * 1024


def run_once(cmds):
    """Runs the commands one after the other, output to /dev/null: wall ms."""
    start = time.perf_counter()
    for cmd in cmds:
        pid = os.posix_spawn(cmd[0], cmd, os.environ, file_actions=[
            (os.POSIX_SPAWN_OPEN, 1, os.devnull, os.O_WRONLY, 0),
            (os.POSIX_SPAWN_OPEN, 2, os.devnull, os.O_WRONLY, 0)])
        _, status = os.waitpid(pid, 0)
        if os.waitstatus_to_exitcode(status) != 0:
            sys.exit("failed: %s" % " ".join(cmd))
    return (time.perf_counter() - start) * 1e3


def pairs(sides, n):
    """Wall ms of each side per round; the order turns every round."""
    for side in sides:
        run_once(side)  # warm-up: caches and page cache
    walls = [[] for _ in sides]
    for i in range(n):
        order = list(range(len(sides)))
        if i % 2:
            order.reverse()
        for k in order:
            walls[k].append(run_once(sides[k]))
    return walls


def spread(values, fmt="%.2f"):
    s = sorted(values)
    return (fmt + " (" + fmt + "-" + fmt + ")") % (statistics.median(s), s[0], s[-1])


def ratio(a, b):
    return spread([x / y for x, y in zip(a, b)])


def peak_bytes(cmd):
    """Maximum resident set of one run, through GNU time (a child of this
    interpreter would inherit its high-water mark)."""
    with tempfile.NamedTemporaryFile("r") as f:
        subprocess.run(["/usr/bin/time", "-f", "%M", "-o", f.name] + cmd, check=True,
                       capture_output=True)
        return int(f.read().split()[-1]) * 1024


def peak_growth(name, make_cmd):
    """Median peaks at 1 and 8 MiB, growth per input byte and the base."""
    peaks = {mib: statistics.median(peak_bytes(make_cmd(mib)) for _ in range(5)) for mib in (1, 8)}
    growth = (peaks[8] - peaks[1]) / (7 * MIB)
    base = peaks[1] - growth * MIB
    print("  %-34s peak %.1f / %.1f MiB at 1 / 8 MiB: %.2f bytes per input byte above a base of "
          "%.1f MiB" % (name, peaks[1] / MIB, peaks[8] / MIB, growth, base / MIB))


# ---- inputs ---------------------------------------------------------------

def app_image(size, load):
    """A firmware binary with its application information at offset 512."""
    body = bytearray(random.randbytes(size))
    m, w1, w2, run = 0x5A565858, 1, 2, load + 0x101
    struct.pack_into("<6I", body, 512, m, w1, w2, load, run, (m + w1 + w2 + load + run) & 0xFFFFFFFF)
    body[536:552] = bytes(16)
    return bytes(body)


def intel_hex(data, base, record):
    lines = []

    def put(kind, addr, payload):
        b = bytes([len(payload), addr >> 8 & 0xFF, addr & 0xFF, kind]) + payload
        lines.append(":" + (b + bytes([-sum(b) & 0xFF])).hex().upper())

    upper = None
    for off in range(0, len(data), record):
        addr = base + off
        if addr >> 16 != upper:
            upper = addr >> 16
            put(4, 0, struct.pack(">H", upper))
        put(0, addr & 0xFFFF, data[off:off + record])
    put(1, 0, b"")
    return ("\n".join(lines) + "\n").encode()


# ---- sections -------------------------------------------------------------

def startup(bindir, n):
    console = os.path.join(bindir, "ZV8xxx_console")
    ours, objcopy = pairs([[[console, "help"]], [["/usr/bin/objcopy", "--version"]]], n)
    print("startup: ZV8xxx_console help %s ms, objcopy --version %s ms: %s" % (
        spread(ours), spread(objcopy), ratio(ours, objcopy)))


def generate(bindir, n):
    console = os.path.join(bindir, "ZV8xxx_console")
    load = 0x00202000
    print("generate (hex to afterbuild image, type 4, flash 0x00200000 16384 KB) vs objcopy "
          "-I ihex -O binary:")
    for mib in (1, 8):
        data = app_image(mib * MIB, load)
        for record in (16, 32):
            name = "in%d_%d.hex" % (mib, record)
            with open(name, "wb") as f:
                f.write(intel_hex(data, load, record))
            ours = [[console, "generate", name, "out.bin", "00200000", "16384", "4"]]
            theirs = [["/usr/bin/objcopy", "-I", "ihex", "-O", "binary", name, "objcopy.bin"]]
            a, b = pairs([ours, theirs], n)
            with open("out.bin", "rb") as f, open("objcopy.bin", "rb") as g:
                if f.read()[:len(data)] != g.read():
                    sys.exit("generate's body differs from objcopy's output")
            print("  %d MiB, %d-byte records: generate %s ms, objcopy %s ms: %s" % (
                mib, record, spread(a, "%.1f"), spread(b, "%.1f"), ratio(a, b)))
    for record in (16, 32):
        peak_growth("generate, %d-byte records" % record,
                    lambda mib, r=record: [console, "generate", "in%d_%d.hex" % (mib, r), "out.bin",
                                           "00200000", "16384", "4"])


def sign(bindir, n):
    tool = os.path.join(bindir, "ZV8xxx_encrypt_signature")
    floor = os.path.join(bindir, "sign_floor")
    for args in (["genrsa", "-out", "sign.pem", "2048"],
                 ["rsa", "-in", "sign.pem", "-outform", "DER", "-traditional", "-out", "sign.key"],
                 ["rsa", "-in", "sign.pem", "-pubout", "-outform", "DER", "-out", "sign_pub.key"]):
        subprocess.run(["openssl"] + args, check=True, capture_output=True)
    key = bytearray(random.randbytes(32))
    key[31] &= 0x7F  # below the group order
    with open("firmware.key", "wb") as f:
        f.write(key)
    with open("product.json", "w") as f:
        json.dump({"product_id": 1}, f)

    def ours(operation, image):
        return [tool, "--operation=" + operation, "--firmware_key=firmware.key",
                "--signature_key=sign.key", "--signature_pub_key=sign_pub.key",
                "--product_json_path=product.json", "-f", image, "-o", "secure.bin",
                "-a", "0x1000000", "-z", "16384", "-t", "0"]

    def dgst(image):
        return ["/usr/bin/openssl", "dgst", "-sha256", "-sign", "sign.pem", "-sigopt",
                "rsa_padding_mode:pss", "-sigopt", "rsa_pss_saltlen:32", "-out", "sig.bin", image]

    enc = ["/usr/bin/openssl", "enc", "-aes-128-ctr", "-K", "000102030405060708090a0b0c0d0e0f",
           "-iv", "0" * 32, "-in", "app8_fw.bin", "-out", "enc.bin"]
    for mib in (1, 8):
        with open("app%d.bin" % mib, "wb") as f:
            f.write(app_image(mib * MIB - 48, 0x01002000))
        subprocess.run(ours("sign", "app%d.bin" % mib), check=True, capture_output=True)
        if os.path.getsize("app%d_fw.bin" % mib) != mib * MIB:
            sys.exit("unexpected afterbuild size")
    t, fl, s = pairs([[[tool, "--help"]], [[floor, "start"]], [["/usr/bin/openssl", "version"]]],
                     n)
    print("sign: start-up and exit, the tool's --help (its libraries, the log set-up, the usage) "
          "%s ms, sign_floor start %s ms, openssl version %s ms" % (
              spread(t), spread(fl), spread(s)))
    for mib in (1, 8):
        for label, image in (("the build's output", "app%d.bin" % mib),
                             ("the afterbuild image", "app%d_fw.bin" % mib)):
            a, f, b = pairs([[ours("sign", image)], [[floor, image, "sign.key", "floor.sig"]],
                             [dgst(image)]], n)
            print("  sign %d MiB, %s: tool %s ms, floor %s ms, openssl %s ms; tool/floor %s, "
                  "tool/openssl %s, floor/openssl %s" % (
                      mib, label, spread(a, "%.1f"), spread(f, "%.1f"), spread(b, "%.1f"),
                      ratio(a, f), ratio(a, b), ratio(f, b)))
    for mib in (1, 8):
        image = "app%d_fw.bin" % mib
        pair = [[enc[:7] + ["-in", image, "-out", "enc.bin"], dgst("enc.bin")]]
        a, f, b = pairs([[ours("encryptandsign", image)],
                         [[floor, image, "sign.key", "floor.sig"]], pair[0]], n)
        print("  encryptandsign %d MiB, the afterbuild image: tool %s ms, openssl pair %s ms: %s "
              "(the sign floor %s ms)" % (mib, spread(a, "%.1f"), spread(b, "%.1f"), ratio(a, b),
                                          spread(f, "%.1f")))
    peak_growth("sign, the build's output", lambda mib: ours("sign", "app%d.bin" % mib))
    peak_growth("sign, the afterbuild image", lambda mib: ours("sign", "app%d_fw.bin" % mib))
    peak_growth("encryptandsign, the afterbuild image",
                lambda mib: ours("encryptandsign", "app%d_fw.bin" % mib))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("bindir")
    parser.add_argument("sections", nargs="*", default=["startup", "generate", "sign"])
    parser.add_argument("--pairs", type=int, default=11)
    a = parser.parse_args()
    bindir = os.path.abspath(a.bindir)
    random.seed(1)
    with tempfile.TemporaryDirectory() as work:
        os.chdir(work)
        print("%d pairs each; median (min-max); ratios within each pair" % a.pairs)
        for section in a.sections:
            {"startup": startup, "generate": generate, "sign": sign}[section](bindir, a.pairs)


if __name__ == "__main__":
    main()
