"""ZV8xxx_console's chip commands end to end: one process per command, through
the stand-in probe library, against a simulated chip whose state is kept in its
directory between runs. What the chip holds afterwards is read straight from
the simulator's state files, and the expected bytes are computed here."""
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

BIN = os.environ.get("ZV_BIN_DIR", "")
CONSOLE = os.path.join(BIN, "ZV8xxx_console")
PRODUCT_TOOL = os.path.join(BIN, "ZV8xxx_product_info")
SIGN_TOOL = os.path.join(BIN, "ZV8xxx_encrypt_signature")
HERE = os.path.dirname(os.path.abspath(__file__))
SAMPLE = os.path.join(HERE, "..", "..", "scripts", "make-sample-firmware.py")

FAILED = {c: c + " failed." for c in
          ("program", "download", "erase", "eraseall", "reset", "writeefuse")}

# chip.conf generation name, product type, flash base
GENERATIONS = {"tolvar": (0, 0x01000000), "tolvar2": (4, 0x00200000)}


def expected_tail(body, load, run, comment, flags=(1, 0, 3), word2=0x20261231):
    """The 48-byte afterbuild tail, from the rules, not from the C++."""
    padded = body + bytes((-len(body)) % 16)
    boot = 0x44 | (flags[0] & 1) << 8 | (flags[1] & 1) << 9 | (flags[2] & 3) << 10
    c = comment.encode()[:12].ljust(12, b"\0")
    info = struct.pack("<HHIIIIII12s", 0x4B56, 1, len(padded), sum(padded) & 0xFFFFFFFF,
                       load, run, 11, boot, c)
    return padded, info + struct.pack("<I", word2) + bytes(4)


class Chip:
    """One simulated chip: a state directory and a working directory."""

    def __init__(self, generation):
        self.tmp = tempfile.TemporaryDirectory(prefix="zvcli-")
        self.dir = self.tmp.name
        self.state = os.path.join(self.dir, "chip")
        os.mkdir(self.state)
        self.type, self.base = GENERATIONS[generation]
        with open(os.path.join(self.state, "chip.conf"), "w") as f:
            f.write("chip = %s\nflash_base = 0x%08X\nflash_kb = 1024\n" % (generation, self.base))

    def close(self):
        self.tmp.cleanup()

    def run(self, *args, tool=CONSOLE):
        env = dict(os.environ, ZV8XXX_SIM_STATE=self.state, TERM="dumb")
        p = subprocess.run([tool] + [str(a) for a in args], cwd=self.dir, capture_output=True,
                           env=env, timeout=300)
        return p.returncode, p.stdout.decode(), p.stderr.decode()

    def path(self, name):
        return os.path.join(self.dir, name)

    def flash(self, addr, n):
        with open(os.path.join(self.state, "flash.img"), "rb") as f:
            f.seek(addr - self.base)
            return f.read(n)

    def efuse(self):
        p = os.path.join(self.state, "efuse.img")
        if not os.path.exists(p):
            return bytes(512)
        with open(p, "rb") as f:
            return f.read(512)

    def slots(self):
        raw = self.flash(self.base + 64, 400)
        return [raw[i * 40:(i + 1) * 40] for i in range(10)]

    def sample(self, name, load, size=6000, comment="blinky", binary=False):
        args = [sys.executable, SAMPLE, self.path(name), "--load", "%08X" % load,
                "--size", str(size), "--comment", comment]
        subprocess.run(args + (["--binary"] if binary else []), check=True)
        return self.path(name)


class ChipTestCase(unittest.TestCase):
    generation = "tolvar"

    def setUp(self):
        self.chip = Chip(self.generation)
        self.t, self.F = self.chip.type, self.chip.base

    def tearDown(self):
        self.chip.close()

    def layout(self):
        return ["%08X" % self.F, 1024, self.t]

    def assertOutcome(self, result, command, ok):
        code, out, err = result
        lines = out.splitlines()
        if ok:
            self.assertEqual(code, 0, out + err)
            self.assertEqual(lines[-1], command + " success.", out)
            self.assertNotIn(FAILED[command], out)
        else:
            self.assertEqual(code, 255, out + err)
            self.assertEqual(lines[-1], FAILED[command], out)
            self.assertNotIn(command + " success.", out)

    def program(self, path, run="n"):
        return self.chip.run("program", path, run, *self.layout())


class ProgramTest(ChipTestCase):
    def test_hex_image_lands_in_flash_and_slot(self):
        load = self.F + 0x2000
        hexfile = self.chip.sample("app.hex", load, comment="")  # comments from the name
        self.assertOutcome(self.program(hexfile), "program", True)
        raw = subprocess.run(["objcopy", "-I", "ihex", "-O", "binary", hexfile, "/dev/stdout"],
                             capture_output=True, check=True).stdout
        padded, tail = expected_tail(raw, load, load + 0x100, "app")
        self.assertEqual(self.chip.flash(load, len(padded) + 48), padded + tail)
        self.assertEqual(self.chip.slots()[0], tail[:40])
        self.assertFalse(os.path.exists(hexfile + "_temp.bin"), "temporary file removed")
        self.assertTrue(os.path.exists(self.chip.path("app_fw.bin")))

    def test_binary_image_with_run_stores_its_boot_record(self):
        load = self.F + 0x4000
        binfile = self.chip.sample("blinky.v2.bin", load, binary=True)
        self.assertOutcome(self.program(binfile, "y"), "program", True)
        padded, tail = expected_tail(open(binfile, "rb").read(), load, load + 0x100, "blinky")
        self.assertEqual(self.chip.slots()[0], tail[:40])
        size, csum, ld, run = struct.unpack("<4I", self.chip.flash(self.F, 16))
        self.assertEqual((size, csum, ld, run),
                         (len(padded), sum(padded) & 0xFFFFFFFF, load, load + 0x100))

    def test_second_image_goes_to_the_next_slot_and_overlap_is_refused(self):
        a = self.chip.sample("a.bin", self.F + 0x2000, binary=True)
        b = self.chip.sample("b.bin", self.F + 0x10000, binary=True)
        self.assertOutcome(self.program(a), "program", True)
        self.assertOutcome(self.program(b), "program", True)
        slots = self.chip.slots()
        self.assertEqual(struct.unpack_from("<I", slots[1], 12)[0], self.F + 0x10000)
        c = self.chip.sample("c.bin", self.F + 0x2800, binary=True)  # inside image a
        self.assertOutcome(self.program(c), "program", False)
        self.assertEqual(self.chip.slots()[2][:2], b"\xff\xff")

    def test_secure_image_from_the_signing_tool(self):
        with open(self.chip.path("p.json"), "w") as f:
            json.dump({"product_name": "cli", "product_id": 9, "security_enable": True,
                       "swd_enable": True}, f)
        code, out, err = self.chip.run("-a", "p.json", "-o", "prod", tool=PRODUCT_TOOL)
        self.assertEqual(code, 0, out + err)
        load = self.F + 0x2000
        self.chip.sample("app.bin", load, binary=True)
        code, out, err = self.chip.run(
            "--operation=sign", "--firmware_key=prod/firmware.key",
            "--signature_key=prod/sign.key", "--signature_pub_key=prod/sign_pub.key",
            "--product_json_path=prod/product.json", "--ori_firmware=app.bin",
            "--output=app_sec.bin", "--base_addr=0x%X" % self.F, "--flash_size=1024",
            "--product_type=%d" % self.t, tool=SIGN_TOOL)
        self.assertEqual(code, 0, out + err)
        secure = open(self.chip.path("app_sec.bin"), "rb").read()
        self.assertOutcome(self.program(self.chip.path("app_sec.bin")), "program", True)
        self.assertEqual(self.chip.flash(load, len(secure)), secure)
        self.assertEqual(self.chip.slots()[0], secure[-904:-864])

    def test_inputs_are_checked_before_the_probe(self):
        bad = self.chip.path("app.elf")
        open(bad, "wb").write(b"\x7fELF")
        cases = [
            (["program", bad, "n"] + self.layout()[:2], "syntax error!"),
            (["program", bad, "Y"] + self.layout(), "syntax error!"),
            (["program", self.chip.path("missing.bin"), "n"] + self.layout(), "file not exsit:"),
            (["program", bad, "n", "%08X" % self.F, 0, self.t], "get flash info failed."),
            (["program", bad, "n", "%08X" % self.F, 1024, 5], None),
            (["program", bad, "n"] + self.layout(), None),  # error file type
        ]
        for args, line in cases:
            with self.subTest(args=args):
                result = self.chip.run(*args)
                self.assertOutcome(result, "program", False)
                if line:
                    self.assertIn(line, result[1])


class FlashCommandsTest(ChipTestCase):
    def test_download_checks_conflicts_unless_forced(self):
        img = self.chip.sample("a.bin", self.F + 0x2000, binary=True)
        self.assertOutcome(self.program(img), "program", True)
        data = bytes(range(256)) * 20
        open(self.chip.path("data.bin"), "wb").write(data)
        over_image = "%08X" % (self.F + 0x2000)
        free = "%08X" % (self.F + 0x20000)
        self.assertOutcome(self.chip.run("download", "data.bin", over_image, "n", *self.layout()),
                           "download", False)
        self.assertOutcome(self.chip.run("download", "data.bin", free, "n", *self.layout()),
                           "download", True)
        self.assertEqual(self.chip.flash(self.F + 0x20000, len(data)), data)
        code, out, _ = self.chip.run("download", "data.bin", "%08X" % (self.F + 0x20800), "n",
                                     *self.layout())
        self.assertIn("start address error!", out)
        self.assertOutcome((code, out, ""), "download", False)

    def test_erase_removes_whole_pages_and_guards_shared_ones(self):
        img = self.chip.sample("a.bin", self.F + 0x2000, size=0x1000, binary=True)
        self.assertOutcome(self.program(img), "program", True)
        # The image's tail ends at F+0x3030: page 3 is shared with the range.
        tail = self.chip.flash(self.F + 0x3000, 0x30)
        self.assertNotEqual(tail, b"\xff" * 0x30)
        code, out, err = self.chip.run("erase", "%08X" % (self.F + 0x3100),
                                       "%08X" % (self.F + 0x4FFF), "n", *self.layout())
        self.assertOutcome((code, out, err), "erase", False)
        self.assertEqual(self.chip.flash(self.F + 0x3000, 0x30), tail)
        open(self.chip.path("d.bin"), "wb").write(b"\x5a" * 0x3000)
        self.assertOutcome(self.chip.run("download", "d.bin", "%08X" % (self.F + 0x20000), "y",
                                         *self.layout()), "download", True)
        self.assertOutcome(self.chip.run("erase", "%08X" % (self.F + 0x20000),
                                         "%08X" % (self.F + 0x21FFF), "n", *self.layout()),
                           "erase", True)
        self.assertEqual(self.chip.flash(self.F + 0x20000, 0x2000), b"\xff" * 0x2000)
        self.assertEqual(self.chip.flash(self.F + 0x22000, 0x1000), b"\x5a" * 0x1000)
        code, out, err = self.chip.run("erase", "%08X" % (self.F + 0x3000),
                                       "%08X" % (self.F + 0x3000), "y", *self.layout())
        self.assertIn("'start address' should less than 'end address'", out)
        self.assertOutcome((code, out, err), "erase", False)

    def test_eraseall_and_reset(self):
        img = self.chip.sample("a.bin", self.F + 0x2000, binary=True)
        self.assertOutcome(self.program(img), "program", True)
        self.assertOutcome(self.chip.run("eraseall", self.t), "eraseall", True)
        self.assertEqual(self.chip.flash(self.F, 0x4000), b"\xff" * 0x4000)
        code, out, err = self.chip.run("reset", self.t, "notanumber")
        self.assertIn("error SN : notanumber", err)
        self.assertOutcome((code, out, err), "reset", True)
        self.assertOutcome(self.chip.run("reset"), "reset", False)


class EfuseTest(ChipTestCase):
    def make_images(self):
        with open(self.chip.path("p.json"), "w") as f:
            json.dump({"product_name": "cli", "product_id": 3, "security_enable": True,
                       "swd_enable": False}, f)
        code, out, err = self.chip.run("-a", "p.json", "-o", "prod", tool=PRODUCT_TOOL)
        self.assertEqual(code, 0, out + err)
        return self.chip.path("prod/Encrypt_key_info.bin"), self.chip.path("prod/Mode_control.bin")

    def test_writeefuse_burns_both_images(self):
        key, mode = self.make_images()
        img = self.chip.sample("a.bin", self.F + 0x2000, binary=True)
        self.assertOutcome(self.program(img), "program", True)
        code, out, err = self.chip.run("writeefuse", key, mode, self.t)
        self.assertOutcome((code, out, err), "writeefuse", True)
        efuse = self.chip.efuse()
        k, m = open(key, "rb").read(), open(mode, "rb").read()
        self.assertEqual(efuse[0x154:0x154 + 172], k)
        self.assertEqual(efuse[0x64:0x64 + 172], k)
        self.assertEqual(efuse[0x150:0x154], m)
        self.assertEqual(efuse[0x60:0x64], m)
        self.assertEqual(self.chip.flash(self.F, 0x4000), b"\xff" * 0x4000)
        for name in os.listdir(self.chip.path("log_programmer")):
            log = open(os.path.join(self.chip.path("log_programmer"), name), "rb").read()
            self.assertNotIn(k[76:108].hex().upper().encode(), log, "firmware key in the log")
        # A second write finds the efuse no longer blank.
        self.assertOutcome(self.chip.run("writeefuse", key, mode, self.t), "writeefuse", False)

    def test_bad_images_leave_the_chip_untouched(self):
        key, mode = self.make_images()
        img = self.chip.sample("a.bin", self.F + 0x2000, binary=True)
        self.assertOutcome(self.program(img), "program", True)
        before = self.chip.flash(self.F, 0x4000)
        broken = self.chip.path("broken.bin")
        k = bytearray(open(key, "rb").read())
        k[100] ^= 1  # CRC no longer matches
        open(broken, "wb").write(bytes(k))
        for args in ([key, self.chip.path("nomode.bin")], [broken, mode], [mode, key]):
            with self.subTest(args=args):
                self.assertOutcome(self.chip.run("writeefuse", *args, self.t), "writeefuse", False)
                self.assertEqual(self.chip.flash(self.F, 0x4000), before)
                self.assertEqual(self.chip.efuse(), bytes(512))


class TolvarIIProgramTest(ProgramTest):
    generation = "tolvar2"


class TolvarIIFlashCommandsTest(FlashCommandsTest):
    generation = "tolvar2"


class TolvarIIEfuseTest(EfuseTest):
    generation = "tolvar2"


class SyntaxTest(unittest.TestCase):
    """Every syntax error prints its lines and fails without touching a chip."""

    def test_syntax_errors(self):
        chip = Chip("tolvar")
        try:
            cases = [
                ("program", ["x.bin", "n", "01000000", "1024"],
                 "correct syntax:program <firmware file path>"),
                ("download", ["x.bin", "zz", "n", "01000000", "1024", "0"],
                 "correct syntax:download <data file path>"),
                ("download", ["x.bin", "01002000", "Y", "01000000", "1024", "0"],
                 "correct syntax:download <data file path>"),
                ("erase", ["01002000", "01003000", "n", "01000000", "1024"],
                 "erase <start address(hex)> <end address(hex)><force erase"),
                ("erase", ["01002000", "g", "n", "01000000", "1024", "0"],
                 "erase <start address(hex)>"),
                ("eraseall", [], "correct syntax:eraseall <product type> <S/N(optional)>"),
                ("eraseall", ["0", "1", "2"], "correct syntax:eraseall"),
                ("reset", [], "correct syntax:reset <product type> <S/N(optional)>"),
                ("writeefuse", ["a", "b"], "correct syntax:writeefuse <Encrypt Key Info file Path>"),
            ]
            for cmd, args, line in cases:
                with self.subTest(cmd=cmd, args=args):
                    code, out, _ = chip.run(cmd, *args)
                    lines = out.splitlines()
                    self.assertEqual(code, 255)
                    self.assertEqual(lines[0], "syntax error!")
                    self.assertTrue(lines[1].startswith(line), lines[1])
                    self.assertEqual(lines[-1], FAILED[cmd])
            self.assertFalse(os.path.exists(os.path.join(chip.state, "flash.img")))
        finally:
            chip.close()


if __name__ == "__main__":
    unittest.main()
