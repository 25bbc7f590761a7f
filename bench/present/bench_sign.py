#!/usr/bin/python3
"""ZV8xxx_encrypt_signature as a whole process beside its floor and beside
openssl doing the same kind of work on the same file, at 1 and 8 MiB:
  sign            vs  bench_sign_floor sign, and openssl dgst -sha256 -sign
                      (RSA-PSS, salt 32)
  encryptandsign  vs  bench_sign_floor encryptandsign, and openssl enc
                      -aes-128-ctr, then that openssl dgst
The floor is a process with the tool's libraries that does only the work no
implementation on them can leave out (bench_sign_floor.cpp); its start-up and
exit alone are timed too, beside openssl's ("openssl version").
The sides run in turn (A B C A B C ...), each ratio is taken within its round;
every figure is printed as median (min, max). Peak memory is the tool's largest
resident set (GNU time's maximum resident set size, five runs), and "growth" is
how much its median grows per input byte from 1 to 8 MiB.
The input is the afterbuild image (made once by the tool's own conversion), so
that each run reads one image, as openssl does.
Usage: bench_sign.py <ZV8xxx_encrypt_signature> <bench_sign_floor> [runs, default 15]
"""

import json
import os
import statistics
import struct
import subprocess
import sys
import tempfile
import time

MIB = 1024 * 1024


def run_once(cmds):
    """Runs the commands one after the other: wall seconds."""
    start = time.perf_counter()
    for cmd in cmds:
        pid = os.posix_spawn(cmd[0], cmd, os.environ, file_actions=[
            (os.POSIX_SPAWN_OPEN, 1, os.devnull, os.O_WRONLY, 0),
            (os.POSIX_SPAWN_OPEN, 2, os.devnull, os.O_WRONLY, 0)])
        _, status = os.waitpid(pid, 0)
        if os.waitstatus_to_exitcode(status) != 0:
            sys.exit("failed: %s" % " ".join(cmd))
    return time.perf_counter() - start


def peak_mib(cmd):
    """Peak resident set in MiB, through /usr/bin/time: a child of this
    interpreter would inherit its high-water mark."""
    with tempfile.NamedTemporaryFile("r") as f:
        subprocess.run(["/usr/bin/time", "-f", "%M", "-o", f.name] + cmd, check=True,
                       capture_output=True)
        return int(f.read().split()[-1]) / 1024


def spread(values, fmt):
    s = sorted(values)
    return (fmt + " (" + fmt + ", " + fmt + ")") % (statistics.median(s), s[0], s[-1])


def make_inputs(tool):
    subprocess.run(["openssl", "genrsa", "-out", "sign.pem", "2048"], check=True,
                   capture_output=True)
    subprocess.run(["openssl", "rsa", "-in", "sign.pem", "-outform", "DER", "-traditional",
                    "-out", "sign.key"], check=True, capture_output=True)
    subprocess.run(["openssl", "rsa", "-in", "sign.pem", "-pubout", "-outform", "DER", "-out",
                    "sign_pub.key"], check=True, capture_output=True)
    key = bytearray(os.urandom(32))
    key[31] &= 0x7F  # below the group order
    with open("firmware.key", "wb") as f:
        f.write(key)
    with open("product.json", "w") as f:
        json.dump({"product_id": 1, "product_name": "bench"}, f)
    for mib in (1, 8):
        body = bytearray(os.urandom(mib * MIB - 48))
        m, w1, w2, load, run = 0x5A565858, 1, 2, 0x01002000, 0x01002101
        struct.pack_into("<6I", body, 512, m, w1, w2, load, run,
                         (m + w1 + w2 + load + run) & 0xFFFFFFFF)
        body[536:552] = bytes(16)
        with open("app%d.bin" % mib, "wb") as f:
            f.write(body)
        # The conversion writes app<N>_fw.bin, exactly N MiB.
        subprocess.run(ours(tool, "sign", "app%d.bin" % mib), check=True, capture_output=True)


def ours(tool, operation, image):
    return [tool, "--operation=" + operation, "--firmware_key=firmware.key",
            "--signature_key=sign.key", "--signature_pub_key=sign_pub.key",
            "--product_json_path=product.json", "-f", image, "-o", "out.bin", "-a", "0x1000000",
            "-z", "16384", "-t", "0"]


def openssl_sign(image):
    return ["/usr/bin/openssl", "dgst", "-sha256", "-sign", "sign.pem", "-sigopt",
            "rsa_padding_mode:pss", "-sigopt", "rsa_pss_saltlen:32", "-out", "sig.bin", image]


def openssl_encrypt(image):
    return ["/usr/bin/openssl", "enc", "-aes-128-ctr", "-K", "000102030405060708090a0b0c0d0e0f",
            "-iv", "0" * 32, "-in", image, "-out", "enc.bin"]


def floor(floor_tool, operation, image):
    if operation == "sign":
        return [floor_tool, "sign", image, "sign.key", "floor.bin"]
    return [floor_tool, "encryptandsign", image, "sign.key", "firmware.key", "floor.bin"]


def rounds(sides, runs):
    """Runs the sides in turn: wall milliseconds of each side, per round."""
    for side in sides:
        run_once(side)  # warm-up
    walls = [[] for _ in sides]
    for _ in range(runs):
        for wall, side in zip(walls, sides):
            wall.append(run_once(side) * 1e3)
    return walls


def main():
    tool = os.path.abspath(sys.argv[1])
    floor_tool = os.path.abspath(sys.argv[2])
    runs = int(sys.argv[3]) if len(sys.argv) > 3 else 15
    with tempfile.TemporaryDirectory() as work:
        os.chdir(work)
        make_inputs(tool)
        peaks = {}
        print("whole processes, %d rounds each; median (min, max)" % runs)
        start, openssl_start = rounds([[[floor_tool, "start"]],
                                       [["/usr/bin/openssl", "version"]]], runs)
        print("start-up and exit: tool's libraries %s ms, openssl %s ms" % (
            spread(start, "%.2f"), spread(openssl_start, "%.2f")))
        for operation in ("sign", "encryptandsign"):
            for mib in (1, 8):
                image = "app%d_fw.bin" % mib
                a = [ours(tool, operation, image)]
                f = [floor(floor_tool, operation, image)]
                b = [openssl_sign(image)] if operation == "sign" else \
                    [openssl_encrypt(image), openssl_sign("enc.bin")]
                wall_a, wall_f, wall_b = rounds([a, f, b], runs)
                ratio = [x / y for x, y in zip(wall_a, wall_b)]
                floor_ratio = [x / y for x, y in zip(wall_f, wall_b)]
                peak_a = [peak_mib(a[0]) for _ in range(5)]
                peaks[(operation, mib)] = statistics.median(peak_a)
                print("%-14s %d MiB: ours %s ms, floor %s ms, openssl %s ms, ours/openssl %s, "
                      "floor/openssl %s, peak %s MiB" % (
                          operation, mib, spread(wall_a, "%.1f"), spread(wall_f, "%.1f"),
                          spread(wall_b, "%.1f"), spread(ratio, "%.2f"),
                          spread(floor_ratio, "%.2f"), spread(peak_a, "%.1f")))
        for operation in ("sign", "encryptandsign"):
            growth = (peaks[(operation, 8)] - peaks[(operation, 1)]) / 7
            print("%-14s peak memory growth: %.2f bytes per input byte" % (operation, growth))


if __name__ == "__main__":
    main()
