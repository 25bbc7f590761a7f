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

# One row per generation, as the README's table gives them: chip.conf name ->
# product type, flash start.
GENERATIONS = {"tolvar": (0, 0x01000000), "tolvar2": (4, 0x00200000),
               "nessa": (1, 0x00200000), "ombrin": (2, 0x00200000)}
ALL_GENERATIONS = ("tolvar", "tolvar2", "nessa", "ombrin")
# What a test class's copy for a generation is called before the class's name.
CLASS_PREFIX = {"tolvar": "", "tolvar2": "TolvarII", "nessa": "Nessa", "ombrin": "Ombrin"}


def on_generations(*generations):
    """Runs a test class on each of these generations: on the first as the
    class itself, on every other as a copy named <Prefix><Class> in the
    class's module, so that each is a test class (and ctest entry) of its own."""
    def make(cls):
        cls.generation = generations[0]
        module = sys.modules[cls.__module__]
        for g in generations[1:]:
            name = CLASS_PREFIX[g] + cls.__name__
            setattr(module, name, type(name, (cls,), {
                "generation": g, "__module__": cls.__module__, "__qualname__": name}))
        return cls
    return make


def expected_tail(body, load, run, comment, flags=(1, 0, 3), word2=0x20261231):
    """The 48-byte afterbuild tail, from the rules, not from the C++."""
    padded = body + bytes((-len(body)) % 16)
    boot = 0x44 | (flags[0] & 1) << 8 | (flags[1] & 1) << 9 | (flags[2] & 3) << 10
    c = comment.encode()[:12].ljust(12, b"\0")
    info = struct.pack("<HHIIIIII12s", 0x4B56, 1, len(padded), sum(padded) & 0xFFFFFFFF,
                       load, run, 11, boot, c)
    return padded, info + struct.pack("<I", word2) + bytes(4)


def write_file(path, data):
    with open(path, "wb") as f:
        f.write(data)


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

    def configure(self, **knobs):
        """chip.conf with the generation's lines and these simulator knobs."""
        with open(os.path.join(self.state, "chip.conf"), "a") as f:
            for key, value in knobs.items():
                f.write("%s = %s\n" % (key, value))

    def reconfigure(self, generation, **knobs):
        with open(os.path.join(self.state, "chip.conf"), "w") as f:
            f.write("chip = %s\nflash_base = 0x%08X\nflash_kb = 1024\n" % (generation, self.base))
        self.configure(**knobs)

    def info_log(self):
        """Every run's INFO log, the latest-run links left out."""
        logs = self.path("log_programmer")
        text = ""
        for name in sorted(os.listdir(logs) if os.path.isdir(logs) else []):
            full = os.path.join(logs, name)
            if ".INFO." in name and not os.path.islink(full):
                with open(full, errors="replace") as f:
                    text += f.read()
        return text

    def register(self, addr):
        """A word of the chip's address space as the simulator keeps it."""
        with open(os.path.join(self.state, "memory.img"), "rb") as f:
            f.seek(addr)
            return struct.unpack("<I", f.read(4))[0]

    def run(self, *args, tool=CONSOLE, env=None):
        env = dict(os.environ, ZV8XXX_SIM_STATE=self.state, TERM="dumb", **(env or {}))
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


@on_generations(*ALL_GENERATIONS)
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
        # The speed change after go-to-DFU is Tolvar's alone.
        speed = self.chip.register(0xA000C504)
        if self.t == 0:
            self.assertEqual(speed & 0x001C0000, 0x00080000)
        else:
            self.assertEqual(speed, 0)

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
        self.assertOutcome(self.program(self.chip.path("app_sec.bin"), "y"), "program", True)
        self.assertEqual(self.chip.flash(load, len(secure)), secure)
        self.assertEqual(self.chip.slots()[0], secure[-904:-864])
        # Started from its secure tail: the boot record is the tail's fields.
        self.assertEqual(self.chip.flash(self.F, 24), secure[-900:-876])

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


@on_generations(*ALL_GENERATIONS)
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
        self.assertOutcome((code, out, err), "reset", False)
        self.assertOutcome(self.chip.run("reset"), "reset", False)
        # Four runs, two of them successful.
        log = self.chip.info_log()
        self.assertEqual(log.count("] Programmer start\n"), 4)
        self.assertEqual(log.count("] Programmer finished\n"), 2)
        self.assertIn("] called setFlashSize: startaddr:%d size:1024\n" % self.F, log)


def make_efuse_images(test):
    """The product tool's key-information and mode-control images."""
    with open(test.chip.path("p.json"), "w") as f:
        json.dump({"product_name": "cli", "product_id": 3, "security_enable": True,
                   "swd_enable": False}, f)
    code, out, err = test.chip.run("-a", "p.json", "-o", "prod", tool=PRODUCT_TOOL)
    test.assertEqual(code, 0, out + err)
    return test.chip.path("prod/Encrypt_key_info.bin"), test.chip.path("prod/Mode_control.bin")


@on_generations(*ALL_GENERATIONS)
class ProtectedAreasTest(ChipTestCase):
    def test_boot_information_and_nvds_are_guarded_unless_forced(self):
        F = self.F
        write_file(self.chip.path("d.bin"), b"\x5a" * 0x1000)
        self.assertOutcome(self.chip.run("download", "d.bin", "%08X" % (F + 0xFE000), "y",
                                         *self.layout()), "download", True)
        # The NVDS area is one page, plus one reserved page on every type but 0;
        # the reserve must be in force when the layout is set.
        reserved_page_free = self.t == 0
        cases = [
            (["erase", F + 0x1000, F + 0x1FFF, "n"], False),
            (["erase", F + 0xFF000, F + 0xFFFFF, "n"], False),
            (["download", "d.bin", F + 0xFF000, "n"], False),
            (["erase", F + 0xFE000, F + 0xFEFFF, "n"], reserved_page_free),
            (["erase", F + 0x1000, F + 0x1FFF, "y"], True),
        ]
        for words, ok in cases:
            words = [w if isinstance(w, str) else "%08X" % w for w in words]
            with self.subTest(words=words):
                self.assertOutcome(self.chip.run(*words, *self.layout()), words[0], ok)
        page = self.chip.flash(F + 0xFE000, 0x1000)
        self.assertEqual(page, (b"\xff" if reserved_page_free else b"\x5a") * 0x1000)


@on_generations(*ALL_GENERATIONS)
class EfuseTest(ChipTestCase):
    def make_images(self):
        return make_efuse_images(self)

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
        # A second write finds the efuse no longer blank, before the erase:
        # the flash keeps what was programmed since.
        self.assertOutcome(self.program(img), "program", True)
        programmed = self.chip.flash(self.F, 0x4000)
        self.assertNotEqual(programmed, b"\xff" * 0x4000)
        result = self.chip.run("writeefuse", key, mode, self.t)
        self.assertOutcome(result, "writeefuse", False)
        self.assertIn("Not Allowed to Write Efuse Data Because CRC32 Has Already Been Written!",
                      result[2])
        self.assertEqual(self.chip.flash(self.F, 0x4000), programmed)
        self.assertEqual(self.chip.efuse(), efuse)

    def test_bad_images_leave_the_chip_untouched(self):
        key, mode = self.make_images()
        img = self.chip.sample("a.bin", self.F + 0x2000, binary=True)
        self.assertOutcome(self.program(img), "program", True)
        before = self.chip.flash(self.F, 0x4000)
        broken = self.chip.path("broken.bin")
        k = bytearray(open(key, "rb").read())
        k[100] ^= 1  # CRC no longer matches
        open(broken, "wb").write(bytes(k))
        cases = [
            ([key, self.chip.path("nomode.bin")], ["Mode control file path does not exsit"]),
            ([self.chip.path("nokey.bin"), self.chip.path("nomode.bin")], []),
            ([broken, mode], []),
            ([mode, key], []),
        ]
        for args, lines in cases:
            with self.subTest(args=args):
                result = self.chip.run("writeefuse", *args, self.t)
                self.assertOutcome(result, "writeefuse", False)
                self.assertEqual(result[1].splitlines(), lines + [FAILED["writeefuse"]])
                self.assertEqual(self.chip.flash(self.F, 0x4000), before)
                self.assertEqual(self.chip.efuse(), bytes(512))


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


SYNTAX = {
    "program": "correct syntax:program <firmware file path> <run immediately:y | n> <flash start "
               "address(hex)> <flash size> <product type> <S/N(optional)>",
    "download": "correct syntax:download <data file path> <start address(hex)> <force download "
                "when conflict with firmware/bootinfo:y | n> <flash start address(hex)> <flash "
                "size> <product type> <S/N(optional)>",
    "erase": "erase <start address(hex)> <end address(hex)><force erase when conflict with "
             "firmware/bootinfo:y | n> <flash start address(hex)> <flash size> <product type> "
             "<S/N(optional)",
    "eraseall": "correct syntax:eraseall <product type> <S/N(optional)>",
    "reset": "correct syntax:reset <product type> <S/N(optional)>",
    "writeefuse": "correct syntax:writeefuse <Encrypt Key Info file Path> <Mode Control file "
                  "Path> <product type> <S/N(optional)>",
}


class ArgumentOrderTest(unittest.TestCase):
    """The argument checks, in their order, with their exact lines: none of
    these runs reaches the probe."""

    def test_checks_and_their_lines(self):
        chip = Chip("tolvar")
        self.addCleanup(chip.close)
        chip.configure(trace=1)
        app = chip.sample("a.bin", 0x01002000, binary=True)
        elf = chip.path("a.elf")
        write_file(elf, b"\x7fELF")
        badhex = chip.path("bad.hex")
        write_file(badhex, b":10000000ZZ\n")
        missing = chip.path("missing.bin")
        lay = ["01000000", "1024"]
        syntax = lambda cmd: ["syntax error!", SYNTAX[cmd], FAILED[cmd]]
        flash_info = ["get flash info failed.", FAILED["program"]]
        # words, stdout lines, stderr texts, stderr texts that must not appear
        cases = [
            (["program", missing, "Y"] + lay + ["0"], syntax("program"), [], []),
            (["program", missing, "n"] + lay + ["0", "1", "2"], syntax("program"), [], []),
            (["program", missing, "n"] + lay + ["0"],
             ["file not exsit:" + missing, FAILED["program"]], [], []),
            # The reserve reads the product type before the flash parameters.
            (["program", app, "n", "01000000", "0", "5"], [FAILED["program"]],
             ["error product type : 5"], ["flash size"]),
            (["program", app, "n", "01000000", "1024", "x"], [FAILED["program"]],
             ["error convert product type : x"], []),
            (["program", app, "n", "01000000", "0", "0"], flash_info,
             ["flash size out of range(0,50M) : 0"], []),
            (["program", app, "n", "01000000", "51201", "0"], flash_info,
             ["flash size out of range(0,50M) : 51201"], []),
            (["program", app, "n", "zz", "1024", "0"], flash_info,
             ["error convert flash start address : zz"], []),
            # 3 is a product type, but one without a memory map to convert for.
            (["program", app, "n"] + lay + ["3"], [FAILED["program"]],
             ["get bin factory fail", "error bin 2 afterbuild bin"], ["error product type"]),
            (["program", elf, "n"] + lay + ["0"], [FAILED["program"]], ["error file type:elf"],
             []),
            (["program", badhex, "n"] + lay + ["0"], [FAILED["program"]],
             ["hex to bin fail:", "error hex2bin"], []),
            # Alignment is checked before the force word.
            (["download", app, "01000800", "Y"] + lay + ["0"],
             ["start address error!",
              "correct syntax:  <start address(hex)> download start address should align(4K).",
              FAILED["download"]], [], []),
            (["download", app, "01001000", "Y"] + lay + ["0"], syntax("download"), [], []),
            (["download", app, "-1000", "n"] + lay + ["0"], syntax("download"), [], []),
            (["download", app, "01020000", "n", "01000000", "51201", "0"], [FAILED["download"]],
             ["flash size out of range(0,50M) : 51201"], []),
            (["download", app, "01020000", "n"] + lay + ["5"], [FAILED["download"]],
             ["error product type : 5"], []),
            # The syntax comes before the order of the addresses.
            (["erase", "01003000", "01002000", "Y"] + lay + ["0"], syntax("erase"), [], []),
            (["erase", "01003000", "01002000", "n"] + lay + ["0"],
             ["syntax error!", "'start address' should less than 'end address'",
              FAILED["erase"]], [], []),
            (["erase", "01002000", "01003000", "n", "01000000", "0", "0"], [FAILED["erase"]],
             ["flash size out of range(0,50M) : 0"], []),
            (["eraseall"], syntax("eraseall"), [], []),
            (["eraseall", "5"], [FAILED["eraseall"]], ["error product type : 5"], []),
            (["eraseall", "x", "1"], [FAILED["eraseall"]], ["error convert product type : x"],
             []),
            (["reset", "0", "1", "2"], syntax("reset"), ["para error"], []),
            (["reset", "5"], [FAILED["reset"]], ["error product type : 5", "update agent fail"],
             []),
            (["writeefuse", missing, missing], syntax("writeefuse"), [], []),
            (["writeefuse", missing, missing, "5"], [FAILED["writeefuse"]],
             ["error product type : 5"], ["Mode control"]),
        ]
        for words, lines, errs, not_errs in cases:
            with self.subTest(words=words):
                code, out, err = chip.run(*words)
                self.assertEqual(code, 255, out + err)
                self.assertEqual(out.splitlines(), lines)
                for text in errs:
                    self.assertIn(text, err)
                for text in not_errs + ["connet failed", "Programmer start"]:
                    self.assertNotIn(text, err)
        # Not one probe call, not even a close at exit: the library was never loaded.
        self.assertFalse(os.path.exists(os.path.join(chip.state, "probe.trace")))
        self.assertFalse(os.path.exists(os.path.join(chip.state, "flash.img")))
        log = chip.info_log()
        self.assertEqual(log.count("] Programmer start\n"), len(cases))
        self.assertNotIn("Programmer finished", log)


class ChipFailureTest(ChipTestCase):
    """What the commands do when the probe or the chip fails them (TolvarII,
    which connects without the reset pulse's sleeps)."""
    generation = "tolvar2"

    def setUp(self):
        super().setUp()
        self.app = self.chip.sample("a.bin", self.F + 0x2000, binary=True)
        self.data = self.chip.path("d.bin")
        write_file(self.data, b"\x5a" * 0x1000)
        self.key, self.mode = make_efuse_images(self)

    def words(self, command, force="n"):
        lay = self.layout()
        return {
            "program": ["program", self.app, "y"] + lay,
            "download": ["download", self.data, "%08X" % (self.F + 0x20000), force] + lay,
            "erase": ["erase", "%08X" % (self.F + 0x20000), "%08X" % (self.F + 0x20FFF), force]
            + lay,
            "eraseall": ["eraseall", self.t],
            "reset": ["reset", self.t],
            "writeefuse": ["writeefuse", self.key, self.mode, self.t],
        }[command]

    def test_probe_and_dfu_failures_fail_every_command(self):
        cases = [({"probe_count": 0}, "connet failed:"),
                 ({"download_fail": 1}, "failed to go to dfu")]
        for knobs, error in cases:
            self.chip.reconfigure(self.generation, **knobs)
            for command in FAILED:
                with self.subTest(knobs=knobs, command=command):
                    code, out, err = self.chip.run(*self.words(command))
                    self.assertOutcome((code, out, err), command, False)
                    self.assertIn(error, err)
                    if command != "program":  # program's extra ERROR line
                        self.assertEqual(out.splitlines(), [FAILED[command]])
        self.assertEqual(self.chip.efuse(), bytes(512))
        self.assertEqual(self.chip.flash(self.F + 0x20000, 0x1000), b"\xff" * 0x1000)

    def test_refused_requests(self):
        self.assertOutcome(self.chip.run(*self.words("program")), "program", True)
        image = self.chip.flash(self.F, 0x4000)
        # knobs, command, force, outcome, stderr text
        cases = [
            # The slots are read only when a conflict is to be checked.
            ({"result_0x27": 0}, "erase", "n", False, "getImgInfo failed!"),
            ({"result_0x27": 0}, "download", "n", False, "getImgInfo failed!"),
            ({"result_0x27": 0}, "download", "y", True, None),
            ({"result_0x27": 0}, "erase", "y", True, None),
            ({"result_0x22": 0}, "eraseall", "n", False, None),
            ({"result_0x22": 0}, "erase", "n", False, None),
            ({"result_0x24": 0}, "download", "y", False, None),
            ({"result_0x24": 0}, "program", "n", False, None),
            ({"mem_fail_addr": "0x20002B80", "mem_fail_len": 4, "mem_fail_ops": "write"},
             "reset", "n", False, "reset chip failed!"),
        ]
        for knobs, command, force, ok, error in cases:
            with self.subTest(knobs=knobs, command=command, force=force):
                self.chip.reconfigure(self.generation, **knobs)
                words = self.words(command, force)
                if command == "program":  # one that would not overlap the first
                    words[1] = self.chip.sample("b.bin", self.F + 0x30000, binary=True)
                code, out, err = self.chip.run(*words)
                self.assertOutcome((code, out, err), command, ok)
                if error:
                    self.assertIn(error, err)
                self.assertNotIn("connet failed", err)
                self.assertNotIn("failed to go to dfu", err)
        self.assertEqual(self.chip.flash(self.F, 0x4000), image)

    def test_writeefuse_failures_after_the_probe_is_up(self):
        self.assertOutcome(self.chip.run(*self.words("program")), "program", True)
        img = self.chip.flash(self.F, 0x4000)
        self.chip.reconfigure(self.generation, result_0x22=0)
        code, out, err = self.chip.run(*self.words("writeefuse"))
        self.assertEqual(out.splitlines(), ["eraseAllFlash failed", FAILED["writeefuse"]])
        self.assertEqual(code, 255)
        self.assertEqual(self.chip.flash(self.F, 0x4000), img)
        # A chip that refuses its efuse requests fails the blank check, before
        # the erase: the flash keeps its image and the efuse stays blank.
        self.chip.reconfigure(self.generation, result_0x29=0)
        self.assertOutcome(self.chip.run(*self.words("writeefuse")), "writeefuse", False)
        self.assertEqual(self.chip.flash(self.F, 0x4000), img)
        self.assertEqual(self.chip.efuse(), bytes(512))

    def test_serial_number_selects_the_probe_or_fails_before_any(self):
        """With two probes attached, a serial number that cannot be read, or
        that names neither, fails every command before a probe is opened:
        taken as none, it would let the library pick one."""
        self.chip.reconfigure(self.generation, probe_serials="11,59001234", trace=1)
        self.assertOutcome(self.chip.run("reset", self.t, "59001234"), "reset", True)
        self.assertOutcome(self.chip.run(*self.words("program"), "11"), "program", True)
        flash, trace = self.chip.flash(self.F, 0x30000), os.path.join(self.chip.state, "probe.trace")
        dashes = "-" * 63
        listing = ["no probe with S/N 123 on USB", dashes, "get device count: 2",
                   "get device list:", dashes, "No.\tProduct\t\t\tS/N\t",
                   "0\tSimulated probe\t11", "1\tSimulated probe\t59001234", dashes]
        commands = dict((c, self.words(c)) for c in
                        ("program", "download", "erase", "eraseall", "reset", "writeefuse"))
        commands["load"] = ["load", self.app, "chip", "n"]
        commands["dump"] = ["dump", "%08X" % self.F, "100", "o.bin"]
        # serial-number word, stdout lines before the failure line, stderr text
        cases = [("-5", [], "error SN : -5"), ("abc", [], "error SN : abc"),
                 ("0x3B", [], "error SN : 0x3B"), ("3B", [], "error SN : 3B"),
                 ("0", [], "error SN : 0"), ("4294967296", [], "error SN : 4294967296"),
                 ("123", listing, "select jlink fail, Specific serial number not found on USB,"
                                  "SN:123")]
        for command, words in commands.items():
            for sn, lines, error in cases:
                with self.subTest(command=command, sn=sn):
                    if os.path.exists(trace):
                        os.remove(trace)
                    code, out, err = self.chip.run(*words, sn)
                    self.assertEqual((code, out.splitlines()),
                                     (255, lines + [command + " failed."]), err)
                    self.assertIn(error, err)
                    calls = set()
                    if os.path.exists(trace):
                        with open(trace) as f:
                            calls = set(line.strip() for line in f)
                    self.assertLessEqual(calls, {"JLINKARM_EMU_GetList(1, 50) = 2",
                                                 "JLINKARM_Close()"})
        self.assertEqual(self.chip.flash(self.F, 0x30000), flash)
        self.assertEqual(self.chip.efuse(), bytes(512))
        self.assertFalse(os.path.exists(self.chip.path("o.bin")))

    def test_missing_chip_side_files_name_where_they_were_looked_for(self):
        """A programmer alone in a folder: what is missing beside it is named on
        standard error, with every place the probe library was looked for."""
        alone = self.chip.path("alone")
        os.mkdir(alone)
        console = shutil.copy(CONSOLE, alone)
        shutil.copy(os.path.join(BIN, "libjlinkarm.so"), alone)
        code, out, err = self.chip.run("reset", self.t, tool=console)
        self.assertEqual((code, out.splitlines()), (255, [FAILED["reset"]]))
        self.assertIn("DFU image not found: %s/tolvar2config/tolvar2_dfu_jlink.bin" % alone, err)
        os.remove(os.path.join(alone, "libjlinkarm.so"))
        if os.path.exists("/opt/SEGGER/JLink/libjlinkarm.so"):
            self.skipTest("a probe library is installed in the usual place")
        os.environ["ZV8XXX_JLINK_DIR"] = "build/bin"
        try:
            code, out, err = self.chip.run("reset", self.t, tool=console)
        finally:
            del os.environ["ZV8XXX_JLINK_DIR"]
        self.assertEqual((code, out.splitlines()), (255, [FAILED["reset"]]))
        self.assertIn("the probe library libjlinkarm.so was looked for in: 1. %s/libjlinkarm.so; "
                      "2. $ZV8XXX_JLINK_DIR=build/bin (skipped: not an absolute path); "
                      "3. /opt/SEGGER/JLink/libjlinkarm.so" % alone, err)

    def test_hex_input_variants(self):
        # Upper-case suffix: still converted as hex.
        load = self.F + 0x2000
        upper = self.chip.sample("APP.HEX", load)
        self.assertOutcome(self.program(upper), "program", True)
        self.assertEqual(self.chip.slots()[0][12:16], struct.pack("<I", load))
        # A hex image of an image that already has its tail passes through:
        # program and load leave nothing beside it, no flat image under the
        # converter's temporary name, no afterbuild image.
        load = self.F + 0x10000
        with open(self.chip.sample("b.bin", load, binary=True), "rb") as f:
            body = f.read()
        padded, tail = expected_tail(body, load, load + 0x100, "blinky")
        done = self.chip.path("b_done.bin")
        write_file(done, padded + tail)
        again = self.chip.path("again.hex")
        subprocess.run(["objcopy", "-I", "binary", "-O", "ihex", "--change-addresses",
                        "0x%X" % load, done, again], check=True)
        # The chip's copy goes to a private folder that ends with the run.
        scratch = self.chip.path("scratch")
        os.mkdir(scratch)
        before = set(os.listdir(self.chip.dir))
        self.assertOutcome(self.chip.run("program", again, "n", *self.layout(),
                                         env={"TMPDIR": scratch}), "program", True)
        self.assertEqual(self.chip.slots()[1], tail[:40])
        code, out, err = self.chip.run("load", again, "sector", "n", env={"TMPDIR": scratch})
        self.assertEqual((code, out.splitlines()[-1]), (0, "load success."), out + err)
        self.assertEqual(self.chip.slots()[0], tail[:40])
        self.assertEqual(set(os.listdir(self.chip.dir)), before)
        self.assertEqual(os.listdir(scratch), [])


class TolvarConnectTest(ChipTestCase):
    """Tolvar's connect: no probe fails before the reset pulse; a refused
    speed change fails the command."""

    def test_connect_failures(self):
        self.chip.configure(probe_count=0)
        for command in ("eraseall", "reset"):
            with self.subTest(command=command):
                code, out, err = self.chip.run(command, self.t)
                self.assertEqual(out.splitlines(), [FAILED[command]])
                self.assertEqual(code, 255)
                self.assertIn("connet failed:", err)
        self.chip.reconfigure("tolvar", trace=1)
        self.assertOutcome(self.chip.run("reset", self.t), "reset", True)
        calls = self.probe_calls()
        # Any probe, closed first (the close flag), then the reset pulse.
        self.assertEqual(calls[:4], ["JLINKARM_EMU_GetList(1, 50) = 1", "JLINKARM_Close()",
                                     "JLINKARM_GetSN() = 59001234", "JLINKARM_ClrRESET()"])
        self.assertIn("JLINKARM_SetSpeed(4000)", calls)
        # The success path closes the probe, then the object's release closes it again.
        self.assertEqual(calls[-3:], ["JLINKARM_IsOpen() = 1", "JLINKARM_Close()",
                                      "JLINKARM_Close()"])
        self.chip.reconfigure("tolvar", trace=1, result_0x2C=0)
        code, out, err = self.chip.run("reset", self.t)
        self.assertOutcome((code, out, err), "reset", False)
        self.assertIn("modify speed failed.", err)
        calls = self.probe_calls()
        self.assertEqual(calls[-1], "JLINKARM_Close()")
        self.assertNotEqual(calls[-2], "JLINKARM_Close()", "a failed command closes nothing itself")

    def probe_calls(self):
        """The probe calls of the last run, then a fresh trace for the next."""
        path = os.path.join(self.chip.state, "probe.trace")
        with open(path) as f:
            calls = [line.split(" data ")[0].strip() for line in f if line.strip()]
        os.remove(path)
        return calls


if __name__ == "__main__":
    unittest.main()
