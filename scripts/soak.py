#!/usr/bin/env python3
"""The fault soak: ZV8xxx_console's chip commands against the simulated TolvarII chip, each run
with a fault of the simulator chosen at random (a broken answer of each kind, no answer, a late
answer, a truncated answer, result 0 for one command code, a CRC engine never ready, a dropped
probe) or none. After each run:

- a fault on the command's path: no success line and a failing exit code; a fault off its
  path (or none): the success line, exit code 0 and the chip as a run without the fault
  leaves it;
- no output file that is not whole under its final name, no temporary file left;
- no byte run of the efuse keys (ECC, firmware, HMAC, data) in the logs or on the console;
- flash, efuse and OTP unchanged where the command stopped before its first change.

Which faults a command meets is read from a run of it without faults: the requests it sends and
the answers it takes. Runs are independent (a state directory each) and take their choices from
the seed and their number, so that any run can be repeated alone (--only).

    soak.py [--runs N] [--seed S] [--jobs J] [--bin DIR] [--only I] [--keep DIR] [--verbose]
"""
import argparse
import collections
import concurrent.futures
import hashlib
import json
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.dirname(HERE)

FLASH = 0x00200000  # TolvarII's internal flash
FLASH_KB = 1024
TYPE = 4
MAILBOX = 0x20002B80
CHIP_CONF = "chip = tolvar2\nflash_base = 0x%08X\nflash_kb = %d\n" % (FLASH, FLASH_KB)
APP_LOAD = FLASH + 0x2000  # the image every run's chip starts with
NEW_LOAD = FLASH + 0x40000  # the image the commands program
FREE = FLASH + 0x20000  # clear of both images and of the NVDS area
LAYOUT = ["%08X" % FLASH, str(FLASH_KB), str(TYPE)]

# The command variants: words, and the outcome line's command name.
COMMANDS = {
    "program": (["program", "new.bin", "n"] + LAYOUT, "program"),
    "program and run": (["program", "new.bin", "y"] + LAYOUT, "program"),
    "download forced": (["download", "data.bin", "%08X" % FREE, "y"] + LAYOUT, "download"),
    "download checked": (["download", "data.bin", "%08X" % FREE, "n"] + LAYOUT, "download"),
    "erase forced": (["erase", "%08X" % FREE, "%08X" % (FREE + 0x1FFF), "y"] + LAYOUT, "erase"),
    "erase checked": (["erase", "%08X" % FREE, "%08X" % (FREE + 0x1FFF), "n"] + LAYOUT, "erase"),
    "writeefuse": (["writeefuse", "key.bin", "mode.bin", str(TYPE)], "writeefuse"),
    "dump": (["dump", "%X" % APP_LOAD, "1800", "out.bin"], "dump"),
    "load": (["load", "new.bin", "none", "n"], "load"),
    "load sector": (["load", "new.bin", "sector", "n"], "load"),
}
DUMP = (APP_LOAD, 0x1800, "out.bin")
INPUTS = ("new.bin", "data.bin", "key.bin", "mode.bin")

# truncate_0xNN: the payload bytes that keep the echo and drop the data of a read answer.
TRUNCATE = {0x01: 1, 0x21: 7, 0x27: 8, 0x28: 6, 0x29: 6, 0x2B: 1, 0x2C: 1}
# result_0xNN: the command codes whose answer the simulator can give with result 0 alone.
RESULT_CODES = (0x21, 0x22, 0x23, 0x24, 0x25, 0x27, 0x29, 0x2B, 0x2C)
PROBE_DROPS = (
    {"connect_fail_first": 1000},
    {"probe_count": 0},
    {"download_fail": 1},
    # The request's pattern, written last: no request reaches the DFU program.
    {"mem_fail_addr": "0x%08X" % MAILBOX, "mem_fail_len": 4, "mem_fail_ops": "write"},
    # The answer header, which is also TolvarII's ready word.
    {"mem_fail_addr": "0x%08X" % (MAILBOX + 0x10), "mem_fail_len": 6, "mem_fail_ops": "read"},
)
KINDS = ("none", "answer checksum", "answer type", "answer result", "answer length",
         "no answer", "late answer", "slow answer", "truncated data", "result 0",
         "CRC never ready", "probe dropped")
# Where the first faulted answer's request stands in the command's requests: before any
# (nothing sent), at the first request (every answer broken; the chip has acted on it), or
# at the first request the knob breaks.
PROBE_LEVEL = {"probe dropped"}
EVERY_ANSWER = {"answer checksum", "answer type", "answer result", "answer length", "no answer",
                "late answer"}

FRAME = re.compile(r"(sendReq|Read Result): ((?:[0-9A-F]{2}:)*[0-9A-F]{2})")


def choose_fault(rng, baseline):
    """A fault kind and its chip.conf knobs; a command code to break is, two times in three,
    one that the command sends."""
    sent = {code for code, _, _ in baseline["requests"]}

    def code_from(codes):
        own = sorted(sent.intersection(codes))
        return rng.choice(own) if own and rng.random() < 2 / 3 else rng.choice(sorted(codes))

    kind = rng.choice(KINDS)
    knobs = {}
    if kind.startswith("answer"):
        fault = kind.split()[1]
        knobs["dfu_answer_fault"] = ("len%d" % rng.choice((0, 7, 1040, 65535))
                                     if fault == "length" else fault)
    elif kind == "no answer":
        knobs["dfu_answer"] = "never"
    elif kind == "late answer":  # after the 6 s the programmer waits
        knobs.update(dfu_answer="delay", dfu_answer_delay=6500)
    elif kind == "slow answer":  # well within it
        knobs.update(dfu_answer="delay", dfu_answer_delay_us=rng.choice((300, 2000, 20000)))
    elif kind == "truncated data":
        code = code_from(TRUNCATE)
        knobs["truncate_0x%02X" % code] = TRUNCATE[code]
    elif kind == "result 0":
        knobs["result_0x%02X" % code_from(RESULT_CODES)] = 0
    elif kind == "CRC never ready":
        knobs["hwcrc_ready_polls"] = -1
    elif kind == "probe dropped":
        knobs.update(rng.choice(PROBE_DROPS))
    return kind, knobs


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


def first_affected(kind, knobs, baseline):
    """The index among the baseline's requests of the first one the fault breaks; None when it
    breaks none (the fault is off the path); -1 when no request is sent at all."""
    reqs = baseline["requests"]
    if kind in PROBE_LEVEL:
        return -1
    if kind in EVERY_ANSWER:
        return 0 if reqs else None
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
                     and p[1:5] == (0x40016410).to_bytes(4, "little")), None)
    return None


class Soak:
    def __init__(self, args):
        self.bin = os.path.abspath(args.bin)
        self.console = os.path.join(self.bin, "ZV8xxx_console")
        self.work = tempfile.mkdtemp(prefix="zvsoak-")
        self.keep = args.keep
        self.inputs = os.path.join(self.work, "inputs")
        os.mkdir(self.inputs)
        self.make_inputs()
        with open(os.path.join(self.inputs, "key.bin"), "rb") as f:
            self.keys = f.read()[44:172]  # ECC, firmware, HMAC and data keys
        self.baselines = {}

    def close(self):
        shutil.rmtree(self.work, ignore_errors=True)

    def make_inputs(self):
        for name, load, comment in (("app.bin", APP_LOAD, "first"), ("new.bin", NEW_LOAD, "new")):
            subprocess.run([sys.executable, os.path.join(HERE, "make-sample-firmware.py"),
                            os.path.join(self.inputs, name), "--load", "%08X" % load, "--size",
                            "6000", "--comment", comment, "--binary"], check=True)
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

    # One run: a chip with the sample image programmed, then the command with the knobs.
    def run(self, name, tag, knobs):
        base = os.path.join(self.work, tag)
        state, prep, cwd = (os.path.join(base, d) for d in ("chip", "prep", "run"))
        for d in (state, prep, cwd):
            os.makedirs(d)
        for n in INPUTS:
            shutil.copy(os.path.join(self.inputs, n), os.path.join(cwd, n))
        shutil.copy(os.path.join(self.inputs, "app.bin"), os.path.join(prep, "app.bin"))
        with open(os.path.join(state, "chip.conf"), "w") as f:
            f.write(CHIP_CONF)
        env = dict(os.environ, ZV8XXX_SIM_STATE=state, TERM="dumb")
        p = subprocess.run([self.console, "program", "app.bin", "n"] + LAYOUT, cwd=prep,
                           env=env, capture_output=True, timeout=120)
        if p.returncode != 0:
            raise RuntimeError("the chip could not be prepared: " + p.stdout.decode())
        before = self.chip_state(state)
        with open(os.path.join(state, "chip.conf"), "w") as f:
            f.write(CHIP_CONF + "".join("%s = %s\n" % kv for kv in knobs.items()))
        words, _ = COMMANDS[name]
        p = subprocess.run([self.console] + words, cwd=cwd, env=env, capture_output=True,
                           timeout=600)
        logs = ""
        log_dir = os.path.join(cwd, "log_programmer")
        for n in sorted(os.listdir(log_dir)) if os.path.isdir(log_dir) else []:
            path = os.path.join(log_dir, n)
            if not os.path.islink(path):
                with open(path, errors="replace") as f:
                    logs += f.read()
        files = {}
        for n in os.listdir(cwd):
            path = os.path.join(cwd, n)
            if os.path.isfile(path):
                with open(path, "rb") as f:
                    files[n] = f.read()
            elif n != "log_programmer":
                files[n + "/"] = b""
        return {"code": p.returncode, "out": p.stdout.decode(errors="replace"),
                "err": p.stderr.decode(errors="replace"), "logs": logs, "files": files,
                "before": before, "after": self.chip_state(state), "state": state, "base": base}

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

    def baseline(self, name):
        """The command without a fault: it must succeed; its requests and what it leaves."""
        r = self.run(name, "baseline-" + name.replace(" ", "-"), {})
        _, word = COMMANDS[name]
        if r["code"] != 0 or (word + " success.") not in r["out"].splitlines():
            raise RuntimeError("%s fails without a fault:\n%s%s" % (name, r["out"], r["err"]))
        reqs = []
        # Each request with the payload length of its answer (None: not answered).
        for direction, code, length, payload in frames(r["logs"]):
            if direction == "req":
                reqs.append([code, payload, None])
            elif reqs and reqs[-1][0] == code and reqs[-1][2] is None:
                reqs[-1][2] = length
        r["requests"] = [tuple(x) for x in reqs]
        shutil.rmtree(r["base"], ignore_errors=True)
        return r

    def leaked(self, text):
        """Whether a run of 8 key bytes shows in the text, in any hex form."""
        lower = text.lower()
        for at in range(0, len(self.keys) - 7):
            run = self.keys[at:at + 8]
            if run.hex() in lower or ":".join("%02x" % b for b in run) in lower:
                return True
        return False

    def check(self, index, seed):
        rng = random.Random("%d:%d" % (seed, index))
        name = rng.choice(sorted(COMMANDS))
        base = self.baselines[name]
        kind, knobs = choose_fault(rng, base)
        at = first_affected(kind, knobs, base)
        reached = at is not None
        r = self.run(name, "run%d" % index, knobs)
        _, word = COMMANDS[name]
        lines = r["out"].splitlines()
        succeeded = r["code"] == 0 or (word + " success.") in lines
        found = []
        if reached and succeeded:
            found.append(("false success", "exit %d, %r" % (r["code"], lines[-1:])))
        if not reached and (r["code"] != 0 or (word + " success.") not in lines):
            found.append(("false failure", "exit %d, %r" % (r["code"], lines[-2:])))
        if not reached and r["code"] == 0 and r["after"] != base["after"]:
            found.append(("false failure", "the chip differs from a run without the fault"))
        # Outputs: the inputs unchanged, the converted image whole, the dump only when whole.
        expected = dict((n, base["files"][n]) for n in base["files"] if n != DUMP[2])
        for n, data in r["files"].items():
            if n == DUMP[2]:
                flash = r["after"][0]
                want = flash[DUMP[0] - FLASH:DUMP[0] - FLASH + DUMP[1]]
                if r["code"] != 0 or data != want:
                    found.append(("partial output", "%s: %d bytes, exit %d" %
                                  (n, len(data), r["code"])))
            elif n not in expected or expected[n] != data:
                found.append(("partial output", "%s: %d bytes" % (n, len(data))))
        if self.leaked(r["logs"]) or self.leaked(r["out"]) or self.leaked(r["err"]):
            found.append(("leaked key bytes", "in the log or on the console"))
        if at is not None:
            mutated = any(mutates(t, p) for t, p, _ in base["requests"][:max(at, 0)])
            first_acts = kind in EVERY_ANSWER and at == 0 and base["requests"] and \
                mutates(*base["requests"][0][:2])
            if not mutated and not first_acts and r["after"] != r["before"]:
                found.append(("changed chip", "the command stopped before its first change"))
        if found and self.keep:
            dest = os.path.join(self.keep, "run%d" % index)
            shutil.rmtree(dest, ignore_errors=True)
            shutil.copytree(r["base"], dest, symlinks=True)
        shutil.rmtree(r["base"], ignore_errors=True)
        return index, name, kind, knobs, reached, found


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
    args = ap.parse_args()
    soak = Soak(args)
    try:
        with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
            for name, r in zip(COMMANDS, pool.map(soak.baseline, COMMANDS)):
                soak.baselines[name] = r
            runs = [args.only] if args.only is not None else range(args.runs)
            results = list(pool.map(lambda i: soak.check(i, args.seed), runs))
    finally:
        soak.close()

    kinds = collections.Counter(kind for _, _, kind, _, _, _ in results)
    met = collections.Counter(kind for _, _, kind, _, on_path, _ in results if on_path)
    counts = collections.Counter(what for r in results for what, _ in r[5])
    for index, name, kind, knobs, on_path, found in results:
        if args.verbose:
            print("run %d: %s with %s %s: %s, %s" % (index, name, kind, knobs,
                                                   "on its path" if on_path else "off its path",
                                                   "; ".join(w for w, _ in found) or "as expected"))
        for what, detail in found:
            print("run %d: %s with %s %s: %s (%s)" % (index, name, kind, knobs, what, detail))
    print("soak: %d runs, seed %d; faults (on the command's path): %s" %
          (len(results), args.seed,
           ", ".join("%s %d (%d)" % (k, kinds[k], met[k]) for k in KINDS if kinds[k])))
    print("false successes %d, false failures %d, partial outputs %d, leaked key bytes %d, "
          "changed chips %d" % tuple(counts[k] for k in ("false success", "false failure",
                                                         "partial output", "leaked key bytes",
                                                         "changed chip")))
    if counts:
        print("repeat one: %s --seed %d --only N --keep DIR" % (sys.argv[0], args.seed))
    return 1 if counts else 0


if __name__ == "__main__":
    sys.exit(main())
