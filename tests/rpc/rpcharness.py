"""The RPC service end to end: ZV8xxx_console thriftserver PORT as a process,
driven by the Python client that the build generates from the project's
.thrift file, against the simulated chip (through the stand-in probe library,
or the simulated boot program on a pseudo-terminal). What the chip holds is
read from the simulator's state files."""
import os
import socket
import struct
import subprocess
import sys
import tempfile
import time

BIN = os.environ.get("ZV_BIN_DIR", "")
CONSOLE = os.path.join(BIN, "ZV8xxx_console")
PRODUCT_TOOL = os.path.join(BIN, "ZV8xxx_product_info")
SIM_BOOT = os.path.join(BIN, "zv8xxx_sim_boot")
HERE = os.path.dirname(os.path.abspath(__file__))
SAMPLE = os.path.join(HERE, "..", "..", "scripts", "make-sample-firmware.py")
sys.path.insert(0, os.environ.get("ZV_GEN_PY", ""))

from thrift.protocol import TBinaryProtocol  # noqa: E402
from thrift.transport import TSocket, TTransport  # noqa: E402
from TolvarServices import TolvarServices  # noqa: E402,F401
from TolvarServices.ttypes import *  # noqa: E402,F401,F403

# Generation -> (product type, flash start), as the README's table of
# generations gives them.
GENERATIONS = {"tolvar": (0, 0x01000000), "tolvar2": (4, 0x00200000), "ombrin": (2, 0x00200000)}
FLASH_KB = 1024


def free_port():
    """A port nobody listens on just now; the server may still lose it to
    another process, so start() tries again with a new one."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Client:
    """One connection of the generated client."""

    def __init__(self, port, timeout_ms=120000, host="127.0.0.1"):
        sock = TSocket.TSocket(host, port)
        sock.setTimeout(timeout_ms)
        self.transport = TTransport.TBufferedTransport(sock)
        self.rpc = TolvarServices.Client(TBinaryProtocol.TBinaryProtocol(self.transport))
        self.transport.open()

    def __getattr__(self, name):
        return getattr(self.rpc, name)

    def close(self):
        self.transport.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


class Service:
    """A simulated chip in a directory of its own and the service on it, run
    from that directory (the log lands there)."""

    def __init__(self, generation="tolvar2", knobs="", env=None, console=CONSOLE):
        self.tmp = tempfile.TemporaryDirectory(prefix="zvrpc-")
        self.dir = self.tmp.name
        self.state = os.path.join(self.dir, "chip")
        os.mkdir(self.state)
        self.generation = generation
        self.type, self.base = GENERATIONS[generation]
        self.configure(knobs)
        self.env = dict(os.environ, ZV8XXX_SIM_STATE=self.state, **(env or {}))
        self.host = self.env.get("ZV8XXX_RPC_LISTEN", "127.0.0.1")
        self.console = console
        self.proc = None
        self.port = None
        self.err_mark = 0

    # -- the process -------------------------------------------------------

    def start(self, port=None, attempts=8):
        for _ in range(attempts):
            self.port = port or free_port()
            out = open(self.path("stdout.txt"), "wb")
            self.err_mark = len(self.stderr())
            err = open(self.path("stderr.txt"), "ab")
            self.proc = subprocess.Popen([self.console, "thriftserver", str(self.port)],
                                         cwd=self.dir, env=self.env, stdout=out, stderr=err)
            out.close()
            err.close()
            if port is not None or self.wait_serving():
                return self
            self.kill()  # the port went to someone else in between
        raise RuntimeError("no free port for the service")

    def wait_serving(self, timeout=30):
        deadline = time.time() + timeout
        while time.time() < deadline:
            if self.proc.poll() is not None:
                if self.proc.returncode == 255 and "RPC service cannot listen on " in \
                        self.stderr()[self.err_mark:]:
                    return False
                raise RuntimeError("service ended: %d\n%s" % (self.proc.returncode, self.stderr()))
            if "RPC Port = %d\n" % self.port in self.stdout():
                try:
                    socket.create_connection((self.host, self.port), timeout=1).close()
                    return True
                except OSError:
                    pass
            time.sleep(0.02)
        raise RuntimeError("service did not come up")

    def client(self, **kw):
        return Client(self.port, host=self.host, **kw)

    def quit(self, timeout=30):
        """quit from a fresh client; the exit code."""
        with self.client() as c:
            c.quit()
        return self.proc.wait(timeout)

    def kill(self):
        if self.proc is not None and self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()

    def close(self):
        self.kill()
        self.tmp.cleanup()

    # -- what the service printed and logged ------------------------------

    def path(self, *names):
        return os.path.join(self.dir, *names)

    def _read(self, name):
        try:
            with open(self.path(name), errors="replace") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def stdout(self):
        return self._read("stdout.txt")

    def stderr(self):
        return self._read("stderr.txt")

    def log_files(self):
        logs = self.path("log_programmer")
        names = sorted(os.listdir(logs)) if os.path.isdir(logs) else []
        return [os.path.join(logs, n) for n in names
                if not os.path.islink(os.path.join(logs, n))]

    def log(self):
        """Every INFO line so far."""
        text = ""
        for name in self.log_files():
            if ".INFO." in name:
                with open(name, errors="replace") as f:
                    text += f.read()
        return text

    def log_bytes(self):
        """Every log file of every severity, as bytes."""
        data = b""
        for name in self.log_files():
            with open(name, "rb") as f:
                data += f.read()
        return data

    # -- the chip's side ---------------------------------------------------

    def configure(self, knobs=""):
        with open(os.path.join(self.state, "chip.conf"), "w") as f:
            f.write("chip = %s\nflash_base = 0x%08X\nflash_kb = %d\n%s"
                    % (self.generation, self.base, FLASH_KB, knobs))

    def store(self, name, size, blank):
        p = os.path.join(self.state, name + ".img")
        if not os.path.exists(p):
            return bytes([blank]) * size
        with open(p, "rb") as f:
            return f.read(size).ljust(size, bytes([blank]))

    def flash(self, addr, n):
        return self.store("flash", FLASH_KB * 1024, 0xFF)[addr - self.base:addr - self.base + n]

    def efuse(self):
        return self.store("efuse", 512, 0)

    def otp(self):
        return self.store("otp", 64 * 1024, 0xFF)

    def register(self, addr):
        """A word of the chip's address space."""
        with open(os.path.join(self.state, "memory.img"), "rb") as f:
            f.seek(addr)
            return struct.unpack("<I", f.read(4))[0]

    def slot(self, i):
        return self.flash(self.base + 64 + 40 * i, 40)

    def snapshot(self):
        """Every store of the chip, to see that a refused call changed none."""
        return {n: self.store(n, s, b) for n, s, b in
                (("flash", FLASH_KB * 1024, 0xFF), ("efuse", 512, 0), ("otp", 65536, 0xFF),
                 ("extflash", 4 << 20, 0xFF))}

    def trace(self, name):
        p = os.path.join(self.state, name)
        return read_bytes(p).decode() if os.path.exists(p) else ""

    # -- input files -------------------------------------------------------

    def sample(self, name, load, size=6000, comment="blinky", binary=False):
        args = [sys.executable, SAMPLE, self.path(name), "--load", "%08X" % load,
                "--size", str(size), "--comment", comment]
        subprocess.run(args + (["--binary"] if binary else []), check=True)
        return self.path(name)

    def efuse_images(self):
        """The product tool's key-information and mode-control images."""
        with open(self.path("p.json"), "w") as f:
            f.write('{"product_name": "rpc", "product_id": 5, "security_enable": true,'
                    ' "swd_enable": false}')
        subprocess.run([PRODUCT_TOOL, "-a", "p.json", "-o", "prod"], cwd=self.dir, check=True,
                       capture_output=True)
        return self.path("prod", "Encrypt_key_info.bin"), self.path("prod", "Mode_control.bin")

    def write(self, name, data):
        with open(self.path(name), "wb") as f:
            f.write(data)
        return self.path(name)


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def swd_para(sn=0):
    return ConnPara(speed=4000, deviceSN=sn)


def image_record(slot_bytes, index):
    """The ImageInfo of a 40-byte slot, read by the test's own rule."""
    pattern, version, size, cs, load, run, spi, boot = struct.unpack_from("<HHIIIIII", slot_bytes)
    s32 = lambda v: struct.unpack("<i", struct.pack("<I", v))[0]  # noqa: E731
    return ImageInfo(index=index, pattern=pattern, version=version, bin_size=s32(size),
                     check_sum=s32(cs), load_addr=s32(load), run_addr=s32(run),
                     spi_access_mode=s32(spi), boot_config=s32(boot),
                     comments=slot_bytes[28:40].split(b"\0")[0].decode())


def message(name, seqid=1, mtype=1):
    """A binary-protocol message header, strict form."""
    return (struct.pack(">I", 0x80010000 | mtype) + struct.pack(">I", len(name)) + name.encode()
            + struct.pack(">I", seqid))
