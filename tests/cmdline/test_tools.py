"""ZV8xxx_console's tool commands end to end (generate, device, load, dump):
one process per command against a simulated chip, whose flash, RAM and trace
are read straight from its state files; expected bytes are computed here."""
import json
import os
import shutil
import struct
import subprocess
import sys
import unittest

import test_cmdline
from test_cmdline import BIN, Chip, expected_tail, write_file

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import syncfault  # noqa: E402

test_cmdline.FAILED.update({c: c + " failed." for c in ("generate", "getdevice", "load", "dump")})

# Where each generation takes a RAM program: clear of its DFU program, its
# mailbox and its ready word (the simulator's memory map).
RAM_LOAD = {"tolvar": 0x30020000, "tolvar2": 0x20030000, "nessa": 0x20050000, "ombrin": 0x2000C000}
READY_WORD = {"tolvar2": 0x20002B90}
DASHES = "-" * 63
SYNTAX = {
    "generate": "correct syntax:generate <input firmware file path> <output firmware file path> "
                "<flash start address(hex)> <flash size> <product type>",
    "device": "correct syntax:device <display count(optional)>",
    "load": "correct syntax:load <firmware file path> <erase type> <run immediately:y | n> "
            "<S/N(optional)>",
    "dump": "correct syntax:dump <start address(hex)> <size(hex)> <file path> <S/N(optional)>",
}


def read(path):
    with open(path, "rb") as f:
        return f.read()


def probe_calls(chip):
    path = os.path.join(chip.state, "probe.trace")
    if not os.path.exists(path):
        return []
    with open(path) as f:
        return [line.strip() for line in f if line.strip()]


def private_programmer(where, flash_table):
    """A copy of the programmer in a directory of its own, with the probe
    library and the DFU images, and config/flash_id.json holding flash_table
    (None: no file there)."""
    bindir = os.path.join(where, "bin")
    os.mkdir(bindir)
    for name in ("ZV8xxx_console", "libjlinkarm.so"):
        try:
            os.link(os.path.join(BIN, name), os.path.join(bindir, name))
        except OSError:
            shutil.copy2(os.path.join(BIN, name), os.path.join(bindir, name))
    for sub in ("tolvarconfig", "tolvar2config", "nessaconfig", "ombrinconfig"):
        os.symlink(os.path.join(BIN, sub), os.path.join(bindir, sub))
    if flash_table is not None:
        os.mkdir(os.path.join(bindir, "config"))
        write_file(os.path.join(bindir, "config", "flash_id.json"), flash_table.encode())
    return os.path.join(bindir, "ZV8xxx_console")


class ToolTestCase(test_cmdline.ChipTestCase):
    def setUp(self):
        super().setUp()
        self.chip.configure(trace=1)

    def afterbuild(self, path, load, name):
        """The afterbuild image of a sample binary, from the rules."""
        padded, tail = expected_tail(read(path), load, load + 0x100, name)
        return padded + tail

    def memory(self, addr, n):
        with open(os.path.join(self.chip.state, "memory.img"), "rb") as f:
            f.seek(addr)
            return f.read(n)


class GenerateTest(ToolTestCase):
    """generate touches no chip: not one probe call shows in the trace, not
    even a close at exit."""

    def setUp(self):
        super().setUp()
        self.load = self.F + 0x2000
        self.app = self.chip.sample("app.bin", self.load, comment="", binary=True)
        self.original = read(self.app)
        self.expected = self.afterbuild(self.app, self.load, "app")

    def generate(self, source, output, *layout):
        return self.chip.run("generate", source, output, *(layout or self.layout()))

    def tearDown(self):
        self.assertEqual(probe_calls(self.chip), [])
        super().tearDown()

    def test_output_path_rules(self):
        p = self.chip.path
        refused = ["output firmware file path error!",
                   "<output firmware file path> only support output .bin file", "generate failed."]
        os.mkdir(p("d"))
        write_file(p("note.txt"), b"note")
        write_file(p("old.bin"), b"old")
        os.symlink("app.bin", p("link.bin"))
        os.makedirs(p("busy/out_fw.bin"))
        # output argument, stdout lines, the file written (relative)
        cases = [
            ("out/", ["generate success."], "out/out_fw.bin"),
            ("d", ["generate success."], "d/out_fw.bin"),
            (p("d") + "/", ["generate success."], "d/out_fw.bin"),
            ("NEW.BIN", ["generate success."], "NEW.BIN"),
            ("old.bin", ["generate success."], "old.bin"),
            ("x", refused, None),
            ("note.txt", refused, None),
            ("a/b/c.bin", ["dir error!", "can not make dir", "generate failed."], None),
            ("busy", ["generate failed. file is existing, can not remove"], None),
            # The input itself, by name, through a link, and as the default name
            # in its own directory: refused before anything is removed.
            ("app.bin", ["output firmware file path error!", "generate failed."], None),
            ("link.bin", ["output firmware file path error!", "generate failed."], None),
        ]
        for output, lines, written in cases:
            with self.subTest(output=output):
                code, out, err = self.generate("app.bin", output)
                self.assertEqual(out.splitlines(), lines, err)
                self.assertEqual(code, 0 if written else 255)
                if written:
                    self.assertEqual(read(p(written)), self.expected)
                self.assertEqual(read(self.app), self.original)
                self.assertFalse(os.path.exists(p("app_fw.bin")), "the afterbuild file is removed")
        self.assertEqual(read(p("note.txt")), b"note")
        self.assertTrue(os.path.islink(p("link.bin")))

        # The default name in the input's own directory.
        shutil.copy(self.app, p("d/out_fw.bin"))
        code, out, _ = self.chip.run("generate", p("d/out_fw.bin"), p("d"), *self.layout())
        self.assertEqual(out.splitlines(), ["output firmware file path error!", "generate failed."])
        self.assertEqual(read(p("d/out_fw.bin")), self.original)

    def test_inputs_of_every_kind(self):
        p = self.chip.path
        # An afterbuild image is copied and kept.
        write_file(p("done.bin"), self.expected)
        self.assertOutcome(self.generate("done.bin", "o1.bin"), "generate", True)
        self.assertEqual(read(p("o1.bin")), self.expected)
        self.assertEqual(read(p("done.bin")), self.expected)
        # Output named as the converter's own result: nothing copied or removed.
        self.assertOutcome(self.generate("app.bin", "app_fw.bin"), "generate", True)
        self.assertEqual(read(p("app_fw.bin")), self.expected)
        os.remove(p("app_fw.bin"))
        # Intel hex, checked against objcopy's reading of it.
        hexfile = self.chip.sample("h.hex", self.F + 0x4000, comment="")
        self.assertOutcome(self.generate("h.hex", "o2.bin"), "generate", True)
        raw = subprocess.run(["objcopy", "-I", "ihex", "-O", "binary", hexfile, "/dev/stdout"],
                             capture_output=True, check=True).stdout
        padded, tail = expected_tail(raw, self.F + 0x4000, self.F + 0x4100, "h")
        self.assertEqual(read(p("o2.bin")), padded + tail)
        for leftover in ("h.hex_temp.bin", "h_fw.bin"):
            self.assertFalse(os.path.exists(p(leftover)), leftover)
        # A RAM image: the bytes unchanged.
        ram = self.chip.sample("r.bin", RAM_LOAD[self.generation], binary=True)
        self.assertOutcome(self.generate("r.bin", "o3.bin"), "generate", True)
        self.assertEqual(read(p("o3.bin")), read(ram))
        self.assertFalse(os.path.exists(p("r_ram.bin")))

    def test_failures(self):
        elf = self.chip.path("a.elf")
        write_file(elf, b"\x7fELF")
        missing = self.chip.path("missing.bin")
        # A link that leads nowhere is an output like any other: the missing
        # input is named, and the link stays as it was.
        os.symlink("nowhere.bin", self.chip.path("dangling.bin"))
        cases = [
            (["generate", missing, "dangling.bin"] + self.layout(),
             ["file not exsit:" + missing, "generate failed."], None),
            (["generate", "app.bin", "o.bin", "01000000", "1024"],
             ["syntax error!", SYNTAX["generate"], "generate failed."], None),
            (["generate", missing, "o.bin"] + self.layout(),
             ["file not exsit:" + missing, "generate failed."], None),
            (["generate", "app.bin", "o.bin", "01000000", "0", "0"],
             ["get flash info failed.", "generate failed."], "flash size out of range(0,50M) : 0"),
            (["generate", "app.bin", "o.bin", "01000000", "1024", "5"], ["generate failed."],
             "error product type : 5"),
            (["generate", elf, "o.bin"] + self.layout(), ["generate failed."], "error file type:elf"),
            # Placed outside flash and RAM: no image of this chip.
            (["generate", self.chip.sample("far.bin", 0x60000000, binary=True), "o.bin"]
             + self.layout(), ["generate failed."], "error bin 2 afterbuild bin"),
        ]
        for words, lines, error in cases:
            with self.subTest(words=words):
                code, out, err = self.chip.run(*words)
                self.assertEqual(code, 255)
                self.assertEqual(out.splitlines(), lines)
                if error:
                    self.assertIn(error, err)
                self.assertFalse(os.path.exists(self.chip.path("o.bin")))
        self.assertEqual(os.readlink(self.chip.path("dangling.bin")), "nowhere.bin")


    def test_a_failed_run_leaves_every_file_as_it_was(self):
        """Neither the output nor a file of the intermediate's name beside the
        input (often an earlier output) is touched by a run that fails, and a
        run that succeeds writes only its output."""
        p = self.chip.path
        hexfile = self.chip.sample("h.hex", self.F + 0x4000, comment="")
        write_file(p("bad.hex"), b":0100\n")
        write_file(p("a.elf"), b"\x7fELF")
        far = self.chip.sample("far.bin", 0x60000000, binary=True)
        for name in ("important.bin", "app_fw.bin", "h_fw.bin", "far_fw.bin", "bad.hex_temp.bin"):
            write_file(p(name), name.encode())
        before = {name: read(p(name)) for name in os.listdir(self.chip.dir)
                  if os.path.isfile(p(name))}
        layout = [str(w) for w in self.layout()]
        cases = [
            ["missing.bin", "important.bin"] + layout,
            ["app.bin", "important.bin", layout[0], "0", layout[2]],
            ["app.bin", "important.bin", layout[0], layout[1], "5"],
            ["a.elf", "important.bin"] + layout,
            [far, "important.bin"] + layout,
            ["bad.hex", "important.bin"] + layout,
            ["app.bin", "x"] + layout,
            # An empty output names no file (and not the root folder's out_fw.bin).
            ["app.bin", ""] + layout,
        ]
        for words in cases:
            with self.subTest(words=words):
                code, out, err = self.chip.run("generate", *words)
                self.assertEqual((code, out.splitlines()[-1]), (255, "generate failed."), err)
                after = {name: read(p(name)) for name in os.listdir(self.chip.dir)
                         if os.path.isfile(p(name))}
                self.assertEqual(after, before)
        code, out, _ = self.chip.run("generate", "app.bin", "", *layout)
        self.assertEqual(out.splitlines(), ["output firmware file path error!", "generate failed."])
        self.assertFalse(os.path.exists("/out_fw.bin"))

        for source in ("app.bin", "h.hex"):
            with self.subTest(source=source):
                self.assertOutcome(self.generate(source, "important.bin"), "generate", True)
                for name, data in before.items():
                    if name != "important.bin":
                        self.assertEqual(read(p(name)), data, name)
                self.assertEqual({n for n in os.listdir(self.chip.dir) if os.path.isfile(p(n))},
                                 set(before))
        self.assertNotEqual(read(p("important.bin")), b"important.bin")

    def test_the_output_is_written_once_durably_and_in_place_only_when_whole(self):
        """The one file synced is the output, and its folder after it. Killed
        after the write and before the rename, or with the write failing, the
        run leaves the old output whole and no temporary beside it."""
        p = self.chip.path
        self.chip.sample("h.hex", self.F + 0x4000, comment="")
        for source in ("h.hex", "app.bin"):
            with self.subTest(source=source):
                trace = os.path.join(self.chip.state, source + ".trace")
                code, out, err = self.chip.run("generate", source, "o.bin", *self.layout(),
                                               env=syncfault.env(trace=trace))
                self.assertOutcome((code, out, err), "generate", True)
                self.assertEqual(syncfault.durable_writes(trace, self.chip.dir), 1,
                                 syncfault.syncs(trace, self.chip.dir))
        write_file(p("o.bin"), b"the old output")
        before = set(os.listdir(self.chip.dir))
        for how, code, lines in (("kill", -9, []), ("fail", 255, ["generate failed. copy file fail"])):
            with self.subTest(how=how):
                result = self.chip.run("generate", "h.hex", "o.bin", *self.layout(),
                                       env=syncfault.env(fault_dir=self.chip.dir, how=how))
                self.assertEqual((result[0], result[1].splitlines()), (code, lines), result[2])
                self.assertEqual(read(p("o.bin")), b"the old output")
                self.assertEqual(set(os.listdir(self.chip.dir)), before)


class NoChipCommandTest(ToolTestCase):
    """help, no command and an unknown command load no probe library (the
    syntax errors and early failures are ArgumentOrderTest's)."""

    def test_no_probe_call(self):
        for words in [["help"], [], ["nonsense"]]:
            with self.subTest(words=words):
                code, out, _ = self.chip.run(*words)
                self.assertIn("command:      description:", out)
                self.assertEqual(probe_calls(self.chip), [])


class DeviceTest(ToolTestCase):
    def device(self, *args):
        return self.chip.run("device", *args)

    def rows(self, out):
        return [line for line in out.splitlines() if line[:1].isdigit()]

    def test_listing(self):
        self.chip.configure(probe_serials="11,22,33,44,59001234",
                            probe_names="J-Link A,J-Link B,J-Link C")
        names = ["J-Link A", "J-Link B", "J-Link C", "J-Link C", "J-Link C"]
        serials = [11, 22, 33, 44, 59001234]
        everything = ["%d\t%s\t%d" % (i, n, s) for i, (n, s) in enumerate(zip(names, serials))]
        code, out, _ = self.device()
        self.assertEqual(code, 0)
        self.assertEqual(out.splitlines(),
                         [DASHES, "get device count: 5", "get device list:", DASHES,
                          "No.\tProduct\t\t\tS/N\t"] + everything + [DASHES, "getdevice success."])
        for args, rows, error in [(["0"], everything, None), (["2"], everything[:2], None),
                                  (["x"], everything,
                                   "error convert cout fail, cout : x , there will get all the "
                                   "device")]:
            with self.subTest(args=args):
                code, out, err = self.device(*args)
                self.assertOutcome((code, out, err), "getdevice", True)
                self.assertEqual(self.rows(out), rows)
                if error:
                    self.assertIn(error, err)

    def test_no_probe_bad_syntax_and_unterminated_names(self):
        code, out, _ = self.device("1", "2")
        self.assertEqual((code, out.splitlines()),
                         (255, ["syntax error!", SYNTAX["device"], "getdevice failed."]))
        self.chip.configure(probe_count=0)
        code, out, _ = self.device()
        self.assertEqual((code, out.splitlines()), (255, ["did not find device"]))
        # A name that fills its record to the end is read within the record.
        self.chip.reconfigure(self.generation, probe_name_unterminated=1, probe_names="Probe")
        code, out, _ = self.device()
        self.assertEqual(code, 0)
        row = self.rows(out)[0].split("\t")
        self.assertEqual(row[1], ("Probe" * 50)[:214])
        self.assertEqual(row[2], "59001234")


@test_cmdline.on_generations(*test_cmdline.ALL_GENERATIONS)
class LoadTest(ToolTestCase):
    """load finds the chip type itself; flash images by erase type, RAM
    images with and without a start."""

    def load(self, path, erase="none", run="n", *rest):
        return self.chip.run("load", path, erase, run, *rest)

    def test_flash_images_by_erase_type(self):
        F = self.F
        a = self.chip.sample("a.bin", F + 0x2000, binary=True)
        b = self.chip.sample("b.bin", F + 0x10000, binary=True)
        c = self.chip.sample("c.bin", F + 0x20000, binary=True)
        tails = {name: self.afterbuild(path, load, "blinky")[-48:-8] for name, path, load in
                 [("a", a, F + 0x2000), ("b", b, F + 0x10000), ("c", c, F + 0x20000)]}
        self.assertOutcome(self.load(a), "load", True)
        self.assertOutcome(self.load(b, "none", "n", "59001234"), "load", True)
        self.assertEqual(self.chip.slots()[:2], [tails["a"], tails["b"]])
        # sector: the slots are cleared, the images' bytes stay.
        self.assertOutcome(self.load(c, "sector"), "load", True)
        self.assertEqual(self.chip.slots()[0], tails["c"])
        self.assertNotEqual(self.chip.slots()[1][:2], b"VK")
        self.assertEqual(self.chip.flash(F + 0x2000, 16), read(a)[:16])
        # chip: everything goes; with run the boot record names the image.
        self.assertOutcome(self.load(a, "chip", "y"), "load", True)
        self.assertEqual(self.chip.slots()[0], tails["a"])
        self.assertEqual(self.chip.flash(F + 0x20000, 0x1000), b"\xff" * 0x1000)
        size, _, load, run = struct.unpack("<4I", self.chip.flash(F, 16))
        self.assertEqual((load, run), (F + 0x2000, F + 0x2100))
        log = self.chip.info_log()
        self.assertIn("] start get chip info, sn:59001234\n", log)
        self.assertIn("] flash 5A1014\n", log)

    def test_ram_image_loaded_and_started(self):
        load = RAM_LOAD[self.generation]
        flash_image = self.chip.sample("a.bin", self.F + 0x2000, binary=True)
        self.assertOutcome(self.load(flash_image), "load", True)
        slots = self.chip.slots()
        ram = self.chip.sample("r.bin", load, binary=True)
        code, out, err = self.load(ram, "chip", "n")
        self.assertOutcome((code, out, err), "load", True)
        self.assertEqual(self.memory(load, os.path.getsize(ram)), read(ram))
        self.assertFalse([c for c in probe_calls(self.chip) if "starts the RAM program" in c])

        os.remove(os.path.join(self.chip.state, "probe.trace"))
        hexfile = self.chip.sample("r2.hex", load, size=3000)
        self.assertOutcome(self.load(hexfile, "chip", "y"), "load", True)
        started = [c for c in probe_calls(self.chip) if "starts the RAM program" in c]
        vector = load + 0x101  # the sample's Thumb reset vector
        pc = vector & ~1 if self.generation == "tolvar" else vector
        self.assertEqual(started, [
            "JLINKARM_Go() starts the RAM program at 0x%08X (pc 0x%08X, msp 0x%08X, vtor 0x%08X)"
            % (load, pc, load + 0x8000, load)])
        self.assertEqual(self.chip.slots(), slots, "a RAM image erases no flash")
        if self.generation in READY_WORD:
            self.assertEqual(self.chip.register(READY_WORD[self.generation]), 0)


class LoadFailureTest(ToolTestCase):
    generation = "tolvar2"

    def test_every_failure_ends_without_success(self):
        load = RAM_LOAD[self.generation]
        ram = self.chip.sample("r.bin", load, binary=True)
        app = self.chip.sample("a.bin", self.F + 0x2000, binary=True)
        missing = self.chip.path("missing.bin")
        # Other bytes where the memory will not take them than the image the
        # other cases leave there.
        other = bytearray(read(ram))
        other[0x400:0x800] = bytes(b ^ 0xFF for b in other[0x400:0x800])
        lost = self.chip.path("lost.bin")
        write_file(lost, bytes(other))
        fault = lambda offset, ops, n=4: {"mem_fail_addr": "0x%08X" % (load + offset),
                                           "mem_fail_len": n, "mem_fail_ops": ops}
        # chip.conf knobs, words, stdout lines (None: only the failure line last),
        # stderr text
        cases = [
            (fault(4, "read32"), [ram, "none", "y"], None, "read pc Failed!"),
            (fault(0, "read32"), [ram, "none", "y"], None, "read msp Failed!"),
            (fault(0x400, "lost", 16), [lost, "none", "n"], None, "verify fail"),
            (fault(0x100, "write"), [ram, "none", "y"], None,
             "Failed to DownloadFile to: 0x%x" % load),
            ({"result_0x24": 0}, [app, "none", "n"], None, None),
            ({"result_0x2B": 0}, [app, "none", "n"], ["load failed."], None),
            ({"probe_count": 0}, [app, "none", "n"], ["connect failed!", "load failed."], None),
            ({}, [missing, "none", "n"], ["file not exsit:" + missing, "load failed."], None),
            ({}, [app, "all", "n"], ["syntax error!", SYNTAX["load"], "load failed."], None),
            ({}, [app, "none", "Y"], ["syntax error!", SYNTAX["load"], "load failed."], None),
        ]
        for knobs, words, lines, error in cases:
            with self.subTest(knobs=knobs, words=words):
                self.chip.reconfigure(self.generation, trace=1, **knobs)
                code, out, err = self.chip.run("load", *words)
                self.assertEqual(code, 255, out + err)
                self.assertEqual(out.splitlines()[-1], "load failed.")
                self.assertNotIn("load success.", out)
                if lines:
                    self.assertEqual(out.splitlines(), lines)
                if error:
                    self.assertIn(error, err)
        self.assertFalse([c for c in probe_calls(self.chip) if "starts the RAM program" in c])

    def test_chip_version_mismatches(self):
        ram = self.chip.sample("r.bin", RAM_LOAD["nessa"], binary=True)
        # Nessa's detection knows a version that its DFU program does not run on;
        # a Tolvar word that no generation knows is no chip at all.
        for generation, word, lines, error in [
                ("nessa", "0x691E2A4B", ["load failed."], "Invalid chip version. 0x691e2a4b"),
                ("tolvar", "0x00001234", ["read chip version failed.", "load failed."],
                 "Invalid chip version:4660")]:
            with self.subTest(generation=generation):
                self.chip.reconfigure(generation, trace=1, version_45004=word)
                code, out, err = self.chip.run("load", ram, "none", "y")
                self.assertEqual((code, out.splitlines()), (255, lines))
                self.assertIn(error, err)


class FlashTableTest(ToolTestCase):
    """The flash table beside the program: the size and the erase time of the
    chip's flash part (the simulator's identifier is 5A1014); a table that
    cannot be used leaves the default size."""
    generation = "tolvar2"

    def programmer(self, table):
        self.copies = getattr(self, "copies", 0) + 1
        where = self.chip.path("programmer%d" % self.copies)
        os.mkdir(where)
        return private_programmer(where, table)

    def row(self, **fields):
        entry = {"name": "sim part", "id": "5A1014", "size": 512, "unit": "K", "eraseTime": "4s"}
        entry.update(fields)
        return json.dumps([entry])

    def test_erase_wait(self):
        app = self.chip.sample("a.bin", self.F + 0x2000, binary=True)
        waits = lambda out: [line for line in out.splitlines() if line.startswith("erase wait")]
        tool = self.programmer(self.row())
        code, out, err = self.chip.run("load", app, "chip", "n", tool=tool)
        self.assertOutcome((code, out, err), "load", True)
        self.assertIn("find config ", out.splitlines())
        self.assertEqual(waits(out), ["erase wait %d(s)." % k for k in (3, 2, 1, 0)])
        self.assertIn("] exflash size:512\n", self.chip.info_log())
        # A refused erase: the rest of the erase time, then on (the
        # programming erases its pages itself; the first image stays).
        self.chip.reconfigure(self.generation, trace=1, result_0x22=0)
        second = self.chip.sample("b.bin", self.F + 0x10000, binary=True)
        code, out, err = self.chip.run("load", second, "chip", "n", tool=tool)
        self.assertOutcome((code, out, err), "load", True)
        self.assertEqual(waits(out), ["erase wait 0(s)."])
        # With 3 s or less it ends the command.
        code, out, err = self.chip.run("load", app, "chip", "n",
                                       tool=self.programmer(self.row(eraseTime="3s")))
        self.assertEqual((code, out.splitlines()[-2:]), (255, ["erase flash failed ", "load failed."]))
        self.assertEqual(waits(out), [])

    def test_unusable_erase_times_are_said_and_bounded(self):
        app = self.chip.sample("a.bin", self.F + 0x2000, binary=True)
        no_wait = "flash table entry 5A1014 has no usable erase time, no erase wait"
        for erase_time in (30, "xs", "-5s", ""):
            with self.subTest(eraseTime=erase_time):
                code, out, err = self.chip.run("load", app, "chip", "n",
                                               tool=self.programmer(self.row(eraseTime=erase_time)))
                self.assertOutcome((code, out, err), "load", True)
                self.assertFalse([line for line in out.splitlines() if "erase wait" in line])
                self.assertEqual(self.chip.info_log().count(no_wait), self.copies)
        # A time without bound would hold the probe for ever: the wait is cut
        # to ten minutes, of which the first second is enough to see.
        tool = self.programmer(self.row(eraseTime="2147483647s"))
        env = dict(os.environ, ZV8XXX_SIM_STATE=self.chip.state, TERM="dumb")
        proc = subprocess.Popen([tool, "load", app, "chip", "n"], cwd=self.chip.dir, env=env,
                                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        try:
            first = next((line for line in proc.stdout if line.startswith("erase wait")), None)
        finally:
            proc.kill()
            proc.wait()
            proc.stdout.close()
        self.assertEqual(first, "erase wait 599(s).\n")
        self.assertIn("flash table entry 5A1014 has an erase time of 2147483647 s, erase wait "
                      "600 s", self.chip.info_log())

    def test_unusable_tables_leave_the_default_size(self):
        app = self.chip.sample("a.bin", self.F + 0x2000, binary=True)
        cases = [(None, "flash table not read"),
                 ("[{\"id\": \"5A1014\",", "flash table not read"),
                 ("{\"id\": \"5A1014\", \"size\": 512}", "flash table holds no parts"),
                 (self.row(size="512"), "has no usable size"),
                 (self.row(size=None), "has no usable size")]
        for table, warning in cases:
            with self.subTest(table=table):
                code, out, err = self.chip.run("load", app, "sector", "n",
                                               tool=self.programmer(table))
                self.assertOutcome((code, out, err), "load", True)
                self.assertNotIn("find config ", out.splitlines())
                self.assertIn(warning, self.chip.info_log())


@test_cmdline.on_generations(*test_cmdline.ALL_GENERATIONS)
class DumpTest(ToolTestCase):
    def setUp(self):
        super().setUp()
        self.data = bytes((i * 7 + 1) & 0xFF for i in range(0x1800))
        write_file(self.chip.path("d.bin"), self.data)
        self.at = self.F + 0x20000
        self.assertOutcome(self.chip.run("download", "d.bin", "%08X" % self.at, "y",
                                         *self.layout()), "download", True)

    def dump(self, start, size, path, *rest, env=None):
        return self.chip.run("dump", "%08X" % start, "%X" % size, path, *rest, env=env)

    def test_dump_matches_the_flash(self):
        p = self.chip.path
        os.mkdir(p("dd"))
        write_file(p("old.bin"), b"old")
        cases = [("out.dat", "out.dat.bin", ["output file add .bin suffix!"]),
                 ("dd", "dd/dump_temp.bin", []),
                 ("new/", "new/dump_temp.bin", []),
                 ("old.bin", "old.bin", [])]
        for given, written, first in cases:
            with self.subTest(path=given):
                code, out, err = self.dump(self.at, 0x1800, given)
                self.assertOutcome((code, out, err), "dump", True)
                lines = out.splitlines()
                self.assertEqual(lines[:len(first)], first)
                self.assertEqual(lines[-2], "dump data to " + written)
                self.assertEqual(read(p(written)), self.data)
                self.assertEqual(read(p(written)), self.chip.flash(self.at, 0x1800))
        # Odd sizes and the chip's own bytes around the data.
        code, out, err = self.dump(self.at - 3, 0x1805, "edge.bin", "59001234")
        self.assertOutcome((code, out, err), "dump", True)
        self.assertEqual(read(p("edge.bin")), self.chip.flash(self.at - 3, 0x1805))

    def test_size_is_bounded_by_the_flash_the_table_gives(self):
        """dump sizes the chip's flash as load does, from the table beside the
        program (the simulator's identifier is 5A1014), not by the layout in
        force, which dump never sets."""
        self.chip.reconfigure(self.generation, trace=1, flash_kb=8192)
        F, n = self.F, 0x100001
        write_file(self.chip.path("top.bin"), bytes(range(256)) * 16)
        self.assertOutcome(self.chip.run("download", "top.bin", "%08X" % (F + 0x7FF000), "y",
                                         "%08X" % F, 8192, self.t), "download", True)
        row = lambda size, unit: json.dumps([{"id": "5A1014", "size": size, "unit": unit}])
        # table, start, size, whether it is read, the bound named when not
        cases = [(row(8, "M"), F + 0x6FFFFF, n, True, None),
                 (row(8, "M"), F, 0x800000, True, None),
                 (row(512, "K"), F, 0x80001, False, 0x80000),
                 (None, F, n, False, 0x100000)]
        for i, (table, start, size, ok, bound) in enumerate(cases):
            with self.subTest(table=table, size=size):
                where = self.chip.path("programmer%d" % i)
                os.mkdir(where)
                tool = private_programmer(where, table)
                code, out, err = self.chip.run("dump", "%08X" % start, "%X" % size, "big.bin",
                                               tool=tool)
                if ok:
                    self.assertOutcome((code, out, err), "dump", True)
                    self.assertNotIn("find config ", out.splitlines())
                    self.assertEqual(read(self.chip.path("big.bin")), self.chip.flash(start, size))
                else:
                    self.assertEqual((code, out.splitlines()[-1]), (255, "dump failed."))
                    self.assertIn("dump size out of range: %d (at most %d)" % (size, bound), err)

    def test_the_dump_is_written_durably_and_in_place_only_when_whole(self):
        """One file synced, the dump, and its folder after it; a dump that
        fails at any point, or is killed between its write and its rename,
        leaves the old file whole and nothing beside it."""
        trace = os.path.join(self.chip.state, "sync.trace")
        self.assertOutcome(self.dump(self.at, 0x1800, "new.bin", env=syncfault.env(trace=trace)),
                           "dump", True)
        self.assertEqual(syncfault.durable_writes(trace, self.chip.dir), 1)
        self.assertEqual(read(self.chip.path("new.bin")), self.data)

        write_file(self.chip.path("keep.bin"), b"old")
        before = set(os.listdir(self.chip.dir))
        below = ("dump failed, start address error. start addr:%d size:6144 flash start:%d"
                 % (self.F - 0x1000, self.F))
        fault = lambda how: syncfault.env(fault_dir=self.chip.dir, how=how)  # noqa: E731
        # start, chip knobs, environment, exit code, last line
        cases = [
            (self.at, {"result_0x21": 0}, None, 255, "dump failed."),
            (self.F - 0x1000, {}, None, 255, below),
            (self.at, {"probe_count": 0}, None, 255, "dump failed."),
            (self.at, {}, fault("fail"), 255, "dump failed."),
            (self.at, {}, fault("kill"), -9, "100%"),  # the whole dump read, then killed
        ]
        for start, knobs, env, code, last in cases:
            with self.subTest(start=start, knobs=knobs, env=env):
                self.chip.reconfigure(self.generation, trace=1, **knobs)
                result = self.dump(start, 0x1800, "keep.bin", env=env)
                lines = result[1].splitlines()
                self.assertEqual((result[0], lines[-1] if lines else None), (code, last), result)
                self.assertEqual(set(os.listdir(self.chip.dir)), before)
                self.assertEqual(read(self.chip.path("keep.bin")), b"old")

    def test_arguments_and_start_address(self):
        F = self.F
        below = ("dump failed, start address error. start addr:%d size:16 flash start:%d"
                 % (F - 0x1000, F))
        wrapped = ("dump failed, start address error. start addr:%d size:32 flash start:%d"
                   % (0xFFFFFFF0, F))
        # words, stdout lines, stderr text
        cases = [
            (["0", "o.bin"], ["syntax error!", SYNTAX["dump"], "dump failed."], None),
            (["%08X" % F, "0", "o.bin"], [], "flash size out of range(0,50M) : 0"),
            (["%08X" % F, "3200001", "o.bin"], [], "flash size out of range(0,50M) : 52428801"),
            (["zz", "10", "o.bin"], [], "error convert flash start address : zz"),
            (["%08X" % F, "q", "o.bin"], [], "error convert size : q"),
            (["%08X" % F, "10", ""], ["dump failed, file path is empty."], None),
            (["%08X" % (F - 0x1000), "10", "o.bin"], [below], None),
            (["FFFFFFF0", "20", "o.bin"], [wrapped], None),
        ]
        for words, lines, error in cases:
            with self.subTest(words=words):
                code, out, err = self.chip.run("dump", *words)
                self.assertEqual(code, 255, out + err)
                self.assertEqual(out.splitlines(), lines)
                if error:
                    self.assertIn(error, err)
                self.assertFalse(os.path.exists(self.chip.path("o.bin")))


if __name__ == "__main__":
    unittest.main()
