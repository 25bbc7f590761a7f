"""ZV8xxx_encrypt_signature end to end. Inputs are made with openssl and
Python (and once with the product tool); outputs are checked with openssl,
python3-cryptography and the independent PRESENT of zvoracle."""

import hashlib
import json
import os
import shutil
import stat
import struct
import subprocess
import sys
import tempfile
import unittest

from cryptography.hazmat.primitives.asymmetric import ec

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import syncfault  # noqa: E402
import zvoracle  # noqa: E402

TOOL = os.environ["ZV_ENCRYPT_SIGNATURE"]
PRODUCT_TOOL = os.environ["ZV_PRODUCT_INFO"]
BASE = 0x01000000
LOAD = 0x01002000


def make_app(size=4096, seed=1):
    b = bytearray(hashlib.sha256(b"%d" % seed).digest() * (size // 32 + 1))[:size]
    m, w1, w2, run = 0x5A565858, 1, 2, LOAD + 0x101
    struct.pack_into("<6I", b, 512, m, w1, w2, LOAD, run, (m + w1 + w2 + LOAD + run) & 0xFFFFFFFF)
    b[536:552] = bytes(16)
    return bytes(b)


def openssl_verify(work, image, pub_key="sign_pub.key"):
    """openssl's verdict on a secure image's signature (PSS, SHA-256, salt 32)."""
    T = len(image) - 904
    with open(os.path.join(work, "signed.bin"), "wb") as f:
        f.write(image[: T + 648])
    with open(os.path.join(work, "sig.be"), "wb") as f:
        f.write(image[-256:][::-1])
    return subprocess.run(
        ["openssl", "dgst", "-sha256", "-verify", pub_key, "-keyform", "DER", "-sigopt",
         "rsa_padding_mode:pss", "-sigopt", "rsa_pss_saltlen:32", "-sigopt",
         "rsa_mgf1_md:sha256", "-signature", "sig.be", "signed.bin"],
        cwd=work, capture_output=True, text=True)


class ReferenceTest(unittest.TestCase):
    def test_reference_present_and_key_derivation(self):
        # The reference's own PRESENT on the published vectors, then the key and
        # keystream of the golden vector that the C++ unit tests pin.
        zvoracle.self_check()
        fw, r = bytes(range(1, 33)), bytes(range(0x21, 0x41))
        R = ec.derive_private_key(int.from_bytes(r, "little"), ec.SECP256R1()).public_key()
        n = R.public_numbers()
        sx = zvoracle.shared_x(fw, n.x.to_bytes(32, "little"), n.y.to_bytes(32, "little"))
        key = zvoracle.present_key_from_shared_x(sx)
        self.assertEqual(key, 0x5078BC175A9380790F2C6E50E9BBEAF6)
        self.assertEqual([zvoracle.keystream_word(key, c) for c in (0, 0x2000, 0xFFFFFFFC)],
                         [0xB72CA724, 0x830783A1, 0xE56DF4E8])


class SignTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.keys = tempfile.TemporaryDirectory()
        k = cls.keys.name
        pem = subprocess.run(["openssl", "genrsa", "2048"], check=True, capture_output=True).stdout
        subprocess.run(["openssl", "rsa", "-outform", "DER", "-traditional", "-out",
                        os.path.join(k, "sign.key")], input=pem, check=True, capture_output=True)
        subprocess.run(["openssl", "rsa", "-inform", "DER", "-in", os.path.join(k, "sign.key"),
                        "-pubout", "-outform", "DER", "-out", os.path.join(k, "sign_pub.key")],
                       check=True, capture_output=True)
        fw = bytearray(os.urandom(32))
        fw[31] &= 0x7F  # below the group order
        with open(os.path.join(k, "firmware.key"), "wb") as f:
            f.write(fw)
        cls.fw_key = bytes(fw)

    @classmethod
    def tearDownClass(cls):
        cls.keys.cleanup()

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.dir = self.tmp.name
        for name in ("sign.key", "sign_pub.key", "firmware.key"):
            shutil.copy(os.path.join(self.keys.name, name), self.dir)
        self.write("product.json", json.dumps({"product_id": 4660, "product_name": "t"}))
        self.write("app.bin", make_app())

    def tearDown(self):
        self.tmp.cleanup()

    def path(self, *names):
        return os.path.join(self.dir, *names)

    def write(self, name, data):
        with open(self.path(name), "wb" if isinstance(data, bytes) else "w") as f:
            f.write(data)

    def read(self, *names):
        with open(self.path(*names), "rb") as f:
            return f.read()

    def args(self, **over):
        a = {"operation": "encryptandsign", "firmware_key": "firmware.key",
             "signature_key": "sign.key", "signature_pub_key": "sign_pub.key",
             "product_json_path": "product.json", "ori_firmware": "app.bin",
             "output": "out/app_sec.bin", "base_addr": "0x1000000", "flash_size": "1024",
             "product_type": "0"}
        a.update(over)
        return ["--%s" % k if v is True else "--%s=%s" % (k, v) for k, v in a.items()
                if v is not None]

    def run_tool(self, args, cwd=None, env=None):
        p = subprocess.run([TOOL] + args, cwd=cwd or self.dir, capture_output=True, timeout=60,
                           env=dict(os.environ, TERM="dumb", **(env or {})))
        return p.returncode, p.stdout.decode(), p.stderr.decode()

    def openssl_verify(self, image):
        return openssl_verify(self.dir, image)

    def test_encrypt_and_sign_decrypts_with_outside_code(self):
        code, out, err = self.run_tool(self.args(random_output=" rnd/r.bin\t"))
        self.assertEqual(code, 0, err)
        self.assertEqual(out.splitlines()[:6], ["1", "2", "3", "4", "5", "6"])
        img = self.read("out", "app_sec.bin")
        plain = self.read("app_fw.bin")  # the afterbuild image the conversion left
        self.assertEqual(len(img), len(plain) - 48 + 904)
        self.assertEqual(img[-904:-856], plain[-48:])
        body = zvoracle.verify_secure_image(img, fw_key=self.fw_key, base=BASE, plain_body=plain,
                                            product_id=4660)
        self.assertEqual(body, plain[:-48])
        self.assertNotEqual(img[:256], plain[:256])
        self.assertEqual(self.openssl_verify(img).stdout.strip(), "Verified OK")

        # The block's modulus is the key's; the hash line is the block's digest.
        modulus = subprocess.run(["openssl", "rsa", "-inform", "DER", "-in", self.path("sign.key"),
                                  "-noout", "-modulus"], capture_output=True, text=True).stdout
        block = img[-776:-256]
        self.assertEqual(int(modulus.strip().split("=")[1], 16),
                         int.from_bytes(block[:256], "little"))
        self.assertIn("hash:\n%s\n" % hashlib.sha256(block).hexdigest(), out)

        # R = r*G for the saved random, which is private.
        r = self.read("rnd", "r.bin")
        self.assertEqual(stat.S_IMODE(os.stat(self.path("rnd", "r.bin")).st_mode), 0o600)
        R = ec.derive_private_key(int.from_bytes(r, "little"), ec.SECP256R1()).public_key()
        t = img[-904:]
        self.assertEqual(R.public_numbers().x, int.from_bytes(t[56:88], "little"))
        self.assertEqual(R.public_numbers().y, int.from_bytes(t[88:120], "little"))
        self.assertIn("random output holds the image's decryption secret", err)
        for secret in (r.hex(), self.fw_key.hex()):
            self.assertNotIn(secret, out + err)

    def test_sign_and_the_same_random(self):
        self.write("r.bin", bytes(range(0x21, 0x41)))
        runs = []
        for i in range(2):
            code, _, err = self.run_tool(self.args(rand_number="r.bin", output="s%d.bin" % i))
            self.assertEqual(code, 0, err)
            runs.append(self.read("s%d.bin" % i))
        self.assertEqual(runs[0][:-256], runs[1][:-256])  # only the salt differs
        self.assertNotEqual(runs[0][-256:], runs[1][-256:])
        t = runs[0][-904:]
        self.assertEqual(t[56:88].hex(), "7356cc376ebf1bcae7318b0b8a2ab51c"
                                         "aaed930fc8226e16ab02295eced4a77c")

        code, _, err = self.run_tool(self.args(operation="sign", rand_number="r.bin",
                                               output="plain.bin"))
        self.assertEqual(code, 0, err)
        img = self.read("plain.bin")
        plain = self.read("app_fw.bin")
        self.assertEqual(img[:-904], plain[:-48])
        self.assertEqual(img[-904 + 120:-904 + 128], b"SIGN\0\0\0\0")
        self.assertEqual(img[-904 + 56:-904 + 120], t[56:120])  # R is there too
        zvoracle.verify_secure_image(img, plain_body=plain, product_id=4660)
        self.assertEqual(self.openssl_verify(img).stdout.strip(), "Verified OK")

        code, _, err = self.run_tool(self.args(output="fresh.bin"))
        self.assertEqual(code, 0, err)
        self.assertNotEqual(self.read("fresh.bin")[-848:-784], t[56:120])

    def test_outputs_are_written_durably_and_in_place_only_when_whole(self):
        """The afterbuild image beside the input, the secure image and the
        random are each synced, and their folder after them. Killed between
        the secure image's write and its rename, or with that write failing,
        the run leaves the old secure image whole and no temporary."""
        out = self.path("out")
        trace = self.path("sync.trace")
        code, _, err = self.run_tool(self.args(random_output="out/r.bin"),
                                     env=syncfault.env(trace=trace))
        self.assertEqual(code, 0, err)
        self.assertEqual(syncfault.durable_writes(trace, self.dir), 1)
        self.assertEqual(syncfault.durable_writes(trace, out), 2)

        self.write("out/app_sec.bin", b"the old secure image")
        before = set(os.listdir(out))
        for how, expected in (("kill", -9), ("fail", 255)):
            with self.subTest(how=how):
                code, _, err = self.run_tool(self.args(),
                                             env=syncfault.env(fault_dir=out, how=how))
                self.assertEqual(code, expected, err)
                self.assertEqual(self.read("out", "app_sec.bin"), b"the old secure image")
                self.assertEqual(set(os.listdir(out)), before)
        self.assertIn("SaveSecureFirmwareAs failed!", err)

    def test_hex_inputs(self):
        subprocess.run(["objcopy", "-I", "binary", "-O", "ihex", "--change-addresses",
                        hex(LOAD), self.path("app.bin"), self.path("APP.HEX")], check=True)
        code, _, err = self.run_tool(self.args(ori_firmware="APP.HEX", output="h.bin"))
        self.assertEqual(code, 0, err)
        self.assertFalse(os.path.exists(self.path("APP.HEX_temp.bin")))
        img = self.read("h.bin")
        fw = [f for f in os.listdir(self.dir) if f.startswith("APP") and f.endswith("_fw.bin")]
        self.assertEqual(len(fw), 1, os.listdir(self.dir))
        plain = self.read(fw[0])
        zvoracle.verify_secure_image(img, fw_key=self.fw_key, base=BASE, plain_body=plain)

        # A hex of an afterbuild image: the temporary binary is the result and stays.
        subprocess.run(["objcopy", "-I", "binary", "-O", "ihex", "--change-addresses",
                        hex(LOAD), self.path(fw[0]), self.path("ab.hex")], check=True)
        code, _, err = self.run_tool(self.args(ori_firmware="ab.hex", output="ab.bin"))
        self.assertEqual(code, 0, err)
        self.assertTrue(os.path.exists(self.path("ab.hex_temp.bin")))
        zvoracle.verify_secure_image(self.read("ab.bin"), fw_key=self.fw_key, base=BASE,
                                     plain_body=plain)

    def test_exit_codes(self):
        self.write("r31.bin", bytes(31))
        self.write("k33.key", bytes(33))
        self.write("zero.key", bytes(32))
        self.write("big.key", bytes(70000))
        self.write("bad.json", "{oops")
        self.write("id.json", json.dumps({"product_id": 65536}))
        self.write("idtext.json", json.dumps({"product_id": "12"}))
        self.write("noid.json", "/* comment */ {\"product_name\": \"t\"}")
        self.write("arr.json", "[1]")
        self.write("bad.hex", ":10000000ZZ\n")
        self.write("noinfo.bin", bytes(4096))
        self.write("app.elf", make_app())
        with open(self.path("ec.key"), "wb") as f:
            f.write(subprocess.run(["openssl", "ecparam", "-name", "prime256v1", "-genkey",
                                    "-noout", "-outform", "DER"], capture_output=True).stdout)
        cases = [
            ({"help": True}, 0, "usage: "),
            ({"operation": None}, 1, "need option: --operation"),
            ({"product_json_path": "none.json"}, 255, "product json file does not exist!"),
            ({"product_json_path": "bad.json"}, 255, "parse product json file failed"),
            ({"product_json_path": "id.json"}, 255, "product_id is wrong!"),
            ({"product_json_path": "idtext.json"}, 255, "product_id is wrong!"),
            ({"product_json_path": "arr.json"}, 255, "product_id is wrong!"),
            ({"rand_number": "none.bin"}, 255, "rand_number file not exist!"),
            ({"rand_number": "r31.bin"}, 254, "invalid random size! should be 32 bytes"),
            ({"firmware_key": "none.key"}, 255, "firmware_key file not exist!"),
            ({"firmware_key": "k33.key"}, 254, "invalid fwkey size!"),
            ({"firmware_key": "."}, 254, "LoadFirmwareKey failed!"),
            ({"signature_key": "none.key"}, 255, "signature_key file not exist!"),
            ({"signature_pub_key": "none.key"}, 255, "signature_pub_key file not exist!"),
            ({"signature_key": "big.key"}, 254, "sign_key_path open failed!"),
            ({"signature_key": "."}, 254, "LoadSignatureKeyPair failed!"),
            ({"ori_firmware": "none.bin"}, 253, "[sign] file not exsit:none.bin"),
            ({"ori_firmware": "bad.hex"}, 252, "failed, hex to bin file!"),
            ({"ori_firmware": "noinfo.bin"}, 251, "failed, bin to bin file!"),
            ({"ori_firmware": "app.elf"}, 250, "[sign] the suffix is wrong"),
            ({"base_addr": "100000000"}, 249, "failed to parse base addr!"),
            ({"flash_size": "99999999999"}, 247, "failed to parse flash size!"),
            ({"product_type": "99999999999"}, 246, "failed to parse product type!"),
            ({"product_type": "5"}, 245, "product type error!"),
            ({"flash_size": "0"}, 244, "flash size out of range (0-50M)!, size:0"),
            ({"flash_size": "51201"}, 244, "flash size out of range"),
            ({"flash_size": "8"}, 251, "failed, bin to bin file!"),  # load address off flash
            ({"operation": "Sign"}, 255, " The value of operation is not sign or encryptandsign."),
            ({"firmware_key": "zero.key"}, 255, "CalcFirmwarePubKey failed!"),
            ({"signature_key": "ec.key"}, 255, "firmwareCipher_init failed!"),
            ({"output": "app.bin/x.bin"}, 255, "SaveSecureFirmwareAs failed!"),
            ({"output": "app.bin/sub/x.bin"}, 255, "creating path : "),
        ]
        for over, code, text in cases:
            with self.subTest(over=over):
                if os.path.exists(self.path("out")):
                    shutil.rmtree(self.path("out"))
                rc, out, err = self.run_tool(self.args(**over))
                self.assertEqual(rc, code, err)
                self.assertIn(text, err)
                self.assertFalse(os.path.exists(self.path("out", "app_sec.bin")))
        rc, _, err = self.run_tool(self.args(product_json_path="noid.json", output="noid.bin"))
        self.assertEqual(rc, 0, err)
        self.assertEqual(self.read("noid.bin")[-904 + 54:-904 + 56], b"\0\0")

    def test_outputs_never_overwrite_inputs(self):
        # Refused before anything is written: no conversion output, no image,
        # every input as it was.
        self.write("r.bin", bytes(range(32)))
        os.mkdir(self.path("sub"))
        os.symlink("sign.key", self.path("key.lnk"))
        os.symlink(".", self.path("here"))
        os.link(self.path("firmware.key"), self.path("hard.key"))
        cases = [
            ({"random_output": "firmware.key"}, "random_output would overwrite firmware_key"),
            ({"random_output": " ./sign_pub.key "}, "would overwrite signature_pub_key"),
            ({"output": "app.bin"}, "output would overwrite ori_firmware"),
            ({"output": "key.lnk"}, "output would overwrite signature_key"),
            ({"output": "here/product.json"}, "output would overwrite product_json_path"),
            ({"output": "sub/../app.bin"}, "output would overwrite ori_firmware"),
            ({"random_output": "hard.key"}, "random_output would overwrite firmware_key"),
            ({"rand_number": "r.bin", "random_output": "r.bin"}, "would overwrite rand_number"),
            ({"output": "sub/x.bin", "random_output": "sub/./x.bin"},
             "random_output would overwrite output"),
            ({"output": "new/x.bin", "random_output": "new/x.bin"},
             "random_output would overwrite output"),
        ]
        before = {name: self.read(name) for name in os.listdir(self.dir)
                  if os.path.isfile(self.path(name))}
        for over, text in cases:
            with self.subTest(over=over):
                rc, _, err = self.run_tool(self.args(**over))
                self.assertEqual(rc, 243, err)
                self.assertIn(text, err)
                now = {name: self.read(name) for name in os.listdir(self.dir)
                       if os.path.isfile(self.path(name))}
                self.assertEqual(now, before)
                self.assertEqual(os.listdir(self.path("sub")), [])
                self.assertFalse(os.path.exists(self.path("new")))
                self.assertFalse(os.path.exists(self.path("out")))

    def test_product_json_is_a_bounded_regular_file(self):
        os.mkfifo(self.path("fifo.json"))
        self.write("big.json", '{"product_id": 1, "pad": "%s"}' % (" " * (1024 * 1024)))
        self.write("limit.json", '{"product_id": 1}'.ljust(1024 * 1024))
        for name in ("fifo.json", "big.json", "/dev/null", "sub"):
            with self.subTest(name=name):
                os.makedirs(self.path("sub"), exist_ok=True)
                rc, _, err = self.run_tool(self.args(product_json_path=name))
                self.assertEqual(rc, 255, err)
                self.assertIn("parse product json file failed", err)
                self.assertFalse(os.path.exists(self.path("out")))
        rc, _, err = self.run_tool(self.args(product_json_path="limit.json"))
        self.assertEqual(rc, 0, err)

    def test_secure_input_is_not_signed_again(self):
        code, _, err = self.run_tool(self.args(output="s1.bin"))
        self.assertEqual(code, 0, err)
        img = bytearray(self.read("s1.bin"))
        # Also when its signature happens to read 'V','K' where a plain tail would start.
        img[-48:-46] = b"VK"
        self.write("s1.bin", bytes(img))
        code, _, err = self.run_tool(self.args(ori_firmware="s1.bin", output="s2.bin"))
        self.assertEqual(code, 255, err)
        self.assertIn("firmware is already a secure image", err)
        self.assertFalse(os.path.exists(self.path("s2.bin")))

    def test_image_just_fitting_the_flash(self):
        # 1024 KB flash: the input may be 1048576 - 856 bytes long at most.
        limit = 1024 * 1024 - 856
        body = (limit - 48) // 16 * 16
        self.write("big.bin", make_app(size=body))
        code, _, err = self.run_tool(self.args(ori_firmware="big.bin", output="big_sec.bin"))
        self.assertEqual(code, 0, err)
        self.assertEqual(len(self.read("big_sec.bin")), body + 904)
        self.write("big2.bin", make_app(size=body + 16))
        code, _, err = self.run_tool(self.args(ori_firmware="big2.bin", output="big2_sec.bin"))
        self.assertEqual(code, 255, err)
        self.assertIn("firmware size(after encrypted/signed) is larger than flash size!", err)
        self.assertFalse(os.path.exists(self.path("big2_sec.bin")))

    def test_chain_from_the_product_tool(self):
        self.write("p.json", json.dumps({"product_name": "chain", "product_id": 77,
                                         "security_enable": True, "swd_enable": True}))
        p = subprocess.run([PRODUCT_TOOL, "-a", "p.json", "-o", "prod"], cwd=self.dir,
                           capture_output=True, timeout=120)
        self.assertEqual(p.returncode, 0, p.stderr)
        code, _, err = self.run_tool(self.args(firmware_key="prod/firmware.key",
                                               signature_key="prod/sign.key",
                                               signature_pub_key="prod/sign_pub.key",
                                               product_json_path="prod/product.json"))
        self.assertEqual(code, 0, err)
        img = self.read("out", "app_sec.bin")
        efuse = self.read("prod", "Encrypt_key_info.bin")
        # What the chip would hold: the key hash and the firmware key of the efuse image.
        self.assertEqual(hashlib.sha256(img[-776:-256]).digest()[:16], efuse[12:28])
        zvoracle.verify_secure_image(img, fw_key=efuse[76:108], base=BASE,
                                     plain_body=self.read("app_fw.bin"), product_id=77)


DATA = os.path.join(os.path.dirname(os.path.abspath(__file__)), "data")
KAT = os.path.join(DATA, "kat")


def kat_tail(load, body):
    t = bytearray(48)
    t[0:2] = b"VK"
    struct.pack_into("<HII", t, 2, 1, len(body), sum(body) & 0xFFFFFFFF)
    struct.pack_into("<II", t, 12, load, load + 0x101)
    return bytes(t)


def kat_big_image():
    """20002 body bytes: more than one keystream batch, a partial last word, padding."""
    out, h = bytearray(), b"kat"
    while len(out) < 20002:
        h = hashlib.sha256(h).digest()
        out += h
    return bytes(out[:20002]) + kat_tail(0x01004000, bytes(out[:20002]))


class KnownAnswerTest(unittest.TestCase):
    """Outputs made once with an earlier build from fixed keys and random: every
    byte but the salted signature must stay the same, and the signature must
    verify with openssl."""

    # (image, operation, expected file or SHA-256 of the output without its signature)
    CASES = [
        ("app_fw.bin", "sign", "app_sign.bin"),
        ("app_fw.bin", "encryptandsign", "app_encryptandsign.bin"),
        ("big_fw.bin", "sign", "d5761f1b68fa43450fd6c0fc6422a20c0a834044c58aa2926634aee4d5692fdc"),
        ("big_fw.bin", "encryptandsign",
         "683652fcf8788ff185cdc30a23d77604f9f378220635d8c26078fc5a576fd038"),
    ]

    def test_outputs_match_the_known_answers(self):
        with tempfile.TemporaryDirectory() as d:
            for name in ("app_fw.bin", "firmware.key", "random.bin", "product.json"):
                shutil.copy(os.path.join(KAT, name), d)
            shutil.copy(os.path.join(DATA, "rsa2048.der"), os.path.join(d, "sign.key"))
            shutil.copy(os.path.join(DATA, "rsa2048_pub.der"), os.path.join(d, "sign_pub.key"))
            with open(os.path.join(d, "big_fw.bin"), "wb") as f:
                f.write(kat_big_image())
            for image, op, want in self.CASES:
                with self.subTest(image=image, operation=op):
                    out = os.path.join(d, "out.bin")
                    p = subprocess.run(
                        [TOOL, "--operation=" + op, "--firmware_key=firmware.key",
                         "--signature_key=sign.key", "--signature_pub_key=sign_pub.key",
                         "--product_json_path=product.json", "-r", "random.bin", "-f", image,
                         "-o", out, "-a", "0x1000000", "-z", "1024", "-t", "0"],
                        cwd=d, capture_output=True, timeout=120)
                    self.assertEqual(p.returncode, 0, p.stderr)
                    with open(out, "rb") as f:
                        got = f.read()
                    if want.endswith(".bin"):
                        with open(os.path.join(KAT, want), "rb") as f:
                            expected = f.read()
                        self.assertEqual(len(got), len(expected))
                        self.assertEqual(got[:-256], expected[:-256])
                    else:
                        self.assertEqual(hashlib.sha256(got[:-256]).hexdigest(), want)
                    v = openssl_verify(d, got)
                    self.assertEqual(v.stdout.strip(), "Verified OK", v.stderr)


if __name__ == "__main__":
    unittest.main()
