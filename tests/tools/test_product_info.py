"""ZV8xxx_product_info end to end, checked with openssl, python3-cryptography
and python3-crcmod."""

import hashlib
import json
import os
import re
import stat
import subprocess
import sys
import tempfile
import unittest

import crcmod
from cryptography.hazmat.primitives.serialization import load_der_private_key, load_der_public_key

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import syncfault  # noqa: E402
import zvoracle  # noqa: E402

TOOL = os.environ["ZV_PRODUCT_INFO"]
CRC = crcmod.mkCrcFun(0x104C11DB7, initCrc=0xFFFFFFFF, rev=False, xorOut=0)
GLOG = re.compile(r"^[IWEF]\d{8} ")


def efuse_crc(image):
    data = image[4:172]
    swapped = bytes(x for i in range(0, len(data) // 2 * 2, 2) for x in (data[i + 1], data[i]))
    return CRC(swapped)


def block_of(n, e):
    """The public-key block rebuilt from the key's numbers alone."""
    nprime = (-pow(n, -1, 1 << 32)) % (1 << 32)
    return (n.to_bytes(256, "little") + (e & 0xFFFFFF).to_bytes(3, "little") + b"\0"
            + pow(2, 4096, n).to_bytes(256, "little") + nprime.to_bytes(4, "little"))


class Run:
    def __init__(self, cwd, args, env=None):
        env = dict(os.environ, TERM="dumb", **(env or {}))
        p = subprocess.run([TOOL] + args, cwd=cwd, capture_output=True, env=env, timeout=120)
        self.code = p.returncode
        self.stdout = p.stdout.decode()
        self.stderr = p.stderr.decode()
        # Parser messages and usage, without the echoed log lines.
        self.plain_stderr = "\n".join(l for l in self.stderr.splitlines() if not GLOG.match(l))


class ProductInfoTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.dir = self.tmp.name

    def tearDown(self):
        self.tmp.cleanup()

    def path(self, name):
        return os.path.join(self.dir, name)

    def write(self, name, data):
        mode = "wb" if isinstance(data, bytes) else "w"
        with open(self.path(name), mode) as f:
            f.write(data)
        return self.path(name)

    def product(self, **kw):
        obj = {"product_name": "X", "product_id": 4660, "security_enable": True,
               "swd_enable": False}
        obj.update(kw)
        return self.write("p.json", json.dumps({k: v for k, v in obj.items() if v is not None}))

    def run_tool(self, *args):
        return Run(self.dir, list(args))

    def read(self, *names):
        with open(os.path.join(self.dir, *names), "rb") as f:
            return f.read()

    def test_full_run_against_outside_references(self):
        self.product()
        r = self.run_tool("-a", "p.json", "-o", "out/sub", "-b", "5")
        self.assertEqual(r.code, 0, r.stderr)
        out = os.path.join(self.dir, "out", "sub")
        names = sorted(os.listdir(out))
        self.assertEqual(names, sorted(
            ["firmware.key", "sign.key", "sign_pub.key", "Encrypt_key_info.bin",
             "Mode_control.bin", "Public_key_hash.txt", "product.json"]
            + ["%d_Encrypt_key_info.bin" % i for i in range(2, 6)]))
        for secret in ["firmware.key", "sign.key", "Encrypt_key_info.bin", "Mode_control.bin",
                       "2_Encrypt_key_info.bin"]:
            self.assertEqual(stat.S_IMODE(os.stat(os.path.join(out, secret)).st_mode), 0o600)

        sign_key = os.path.join(out, "sign.key")
        sign_pub = os.path.join(out, "sign_pub.key")
        subprocess.run(["openssl", "rsa", "-inform", "DER", "-in", sign_key, "-check", "-noout"],
                       check=True, capture_output=True)
        asn = subprocess.run(["openssl", "asn1parse", "-inform", "DER", "-in", sign_key],
                             check=True, capture_output=True, text=True).stdout.splitlines()
        self.assertIn("SEQUENCE", asn[0])
        self.assertIn("INTEGER           :00", asn[1])  # PKCS#1, not PKCS#8
        spki = subprocess.run(["openssl", "asn1parse", "-inform", "DER", "-in", sign_pub],
                              check=True, capture_output=True, text=True).stdout
        self.assertIn(":rsaEncryption", spki)
        pub_from_priv = subprocess.run(
            ["openssl", "rsa", "-inform", "DER", "-in", sign_key, "-pubout", "-outform", "DER"],
            check=True, capture_output=True).stdout
        self.assertEqual(pub_from_priv, self.read("out", "sub", "sign_pub.key"))

        priv = load_der_private_key(self.read("out", "sub", "sign.key"), None)
        nums = priv.public_key().public_numbers()
        self.assertEqual(priv.key_size, 2048)
        self.assertEqual(nums.e, 65537)
        self.assertEqual(load_der_public_key(self.read("out", "sub", "sign_pub.key"))
                         .public_numbers(), nums)
        digest = hashlib.sha256(block_of(nums.n, nums.e)).digest()

        lines = r.stdout.splitlines()
        self.assertRegex(lines[0], r"^const n: 0x[0-9a-f]{8}$")
        self.assertEqual(int(lines[0].split()[-1], 16), (-pow(nums.n, -1, 1 << 32)) % (1 << 32))
        self.assertEqual(lines[1:3], ["hash:", digest.hex()])
        self.assertEqual(lines[3:], ["40%", "60%", "80%", "100%", "successfully"])

        img = self.read("out", "sub", "Encrypt_key_info.bin")
        self.assertEqual(len(img), 172)
        self.assertEqual(int.from_bytes(img[0:4], "little"), efuse_crc(img))
        self.assertEqual(img[10:12], b"\x34\x12")
        self.assertEqual(img[12:28], digest[:16])
        self.assertEqual(img[28:44], bytes(16))
        fw_key = self.read("out", "sub", "firmware.key")
        self.assertEqual(img[76:108], fw_key)
        self.assertTrue(0 < int.from_bytes(fw_key, "little") < zvoracle.P256_Q)
        self.assertEqual(self.read("out", "sub", "Public_key_hash.txt").decode(),
                         ",".join("0x%02X" % b for b in digest[:16]))
        self.assertEqual(self.read("out", "sub", "Mode_control.bin"), b"\xff\xff\xff\xff")
        self.assertEqual(json.loads(self.read("out", "sub", "product.json")),
                         {"product_id": 4660, "product_name": "X"})

        for i in range(2, 6):
            copy = self.read("out", "sub", "%d_Encrypt_key_info.bin" % i)
            self.assertEqual(int.from_bytes(copy[0:4], "little"), efuse_crc(copy))
            self.assertEqual(copy[4:140], img[4:140])
            self.assertNotEqual(copy[140:172], img[140:172])
        # Changing any byte breaks the CRC.
        broken = bytearray(img)
        broken[100] ^= 1
        self.assertNotEqual(int.from_bytes(broken[0:4], "little"), efuse_crc(bytes(broken)))

        # No key value in the log.
        logdir = os.path.join(self.dir, "log_product_info")
        logs = ""
        for f in os.listdir(logdir):
            if not os.path.islink(os.path.join(logdir, f)):
                with open(os.path.join(logdir, f), errors="replace") as log:
                    logs += log.read()
        self.assertIn("Product ID 34:12", logs)
        for field in (img[44:76], img[76:108], img[108:140], img[140:172]):
            for form in (field.hex(), field.hex().upper(), ":".join("%02X" % b for b in field[:8])):
                self.assertNotIn(form, logs + r.stderr + r.stdout)

    def test_exit_codes_and_messages(self):
        # (json members or raw text, extra args, exit status, text expected on stderr)
        cases = [
            (None, [], 0, "usage: "),
            ({}, ["--help", "--nope"], 0, "usage: "),
            (None, ["-o", "o"], 1, "need option: --product_args"),
            ({}, ["-i", "65536"], 1, "option value is invalid: --product_id=65536"),
            ({}, ["--batch_efuse=-1"], 1, "option value is invalid: --batch_efuse=-1"),
            ("missing", [], 255, "product arguments file not exist!"),
            ("{not json", [], 255, "parsing product args failed!"),
            ("[1, 2]", [], 255, "parsing product args failed!"),
            ("null", [], 255, "parsing product args failed!"),
            ({"security_enable": "yes"}, [], 255, "parsing product args failed!"),
            ({"product_id": "abc"}, [], 255, "parsing product args failed!"),
            ({"product_id": 5.5}, [], 255, "parsing product args failed!"),
            ({"product_name": None}, ["-n", "Y"], 255, "parsing product args failed!"),
            ({"product_id": 65536}, [], 254, "invalid product id[65536]!"),
            ({}, ["-n", ""], 254, "empty product name!"),
            ({}, ["-b", "1"], 254, "Create batch efuse failed!"),
            ({}, ["-b", "0"], 254, "Create batch efuse failed!"),
            ({}, ["-f", "empty.key"], 254, "firmware key is empty!"),
            ({}, ["-f", "."], 254, "firmware key file not exist!"),
            ({}, ["-f", "zero.key"], 254, "firmware key is not a valid P-256 private key!"),
            ({}, ["-f", "ff.key"], 254, "firmware key is not a valid P-256 private key!"),
            ({}, ["--firmware_key="], 254, "firmware key file not exist!"),
        ]
        self.write("empty.key", b"")
        self.write("zero.key", bytes(32))
        self.write("ff.key", b"\xff" * 32)
        for members, extra, code, text in cases:
            with self.subTest(members=members, extra=extra):
                if members is None:
                    args = []
                elif members == "missing":
                    args = ["-a", "nothere.json", "-o", "out"]
                elif isinstance(members, str):
                    self.write("p.json", members)
                    args = ["-a", "p.json", "-o", "out"]
                else:
                    self.product(**members)
                    args = ["-a", "p.json", "-o", "out"]
                out = os.path.join(self.dir, "out")
                if os.path.isdir(out):
                    for f in os.listdir(out):
                        os.unlink(os.path.join(out, f))
                r = self.run_tool(*(args + extra))
                self.assertEqual(r.code, code, r.stderr)
                self.assertIn(text, r.stderr)
                if code in (254, 255):
                    self.assertEqual(r.stdout.splitlines()[-1], "failed")
                if code in (0, 1):
                    self.assertNotIn("successfully", r.stdout)
                if text in ("firmware key is empty!", "firmware key file not exist!") or \
                        "P-256" in text:
                    self.assertEqual(os.listdir(out), [])  # nothing written
                if text == "Create batch efuse failed!":
                    self.assertEqual(len(os.listdir(out)), 7)

    def test_refused_before_anything_is_written(self):
        # Product arguments that are no bounded regular file, and an output
        # directory whose product.json is the product arguments file itself.
        os.mkdir(self.path("out"))
        self.product()
        args = open(self.path("p.json")).read()
        self.write("out/product.json", args)
        os.symlink("out", self.path("link"))
        os.mkfifo(self.path("fifo.json"))
        self.write("big.json", args[:-1] + ', "pad": "' + " " * (1024 * 1024) + '"}')
        self.write("product.json", args)
        cases = [
            (["-a", "fifo.json", "-o", "out"], 255, "parsing product args failed!"),
            (["-a", "big.json", "-o", "out"], 255, "parsing product args failed!"),
            (["-a", "out/product.json", "-o", "out"], 253, "would overwrite product_args"),
            (["-a", "out/product.json", "-o", "link"], 253, "would overwrite product_args"),
            (["-a", "link/product.json", "-o", "./out/"], 253, "would overwrite product_args"),
            # Not there yet, but its directory is.
            (["-a", "product.json", "-o", "new/.."], 253, "would overwrite product_args"),
        ]
        for argv, code, text in cases:
            with self.subTest(argv=argv):
                p = subprocess.run([TOOL] + argv, cwd=self.dir, capture_output=True, timeout=20)
                self.assertEqual(p.returncode, code, p.stderr)
                self.assertIn(text, p.stderr.decode())
                self.assertEqual(p.stdout.decode().splitlines()[-1], "failed")
                self.assertEqual(os.listdir(self.path("out")), ["product.json"])
                self.assertEqual(open(self.path("out/product.json")).read(), args)
                self.assertEqual(open(self.path("product.json")).read(), args)
                self.assertFalse(os.path.exists(self.path("new")))
                self.assertFalse(os.path.exists(self.path("firmware.key")))
        # A product.json that is only the same text elsewhere is not the
        # product arguments; it is still a product file the run would replace.
        r = self.run_tool("-a", "p.json", "-o", "out")
        self.assertEqual(r.code, 255, r.stderr)
        self.assertIn("the output folder already holds out/product.json", r.stderr)

    def test_a_product_is_never_replaced(self):
        """An output folder that holds any file the run would write is refused
        before anything is written; files of other names do not count."""
        self.product()
        r = self.run_tool("-a", "p.json", "-o", "first", "-b", "3")
        self.assertEqual(r.code, 0, r.stderr)
        first = {n: self.read("first", n) for n in os.listdir(self.path("first"))}
        r = self.run_tool("-a", "p.json", "-o", "first", "-b", "3")
        self.assertEqual((r.code, r.stdout.splitlines()[-1]), (255, "failed"), r.stderr)
        self.assertIn("the output folder already holds first/firmware.key: a product's files are "
                      "never replaced; choose another output folder or move the old files away",
                      r.stderr)
        self.assertEqual({n: self.read("first", n) for n in os.listdir(self.path("first"))}, first)

        # the file already in the folder (None: a link that leads nowhere), extra arguments,
        # refused
        names = ["firmware.key", "sign_pub.key", "sign.key", "Encrypt_key_info.bin",
                 "Public_key_hash.txt", "Mode_control.bin", "product.json"]
        cases = [(name, [], True) for name in names] + [
            ("sign.key", ["--link"], True),
            ("3_Encrypt_key_info.bin", ["-b", "5"], True),
            ("5_Encrypt_key_info.bin", ["-b", "5"], True),
            ("3_Encrypt_key_info.bin", ["-b", "2"], False),
            ("6_Encrypt_key_info.bin", ["-b", "5"], False),
            ("03_Encrypt_key_info.bin", ["-b", "5"], False),
            ("1_Encrypt_key_info.bin", ["-b", "5"], False),
            ("notes.txt", [], False),
        ]
        for i, (name, extra, refused) in enumerate(cases):
            with self.subTest(name=name, extra=extra):
                out = self.path("o%d" % i)
                os.mkdir(out)
                if extra == ["--link"]:
                    os.symlink("nowhere", os.path.join(out, name))
                    extra = []
                else:
                    self.write(os.path.join(out, name), b"old")
                r = self.run_tool("-a", "p.json", "-o", out, *extra)
                if not refused:
                    self.assertEqual(r.code, 0, r.stderr)
                    self.assertEqual(self.read(out, name), b"old")
                    continue
                self.assertEqual((r.code, r.stdout.splitlines()[-1]), (255, "failed"), r.stderr)
                self.assertIn("the output folder already holds %s:" % os.path.join(out, name),
                              r.stderr)
                self.assertEqual(os.listdir(out), [name])
                if os.path.isfile(os.path.join(out, name)):
                    self.assertEqual(self.read(out, name), b"old")

    def test_each_file_is_written_durably_and_in_place_only_when_whole(self):
        """Every file is synced, and the folder after it. Killed between a
        file's write and its rename, or with that write failing, the run
        leaves the files written before it whole and no temporary."""
        self.product()
        trace = self.path("sync.trace")
        r = Run(self.dir, ["-a", "p.json", "-o", "out", "-b", "3"], syncfault.env(trace=trace))
        self.assertEqual(r.code, 0, r.stderr)
        self.assertEqual(syncfault.durable_writes(trace, self.path("out")), 9)
        for how, code in (("kill", -9), ("fail", 254)):
            with self.subTest(how=how):
                out = self.path("out_" + how)
                os.mkdir(out)
                # The third file is sign.key, after firmware.key and sign_pub.key.
                r = Run(self.dir, ["-a", "p.json", "-o", out],
                        syncfault.env(fault_dir=out, at=3, how=how))
                self.assertEqual(r.code, code, r.stderr)
                self.assertEqual(sorted(os.listdir(out)), ["firmware.key", "sign_pub.key"])
                self.assertEqual(len(self.read(out, "firmware.key")), 32)
                load_der_public_key(self.read(out, "sign_pub.key"))

    def test_usage_text(self):
        r = self.run_tool("--help")
        self.assertEqual(r.code, 0)
        self.assertEqual(r.stdout, "")
        usage = r.plain_stderr.split("\n")
        self.assertEqual(usage[0], "usage: %s --product_args=string --output=string [options] ... "
                         % TOOL)
        self.assertEqual(usage[1], "options:")
        self.assertEqual(usage[2], "  -a, --product_args    a json file which describe all "
                         "product arguments (string)")
        self.assertEqual(usage[5], "  -i, --product_id      identify product id, don't use "
                         "product id in product_args (int [=0])")
        self.assertEqual(usage[7], "  -b, --batch_efuse     number of generated eFuse group "
                         "(unsigned int [=0])")
        self.assertEqual(usage[8], "      --help            print this message")
        r = self.run_tool("-a", "x")
        self.assertEqual(r.code, 1)
        self.assertTrue(r.plain_stderr.startswith("need option: --output\nusage: "))

    def test_overrides_key_files_and_mode_words(self):
        cases = [
            # json members, args, product id in image and json, mode bytes
            ({"product_id": None, "swd_enable": True, "security_enable": False}, [], 0,
             b"\0\0\0\0"),
            ({"product_id": -2, "swd_enable": True, "security_enable": True}, [], -2,
             b"\0\0\xff\xff"),
            ({"product_id": 7.0}, ["-i", "0", "-n", "Y"], 0, b"\xff\xff\xff\xff"),
        ]
        for i, (members, extra, pid, mode) in enumerate(cases):
            with self.subTest(members=members):
                self.product(**members)
                out = "o2_%d" % i
                r = self.run_tool("-a", "p.json", "-o", out, *extra)
                self.assertEqual(r.code, 0, r.stderr)
                img = self.read(out, "Encrypt_key_info.bin")
                self.assertEqual(int.from_bytes(img[10:12], "little"), pid & 0xFFFF)
                pj = json.loads(self.read(out, "product.json"))
                self.assertEqual(pj["product_id"], pid)
                self.assertEqual(pj["product_name"], "Y" if extra else "X")
                self.assertEqual(self.read(out, "Mode_control.bin"), mode)

        self.product()
        long_key = bytes(range(1, 41))
        self.write("k40", long_key)
        r = self.run_tool("-a", "p.json", "-o", "o3", "-f", "k40")
        self.assertEqual(r.code, 0, r.stderr)
        self.assertEqual(self.read("o3", "firmware.key"), long_key[:32])
        self.assertEqual(self.read("o3", "Encrypt_key_info.bin")[76:108], long_key[:32])
        self.write("k10", long_key[:10])
        r = self.run_tool("-a", "p.json", "-o", "o4", "-f", "k10")
        self.assertEqual(r.code, 0, r.stderr)
        self.assertEqual(self.read("o4", "firmware.key"), long_key[:10] + bytes(22))
        self.assertIn("firmware key file shorter than 32 bytes", r.stderr)


if __name__ == "__main__":
    unittest.main()
