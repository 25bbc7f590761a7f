"""The RPC service end to end, one ctest entry per class: each class starts one
service on a simulated chip of its own and drives it with the generated
Python client; the chip's state is read from the simulator's files."""
import errno
import os
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest

from rpcharness import (BIN, ConnPara, ConnType, EfuseArea, EfuseType, ExternalFlash,
                        ExternalFlashId, ExternalFlashType, FlashType, ImageInfo, NVDSInfo,
                        OTPInfo, CommitEvent, Service, Signal, SignalMux, SignalPin, SIM_BOOT,
                        HERE, image_record, message, read_bytes, swd_para)
SCRIPT = os.path.join(HERE, "..", "..", "scripts", "rpc-chip-info.py")
PROGRAM_SCRIPT = os.path.join(HERE, "..", "..", "scripts", "rpc-program.py")
sys.path.insert(0, os.path.join(HERE, "..", "support"))
import syncfault  # noqa: E402
FLASH_BYTES = 1024 * 1024


def hex_windows(secret, width=16):
    """Every width-byte window of a secret as the log would show it, with
    and without separators."""
    out = []
    for i in range(0, len(secret) - width + 1, width):
        w = secret[i:i + width]
        out += [w.hex().upper().encode(), w.hex().encode(),
                ":".join("%02X" % b for b in w).encode()]
    return out


class ServiceTestCase(unittest.TestCase):
    """One service for the whole class; tests set up the layout and the link
    they need, as a host application would."""
    generation = "tolvar2"
    knobs = ""

    @classmethod
    def setUpClass(cls):
        cls.svc = Service(cls.generation, cls.knobs)
        cls.svc.start()
        cls.F = cls.svc.base
        cls.t = cls.svc.type

    @classmethod
    def tearDownClass(cls):
        cls.svc.close()

    def setUp(self):
        self.c = self.svc.client()

    def tearDown(self):
        self.c.close()

    def layout(self, c=None):
        (c or self.c).setFlashSize(self.F, 1024, self.t)

    def connect(self):
        self.layout()
        self.assertTrue(self.c.connect(ConnType.SWD, swd_para()), self.svc.log()[-3000:])

    def fresh(self):
        """Connected, with the internal flash (and so the slot table) erased."""
        self.connect()
        self.assertTrue(self.c.eraseAllFlash(FlashType.internal))

    def close_client(self):
        """The service serves one connection at a time: the test's own
        client must go before others can come."""
        self.c.close()


class ProbeTest(ServiceTestCase):
    """TolvarII through the probe: the generation without fixed pauses."""
    # Twelve probes, one with a serial number above 2^31.
    serials = [1234567, 3000000001] + list(range(3, 13))
    knobs = "probe_serials = %s\ntrace = 1\n" % ",".join(map(str, serials))

    def test_links_and_chip_information(self):
        # At most ten, unsigned.
        self.assertEqual(self.c.getDeviceSN(), self.serials[:10])
        self.assertFalse(self.c.connect(5, swd_para()))
        self.connect()
        info = self.c.getInfo()
        self.assertTrue(info.success)
        self.assertEqual((info.majorVersion, info.gitNumber), (0, ""))
        self.assertTrue(self.c.isConnectd())
        # The command keeps the closed probe as its link: requests fail.
        self.assertTrue(self.c.disconnect(ConnType.SWD))
        self.assertFalse(self.c.isConnectd())
        self.assertEqual(self.c.nvds([NVDSInfo(operation=1, tagID=1)]), [])
        self.assertFalse(self.c.disconnect(7))
        self.connect()

    def test_firmware_slots_and_commit_lists(self):
        self.fresh()
        F = self.F
        hexfile = self.svc.sample("app.hex", F + 0x4000, comment="first")
        fw = self.c.hexFileToBinFile(hexfile)
        self.assertEqual(fw, self.svc.path("app_fw.bin"))
        self.assertFalse(os.path.exists(hexfile + "_temp.bin"))
        self.assertTrue(self.c.downloadFirmware(fw))
        data = read_bytes(fw)
        self.assertEqual(self.svc.flash(F + 0x4000, len(data)), data)
        table = self.c.getFirmwareImg()
        self.assertTrue(table.result)
        self.assertEqual(table.images, [image_record(self.svc.slot(0), 0)])
        self.assertEqual(table.images[0].comments, "first")
        self.assertEqual(table.images[0].load_addr, F + 0x4000)

        # A slot written whole, and the refused indexes that would land
        # outside the table.
        record = image_record(self.svc.slot(0), 3)
        record.comments = "copy"
        self.assertTrue(self.c.setFirmwareImg(record))
        self.assertEqual(self.svc.slot(3)[28:32], b"copy")
        before = self.svc.snapshot()
        for index in (10, -1, -2, 203):
            record.index = index
            self.assertFalse(self.c.setFirmwareImg(record))
        self.assertEqual(self.svc.snapshot(), before)

        slot0 = self.svc.slot(0)
        events = [CommitEvent(action="getimg"),
                  CommitEvent(action="update", index=5, imageinfo=slot0.hex()),
                  CommitEvent(action="update", index=12, imageinfo=slot0.hex()),
                  CommitEvent(action="delete", index=3),
                  CommitEvent(action="add", path=self.svc.path("missing.bin")),
                  CommitEvent(action="rename")]
        out = self.c.commitFirmware(events)
        self.assertEqual([e.result for e in out], [True, True, False, True, False, False])
        self.assertEqual([i.index for i in out[0].chipimg.images], [0, 3])
        self.assertEqual(self.svc.slot(5), slot0)
        self.assertEqual(self.svc.slot(3), bytes(40))
        # A wrong-length text ends the batch: the events before it come back.
        out = self.c.commitFirmware([CommitEvent(action="delete", index=5),
                                     CommitEvent(action="update", index=1, imageinfo="00"),
                                     CommitEvent(action="getimg")])
        self.assertEqual([e.action for e in out], ["delete"])

        # Selecting an image restarts the chip into it (and stores its boot
        # record); the DFU program is gone until the next connect.
        image = self.c.getFirmwareImg().images[0]
        self.assertTrue(self.c.selectFirmwareImg(image))
        self.assertEqual(self.svc.flash(F, 24),
                         struct.pack("<6I", *[v & 0xFFFFFFFF for v in (
                             image.bin_size, image.check_sum, image.load_addr, image.run_addr,
                             image.spi_access_mode, image.boot_config)]))
        self.connect()
        # An empty table with a valid boot record: the record becomes slot 0.
        self.assertTrue(self.c.setFirmwareImg(ImageInfo(index=0)))
        table = self.c.getFirmwareImg()
        self.assertTrue(table.result)
        self.assertEqual(len(table.images), 1)
        self.assertEqual(table.images[0].comments, "from_boot")
        self.assertEqual(table.images[0].load_addr, F + 0x4000)
        self.assertEqual(self.svc.slot(0)[:2], b"VK")

    def test_otp_batches(self):
        self.connect()
        trace_before = len(self.svc.trace("otp.trace"))
        out = self.c.otpOperate([
            OTPInfo(operation=0, startAddr=0x00010100, size=4, writeValue="0f1e2d3c"),
            OTPInfo(operation=1, startAddr=0x100, size=8),
            OTPInfo(operation=2, startAddr=0x00012345, size=2),
            OTPInfo(operation=9, startAddr=0, size=1, status=True),
            # refused before any request
            OTPInfo(operation=0, startAddr=0, size=1025, writeValue="00" * 1025),
            OTPInfo(operation=0, startAddr=0, size=2, writeValue="0" * 2050),
            OTPInfo(operation=1, startAddr=0, size=0),
            OTPInfo(operation=2, startAddr=0, size=0x10000),
        ])
        self.assertEqual([r.status for r in out], [True, True, True, True] + [False] * 4)
        self.assertEqual(out[1].readValue, "0F1E2D3CFFFFFFFF")
        self.assertEqual(self.svc.otp()[0x100:0x104], bytes.fromhex("0f1e2d3c"))
        trace = self.svc.trace("otp.trace")[trace_before:].splitlines()
        # Writes and reads carry the 16-bit offset, the erase the whole address.
        self.assertEqual(trace, ["write 0x00000100 4 = 1", "read 0x00000100 8 = 1",
                                 "erase 0x00012345 2 = 1"])

    def test_flash_operations(self):
        self.fresh()
        F = self.F
        data = bytes(range(256)) * 24
        path = self.svc.write("data.bin", data)
        self.assertTrue(self.c.downloadFlash(path, F + 0x20000, FlashType.internal))
        self.assertEqual(self.svc.flash(F + 0x20000, len(data)), data)
        out = self.svc.path("dump.bin")
        self.assertTrue(self.c.dumpFlash(F + 0x20000, len(data), FlashType.internal, out))
        self.assertEqual(read_bytes(out), data)
        for size in (-1, 0x7FFFFFFF, FLASH_BYTES + 1):
            self.assertFalse(self.c.dumpFlash(F, size, FlashType.internal, out), size)
        self.assertEqual(read_bytes(out), data)
        # Only a regular file is read or replaced.
        self.assertFalse(self.c.dumpFlash(F, 16, FlashType.internal, "/dev/null"))
        self.assertTrue(os.path.exists("/dev/null") and not os.path.isfile("/dev/null"))
        self.assertFalse(self.c.downloadFlash("/dev/zero", F + 0x20000, FlashType.internal))
        self.assertFalse(self.c.downloadFlash(path, F + FLASH_BYTES - 16, FlashType.internal))
        self.assertTrue(self.c.erasePageFlash(0x20, 0x20, FlashType.internal))
        self.assertEqual(self.svc.flash(F + 0x20000, 0x1000), b"\xff" * 0x1000)
        self.assertEqual(self.svc.flash(F + 0x21000, 0x800), data[0x1000:0x1800])
        self.assertFalse(self.c.erasePageFlash(-1, 2, FlashType.internal))
        self.assertTrue(self.c.eraseAllFlash(FlashType.internal))
        self.assertEqual(self.svc.flash(F + 0x21000, 0x800), b"\xff" * 0x800)

        # External flash: configured, identified, programmed, read, erased.
        sig = lambda t, pin, mux: Signal(type=t, pin=pin, mux=mux)  # noqa: E731
        config = ExternalFlash(type=ExternalFlashType.QSPI, cs=sig(1, SignalPin.PIN8, SignalMux.MUX2),
                               clk=sig(2, SignalPin.PIN9, SignalMux.MUX2),
                               mosi_io0=sig(3, SignalPin.PIN10, SignalMux.MUX3),
                               miso_io1=sig(4, SignalPin.PIN11, SignalMux.MUX3),
                               io2=sig(5, SignalPin.PIN12, SignalMux.MUX4),
                               io3=sig(6, SignalPin.PIN47, SignalMux.MAX), id=ExternalFlashId.ID3)
        self.assertTrue(self.c.configExternalFlash(config))
        self.assertEqual(self.svc.store("extcfg", 21, 0),  # a "configured" flag, then the 20
                         bytes([1, 2, 1, 8, 2, 2, 9, 2, 3, 10, 3, 4, 11, 3, 5, 12, 4, 6, 47, 9, 3]))
        self.assertEqual(self.c.getFlashId(FlashType.external), "EF4017")
        self.assertEqual(self.c.getFlashId(FlashType.internal), "5A1014")
        self.assertTrue(self.c.downloadFlash(path, 0x1000, FlashType.external))
        self.assertEqual(self.svc.store("extflash", 0x1000 + len(data), 0xFF)[0x1000:], data)
        self.assertTrue(self.c.dumpFlash(0x1000, 300, FlashType.external, out))
        self.assertEqual(read_bytes(out), data[:300])
        self.assertTrue(self.c.eraseAllFlash(FlashType.external))
        self.assertEqual(self.svc.store("extflash", 0x1000 + len(data), 0xFF)[0x1000:],
                         b"\xff" * len(data))

    def test_settings_and_nvds_placement(self):
        self.fresh()
        F = self.F
        app = self.c.binFileToBinFile(self.svc.sample("n.bin", F + 0x40000, binary=True))
        # The NVDS area moved over the image's range: the download is refused.
        self.c.setNVDSStartAddr(F + 0x40000)
        self.c.setNVDSSectors(2)
        self.assertFalse(self.c.downloadFirmware(app))
        # Refused layouts change nothing: the area is still there.
        for start, size, ptype in ((-1, 1024, self.t), (F, 0, self.t), (F, 51201, self.t),
                                   (0xFFFFF000, 8, self.t), (F, 1024, 5), (F, 1024, -1)):
            self.c.setFlashSize(start, size, ptype)
        self.assertFalse(self.c.downloadFirmware(app))
        log = self.svc.log()
        for line in ("start addr error!,start addr:-1", "size error!,size:0",
                     "size error!,size:51201", "size error!,size:8",
                     "called setFlashSize: startaddr:%d size:1024" % F, "product type: 5",
                     "product type error!"):
            self.assertIn(line, log)
        # A layout puts the area back at the flash end.
        self.layout()
        self.assertTrue(self.c.downloadFirmware(app))
        # 51200 KB is the largest flash; a start above 32 bits keeps its low half.
        self.c.setFlashSize(0x100000000 + F, 51200, self.t)
        self.assertIn("called setFlashSize: startaddr:%d size:51200" % (0x100000000 + F),
                      self.svc.log())
        self.layout()
        self.assertTrue(self.c.isConnectd())  # the same type: the probe stays

    def test_conversions(self):
        self.layout()
        F = self.F
        hexfile = self.svc.sample("conv.hex", F + 0x8000)
        fw = self.c.hexFileToBinFile(hexfile)
        self.assertEqual(fw, self.svc.path("conv_fw.bin"))
        self.assertTrue(os.path.isfile(fw))
        self.assertEqual(self.c.binFileToBinFile(fw), fw)  # already carries its tail
        # A hex made from an afterbuild image passes through: the
        # intermediate is the result, and it is still there.
        again = self.svc.path("again.hex")
        subprocess.run(["objcopy", "-I", "binary", "-O", "ihex", "--change-addresses",
                        "0x%X" % (F + 0x8000), fw, again], check=True)
        kept = self.c.hexFileToBinFile(again)
        self.assertEqual(kept, again + "_temp.bin")
        self.assertEqual(read_bytes(kept), read_bytes(fw))
        ram = self.c.binFileToBinFile(self.svc.sample("r.bin", 0x20000000, binary=True))
        self.assertEqual(ram, self.svc.path("r_ram.bin"))
        # Inputs that are no regular file are refused without being read.
        fifo = self.svc.path("pipe.hex")
        os.mkfifo(fifo)
        for path in (fifo, "/dev/zero", self.svc.path("none.hex"), self.svc.dir):
            self.assertEqual(self.c.hexFileToBinFile(path), "", path)
            self.assertEqual(self.c.binFileToBinFile(path), "", path)
        self.assertEqual(self.c.hexFileToBinFile(self.svc.write("bad.hex", b":0100\n")), "")
        # Product type 3 has no memory map: the converters refuse to start.
        self.c.setFlashSize(F, 1024, 3)
        self.assertEqual(self.c.hexFileToBinFile(hexfile), "")
        self.assertIn("chip type did not support!", self.svc.log())
        self.layout()



class ProbeEfuseTest(ServiceTestCase):
    """TolvarII's efuse through the probe (a chip of its own: the efuse
    stays burnt)."""

    def test_efuse(self):
        self.fresh()
        key, mode = self.svc.efuse_images()
        img = self.svc.sample("e.bin", self.F + 0x2000, binary=True)
        self.assertTrue(self.c.downloadFirmware(self.c.binFileToBinFile(img)))
        programmed = self.svc.flash(self.F, 0x4000)
        # The mode-control image goes in after a whole erase: a request that
        # the download would refuse must not cost the flash.
        os.mkdir(self.svc.path("dir.bin"))
        refused = [self.svc.path("none.bin"), key, self.svc.path("dir.bin"),
                   self.svc.write("mode.txt", read_bytes(mode))]
        for path in refused:
            self.assertFalse(self.c.downloadEfuse(path, EfuseType.testmode, EfuseArea.both), path)
            self.assertFalse(self.c.downloadEfuse(mode, EfuseType.testmode, 3), path)
        # Its read-back reads the main area: the backup area alone is refused.
        self.assertFalse(self.c.downloadEfuse(mode, EfuseType.testmode, EfuseArea.backup))
        self.assertEqual(self.svc.flash(self.F, 0x4000), programmed)
        self.assertEqual(self.svc.efuse(), bytes(512))
        self.assertIn("jlinkDownloadEfuse failed", self.svc.stderr())
        self.assertIn("the mode control image is written to the main area or both, not to the "
                      "backup area alone", self.svc.stderr())

        # Raw writes that would not land exactly where they say send nothing.
        for offset, size, data in ((-1, 4, b"1234"), (510, 4, b"1234"), (0, 0, b""),
                                   (0, 4, b"12"), (0, 4, b"12345"), (0, 513, bytes(513)),
                                   (0x10000, 4, b"1234")):
            self.assertFalse(self.c.writeEfuse(offset, size, data), (offset, size))
        self.assertEqual(self.svc.efuse(), bytes(512))

        self.assertTrue(self.c.downloadEfuse(key, EfuseType.smt, EfuseArea.both))
        self.assertEqual(self.svc.flash(self.F, 0x4000), programmed)  # smt: no erase
        self.assertTrue(self.c.downloadEfuse(mode, EfuseType.testmode, EfuseArea.both))
        self.assertEqual(self.svc.flash(self.F, 0x4000), b"\xff" * 0x4000)
        # Written once, the mode-control image is refused before the erase.
        self.assertTrue(self.c.downloadFirmware(self.c.binFileToBinFile(img)))
        reprogrammed = self.svc.flash(self.F, 0x4000)
        self.assertFalse(self.c.downloadEfuse(mode, EfuseType.testmode, EfuseArea.main))
        self.assertEqual(self.svc.flash(self.F, 0x4000), reprogrammed)
        self.assertTrue(self.c.writeEfuse(0x10, 4, b"\x00\x81\x00\x42"))
        efuse = self.svc.efuse()
        k, m = read_bytes(key), read_bytes(mode)
        self.assertEqual((efuse[0x154:0x154 + 172], efuse[0x64:0x64 + 172]), (k, k))
        self.assertEqual((efuse[0x150:0x154], efuse[0x60:0x64]), (m, m))
        self.assertEqual(efuse[0x10:0x14], b"\x00\x81\x00\x42")
        self.assertEqual(self.c.dumpEfuse(), efuse)
        logs = self.svc.log_bytes()
        for window in hex_windows(k[44:172]):
            self.assertNotIn(window, logs, "key bytes in the log")

        # A secure chip now: NVDS records over the probe work, each after its data-key fetch.
        self.assertNotEqual(efuse[0x152:0x154], b"\0\0")
        out = self.c.nvds([NVDSInfo(operation=0, tagID=0x21, size=3, value="a1b2c3"),
                           NVDSInfo(operation=1, tagID=0x21), NVDSInfo(operation=2, tagID=0x21)])
        self.assertEqual([r.status for r in out], [True, True, True])
        self.assertEqual((out[1].value, out[1].size), ("A1B2C3", 3))
        self.assertEqual(self.svc.log().count("fetch_Data_key_after_write succeed"), 3)


class TolvarTest(ServiceTestCase):
    """Tolvar through the probe: the speed register after connect, firmware,
    and the efuse with its hardware CRC check."""
    generation = "tolvar"

    def test_connect_program_and_efuse(self):
        self.connect()
        self.assertEqual(self.svc.register(0xA000C504), 0x00080000)  # from 0: bit 19 set
        fw = self.c.hexFileToBinFile(self.svc.sample("t.hex", self.F + 0x3000, comment="tv"))
        self.assertTrue(self.c.downloadFirmware(fw))
        self.assertEqual([i.comments for i in self.c.getFirmwareImg().images], ["tv"])
        key, mode = self.svc.efuse_images()
        self.assertTrue(self.c.downloadEfuse(key, EfuseType.smt, EfuseArea.main))
        self.assertTrue(self.c.downloadEfuse(mode, EfuseType.testmode, EfuseArea.main))
        efuse = self.svc.efuse()
        self.assertEqual(efuse[0x154:0x154 + 172], read_bytes(key))
        self.assertEqual(efuse[0x64:0x64 + 172], bytes(172))
        self.assertEqual(self.c.dumpEfuse(), efuse)
        self.assertEqual(self.c.getFirmwareImg().images, [])  # erased with the flash
        for window in hex_windows(read_bytes(key)[44:172]):
            self.assertNotIn(window, self.svc.log_bytes())


class OmbrinTest(ServiceTestCase):
    generation = "ombrin"

    def test_connect_and_short_efuse_dump(self):
        self.connect()
        self.assertTrue(self.c.isConnectd())
        self.assertTrue(self.c.writeEfuse(8, 4, b"\x11\x22\x33\x44"))
        dump = self.c.dumpEfuse()
        self.assertEqual(len(dump), 32)
        self.assertEqual(dump, self.svc.efuse()[:32])
        self.assertEqual(dump[8:12], b"\x11\x22\x33\x44")


class SerialTest(unittest.TestCase):
    """The serial link: the simulated boot program on a pseudo-terminal,
    named to the service in ZV8XXX_SERIAL_PORTS."""

    @classmethod
    def setUpClass(cls):
        cls.svc = Service("tolvar")
        cls.tty = cls.svc.path("ttyCHIP")
        cls.boot = subprocess.Popen([SIM_BOOT, "--link", cls.tty],
                                    env=dict(os.environ, ZV8XXX_SIM_STATE=cls.svc.state),
                                    stdout=subprocess.PIPE)
        cls.boot.stdout.readline()  # the terminal's path, once it is ready
        cls.svc.env["ZV8XXX_SERIAL_PORTS"] = cls.tty
        cls.svc.start()

    @classmethod
    def tearDownClass(cls):
        cls.svc.close()
        cls.boot.terminate()
        cls.boot.wait()

    def para(self):
        return ConnPara(port=self.tty, baudate=115200, parity=0, dataBits=8, stopBits=1,
                        FlowControl=0)

    def test_serial_link(self):
        svc = self.svc
        with svc.client() as c:
            self.assertIn(self.tty, c.getUartCom())
            self.assertEqual(c.nvds([NVDSInfo(operation=1, tagID=1)]), [])  # no link yet
            c.setFlashSize(svc.base, 1024, 0)
            self.assertTrue(c.connect(ConnType.UART, self.para()), svc.log()[-3000:])
            self.assertTrue(c.getInfo().success)

            # NVDS: written, read back, refused records, erased.
            out = c.nvds([NVDSInfo(operation=0, tagID=0x21, size=3, value="a1b2c3"),
                          NVDSInfo(operation=1, tagID=0x21),
                          NVDSInfo(operation=0, tagID=0x10021, size=1, value="00"),
                          NVDSInfo(operation=1, tagID=-1),
                          NVDSInfo(operation=0, tagID=0x22, size=1025, value="00"),
                          NVDSInfo(operation=0, tagID=0x22, size=1, value="0" * 2050),
                          NVDSInfo(operation=2, tagID=0x21),
                          NVDSInfo(operation=1, tagID=0x21)])
            self.assertEqual([r.status for r in out],
                             [True, True, False, False, False, False, True, False])
            self.assertEqual((out[1].value, out[1].size), ("A1B2C3", 3))

            out = c.otpOperate([OTPInfo(operation=0, startAddr=0x40, size=2, writeValue="1234"),
                                OTPInfo(operation=1, startAddr=0x40, size=2)])
            self.assertEqual([(r.status, r.readValue) for r in out], [(True, ""), (True, "1234")])

            key, _ = svc.efuse_images()
            self.assertTrue(c.downloadEfuse(key, EfuseType.smt, EfuseArea.main))
            self.assertEqual(svc.efuse()[0x154:0x154 + 172], read_bytes(key))
            self.assertEqual(c.dumpEfuse(), svc.efuse())
            for window in hex_windows(read_bytes(key)[44:172]):
                self.assertNotIn(window, svc.log_bytes())

            fw = c.hexFileToBinFile(svc.sample("s.hex", svc.base + 0x2000, comment="serial"))
            self.assertTrue(c.downloadFirmware(fw))
            self.assertEqual([i.comments for i in c.getFirmwareImg().images], ["serial"])

            self.assertTrue(c.disconnect(ConnType.UART))
            self.assertEqual(c.nvds([NVDSInfo(operation=1, tagID=1)]), [])
            # The auto-detection answers after its passes with the port found.
            self.assertIn(self.tty, c.getUartandUSBCom(self.para(), False, 0))


class SerialFallbackTest(unittest.TestCase):
    """A boot program that ignores the recovery request: the connect fails,
    and the chip-information request that follows decides."""

    def test_connect_falls_back_to_chip_information(self):
        svc = Service("tolvar2")
        tty = svc.path("ttyCHIP")
        boot = subprocess.Popen([SIM_BOOT, "--link", tty, "--ignore-type", "46"],
                                env=dict(os.environ, ZV8XXX_SIM_STATE=svc.state),
                                stdout=subprocess.PIPE)
        try:
            boot.stdout.readline()
            svc.env["ZV8XXX_SERIAL_PORTS"] = tty
            svc.start()
            with svc.client() as c:
                c.setFlashSize(svc.base, 1024, 4)
                self.assertTrue(c.connect(ConnType.UART, ConnPara(port=tty, baudate=115200,
                                                                  dataBits=8, stopBits=1)))
                log = svc.log()
                self.assertIn("connectWithReset failed.", log)
                self.assertIn("getInfo successed.", log)
                self.assertEqual(c.nvds([NVDSInfo(operation=2, tagID=7)])[0].tagID, 7)
        finally:
            svc.close()
            boot.terminate()
            boot.wait()


class LifecycleTest(unittest.TestCase):
    """State across clients, one client at a time, quit."""

    def test_clients_in_turn_and_quit(self):
        svc = Service("tolvar2")
        try:
            svc.start()
            with svc.client() as first:
                self.assertFalse(first.getInfo().success)  # no link yet
                self.assertFalse(first.isConnectd())
                self.assertEqual(first.nvds([NVDSInfo(operation=1, tagID=1)]), [])
                first.setFlashSize(svc.base, 1024, 4)
                self.assertTrue(first.connect(ConnType.SWD, swd_para()))
            # The next client finds the chip still connected.
            with svc.client() as second:
                self.assertTrue(second.isConnectd())
                # A third client is served only once the second has gone.
                done = []
                third = svc.client()
                worker = threading.Thread(target=lambda: done.append(third.isConnectd()))
                worker.start()
                time.sleep(0.5)
                self.assertEqual(done, [])
            worker.join(30)
            self.assertEqual(done, [True])
            third.close()
            # quit is never answered; the process ends with 0 and its last
            # line logged.
            self.assertEqual(svc.quit(), 0)
            lines = [ln for ln in svc.log().splitlines() if ln.strip()]
            self.assertTrue(lines[-1].endswith("quit!"), lines[-1])
            self.assertEqual(svc.stdout(), "RPC Port = %d\n" % svc.port)
        finally:
            svc.close()

    def test_conversion_results_are_written_durably(self):
        """Each conversion's result is synced, and its folder after it; a
        result whose write fails leaves the old file whole and no temporary,
        and the call gives no path."""
        svc = Service("tolvar2")
        try:
            trace = os.path.join(svc.state, "sync.trace")
            svc.env.update(syncfault.env(trace=trace, fault_dir=svc.dir, at=4, how="fail"))
            svc.start()
            with svc.client() as c:
                c.setFlashSize(svc.base, 1024, 4)
                hexfile = svc.sample("conv.hex", svc.base + 0x8000)
                fw = c.hexFileToBinFile(hexfile)
                self.assertEqual(fw, svc.path("conv_fw.bin"))
                ram = c.binFileToBinFile(svc.sample("r.bin", 0x20000000, binary=True))
                self.assertEqual(ram, svc.path("r_ram.bin"))
                again = svc.path("again.hex")
                subprocess.run(["objcopy", "-I", "binary", "-O", "ihex", "--change-addresses",
                                "0x%X" % (svc.base + 0x8000), fw, again], check=True)
                self.assertEqual(c.hexFileToBinFile(again), again + "_temp.bin")
                self.assertEqual(syncfault.durable_writes(trace, svc.dir), 3,
                                 syncfault.syncs(trace, svc.dir))
                svc.write("conv_fw.bin", b"old")
                before = set(os.listdir(svc.dir))
                self.assertEqual(c.hexFileToBinFile(hexfile), "")
                self.assertEqual(read_bytes(fw), b"old")
                self.assertEqual(set(os.listdir(svc.dir)), before)
        finally:
            svc.close()

    def test_script_prints_the_chip_information(self):
        svc = Service("tolvar2")
        try:
            svc.start()
            p = subprocess.run([sys.executable, SCRIPT, "--port", str(svc.port),
                                "--product-type", "4", "--flash-start", "%X" % svc.base],
                               capture_output=True, text=True, timeout=120,
                               env=dict(os.environ, PYTHONPATH=os.environ["ZV_GEN_PY"]))
            self.assertEqual(p.returncode, 0, p.stdout + p.stderr)
            self.assertIn("chip answers: True", p.stdout)
            self.assertIn("probes: [59001234]", p.stdout)
            self.assertIn("internal flash id: 5A1014", p.stdout)
        finally:
            svc.close()

    def test_program_script_programs_and_reads_the_slots_back(self):
        svc = Service("tolvar2")
        try:
            svc.start()
            env = dict(os.environ, PYTHONPATH=os.environ["ZV_GEN_PY"])
            run = [sys.executable, PROGRAM_SCRIPT, "--port", str(svc.port), "--product-type",
                   "4", "--flash-start", "%X" % svc.base]
            image = svc.sample("guide.hex", svc.base + 0x2000, comment="guide")
            # From another folder: the script hands the service absolute paths.
            p = subprocess.run(run + [os.path.relpath(image, HERE)], capture_output=True,
                               text=True, timeout=120, env=env, cwd=HERE)
            self.assertEqual(p.returncode, 0, p.stdout + p.stderr)
            self.assertEqual(p.stdout, "converted: guide_fw.bin\nprogrammed: True\n"
                             "slot 0: guide at 0x%08X, 6000 bytes\n" % (svc.base + 0x2000))
            self.assertEqual(svc.flash(svc.base + 0x2000, 16), read_bytes(
                svc.path("guide_fw.bin"))[:16])
            # Its range is taken now: the call says false, the log why.
            p = subprocess.run(run + [image], capture_output=True, text=True, timeout=120,
                               env=env)
            self.assertEqual(p.returncode, 1, p.stdout + p.stderr)
            self.assertIn("programmed: False", p.stdout)
            self.assertIn("Address conflict with firmware", svc.log())
        finally:
            svc.close()


class HostileInputTest(ServiceTestCase):
    """Whatever one connection sends, the next client is served by the same
    handler, and a refused call changes nothing on the chip."""
    knobs = "trace = 1\n"

    def raw(self, data):
        """Sends data on a connection of its own and returns what came back
        until the server closed it. The server may close it before it has
        read all (then the rest is refused, or the connection reset)."""
        s = socket.create_connection(("127.0.0.1", self.svc.port))
        s.settimeout(30)
        reply = b""
        try:
            s.sendall(data)
            s.shutdown(socket.SHUT_WR)
            while True:
                piece = s.recv(65536)
                if not piece:
                    break
                reply += piece
        except (BrokenPipeError, ConnectionResetError):
            pass
        except OSError as e:
            if e.errno != errno.ENOTCONN:
                raise
        finally:
            s.close()
        return reply

    def still_serving(self):
        with self.svc.client() as c:
            self.assertTrue(c.isConnectd())  # the chip link of before is still there
        self.assertIsNone(self.svc.proc.poll())

    def test_hostile_messages_end_their_connection_only(self):
        self.connect()
        self.close_client()
        string_claim = message("downloadFirmware") + b"\x0b\x00\x01" + struct.pack(">I", 0x7FFFFFF0)
        # commitFirmware: 2 events, each claiming 65536 images (an empty
        # record each, one byte on the wire).
        nested = (message("commitFirmware") + b"\x0f\x00\x01\x0c" + struct.pack(">I", 2)
                  + (b"\x0c\x00\x06\x0f\x00\x02\x0c" + struct.pack(">I", 65536)
                     + b"\x00" * 65537 + b"\x00") * 2 + b"\x00")
        cases = {
            "list claim of 2^31-1 records":
                b"\x80\x01\x00\x01\x00\x00\x00\x0ecommitFirmware\x00\x00\x00\x01"
                b"\x0f\x00\x01\x0c\x7f\xff\xff\xff",
            "an HTTP request": b"GET / HTTP/1.1\r\nHost: localhost\r\n\r\n",
            "a string claim of 2 GB": string_claim,
            "nested list claims": nested,
            "a reply sent to the server": message("isConnectd", mtype=2) + b"\x00",
            "dropped mid-message": message("writeEfuse")[:9],
        }
        for what, data in cases.items():
            with self.subTest(what):
                self.assertEqual(self.raw(data), b"")
                self.still_serving()
        status = read_bytes("/proc/%d/status" % self.svc.proc.pid).decode()
        peak_kb = int(status.split("VmHWM:")[1].split()[0])
        self.assertLess(peak_kb, 200 * 1024, "memory grew on hostile input")
        self.assertEqual(self.svc.stderr().count("Exceeded size limit"), 4)

    def test_unknown_method_keeps_the_connection(self):
        self.close_client()
        s = socket.create_connection(("127.0.0.1", self.svc.port))
        s.settimeout(30)
        s.sendall(message("isConnected", seqid=7) + b"\x00" + message("getUartCom", seqid=8)
                  + b"\x00")
        reply = b""
        while b"getUartCom" not in reply:
            reply += s.recv(4096)
        s.close()
        self.assertIn(b"Invalid method name: 'isConnected'", reply)
        self.assertIn(message("isConnected", seqid=7, mtype=3), reply)
        self.assertIn(message("getUartCom", seqid=8, mtype=2), reply)

    def test_out_of_range_arguments_change_nothing(self):
        self.connect()
        before = self.svc.snapshot()
        otp_trace = self.svc.trace("otp.trace")
        c = self.c
        self.assertFalse(c.writeEfuse(0x10154, 4, b"\xff" * 4))
        self.assertFalse(c.writeEfuse(0, 1027, b"\xff" * 1027))
        self.assertFalse(c.setFirmwareImg(ImageInfo(index=-2, pattern=0x4B56, bin_size=16)))
        out = c.commitFirmware([CommitEvent(action="update", index=10, imageinfo="ff" * 40),
                                CommitEvent(action="delete", index=-1)])
        self.assertEqual([e.result for e in out], [False, False])
        self.assertFalse(c.dumpFlash(self.F, -1, FlashType.internal, self.svc.path("d.bin")))
        self.assertFalse(os.path.exists(self.svc.path("d.bin")))
        self.assertFalse(c.erasePageFlash(0, 0x10000, FlashType.internal))
        self.assertFalse(c.erasePageFlash(5, 4, FlashType.internal))
        out = c.otpOperate([OTPInfo(operation=0, startAddr=0, size=0x7FFFFFFF, writeValue="00"),
                            OTPInfo(operation=2, startAddr=0, size=-1)])
        self.assertEqual([r.status for r in out], [False, False])
        self.c.setFlashSize(0xFFFFF000, 1024, self.t)  # would wrap: refused
        self.assertFalse(c.downloadFlash(self.svc.write("w.bin", b"\0" * 16), -0x1000,
                                         FlashType.internal))
        self.assertEqual(self.svc.snapshot(), before)
        self.assertEqual(self.svc.trace("otp.trace"), otp_trace)
        self.assertTrue(c.isConnectd())


class OwnFilesTest(unittest.TestCase):
    """No method writes a file the client names into the programmer's own
    folder or its log folder, by name or through a link. The service runs
    from a copy of the programmer, so that a write that got through would
    harm no other test."""

    def programmer(self, where):
        bindir = os.path.join(where, "bin")
        os.mkdir(bindir)
        for name in ("ZV8xxx_console", "libjlinkarm.so"):
            shutil.copy2(os.path.join(BIN, name), bindir)
        for sub in ("config", "tolvarconfig", "tolvar2config", "nessaconfig", "ombrinconfig"):
            shutil.copytree(os.path.join(BIN, sub), os.path.join(bindir, sub))
        return bindir

    def test_outputs_into_the_programmers_files_are_refused(self):
        tmp = tempfile.TemporaryDirectory(prefix="zvrpc-own-")
        self.addCleanup(tmp.cleanup)
        bindir = self.programmer(tmp.name)
        svc = Service(console=os.path.join(bindir, "ZV8xxx_console"))
        self.addCleanup(svc.close)
        svc.start()
        F = svc.base
        logs = svc.path("log_programmer")
        os.symlink(os.path.join(bindir, "libjlinkarm.so"), svc.path("lib.bin"))
        os.symlink(os.path.join(bindir, "tolvar2config", "new.bin"), svc.path("dangling.bin"))
        os.symlink(bindir, svc.path("bindir"))
        targets = [os.path.join(bindir, "ZV8xxx_console"),
                   os.path.join(bindir, "libjlinkarm.so"),
                   os.path.join(bindir, "tolvar2config", "tolvar2_dfu_jlink.bin"),
                   os.path.join(bindir, "config", "flash_id.json"),
                   os.path.join(logs, "ZV8xxx_console.INFO"),  # the live log, by its link
                   svc.path("lib.bin"), svc.path("dangling.bin"),
                   svc.path("bindir", "ZV8xxx_console"),
                   os.path.join(bindir, "config", "..", "new.bin"), os.path.join(logs, "new.bin")]

        def files(top):
            return {os.path.join(base, name): read_bytes(os.path.join(base, name))
                    for base, _, names in os.walk(top) for name in names}

        def links():
            return {name: os.readlink(os.path.join(logs, name)) for name in os.listdir(logs)
                    if os.path.islink(os.path.join(logs, name))}

        with svc.client() as c:
            c.setFlashSize(F, 1024, svc.type)
            self.assertTrue(c.connect(ConnType.SWD, swd_para()), svc.log()[-3000:])
            before, log_links = files(bindir), links()
            for target in targets:
                with self.subTest(target=target):
                    self.assertFalse(c.dumpFlash(F, 64, FlashType.internal, target))
                    self.assertIn("dumpFlash refused: %s would be written in the programmer's "
                                  % target, svc.stderr())
            self.assertFalse(c.dumpFlash(F, 64, FlashType.internal,
                                         os.path.join(bindir, "ZV8xxx_console\0.bin")))
            self.assertIn("dumpFlash refused: the path holds a NUL byte", svc.stderr())
            # The conversions write beside their input, under names of its own.
            app = svc.sample("app.bin", F + 0x2000, binary=True)
            shutil.copy(app, os.path.join(bindir, "app.bin"))
            os.symlink(os.path.join(bindir, "ZV8xxx_console"), svc.path("app_fw.bin"))
            hexfile = svc.sample("h.hex", F + 0x2000)
            os.symlink(os.path.join(bindir, "libjlinkarm.so"), svc.path("h.hex_temp.bin"))
            for method, path, output in (
                    ("binFileToBinFile", os.path.join(bindir, "app.bin"),
                     os.path.join(bindir, "app_fw.bin")),
                    ("binFileToBinFile", app, svc.path("app_fw.bin")),
                    ("hexFileToBinFile", hexfile, svc.path("h.hex_temp.bin"))):
                with self.subTest(method=method, path=path):
                    self.assertEqual(getattr(c, method)(path), "")
                    self.assertIn("%s refused: %s would be written in the programmer's folder "
                                  % (method, output), svc.stderr())
            after = files(bindir)
            del after[os.path.join(bindir, "app.bin")]
            self.assertEqual(after, before)
            self.assertEqual(links()["ZV8xxx_console.INFO"], log_links["ZV8xxx_console.INFO"])
            self.assertFalse(os.path.exists(os.path.join(logs, "new.bin")))
            # The live log kept its lines, the first and the later ones.
            self.assertIn("console version:", svc.log())
            self.assertIn("hexFileToBinFile refused: ", svc.log())
            self.assertTrue(c.dumpFlash(F, 64, FlashType.internal, svc.path("ok.bin")))
            self.assertEqual(read_bytes(svc.path("ok.bin")), svc.flash(F, 64))


class ListenTest(unittest.TestCase):
    """Where the service listens, and a port that is taken."""

    def listeners(self, port):
        out = subprocess.run(["ss", "-ltnH"], capture_output=True, text=True, check=True).stdout
        return sorted(ln.split()[3] for ln in out.splitlines()
                      if ln.split()[3].endswith(":%d" % port))

    def test_loopback_by_default_and_the_variable_for_another(self):
        # Another loopback address stands for any other: nothing is opened
        # to the network by the test. The loopback names are no other.
        cases = [({}, ["127.0.0.1"], False),
                 ({"ZV8XXX_RPC_LISTEN": "127.0.0.2"}, ["127.0.0.2"], True),
                 ({"ZV8XXX_RPC_LISTEN": "localhost"}, ["127.0.0.1", "[::1]"], False)]
        if socket.has_ipv6:
            cases.append(({"ZV8XXX_RPC_LISTEN": "::1"}, ["[::1]"], False))
        for env, addresses, warned in cases:
            svc = Service(env=env)
            try:
                svc.start()
                listeners = self.listeners(svc.port)
                self.assertIn(listeners, [["%s:%d" % (a, svc.port)] for a in addresses])
                self.assertEqual("RPC service listens on " in svc.log(), warned)
                if warned:
                    self.assertIn("RPC service listens on %s (ZV8XXX_RPC_LISTEN)"
                                  % env["ZV8XXX_RPC_LISTEN"], svc.log())
                with svc.client() as c:
                    self.assertFalse(c.isConnectd())
            finally:
                svc.close()

    def wait_until(self, ready, timeout=30):
        deadline = time.time() + timeout
        while not ready() and time.time() < deadline:
            time.sleep(0.05)

    def test_port_text_that_names_no_port(self):
        # Not a number, or one beyond 32 bits (cut down it would be 65535):
        # port 0, and the system picks one.
        for text in ("x9090", str(2**32 + 65535)):
            svc = Service()
            try:
                svc.start(port=text)
                self.wait_until(lambda: "RPC Port = " in svc.stdout())
                self.assertEqual(svc.stdout(), "RPC Port = 0\n", text)
            finally:
                svc.close()

    def test_port_in_use(self):
        # A host application waits for the port line and then talks to the
        # port: the service that cannot have it says why and ends instead.
        taken = socket.socket()
        taken.bind(("127.0.0.1", 0))
        taken.listen(1)
        port = taken.getsockname()[1]
        svc = Service()
        try:
            svc.start(port=port)
            self.assertEqual(svc.proc.wait(30), 255)
            self.assertEqual(svc.stdout(), "")
            self.assertRegex(svc.stderr(), r"RPC service cannot listen on 127\.0\.0\.1 port %d: "
                             r".*Address already in use" % port)
            self.assertNotIn("Hello Tolvar thrift", svc.log())
        finally:
            svc.close()
            taken.close()


if __name__ == "__main__":
    unittest.main()
