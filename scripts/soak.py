#!/usr/bin/python3
"""The fault soak: ZV8xxx_console's chip commands against the simulated chip of each generation
(Tolvar, TolvarII, Nessa, Ombrin) over the probe, and the RPC service's calls over the probe and
over the serial link (the simulated boot program on a pseudo-terminal), each run with a fault of
the simulator chosen at random (a broken answer of each kind, no answer, a late answer, a
truncated answer, result 0 for one command code, a CRC engine never ready, a dropped probe, a
go-to-DFU or RAM-program download that fails, a broken handshake) or none. After each run:

- a fault on the command's path: no success line and a failing exit code; a fault off its
  path (or none): the success line, exit code 0 and the chip as a run without the fault
  leaves it;
- no output file that is not whole under its final name, no temporary file left;
- no byte run of the efuse keys (ECC, firmware, HMAC, data) in the logs or on the console;
- flash, efuse and OTP unchanged where the command stopped before its first change;
- for the RPC service: it still serves (a new connect and the chip information succeed once the
  fault is gone).

Which faults a command meets is read from a run of it without faults: the requests it sends and
the answers it takes. Runs are independent (a state directory each) and take their choices from
the seed and their number, so that any run can be repeated alone (--only). A line every
--every runs gives the counts so far, so that a cut run still reports.

    soak.py [--runs N] [--seed S] [--jobs J] [--bin DIR] [--only I] [--keep DIR] [--verbose]
            [--every N] [--match REGEX]
"""
import argparse
import collections
import concurrent.futures
import json
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading

import socket
import time

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.dirname(HERE)

FLASH_KB = 1024


class Gen:
    """A generation as the simulated chip has it: its product type, flash start, mailbox, the
    answer header (also the ready word where they coincide), the DFU program's and a RAM
    program's load address, the register write that prepares it for its DFU program, and the
    status register of its efuse CRC engine (None: it has none)."""

    def __init__(self, chip, ptype, flash, mailbox, dfu, ram, prepare, crc):
        self.chip, self.type, self.flash, self.crc = chip, ptype, flash, crc
        self.mailbox, self.dfu, self.ram, self.prepare = mailbox, dfu, ram, prepare
        self.conf = "chip = %s\nflash_base = 0x%08X\nflash_kb = %d\n" % (chip, flash, FLASH_KB)
        self.app = flash + 0x2000  # the image every run's chip starts with
        self.new = flash + 0x40000  # the image the commands program
        self.free = flash + 0x20000  # clear of both images and of the NVDS area
        self.layout = ["%08X" % flash, str(FLASH_KB), str(ptype)]


GENS = {g.chip: g for g in (
    Gen("tolvar", 0, 0x01000000, 0x30006000, 0x30010000, 0x30020000, 0xA000C558, 0xA0016410),
    Gen("tolvar2", 4, 0x00200000, 0x20002B80, 0x20020000, 0x20030000, 0x4000A488, 0x40016410),
    Gen("nessa", 1, 0x00200000, 0x30006000, 0x20040000, 0x20050000, 0x4000A704, 0xA0016410),
    Gen("ombrin", 2, 0x00200000, 0x20002420, 0x20008000, 0x2000A000, 0x4000A488, None),
)}


def commands(g):
    """The command line's variants on a generation: words, and the outcome line's name."""
    free, lay = g.free, g.layout
    return {
        "program": (["program", "new.bin", "n"] + lay, "program"),
        "program and run": (["program", "new.bin", "y"] + lay, "program"),
        "download forced": (["download", "data.bin", "%08X" % free, "y"] + lay, "download"),
        "download checked": (["download", "data.bin", "%08X" % free, "n"] + lay, "download"),
        "erase forced": (["erase", "%08X" % free, "%08X" % (free + 0x1FFF), "y"] + lay, "erase"),
        "erase checked": (["erase", "%08X" % free, "%08X" % (free + 0x1FFF), "n"] + lay,
                          "erase"),
        "eraseall": (["eraseall", str(g.type)], "eraseall"),
        "writeefuse": (["writeefuse", "key.bin", "mode.bin", str(g.type)], "writeefuse"),
        "dump": (["dump", "%X" % g.app, "1800", "out.bin"], "dump"),
        "load": (["load", "new.bin", "none", "n"], "load"),
        "load sector": (["load", "new.bin", "sector", "n"], "load"),
        "load RAM program": (["load", "ram.bin", "none", "y"], "load"),
    }


# The RPC service's calls that reach the chip; each gives whether it reported success.
RPC_CALLS = ("downloadFlash", "dumpFlash", "erasePageFlash", "eraseAllFlash", "nvds",
             "otpOperate", "dumpEfuse", "downloadEfuse", "downloadFirmware", "getFirmwareImg")
DUMP_SIZE = 0x1800
INPUTS = ("new.bin", "ram.bin", "data.bin", "key.bin", "mode.bin")

# truncate_0xNN: the payload bytes that keep the echo and drop the data of a read answer.
TRUNCATE = {0x01: 1, 0x21: 7, 0x27: 8, 0x28: 6, 0x29: 6, 0x2B: 1, 0x2C: 1}
# result_0xNN: the command codes whose answer the simulator can give with result 0 alone.
RESULT_CODES = (0x21, 0x22, 0x23, 0x24, 0x25, 0x27, 0x29, 0x2B, 0x2C)


def probe_drops(g, rpc):
    """Probe faults before any request: the probe lost, the DFU program's download or the
    chip's preparation for it refused, the DFU program never ready, the mailbox unreachable.
    An RPC call meets only those of the mailbox (its connect came before the fault)."""
    mailbox = [
        # The request's pattern, written last: no request reaches the DFU program.
        {"mem_fail_addr": "0x%08X" % g.mailbox, "mem_fail_len": 4, "mem_fail_ops": "write"},
        # The answer header.
        {"mem_fail_addr": "0x%08X" % (g.mailbox + 0x10), "mem_fail_len": 6,
         "mem_fail_ops": "read"},
    ]
    if rpc:
        return mailbox
    return mailbox + [
        {"connect_fail_first": 1000},
        {"probe_count": 0},
        {"download_fail": 1},
        {"reset_fail": 1},
        {"dfu_ready": "never"},
        # The DFU program's download refused (a download whose bytes are lost is no fault
        # here: the RAM still holds the image of the run that prepared the chip).
        {"mem_fail_addr": "0x%08X" % g.dfu, "mem_fail_len": 4, "mem_fail_ops": "write"},
        {"mem_fail_addr": "0x%08X" % g.prepare, "mem_fail_len": 4, "mem_fail_ops": "write"},
    ]


PROBE_KINDS = ("none", "answer checksum", "answer type", "answer result", "answer length",
               "no answer", "late answer", "slow answer", "truncated data", "result 0",
               "CRC never ready", "probe dropped")
SERIAL_KINDS = ("none", "no answer", "slow answer", "split answer", "truncated data", "result 0",
                "CRC never ready", "handshake broken")
KINDS = PROBE_KINDS + ("split answer", "handshake broken")
# Where the first faulted answer's request stands in the command's requests: before any
# (nothing sent), at the first request (every answer broken; the chip has acted on it), or
# at the first request the knob breaks.
BEFORE_ANY = {"probe dropped", "handshake broken"}
EVERY_ANSWER = {"answer checksum", "answer type", "answer result", "answer length",
                "late answer"}

FRAME = re.compile(r"(sendReq|Read Result): ((?:[0-9A-F]{2}:)*[0-9A-F]{2})")


def choose_fault(rng, baseline, g, link, rpc):
    """A fault kind, its chip.conf knobs and the simulated boot program's options; a command
    code to break is, two times in three, one that the command sends."""
    sent = {code for code, _, _ in baseline["requests"]}

    def code_from(codes):
        own = sorted(sent.intersection(codes))
        return rng.choice(own) if own and rng.random() < 2 / 3 else rng.choice(sorted(codes))

    kind = rng.choice(SERIAL_KINDS if link == "serial" else PROBE_KINDS)
    knobs, boot = {}, []
    if kind.startswith("answer"):
        fault = kind.split()[1]
        knobs["dfu_answer_fault"] = ("len%d" % rng.choice((0, 7, 1040, 65535))
                                     if fault == "length" else fault)
    elif kind == "no answer" and link == "serial":
        # Not the chip information or the recovery request: the connect needs one of them.
        boot = ["--ignore-type", str(code_from(sent - {0x01, 0x2E} or {0x21}))]
    elif kind == "no answer":
        knobs["dfu_answer"] = "never"
    elif kind == "late answer":  # after the 6 s the programmer waits
        knobs.update(dfu_answer="delay", dfu_answer_delay=6500)
    elif kind == "slow answer" and link == "serial":  # within a handshake attempt's 200 ms
        boot = ["--delay-ms", str(rng.choice((2, 20, 50)))]
    elif kind == "slow answer":  # well within it
        knobs.update(dfu_answer="delay", dfu_answer_delay_us=rng.choice((300, 2000, 20000)))
    elif kind == "split answer":
        # Pieces close enough that the longest answer arrives well within the link's wait.
        boot = ["--split", str(rng.choice((3, 7, 64))), "--gap-ms", str(rng.choice((0, 1, 2)))]
    elif kind == "handshake broken":
        boot = rng.choice((["--handshake-badsum"], ["--handshake-result", "0"],
                           ["--handshake-len", "5"], ["--family", "ZV999x"], ["--silent"]))
    elif kind == "truncated data":
        code = code_from(TRUNCATE)
        knobs["truncate_0x%02X" % code] = TRUNCATE[code]
    elif kind == "result 0":
        knobs["result_0x%02X" % code_from(RESULT_CODES)] = 0
    elif kind == "CRC never ready":
        knobs["hwcrc_ready_polls"] = -1
    elif kind == "probe dropped":
        knobs.update(rng.choice(probe_drops(g, rpc)))
    return kind, knobs, boot


def frames(log_text):
    """The requests and answers of a run, in order: (direction, type, the payload's length
    field, its bytes as logged; efuse frames are logged without their data)."""
    out = []
    for m in FRAME.finditer(log_text):
        raw = bytes.fromhex(m.group(2).replace(":", ""))
        if len(raw) >= 6:
            out.append(("req" if m.group(1) == "sendReq" else "ans", raw[2] | raw[3] << 8,
                        raw[4] | raw[5] << 8, raw[6:]))
    return out


def requests(log_text):
    """Each request with the payload length of its answer (None: not answered)."""
    reqs = []
    for direction, code, length, payload in frames(log_text):
        if direction == "req":
            reqs.append([code, payload, None])
        elif reqs and reqs[-1][0] == code and reqs[-1][2] is None:
            reqs[-1][2] = length
    return [tuple(x) for x in reqs]


def mutates(code, payload):
    """Whether a request changes the flash, efuse or OTP."""
    sub = payload[0] if payload else None
    if code in (0x22, 0x23, 0x24, 0x25):
        return True
    if code == 0x27:
        return sub == 1
    if code == 0x29:
        return sub == 0
    if code in (0x28, 0x31):
        return sub not in (1, None)
    return code == 0x02 and len(payload) > 0  # reset and run: the boot record


def first_affected(kind, knobs, boot, baseline, g):
    """The index among the baseline's requests of the first one the fault breaks; None when it
    breaks none (the fault is off the path); -1 when no request is sent at all."""
    reqs = baseline["requests"]
    if kind == "handshake broken":
        # A boot program that answers, if not to the handshake, is still found: the connect
        # falls back to the chip information.
        return -1 if "--silent" in boot else None
    if kind == "probe dropped" and knobs.get("mem_fail_ops") == "read":
        # The answer header unreadable: requests go out (unless it is also the ready word the
        # connect waits for) and the chip acts on the first one.
        return 0 if reqs else None
    if kind in BEFORE_ANY:
        return -1
    if kind in EVERY_ANSWER or (kind == "no answer" and not boot):
        return 0 if reqs else None
    if kind == "no answer":
        code = int(boot[1])
        return next((i for i, (t, _, _) in enumerate(reqs) if t == code), None)
    if kind == "truncated data":
        (key, k), = knobs.items()
        code = int(key[-2:], 16)
        for i, (t, _, answered) in enumerate(reqs):
            if t == code and answered is not None and answered > k:
                return i
        return None
    if kind == "result 0":
        (key, _), = knobs.items()
        code = int(key[-2:], 16)
        return next((i for i, (t, _, _) in enumerate(reqs) if t == code), None)
    if kind == "CRC never ready":
        return next((i for i, (t, p, _) in enumerate(reqs) if t == 0x2C and p[:1] == b"\x01"
                     and g.crc is not None and p[1:5] == g.crc.to_bytes(4, "little")), None)
    return None


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def read_logs(cwd, info_only=False):
    logs = ""
    log_dir = os.path.join(cwd, "log_programmer")
    for n in sorted(os.listdir(log_dir)) if os.path.isdir(log_dir) else []:
        path = os.path.join(log_dir, n)
        if not os.path.islink(path) and (not info_only or ".INFO." in n):
            with open(path, errors="replace") as f:
                logs += f.read()
    return logs


def read_files(cwd):
    files = {}
    for n in os.listdir(cwd):
        path = os.path.join(cwd, n)
        if os.path.isfile(path):
            with open(path, "rb") as f:
                files[n] = f.read()
        elif n != "log_programmer":
            files[n + "/"] = b""
    return files


class Soak:
    def __init__(self, args):
        self.bin = os.path.abspath(args.bin)
        self.console = os.path.join(self.bin, "ZV8xxx_console")
        self.sim_boot = os.path.join(self.bin, "zv8xxx_sim_boot")
        sys.path.insert(0, os.path.join(os.path.dirname(self.bin), "gen-py"))
        global TolvarServices, ttypes, TBinaryProtocol, TSocket, TTransport
        from thrift.protocol import TBinaryProtocol
        from thrift.transport import TSocket, TTransport
        from TolvarServices import TolvarServices, ttypes
        self.work = tempfile.mkdtemp(prefix="zvsoak-")
        self.keep = args.keep
        self.inputs = os.path.join(self.work, "inputs")
        os.mkdir(self.inputs)
        self.make_inputs()
        with open(os.path.join(self.inputs, "key.bin"), "rb") as f:
            self.keys = f.read()[44:172]  # ECC, firmware, HMAC and data keys
        self.baselines = {}  # scenario -> (its run without a fault, or None; why)
        self.baseline_locks = {}
        self.templates = {}
        self.template_locks = {}

    def close(self):
        shutil.rmtree(self.work, ignore_errors=True)

    def make_inputs(self):
        sample = os.path.join(HERE, "make-sample-firmware.py")
        for g in GENS.values():
            for name, load, comment, size in (("app", g.app, "first", 6000),
                                              ("new", g.new, "new", 6000),
                                              ("ram", g.ram, "ramprog", 2000)):
                subprocess.run([sys.executable, sample,
                                os.path.join(self.inputs, "%s-%s.bin" % (name, g.chip)),
                                "--load", "%08X" % load, "--size", str(size), "--comment",
                                comment, "--binary"], check=True)
        with open(os.path.join(self.inputs, "data.bin"), "wb") as f:
            f.write(bytes((i * 37 + 11) & 0xFF for i in range(0x1800)))
        prod = os.path.join(self.work, "prod")
        os.mkdir(prod)
        with open(os.path.join(prod, "p.json"), "w") as f:
            json.dump({"product_name": "soak", "product_id": 77, "security_enable": True,
                       "swd_enable": True}, f)
        subprocess.run([os.path.join(self.bin, "ZV8xxx_product_info"), "-a", "p.json", "-o",
                        "out"], cwd=prod, check=True, capture_output=True)
        shutil.copy(os.path.join(prod, "out", "Encrypt_key_info.bin"),
                    os.path.join(self.inputs, "key.bin"))
        shutil.copy(os.path.join(prod, "out", "Mode_control.bin"),
                    os.path.join(self.inputs, "mode.bin"))

    def template(self, g):
        """A chip of the generation with the sample image programmed, made once and copied
        (sparse) into each run."""
        with self.template_locks.setdefault(g.chip, threading.Lock()):
            if g.chip not in self.templates:
                self.make_template(g)
        return self.templates[g.chip]

    def make_template(self, g):
        state = os.path.join(self.work, "template-" + g.chip)
        prep = state + "-prep"
        os.makedirs(state)
        os.makedirs(prep)
        shutil.copy(os.path.join(self.inputs, "app-%s.bin" % g.chip), os.path.join(prep, "app.bin"))
        with open(os.path.join(state, "chip.conf"), "w") as f:
            f.write(g.conf)
        env = dict(os.environ, ZV8XXX_SIM_STATE=state, TERM="dumb")
        p = subprocess.run([self.console, "program", "app.bin", "n"] + g.layout, cwd=prep,
                           env=env, capture_output=True, timeout=120)
        if p.returncode != 0:
            raise RuntimeError("the %s chip could not be prepared: %s" % (g.chip,
                                                                            p.stdout.decode()))
        self.templates[g.chip] = state

    def new_run(self, g, tag):
        base = os.path.join(self.work, tag)
        state, cwd = os.path.join(base, "chip"), os.path.join(base, "run")
        os.makedirs(base)
        subprocess.run(["cp", "-a", "--sparse=always", self.template(g), state], check=True)
        os.makedirs(cwd)
        for n in INPUTS:
            src = n if n in ("data.bin", "key.bin", "mode.bin") else n[:-4] + "-" + g.chip + ".bin"
            shutil.copy(os.path.join(self.inputs, src), os.path.join(cwd, n))
        return base, state, cwd

    @staticmethod
    def configure(g, state, knobs):
        with open(os.path.join(state, "chip.conf"), "w") as f:
            f.write(g.conf + "".join("%s = %s\n" % kv for kv in knobs.items()))

    # One command-line run: the command with the knobs on the prepared chip.
    def run_cli(self, scenario, tag, knobs, boot):
        _, gen, name = scenario
        g = GENS[gen]
        base, state, cwd = self.new_run(g, tag)
        before = self.chip_state(state)
        self.configure(g, state, knobs)
        env = dict(os.environ, ZV8XXX_SIM_STATE=state, TERM="dumb")
        words, _ = commands(g)[name]
        p = subprocess.run([self.console] + words, cwd=cwd, env=env, capture_output=True,
                           timeout=600)
        return {"code": p.returncode, "out": p.stdout.decode(errors="replace"),
                "err": p.stderr.decode(errors="replace"), "logs": read_logs(cwd),
                "files": read_files(cwd), "before": before, "after": self.chip_state(state),
                "base": base}

    # One RPC run: a service on the prepared chip (over the serial link: with the simulated
    # boot program, started with its options), connected without the knobs, the call with
    # them, then the knobs gone: a new connect and the chip information must work.
    def run_rpc(self, scenario, tag, knobs, boot):
        link, gen, call = scenario
        g = GENS[gen]
        base, state, cwd = self.new_run(g, tag)
        env = dict(os.environ, ZV8XXX_SIM_STATE=state, TERM="dumb")
        procs = []
        out = {"code": 0, "out": "", "err": "", "base": base, "serving": True}
        try:
            tty = os.path.join(base, "ttyCHIP")
            if link == "serial":
                sim = subprocess.Popen([self.sim_boot, "--link", tty] + boot, env=env,
                                       stdout=subprocess.PIPE)
                procs.append(sim)
                sim.stdout.readline()  # the terminal's path, once it is ready
                env["ZV8XXX_SERIAL_PORTS"] = tty
            server, port = self.start_service(env, cwd, base, procs)
            sock = TSocket.TSocket("127.0.0.1", port)
            sock.setTimeout(300000)
            transport = TTransport.TBufferedTransport(sock)
            c = TolvarServices.Client(TBinaryProtocol.TBinaryProtocol(transport))
            transport.open()
            kind = ttypes.ConnType.UART if link == "serial" else ttypes.ConnType.SWD
            para = (ttypes.ConnPara(port=tty, baudate=115200, dataBits=8, stopBits=1)
                    if link == "serial" else ttypes.ConnPara(speed=4000))
            c.setFlashSize(g.flash, FLASH_KB, g.type)
            fw = c.binFileToBinFile(os.path.join(cwd, "new.bin")) \
                if call == "downloadFirmware" else ""
            connected = c.connect(kind, para)
            before = self.chip_state(state)
            mark = len(read_logs(cwd, info_only=True))
            self.configure(g, state, knobs)
            ok, result = self.call(c, call, g, cwd, fw)
            out["logs"] = read_logs(cwd, info_only=True)[mark:]
            out["after"] = self.chip_state(state)
            out["before"] = before
            out["connected"] = connected
            out["result"] = result
            self.configure(g, state, {})
            out["code"] = 0 if ok else 1
            # Still serving: it answers, and once the fault is gone it connects anew (a boot
            # program that stays silent, or deaf to a type the connect may need, is not gone).
            c.isConnectd()
            if "--silent" not in boot and "--ignore-type" not in boot:
                c.disconnect(kind)
                out["serving"] = c.connect(kind, para) and c.getInfo().success
            transport.close()
            out["files"] = read_files(cwd)
        except Exception as e:  # the service stopped answering, or died
            out.update(code=1, serving=False, err="%s: %s" % (type(e).__name__, e))
            out.setdefault("logs", read_logs(cwd, info_only=True))
            out.setdefault("before", self.chip_state(state))
            out.setdefault("after", self.chip_state(state))
            out.setdefault("files", read_files(cwd))
        finally:
            for p in procs:
                if p.poll() is None:
                    p.terminate()
                    try:
                        p.wait(10)
                    except subprocess.TimeoutExpired:
                        p.kill()
                        p.wait()
        for n in ("stdout.txt", "stderr.txt"):
            with open(os.path.join(base, n), errors="replace") as f:
                out["err"] += f.read()
        return out

    def start_service(self, env, cwd, base, procs):
        for _ in range(8):
            port = free_port()
            with open(os.path.join(base, "stdout.txt"), "wb") as o, \
                    open(os.path.join(base, "stderr.txt"), "ab") as e:
                p = subprocess.Popen([self.console, "thriftserver", str(port)], cwd=cwd, env=env,
                                     stdout=o, stderr=e)
            deadline = time.time() + 30
            while time.time() < deadline and p.poll() is None:
                with open(os.path.join(base, "stdout.txt"), errors="replace") as f:
                    up = "RPC Port = %d\n" % port in f.read()
                if up:
                    try:
                        socket.create_connection(("127.0.0.1", port), timeout=1).close()
                        procs.append(p)
                        return p, port
                    except OSError:
                        pass
                if "server.serve() failed." in read_logs(cwd, info_only=True):
                    break
                time.sleep(0.02)
            if p.poll() is None:
                p.kill()
                p.wait()
        raise RuntimeError("the service did not come up")

    def call(self, c, call, g, cwd, fw):
        """The call; whether it reported success, and what it gave."""
        internal = ttypes.FlashType.internal
        if call == "downloadFlash":
            return c.downloadFlash(os.path.join(cwd, "data.bin"), g.free, internal), None
        if call == "dumpFlash":
            return c.dumpFlash(g.app, DUMP_SIZE, internal, os.path.join(cwd, "out.bin")), None
        if call == "erasePageFlash":
            return c.erasePageFlash(0x20, 0x21, internal), None
        if call == "eraseAllFlash":
            return c.eraseAllFlash(internal), None
        if call == "nvds":
            r = c.nvds([ttypes.NVDSInfo(operation=0, tagID=0x21, size=3, value="a1b2c3"),
                        ttypes.NVDSInfo(operation=1, tagID=0x21)])
            ok = len(r) == 2 and all(x.status for x in r)
            return ok, r[1].value if ok else None
        if call == "otpOperate":
            r = c.otpOperate([ttypes.OTPInfo(operation=0, startAddr=0x40, size=2,
                                             writeValue="1234"),
                              ttypes.OTPInfo(operation=1, startAddr=0x40, size=2)])
            ok = len(r) == 2 and all(x.status for x in r)
            return ok, r[1].readValue if ok else None
        if call == "dumpEfuse":
            data = c.dumpEfuse()
            return len(data) > 0, data
        if call == "downloadEfuse":
            return c.downloadEfuse(os.path.join(cwd, "key.bin"), ttypes.EfuseType.smt,
                                   ttypes.EfuseArea.main), None
        if call == "downloadFirmware":
            return bool(fw) and c.downloadFirmware(fw), None
        if call == "getFirmwareImg":
            return c.getFirmwareImg().result, None
        raise ValueError(call)

    def run(self, scenario, tag, knobs, boot=()):
        if scenario[0] == "cli":
            return self.run_cli(scenario, tag, knobs, list(boot))
        return self.run_rpc(scenario, tag, knobs, list(boot))

    @staticmethod
    def chip_state(state):
        """Flash, efuse and OTP as the simulator keeps them (blank where it made no store)."""
        parts = []
        for name, size, blank in (("flash", FLASH_KB * 1024, 0xFF), ("efuse", 512, 0),
                                  ("otp", 64 * 1024, 0xFF)):
            path = os.path.join(state, name + ".img")
            data = open(path, "rb").read(size) if os.path.exists(path) else b""
            parts.append(data + bytes([blank]) * (size - len(data)))
        return parts

    def succeeded(self, scenario, r):
        if scenario[0] != "cli":
            return r["code"] == 0
        _, word = commands(GENS[scenario[1]])[scenario[2]]
        return r["code"] == 0 or (word + " success.") in r["out"].splitlines()

    def fully_succeeded(self, scenario, r):
        if scenario[0] != "cli":
            return r["code"] == 0
        _, word = commands(GENS[scenario[1]])[scenario[2]]
        return r["code"] == 0 and (word + " success.") in r["out"].splitlines()

    def baseline(self, scenario):
        """The command or call without a fault, run once when a run first needs it: it must
        succeed; its requests and what it leaves. None, with the reason, when it fails."""
        with self.baseline_locks.setdefault(scenario, threading.Lock()):
            if scenario not in self.baselines:
                self.baselines[scenario] = self.make_baseline(scenario)
                if self.baselines[scenario][0] is None:
                    print("baseline %s %s %s: %s" % (scenario + (self.baselines[scenario][1],)),
                          flush=True)
        return self.baselines[scenario][0]

    def make_baseline(self, scenario):
        r = self.run(scenario, "baseline-" + "-".join(scenario).replace(" ", "-"), {})
        shutil.rmtree(r["base"], ignore_errors=True)
        if not self.fully_succeeded(scenario, r) or not r.get("serving", True):
            return None, "fails without a fault: exit %d\n%s%s" % (
                r["code"], r["out"][-400:], r["err"][-400:])
        r["requests"] = requests(r["logs"])
        return r, None

    def leaked(self, text):
        """Whether a run of 8 key bytes shows in the text, in any hex form."""
        lower = text.lower()
        for at in range(0, len(self.keys) - 7):
            run = self.keys[at:at + 8]
            if run.hex() in lower or ":".join("%02x" % b for b in run) in lower:
                return True
        return False

    def check(self, index, seed, scenarios):
        rng = random.Random("%d:%d" % (seed, index))
        scenario = rng.choice(scenarios)
        link, gen, name = scenario
        g = GENS[gen]
        base = self.baseline(scenario)
        if base is None:  # already reported
            return index, scenario, "none", {}, [], False, [("fails without a fault", "")]
        kind, knobs, boot = choose_fault(rng, base, g, "serial" if link == "serial" else "probe",
                                         link != "cli")
        at = first_affected(kind, knobs, boot, base, g)
        reached = at is not None
        r = self.run(scenario, "run%d" % index, knobs, boot)
        lines = r["out"].splitlines()
        succeeded = self.succeeded(scenario, r)
        found = []
        if reached and succeeded:
            found.append(("false success", "exit %d, %r" % (r["code"], lines[-1:])))
        if not reached and not self.fully_succeeded(scenario, r):
            found.append(("false failure", "exit %d, %r %s" % (r["code"], lines[-2:],
                                                                r["err"][-200:])))
        if not reached and r["code"] == 0 and r["after"] != base["after"]:
            found.append(("false failure", "the chip differs from a run without the fault"))
        if succeeded and r.get("result") != base.get("result"):
            found.append(("wrong result", "%r, without the fault %r" % (r.get("result"),
                                                                       base.get("result"))))
        if not r.get("serving", True):
            found.append(("stopped serving", r["err"][-300:]))
        # Outputs: the inputs unchanged, the converted image whole, the dump only when whole.
        expected = dict((n, base["files"][n]) for n in base["files"] if n != "out.bin")
        for n, data in r["files"].items():
            if n == "out.bin":
                want = r["after"][0][g.app - g.flash:g.app - g.flash + DUMP_SIZE]
                if r["code"] != 0 or data != want:
                    found.append(("partial output", "%s: %d bytes, exit %d" %
                                  (n, len(data), r["code"])))
            elif n not in expected or expected[n] != data:
                found.append(("partial output", "%s: %d bytes" % (n, len(data))))
        if self.leaked(r["logs"]) or self.leaked(r["out"]) or self.leaked(r["err"]):
            found.append(("leaked key bytes", "in the log or on the console"))
        if at is not None:
            mutated = any(mutates(t, p) for t, p, _ in base["requests"][:max(at, 0)])
            # A fault in every answer: the chip has acted on the first request all the same.
            every = kind in EVERY_ANSWER or (kind == "no answer" and not boot) or \
                (kind == "probe dropped" and knobs.get("mem_fail_ops") == "read")
            first_acts = every and at == 0 and base["requests"] and \
                mutates(*base["requests"][0][:2])
            if not mutated and not first_acts and r["after"] != r["before"]:
                found.append(("changed chip", "the command stopped before its first change"))
        if found and self.keep:
            # The run's folders, without the chip's address space (a sparse 4 GiB file):
            # the stores, traces, logs and files are what a finding is read from.
            dest = os.path.join(self.keep, "run%d" % index)
            shutil.rmtree(dest, ignore_errors=True)
            shutil.copytree(r["base"], dest, symlinks=True,
                            ignore=shutil.ignore_patterns("memory.img"))
        shutil.rmtree(r["base"], ignore_errors=True)
        return index, scenario, kind, knobs, boot, reached, found


def scenario_list():
    out = []
    for g in GENS.values():
        out += [("cli", g.chip, name) for name in commands(g)]
    for link in ("probe", "serial"):
        for g in GENS.values():
            out += [(link, g.chip, call) for call in RPC_CALLS]
    return out


FINDINGS = ("false success", "false failure", "wrong result", "partial output",
            "leaked key bytes", "changed chip", "stopped serving", "fails without a fault")


def describe(r):
    index, scenario, kind, knobs, boot, on_path, found = r
    return "run %d: %s %s %s with %s %s%s" % (index, scenario[0], scenario[1], scenario[2], kind,
                                               knobs, " " + " ".join(boot) if boot else "")


def summary(results, seed, total):
    kinds = collections.Counter(r[2] for r in results)
    met = collections.Counter(r[2] for r in results if r[5])
    links = collections.Counter("%s %s" % r[1][:2] for r in results)
    counts = collections.Counter(what for r in results for what, _ in r[6])
    print("soak: %d of %d runs, seed %d; faults (on the path): %s" %
          (len(results), total, seed,
           ", ".join("%s %d (%d)" % (k, kinds[k], met[k]) for k in KINDS if kinds[k])))
    print("runs by link and generation: %s" % ", ".join("%s %d" % kv
                                                       for kv in sorted(links.items())))
    print(", ".join("%s %d" % (k, counts[k]) for k in FINDINGS))
    return counts


def main():
    ap = argparse.ArgumentParser(description=__doc__,
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--runs", type=int, default=100)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--jobs", type=int, default=int(os.environ.get("ZV_JOBS", "8")))
    ap.add_argument("--bin", default=os.path.join(TOP, "build", "bin"))
    ap.add_argument("--only", type=int, help="this run alone")
    ap.add_argument("--keep", help="keep the directories of runs with findings here")
    ap.add_argument("--verbose", action="store_true", help="a line for every run")
    ap.add_argument("--match", help="only the scenarios whose 'LINK GENERATION NAME' this "
                    "regular expression finds something in (LINK: cli, the command line over the "
                    "probe; probe or serial, the RPC service over it), e.g. 'serial .* nvds'; "
                    "the runs' choices stay the same only with the same expression")
    ap.add_argument("--every", type=int, help="a progress line every N runs (default: a "
                    "twentieth of them)")
    args = ap.parse_args()

    def stop(signum, frame):
        raise KeyboardInterrupt
    signal.signal(signal.SIGTERM, stop)
    soak = Soak(args)
    results = []
    runs = [args.only] if args.only is not None else list(range(args.runs))
    every = args.every or max(1, len(runs) // 20)
    pool = concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs)
    scenarios = [s for s in scenario_list()
                 if not args.match or re.search(args.match, " ".join(s))]
    try:
        futures = [pool.submit(soak.check, i, args.seed, scenarios) for i in runs]
        pending, n = set(futures), 0
        while pending:
            # Woken each second, so that a signal is taken at once.
            done, pending = concurrent.futures.wait(
                pending, timeout=1, return_when=concurrent.futures.FIRST_COMPLETED)
            for f in done:
                n += 1
                r = f.result()
                results.append(r)
                if args.verbose:
                    print("%s: %s, %s" % (describe(r), "on its path" if r[5] else "off its path",
                                          "; ".join(w for w, _ in r[6]) or "as expected"),
                          flush=True)
                for what, detail in r[6]:
                    if what != "fails without a fault":
                        print("%s: %s (%s)" % (describe(r), what, detail), flush=True)
                if n % every == 0 and n < len(runs):
                    c = collections.Counter(w for x in results for w, _ in x[6])
                    print("soak: %d of %d runs done; %s" % (n, len(runs), ", ".join(
                        "%s %d" % (k, c[k]) for k in FINDINGS if c[k]) or "no findings"),
                        flush=True)
    except KeyboardInterrupt:
        # The runs under way end (their processes with them); the others are not started.
        print("soak: cut; the summary of the runs that ended", flush=True)
        for f in futures if "futures" in locals() else []:
            f.cancel()
    finally:
        pool.shutdown(wait=True, cancel_futures=True)
        soak.close()
    counts = summary(results, args.seed, len(runs))
    if counts:
        print("repeat one: %s --seed %d --only N --keep DIR" % (sys.argv[0], args.seed))
    return 1 if counts else 0


if __name__ == "__main__":
    sys.exit(main())
