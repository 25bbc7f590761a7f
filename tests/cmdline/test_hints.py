"""The hint lines beside the failures a new user meets first: each case runs a
command that fails the way a first image or a first product file does, and
looks for the line that says what to do next (on standard error, or in the log
for a warning), beside the failure line it belongs to."""
import json
import os
import subprocess
import sys
import unittest

from test_cmdline import CONSOLE, PRODUCT_TOOL, SAMPLE, SIGN_TOOL, Chip, write_file

FLASH = "00200000"


def record(addr, data, kind=0):
    body = bytes([len(data), addr >> 8 & 0xFF, addr & 0xFF, kind]) + data
    return ":" + (body + bytes([-sum(body) & 0xFF])).hex().upper() + "\n"


def hex_file(*chunks):
    """An Intel hex file of (address, bytes) chunks, each under its own
    extended linear address."""
    text = ""
    for addr, data in chunks:
        text += record(0, bytes([addr >> 24, addr >> 16 & 0xFF]), 4)
        for i in range(0, len(data), 16):
            text += record((addr + i) & 0xFFFF, data[i:i + 16])
    return (text + ":00000001FF\n").encode()


class HintTest(unittest.TestCase):
    def setUp(self):
        self.chip = Chip("tolvar2")

    def tearDown(self):
        self.chip.close()

    def sample(self, name, load, **kw):
        subprocess.run([sys.executable, SAMPLE, self.chip.path(name), "--binary", "--load",
                        "%08X" % load] + sum([["--" + k, str(v)] for k, v in kw.items()], []),
                       check=True, capture_output=True)
        with open(self.chip.path(name), "rb") as f:
            return f.read()

    def warnings(self):
        logs = self.chip.path("log_programmer")
        with open(os.path.join(logs, "ZV8xxx_console.WARNING"), errors="replace") as f:
            return f.read()

    def assertHint(self, result, failure, hint):
        """The command failed, its failure line and the hint right after it."""
        code, out, err = result
        self.assertNotEqual(code, 0, out + err)
        lines = [ln.split("] ", 1)[-1] for ln in err.splitlines()]
        self.assertIn(failure, lines, err)
        at = lines.index(failure)
        self.assertTrue(any(hint in ln for ln in lines[at + 1:at + 3]),
                        "no %r right after %r in\n%s" % (hint, failure, err))

    def test_chip_version_names_its_generation_or_none(self):
        # A TolvarII driven as a Tolvar, then a chip that is none of them
        # (and load, which looks the type up).
        self.assertHint(self.chip.run("reset", 0), "Invalid chip version.",
                        "hint: the chip-version word 0xCA0F33C7 is a tolvar2's: "
                        "give product type 4")
        self.chip.configure(version_45004="0x12345678", version_204="0x12345678")
        foreign = "hint: the chip-version word 0x12345678 at 0x%X belongs to no ZV8xxx "\
                  "generation: is the probe on a chip of this family, and is the chip powered?"
        self.assertHint(self.chip.run("reset", 4), "Invalid chip version.", foreign % 0x45004)
        self.sample("fw.bin", 0x00202000)
        self.assertHint(self.chip.run("load", "fw.bin", "none", "n"),
                        "Invalid chip version:305419896", "belongs to no ZV8xxx generation")

    def test_nessa_dfu_timeout_names_the_unlock_key(self):
        self.chip.reconfigure("nessa", unlock_key="0x1234")
        self.assertHint(self.chip.run("reset", 1), "Checking DFU timeout!",
                        "check that ZV8XXX_NESSA_UNLOCK_KEY holds the chip's unlock key")

    def test_hex_files_say_where_their_data_lies(self):
        image = self.sample("fw.bin", 0x00202000)
        cases = [
            # name, chunks, failure line, hint
            ("apart.hex", [(0x00200000, bytes(16)), (0x00E00000, bytes(16))],
             "skip bytes over than 10M bytes",
             "hint: the data spans two regions: 0x00200000-0x0020000F in the flash, then "
             "0x00E00000 in neither flash nor RAM; make one hex file per region (flash "
             "0x00200000-0x002FFFFF, RAM 0x20000000-0x20040000 and 0x00100000-0x00140000)"),
            ("past.hex", [(0x00200000, bytes(16)), (0x00300000, bytes(16))],
             "hex file data address not equal to flash address",
             "hint: the data lies at 0x00200000-0x0030000F (first in the flash, last in "
             "neither flash nor RAM); it must lie wholly in the flash or wholly in one RAM "
             "range: flash 0x00200000-0x002FFFFF"),
            ("outside.hex", [(0x00400000, image)],
             "hex file data address not equal to flash address",
             "hint: the data lies at 0x00400000-0x0040176F (first in neither flash nor RAM"),
        ]
        for name, chunks, failure, hint in cases:
            with self.subTest(name):
                write_file(self.chip.path(name), hex_file(*chunks))
                self.assertHint(self.chip.run("generate", name, "out.bin", FLASH, 1024, 4),
                                failure, hint)
                self.assertFalse(os.path.exists(self.chip.path("out.bin")))

    def test_a_hex_files_flat_image_is_named_after_it(self):
        # Its application information asks for RAM of another type; then a
        # file without the block.
        write_file(self.chip.path("far.hex"),
                   hex_file((0x00202000, self.sample("far.bin", 0x30004000))))
        r = self.chip.run("generate", "far.hex", "out.bin", FLASH, 1024, 4)
        self.assertHint(r, "load addr 0x:30004000",
                        "hint: load_addr 0x30004000 lies outside the layout in force: "
                        "flash 0x00200000-0x002FFFFF, RAM 0x20000000-0x20040000 and "
                        "0x00100000-0x00140000")
        self.assertIn("hint: far.hex_temp.bin is the flat image of far.hex from its first data "
                      "address (offset 0)", r[2])
        write_file(self.chip.path("blank.hex"), hex_file((0x00202000, bytes(3000))))
        self.assertHint(self.chip.run("generate", "blank.hex", "out.bin", FLASH, 1024, 4),
                        "get bin file load address fail blank.hex_temp.bin",
                        "hint: blank.hex_temp.bin is the flat image of blank.hex")

    def test_hex_file_away_from_its_load_addr_is_placed_there_with_a_warning(self):
        write_file(self.chip.path("moved.hex"),
                   hex_file((0x00202000, self.sample("moved.bin", 0x00204000))))
        code, out, err = self.chip.run("generate", "moved.hex", "out.bin", FLASH, 1024, 4)
        self.assertEqual(code, 0, out + err)
        self.assertIn("hex file moved.hex: its first data address 0x00202000 differs from the "
                      "load_addr 0x00204000 of its application information; the image is "
                      "placed at load_addr", self.warnings())
        # Where the image lies as intended, nothing is said.
        write_file(self.chip.path("kept.hex"),
                   hex_file((0x00204000, self.sample("kept.bin", 0x00204000))))
        self.assertEqual(self.chip.run("generate", "kept.hex", "out.bin", FLASH, 1024, 4)[0], 0)
        self.assertNotIn("kept.hex", self.warnings())

    def test_missing_inputs_and_unknown_suffixes(self):
        self.assertHint(self.chip.run("download", "none.bin", "00280000", "n", FLASH, 1024, 4),
                        "download flash not exsit", "hint: no file at none.bin")
        self.assertHint(self.chip.run("download", "none.bin", "00280000", "y", FLASH, 1024, 4),
                        "download file not exsit", "hint: no file at none.bin")
        write_file(self.chip.path("mode.bin"), bytes(4))
        self.assertHint(self.chip.run("writeefuse", "keys.bin", "mode.bin", 4),
                        "download efuse not exsit", "hint: no file at keys.bin")
        write_file(self.chip.path("fw.elf"), bytes(600))
        self.assertHint(self.chip.run("program", "fw.elf", "n", FLASH, 1024, 4),
                        "error file type:elf", "hint: an image is a .hex or a .bin file, not "
                        "fw.elf")

    def test_ram_image_past_its_range(self):
        self.sample("ram.bin", 0x2003F000, size=8000)
        self.assertHint(self.chip.run("load", "ram.bin", "none", "n"),
                        "Failed to DownloadFile to: 0x2003f000",
                        "hint: the RAM image needs 0x2003F000-0x20040F3F, past its RAM range "
                        "0x20000000-0x20040000")

    def test_dump_past_the_flash_names_its_end_before_the_chip_is_asked(self):
        # The simulated TolvarII's part is not in the table: 1024 KB from 0x00200000.
        result = self.chip.run("dump", "002FF000", "2000", "x.bin")
        self.assertHint(result, "dump range 0x002FF000-0x00300FFF runs past the end of flash",
                        "hint: the flash is 0x00200000-0x002FFFFF; from 0x002FF000 at most "
                        "0x00001000 bytes can be dumped")
        self.assertEqual(result[1], "dump failed.\n")
        self.assertFalse(os.path.exists(self.chip.path("x.bin")))
        self.assertNotIn("dumpFlash failed", result[2])  # refused before any read
        self.assertEqual(self.chip.run("dump", "002FF000", "1000", "x.bin")[0], 0)

    def test_product_file_names_the_key_and_the_type_it_wants(self):
        good = {"product_name": "p", "product_id": 7, "security_enable": True,
                "swd_enable": True}
        cases = [
            ({"prodcut_name": "p"}, '"product_name" is missing: it wants text in quotes '
             '(keys not known: "prodcut_name")'),
            ({"product_id": "4242"}, '"product_id" is "4242": it wants an integer from 0 to '
             '65535, without quotes'),
            ({"swd_enable": "yes"}, '"swd_enable" is "yes": it wants true or false, without '
             'quotes'),
        ]
        for change, hint in cases:
            with self.subTest(hint):
                product = dict(good, **change)
                if "prodcut_name" in change:
                    del product["product_name"]
                write_file(self.chip.path("p.json"), json.dumps(product).encode())
                self.assertHint(self.chip.run("-a", "p.json", "-o", "keys", tool=PRODUCT_TOOL),
                                "parsing product args failed!", "hint: " + hint)

    def test_signing_tool_warns_of_unknown_product_keys(self):
        write_file(self.chip.path("p.json"), json.dumps(
            {"product_name": "p", "security_enable": True, "swd_enable": True}).encode())
        self.assertEqual(self.chip.run("-a", "p.json", "-o", "keys", tool=PRODUCT_TOOL)[0], 0)
        write_file(self.chip.path("keys/typo.json"), b'{"prodcut_name": "p", "product_id": 3}')
        self.sample("fw.bin", 0x00202000)
        code, out, err = self.chip.run(
            "--operation", "sign", "-f", "fw.bin", "-o", "signed.bin",
            "--product_json_path", "keys/typo.json", "--firmware_key", "keys/firmware.key",
            "--signature_key", "keys/sign.key", "--signature_pub_key", "keys/sign_pub.key",
            "-a", FLASH, "-z", 1024, "-t", 4, tool=SIGN_TOOL)
        self.assertEqual(code, 0, out + err)
        self.assertIn('product json: unknown key "prodcut_name" ignored (known: product_id, '
                      'product_name, security_enable, swd_enable)', err)
        self.assertEqual(err.count("unknown key"), 1)


if __name__ == "__main__":
    unittest.main()
