#!/usr/bin/python3
"""Connects to a running programmer service (ZV8xxx_console thriftserver PORT)
and prints what it finds out about the chip: how a host application drives the
service. Needs python3-thrift and the client the build generates into
build/gen-py (or a directory named in PYTHONPATH)."""
import argparse
import os
import sys

sys.path.append(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "build", "gen-py"))
from thrift.protocol import TBinaryProtocol  # noqa: E402
from thrift.transport import TSocket, TTransport  # noqa: E402
from TolvarServices import TolvarServices  # noqa: E402
from TolvarServices.ttypes import ConnPara, ConnType, FlashType  # noqa: E402


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--port", type=int, default=9090)
    ap.add_argument("--product-type", type=int, default=4,
                    help="0 Tolvar, 1 Nessa, 2 Ombrin, 4 TolvarII (default 4)")
    ap.add_argument("--flash-start", default="00200000", help="flash start address (hex)")
    ap.add_argument("--flash-kb", type=int, default=1024)
    ap.add_argument("--serial", help="serial port of the boot program (default: the probe)")
    a = ap.parse_args()

    transport = TTransport.TBufferedTransport(TSocket.TSocket("127.0.0.1", a.port))
    chip = TolvarServices.Client(TBinaryProtocol.TBinaryProtocol(transport))
    transport.open()
    chip.setFlashSize(int(a.flash_start, 16), a.flash_kb, a.product_type)
    if a.serial:
        kind, para = ConnType.UART, ConnPara(port=a.serial, baudate=115200, dataBits=8, stopBits=1)
    else:
        print("probes:", chip.getDeviceSN())
        kind, para = ConnType.SWD, ConnPara(speed=4000)
    print("connected:", chip.connect(kind, para))
    print("chip answers:", chip.getInfo().success)
    print("internal flash id:", chip.getFlashId(FlashType.internal))
    table = chip.getFirmwareImg()
    print("security mode:", table.securityMode)
    for image in table.images:
        print("slot %d: %r at 0x%08X, %d bytes" % (image.index, image.comments,
                                                   image.load_addr & 0xFFFFFFFF, image.bin_size))
    chip.disconnect(kind)
    transport.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
