#!/usr/bin/env python3
"""Runs the programs through fixed scenarios against the simulated chip and keeps what each
step shows: exit code, standard output and error, the programmer's logs, the simulator's traces
and a digest of every store of the chip. Two captures (say, before and after a change that must
not alter behaviour) are then compared after times, process ids, source line numbers and paths
are normalised.

    /usr/bin/python3 scripts/scenarios.py capture --bin DIR --out DIR [--inputs DIR]
                                          [--only REGEX] [--jobs N]
    /usr/bin/python3 scripts/scenarios.py compare DIR_A DIR_B [--root PATH]...

(Debian's interpreter, which has the Thrift module for the RPC scenarios.)

capture makes its input files (sample images, efuse images from the product tool) in --inputs
once and reuses them, so that two captures meet the same efuse keys: give both the same folder.
The scenarios: every console command on all four generations, the simulator's fault knobs on
the command paths, the RPC methods over the probe on every generation and over the serial link,
and the signing tool's layout checks."""
import argparse
import concurrent.futures
import difflib
import hashlib
import json
import os
import re
import shutil
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.dirname(HERE)
SAMPLE = os.path.join(HERE, "make-sample-firmware.py")

# Generation -> (product type, flash start): what the chip model is given, not the programmer.
GENERATIONS = {
    "tolvar": (0, 0x01000000),
    "nessa": (1, 0x00200000),
    "ombrin": (2, 0x00200000),
    "tolvar2": (4, 0x00200000),
}
FLASH_KB = 1024


def make_inputs(bin_dir, inputs):
    """Sample images for every generation and one pair of efuse images, made once."""
    os.makedirs(inputs, exist_ok=True)
    stamp = os.path.join(inputs, ".made")
    if os.path.exists(stamp):
        return
    for gen, (_, base) in GENERATIONS.items():
        for name, load, binary in (("app", base + 0x2000, True), ("new", base + 0x40000, True),
                                   ("app", base + 0x2000, False)):
            path = os.path.join(inputs, "%s_%s.%s" % (name, gen, "bin" if binary else "hex"))
            subprocess.run([sys.executable, SAMPLE, path, "--load", "%08X" % load, "--size",
                            "6000", "--comment", name] + (["--binary"] if binary else []),
                           check=True)
    subprocess.run([sys.executable, SAMPLE, os.path.join(inputs, "ram.bin"), "--load",
                    "20001000", "--size", "2000", "--binary"], check=True)
    subprocess.run([sys.executable, SAMPLE, os.path.join(inputs, "ram0.bin"), "--load",
                    "30020000", "--size", "2000", "--binary"], check=True)
    with open(os.path.join(inputs, "data.bin"), "wb") as f:
        f.write(bytes((i * 37 + 11) & 0xFF for i in range(0x3000)))
    with open(os.path.join(inputs, "p.json"), "w") as f:
        json.dump({"product_name": "scen", "product_id": 7, "security_enable": True,
                   "swd_enable": True}, f)
    subprocess.run([os.path.join(bin_dir, "ZV8xxx_product_info"), "-a", "p.json", "-o", "prod"],
                   cwd=inputs, check=True, capture_output=True)
    with open(os.path.join(inputs, "rand.bin"), "wb") as f:
        f.write(bytes(range(32)))
    open(stamp, "w").close()


# -- the scenarios ------------------------------------------------------------------------------

def cli_scenarios():
    """name -> (generation, knobs, steps); a step is the console's words (a list), or
    ("sign", words) for the signing tool. {F} is the flash start, {T} the product type, {G}
    the generation."""
    out = {}
    layout = ["{F8}", str(FLASH_KB), "{T}"]
    every = [
        [],
        ["help"],
        ["nosuch"],
        ["device"],
        ["device", "1"],
        ["program", "app_{G}.bin", "n"] + layout,
        ["program", "app_{G}.hex", "y"] + layout,
        ["download", "data.bin", "{FREE}", "n"] + layout,
        ["download", "data.bin", "{F8}", "y"] + layout,
        ["download", "data.bin", "{F40}", "y"] + layout,
        ["download", "data.bin", "{F8}", "n"] + layout,
        ["erase", "{FREE}", "{FREE1}", "n"] + layout,
        ["erase", "{F8}", "{FREE1}", "n"] + layout,
        ["erase", "{F8}", "{FREE1}", "y"] + layout,
        ["program", "new_{G}.bin", "n"] + layout,
        ["dump", "{APP}", "1800", "dump.bin"],
        ["dump", "0", "10", "dump0.bin"],
        ["load", "new_{G}.bin", "none", "n"],
        ["load", "new_{G}.bin", "sector", "y"],
        ["load", "ram.bin", "none", "n"],
        ["load", "ram0.bin", "none", "y"],
        ["load", "app_{G}.hex", "chip", "n"],
        ["generate", "app_{G}.hex", "gen.bin"] + layout,
        ["generate", "app_{G}.bin", "gen2.bin"] + layout,
        ["generate", "ram.bin", "gen3.bin"] + layout,
        ["generate", "app_{G}.hex", "gen4.bin", "{F8}", "1024", "3"],
        ["generate", "app_{G}.hex", "gen5.bin", "{F8}", "1024", "5"],
        ["generate", "app_{G}.hex", "gen6.bin", "{F8}", "51201", "{T}"],
        ["generate", "app_{G}.hex", "gen7.bin", "{F8}", "51200", "{T}"],
        ["program", "app_{G}.bin", "n", "{F8}", "1024", "5"],
        ["program", "app_{G}.bin", "n", "{F8}", "1024", "3"],
        ["program", "app_{G}.bin", "n", "{F8}", "0", "{T}"],
        ["writeefuse", "prod/Encrypt_key_info.bin", "prod/Mode_control.bin", "{T}"],
        ["writeefuse", "prod/Encrypt_key_info.bin", "prod/Mode_control.bin", "{T}"],
        ["writeefuse", "prod/Encrypt_key_info.bin", "prod/Mode_control.bin", "5"],
        ["reset", "{T}"],
        ["reset", "7"],
        ["eraseall", "{T}"],
        ["eraseall", "{T}", "59001234"],
        ["eraseall", "4294967296"],
        ("sign", ["--operation=sign", "--firmware_key=prod/firmware.key",
                  "--signature_key=prod/sign.key", "--signature_pub_key=prod/sign_pub.key",
                  "--product_json_path=prod/product.json", "--ori_firmware=app_{G}.bin",
                  "--output=sec.bin", "--rand_number=rand.bin", "--base_addr=0x{F8}",
                  "--flash_size=1024", "--product_type={T}"]),
        ("sign", ["--operation=encryptandsign", "--firmware_key=prod/firmware.key",
                  "--signature_key=prod/sign.key", "--signature_pub_key=prod/sign_pub.key",
                  "--product_json_path=prod/product.json", "--ori_firmware=app_{G}.hex",
                  "--output=enc.bin", "--rand_number=rand.bin", "--base_addr=0x{F8}",
                  "--flash_size=1024", "--product_type={T}"]),
        ("sign", ["--operation=sign", "--firmware_key=prod/firmware.key",
                  "--signature_key=prod/sign.key", "--signature_pub_key=prod/sign_pub.key",
                  "--product_json_path=prod/product.json", "--ori_firmware=app_{G}.bin",
                  "--output=sec5.bin", "--base_addr=0x{F8}", "--flash_size=1024",
                  "--product_type=5"]),
        ("sign", ["--operation=sign", "--firmware_key=prod/firmware.key",
                  "--signature_key=prod/sign.key", "--signature_pub_key=prod/sign_pub.key",
                  "--product_json_path=prod/product.json", "--ori_firmware=app_{G}.bin",
                  "--output=sec6.bin", "--base_addr=0x{F8}", "--flash_size=51201",
                  "--product_type={T}"]),
        ("sign", ["--operation=sign", "--firmware_key=prod/firmware.key",
                  "--signature_key=prod/sign.key", "--signature_pub_key=prod/sign_pub.key",
                  "--product_json_path=prod/product.json", "--ori_firmware=app_{G}.bin",
                  "--output=sec3.bin", "--base_addr=0x{F8}", "--flash_size=1024",
                  "--product_type=3"]),
    ]
    for gen in GENERATIONS:
        out["cli_" + gen] = (gen, "trace = 1\n", every)
    # The fault knobs, on a short path of commands each.
    faulted = [
        ["program", "app_{G}.bin", "y"] + layout,
        ["writeefuse", "prod/Encrypt_key_info.bin", "prod/Mode_control.bin", "{T}"],
        ["load", "new_{G}.bin", "sector", "n"],
    ]
    knobs = {
        "checksum": "dfu_answer_fault = checksum\n",
        "len0": "dfu_answer_fault = len0\n",
        "never": "dfu_answer = never\n",
        "trunc27": "truncate_0x27 = 8\n",
        "trunc2b": "truncate_0x2B = 1\n",
        "result29": "result_0x29 = 0\n",
        "hwcrc_never": "hwcrc_ready_polls = -1\n",
        "hwcrc_xor": "hwcrc_xor = 1\n",
        "connect_fail": "connect_fail_first = 1000\n",
        "download_fail": "download_fail = 1\n",
        "halt_fail": "halt_fail_first = 1000\n",
        "bad_version": "version_45004 = 0x12345678\nversion_204 = 0x1\n",
        "dfu_not_ready": "dfu_ready = never\n",
        "vector_catch": "vector_catch_start = 1\n",
        "sysmode": "system_mode = 2\n",
    }
    for gen in GENERATIONS:
        for name, knob in knobs.items():
            out["fault_%s_%s" % (gen, name)] = (gen, "trace = 1\n" + knob, faulted)
    return out


def fill(word, gen):
    t, base = GENERATIONS[gen]
    values = {"{F8}": "%08X" % base, "{T}": str(t), "{G}": gen, "{APP}": "%X" % (base + 0x2000),
              "{FREE}": "%08X" % (base + 0x20000), "{FREE1}": "%08X" % (base + 0x21FFF),
              "{F40}": "%08X" % (base + 0x40)}
    for k, v in values.items():
        word = word.replace(k, v)
    return word


def digest_stores(state):
    """The stores outside the address space (flash, efuse, OTP, ...); memory.img, the sparse
    4 GB address space, is left to the trace."""
    lines = []
    for name in sorted(os.listdir(state)):
        if name.endswith(".img") and name != "memory.img":
            with open(os.path.join(state, name), "rb") as f:
                lines.append("%s %s" % (name, hashlib.sha256(f.read()).hexdigest()))
    return lines


def read_text(path):
    try:
        with open(path, "rb") as f:
            return f.read().decode("utf-8", "replace")
    except FileNotFoundError:
        return ""


def take_logs(run, record, dirs=("log_programmer", "log_fw_encrypt_sign")):
    """Appends every log file written since the last call, oldest first, and removes it."""
    for d in dirs:
        path = os.path.join(run, d)
        if not os.path.isdir(path):
            continue
        names = sorted(n for n in os.listdir(path) if not os.path.islink(os.path.join(path, n)))
        for n in names:
            sev = n.split(".")[-3] if n.count(".") >= 3 else "?"
            record.append("--- log %s %s" % (d, sev))
            record.append(read_text(os.path.join(path, n)))
            os.remove(os.path.join(path, n))
        for n in os.listdir(path):
            os.remove(os.path.join(path, n))


def take_trace(state, record, names=("probe.trace", "otp.trace", "serial.trace")):
    for n in names:
        p = os.path.join(state, n)
        if os.path.exists(p):
            record.append("--- %s" % n)
            record.append(read_text(p))
            os.remove(p)


# The signing tool's outputs: their signature is salted at random, so only the size is kept.
SIGNED = re.compile(r"^(sec|enc)\d*\.bin$")


def describe_file(run, name):
    path = os.path.join(run, name)
    if SIGNED.match(name):
        return "%s %d (signed)" % (name, os.path.getsize(path))
    with open(path, "rb") as f:
        return "%s %d %s" % (name, os.path.getsize(path), hashlib.sha256(f.read()).hexdigest())


def fresh_run(out, name, gen, knobs, inputs):
    run = os.path.join(out, name)
    shutil.rmtree(run, ignore_errors=True)
    shutil.copytree(inputs, run, ignore=shutil.ignore_patterns(".made"))
    state = os.path.join(run, "chip")
    os.mkdir(state)
    t, base = GENERATIONS[gen]
    with open(os.path.join(state, "chip.conf"), "w") as f:
        f.write("chip = %s\nflash_base = 0x%08X\nflash_kb = %d\n%s" % (gen, base, FLASH_KB, knobs))
    return run, state


def run_cli(bin_dir, out, name, gen, knobs, steps, inputs):
    run, state = fresh_run(out, name, gen, knobs, inputs)
    env = dict(os.environ, ZV8XXX_SIM_STATE=state, TERM="dumb")
    env.pop("ZV8XXX_JLINK_DIR", None)
    record = []
    for i, step in enumerate(steps):
        tool = "ZV8xxx_console"
        if isinstance(step, tuple):
            tool, step = "ZV8xxx_encrypt_signature", step[1]
        words = [fill(w, gen) for w in step]
        try:
            p = subprocess.run([os.path.join(bin_dir, tool)] + words, cwd=run, env=env,
                               capture_output=True, timeout=120)
            code, so, se = p.returncode, p.stdout, p.stderr
        except subprocess.TimeoutExpired as e:
            code, so, se = "timeout", e.stdout or b"", e.stderr or b""
        record.append("=== step %d: %s %s" % (i, tool, " ".join(words)))
        record.append("--- exit %s" % code)
        record.append("--- stdout\n" + so.decode("utf-8", "replace"))
        record.append("--- stderr\n" + se.decode("utf-8", "replace"))
        take_logs(run, record)
        take_trace(state, record)
        record.append("--- stores\n" + "\n".join(digest_stores(state)))
        outputs = sorted(f for f in os.listdir(run) if os.path.isfile(os.path.join(run, f)))
        record.append("--- files\n" + "\n".join(describe_file(run, f) for f in outputs))
    return record


# -- the RPC scenarios --------------------------------------------------------------------------

def rpc_calls(h, svc, gen, serial):
    """The methods in one order; each call's result is recorded by h."""
    import rpcharness as R
    t, base = GENERATIONS[gen]
    d = svc.dir
    key = os.path.join(d, "prod", "Encrypt_key_info.bin")
    mode = os.path.join(d, "prod", "Mode_control.bin")
    with svc.client() as c:
        h("getUartCom", lambda: c.getUartCom())
        h("isConnectd", lambda: c.isConnectd())
        h("setFlashSize bad type", lambda: c.setFlashSize(base, FLASH_KB, 5))
        h("setFlashSize bad size", lambda: c.setFlashSize(base, 51201, t))
        h("setFlashSize 51200", lambda: c.setFlashSize(base, 51200, t))
        h("setFlashSize type 3", lambda: c.setFlashSize(base, FLASH_KB, 3))
        h("hex type 3", lambda: c.hexFileToBinFile(os.path.join(d, "app_%s.hex" % gen)))
        h("setFlashSize", lambda: c.setFlashSize(base, FLASH_KB, t))
        if serial:
            para = R.ConnPara(port=serial, baudate=115200, parity=0, dataBits=8, stopBits=1,
                              FlowControl=0)
            h("connect uart", lambda: c.connect(R.ConnType.UART, para))
        else:
            h("connect swd", lambda: c.connect(R.ConnType.SWD, R.swd_para()))
        h("isConnectd", lambda: c.isConnectd())
        h("getInfo", lambda: c.getInfo())
        h("getFlashId", lambda: c.getFlashId(R.FlashType.internal))
        h("eraseAllFlash", lambda: c.eraseAllFlash(R.FlashType.internal))
        h("hexFileToBinFile", lambda: c.hexFileToBinFile(os.path.join(d, "app_%s.hex" % gen)))
        fw = os.path.join(d, "app_%s_fw.bin" % gen)
        h("binFileToBinFile", lambda: c.binFileToBinFile(os.path.join(d, "new_%s.bin" % gen)))
        h("binFileToBinFile ram", lambda: c.binFileToBinFile(os.path.join(d, "ram.bin")))
        h("downloadFirmware", lambda: c.downloadFirmware(fw))
        h("downloadFirmware new",
          lambda: c.downloadFirmware(os.path.join(d, "new_%s_fw.bin" % gen)))
        h("getFirmwareImg", lambda: c.getFirmwareImg())
        img = R.ImageInfo(index=1)
        h("selectFirmwareImg", lambda: c.selectFirmwareImg(img))
        h("setFirmwareImg", lambda: c.setFirmwareImg(img))
        h("commitFirmware", lambda: c.commitFirmware([]))
        h("downloadFlash", lambda: c.downloadFlash(os.path.join(d, "data.bin"), base + 0x60000,
                                                   R.FlashType.internal))
        h("downloadFlash boot", lambda: c.downloadFlash(os.path.join(d, "data.bin"), base,
                                                        R.FlashType.internal))
        h("downloadFlash boot+64", lambda: c.downloadFlash(os.path.join(d, "data.bin"),
                                                           base + 64, R.FlashType.internal))
        h("dumpFlash", lambda: c.dumpFlash(base, 0x3000, R.FlashType.internal,
                                           os.path.join(d, "rdump.bin")))
        h("erasePageFlash", lambda: c.erasePageFlash(0x60, 0x61, R.FlashType.internal))
        h("nvds", lambda: c.nvds([R.NVDSInfo(operation=0, tagID=0x21, size=3, value="a1b2c3"),
                                  R.NVDSInfo(operation=1, tagID=0x21),
                                  R.NVDSInfo(operation=2, tagID=0x21)]))
        h("setNVDSStartAddr", lambda: c.setNVDSStartAddr(base + 0x80000))
        h("setNVDSSectors", lambda: c.setNVDSSectors(2))
        h("nvds moved", lambda: c.nvds([R.NVDSInfo(operation=0, tagID=0x22, size=1, value="11"),
                                        R.NVDSInfo(operation=1, tagID=0x22)]))
        h("otpOperate", lambda: c.otpOperate([R.OTPInfo(operation=0, startAddr=0x40, size=2,
                                                        writeValue="1234"),
                                              R.OTPInfo(operation=1, startAddr=0x40, size=2)]))
        h("dumpEfuse", lambda: c.dumpEfuse())
        h("downloadEfuse key", lambda: c.downloadEfuse(key, R.EfuseType.smt, R.EfuseArea.main))
        h("downloadEfuse mode", lambda: c.downloadEfuse(mode, R.EfuseType.testmode,
                                                        R.EfuseArea.both))
        h("writeEfuse", lambda: c.writeEfuse(0x10, 4, b"\x01\x02\x03\x04"))
        h("dumpEfuse", lambda: c.dumpEfuse())
        h("getFlashId ext", lambda: c.getFlashId(R.FlashType.external))
        h("disconnect", lambda: c.disconnect(R.ConnType.UART if serial else R.ConnType.SWD))
        h("isConnectd", lambda: c.isConnectd())
        h("setFlashSize other type", lambda: c.setFlashSize(base, FLASH_KB, (t + 1) % 5))
        h("setFlashSize back", lambda: c.setFlashSize(base, FLASH_KB, t))
        if not serial:
            h("connect again", lambda: c.connect(R.ConnType.SWD, R.swd_para()))
            h("getInfo", lambda: c.getInfo())
    with svc.client() as c:
        c.quit()
    svc.proc.wait(30)


def run_rpc(bin_dir, out, name, gen, knobs, inputs, serial):
    os.environ["ZV_BIN_DIR"] = bin_dir
    os.environ["ZV_GEN_PY"] = os.path.join(os.path.dirname(bin_dir), "gen-py")
    sys.path.insert(0, os.path.join(TOP, "tests", "rpc"))
    import rpcharness as R
    R.BIN = bin_dir
    R.CONSOLE = os.path.join(bin_dir, "ZV8xxx_console")
    run, state = fresh_run(out, name, gen, knobs, inputs)
    record = []
    boot = None
    svc = R.Service.__new__(R.Service)
    svc.dir, svc.state, svc.generation = run, state, gen
    svc.type, svc.base = GENERATIONS[gen]
    svc.env = dict(os.environ, ZV8XXX_SIM_STATE=state)
    svc.host, svc.proc, svc.port = "127.0.0.1", None, None
    svc.console, svc.err_mark = R.CONSOLE, 0
    tty = None
    if serial:
        tty = os.path.join(run, "ttyCHIP")
        boot = subprocess.Popen([os.path.join(bin_dir, "zv8xxx_sim_boot"), "--link", tty,
                                 "--trace", os.path.join(state, "serial.trace")],
                                env=dict(os.environ, ZV8XXX_SIM_STATE=state),
                                stdout=subprocess.PIPE)
        boot.stdout.readline()
        svc.env["ZV8XXX_SERIAL_PORTS"] = tty
    try:
        svc.start()

        def h(label, call):
            try:
                value = call()
            except Exception as e:  # noqa: BLE001
                value = "exception %s" % type(e).__name__
            if isinstance(value, bytes):
                value = value.hex()
            record.append("=== %s: %r" % (label, value))

        rpc_calls(h, svc, gen, tty)
    finally:
        svc.kill()
        if boot is not None:
            boot.terminate()
            boot.wait()
    record.append("--- stdout\n" + read_text(os.path.join(run, "stdout.txt")))
    take_logs(run, record)
    take_trace(state, record)
    record.append("--- stores\n" + "\n".join(digest_stores(state)))
    return record


def capture(args):
    bin_dir = os.path.abspath(args.bin)
    out = os.path.abspath(args.out)
    inputs = os.path.abspath(args.inputs or os.path.join(out, "..", "scenario-inputs"))
    os.makedirs(out, exist_ok=True)
    make_inputs(bin_dir, inputs)
    todo = []
    for name, (gen, knobs, steps) in cli_scenarios().items():
        todo.append((name, lambda n=name, g=gen, k=knobs, s=steps:
                     run_cli(bin_dir, out, n, g, k, s, inputs)))
    for gen in GENERATIONS:
        todo.append(("rpc_" + gen, lambda g=gen: run_rpc(bin_dir, out, "rpc_" + g, g,
                                                         "trace = 1\n", inputs, None)))
    for gen in ("tolvar", "nessa"):
        todo.append(("rpc_serial_" + gen, lambda g=gen: run_rpc(
            bin_dir, out, "rpc_serial_" + g, g, "trace = 1\n", inputs, True)))
    def one(name, job):
        started = time.time()
        record = job()
        with open(os.path.join(out, name + ".txt"), "w") as f:
            f.write("\n".join(record))
        shutil.rmtree(os.path.join(out, name), ignore_errors=True)
        print("%-40s %5.1fs" % (name, time.time() - started), flush=True)

    todo = [(n, j) for n, j in todo if not args.only or re.search(args.only, n)]
    # The longest first, so that the pool ends together.
    todo.sort(key=lambda nj: not nj[0].startswith("cli_"))
    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        for f in [pool.submit(one, n, j) for n, j in todo]:
            f.result()


# -- the comparison -----------------------------------------------------------------------------

NORMALISE = [
    # glog's prefix: severity, date, time, thread id, source file and line.
    (re.compile(r"^([IWEF])\d{4,8} \d\d:\d\d:\d\d\.\d{6}\s+\d+ [^\]]+\] ", re.M), r"\1 "),
    (re.compile(r"^(Log file created at: ).*$", re.M), r"\1<time>"),
    (re.compile(r"^(Running on machine: ).*$", re.M), r"\1<host>"),
    (re.compile(r"^(Running duration \(h:mm:ss\): ).*$", re.M), r"\1<duration>"),
    (re.compile(r"^Log line format: .*$", re.M), "Log line format"),
    (re.compile(r"/tmp/[^\s'\"]*?/(?=(rpc|cli|fault)_)"), "<out>/"),
    (re.compile(r"(zv|tt|scen)[-\w]*/(?=(rpc|cli|fault)_)"), "<out>/"),
    (re.compile(r"\b\d{4}\d\d\d\d-\d{6}\.\d+\b"), "<stamp>"),
    (re.compile(r"^((?:sec|enc)\d*\.bin \d+) [0-9a-f]{64}$", re.M), r"\1 (signed)"),
    (re.compile(r"(RPC Port = )\d+"), r"\1<port>"),
    (re.compile(r"(port[: =]+)\d{4,5}\b"), r"\1<port>"),
]


def collapse(lines, longest=6):
    """Runs of one block of up to `longest` lines said again and again (a poll whose count
    follows real time) as the block once and a marker."""
    out = []
    i = 0
    while i < len(lines):
        for p in range(1, longest + 1):
            block = lines[i:i + p]
            if len(block) < p or lines[i + p:i + 2 * p] != block:
                continue
            j = i + p
            while lines[j:j + p] == block:
                j += p
            out += block + ["<the %d lines above, again>" % p]
            i = j
            break
        else:
            out.append(lines[i])
            i += 1
    return out


def normalise(text, roots):
    for root in roots:
        text = text.replace(root, "<root>")
    for pattern, repl in NORMALISE:
        text = pattern.sub(repl, text)
    return "\n".join(collapse(text.splitlines()))


def compare(args):
    a, b = os.path.abspath(args.a), os.path.abspath(args.b)
    names_a = sorted(n for n in os.listdir(a) if n.endswith(".txt"))
    names_b = sorted(n for n in os.listdir(b) if n.endswith(".txt"))
    differ = 0
    for n in sorted(set(names_a) | set(names_b)):
        if n not in names_a or n not in names_b:
            print("only in one capture: %s" % n)
            differ += 1
            continue
        ta = normalise(read_text(os.path.join(a, n)), [a, os.path.realpath(a)] + args.root)
        tb = normalise(read_text(os.path.join(b, n)), [b, os.path.realpath(b)] + args.root)
        if ta != tb:
            differ += 1
            diff = list(difflib.unified_diff(ta.splitlines(), tb.splitlines(), n, n, lineterm="",
                                             n=2))
            print("\n".join(diff[:args.lines]))
    print("%d of %d scenarios differ" % (differ, len(set(names_a) | set(names_b))))
    return 1 if differ else 0


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    sub = ap.add_subparsers(dest="what", required=True)
    c = sub.add_parser("capture")
    c.add_argument("--bin", default=os.path.join(TOP, "build", "bin"))
    c.add_argument("--out", required=True)
    c.add_argument("--inputs")
    c.add_argument("--only", help="a regular expression: the scenarios whose names match")
    c.add_argument("--jobs", type=int, default=6)
    m = sub.add_parser("compare")
    m.add_argument("a")
    m.add_argument("b")
    m.add_argument("--root", action="append", default=[],
                   help="a path to replace by <root> (repeatable), e.g. each tree's top")
    m.add_argument("--lines", type=int, default=60, help="diff lines shown per scenario")
    args = ap.parse_args()
    if args.what == "capture":
        capture(args)
        return 0
    return compare(args)


if __name__ == "__main__":
    sys.exit(main())
