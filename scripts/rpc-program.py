#!/usr/bin/python3
"""Programs a firmware image through a running programmer service
(ZV8xxx_console thriftserver PORT) and reads the image slots back: the calls
a host application makes, in their order. Needs python3-thrift and the client
the build generates into build/gen-py (or a directory named in PYTHONPATH).

Every call answers only true or false (or an empty value): why one failed is
in the service's log, log_programmer/ZV8xxx_console.ERROR in the folder the
service runs in."""
import argparse
import os
import sys

sys.path.append(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "build", "gen-py"))
from thrift.protocol import TBinaryProtocol  # noqa: E402
from thrift.transport import TSocket, TTransport  # noqa: E402
from TolvarServices import TolvarServices  # noqa: E402
from TolvarServices.ttypes import CommitEvent, ConnPara, ConnType  # noqa: E402


def main():
    ap = argparse.ArgumentParser(description=__doc__,
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("image", help="the image: .hex, or .bin with its application information")
    ap.add_argument("--port", type=int, default=9090)
    ap.add_argument("--product-type", type=int, default=4,
                    help="0 Tolvar, 1 Nessa, 2 Ombrin, 4 TolvarII (default 4)")
    ap.add_argument("--flash-start", default="00200000", help="flash start address (hex)")
    ap.add_argument("--flash-kb", type=int, default=1024)
    a = ap.parse_args()
    # The service opens files itself, from its own working folder.
    image = os.path.abspath(a.image)

    transport = TTransport.TBufferedTransport(TSocket.TSocket("127.0.0.1", a.port))
    chip = TolvarServices.Client(TBinaryProtocol.TBinaryProtocol(transport))
    transport.open()
    try:
        # 1. The layout and the product type: connect picks the chip's
        #    generation by it, and the conversion checks addresses against it.
        chip.setFlashSize(int(a.flash_start, 16), a.flash_kb, a.product_type)
        # 2. The link: the probe (SWD), which starts the chip's DFU program.
        if not chip.connect(ConnType.SWD, ConnPara(speed=4000)):
            print("connect failed: see the service's log")
            return 1
        # 3. The conversion into an afterbuild image beside the input ("" on failure).
        convert = chip.hexFileToBinFile if image.endswith(".hex") else chip.binFileToBinFile
        firmware = convert(image)
        if not firmware:
            print("conversion failed: see the service's log")
            return 1
        print("converted:", os.path.basename(firmware))
        # 4. Programming: the image at its load address, its record in the
        #    next free slot.
        programmed = chip.downloadFirmware(firmware)
        print("programmed:", programmed)
        # 5. The slots read back, as a commit list of one "getimg" event.
        (event,) = chip.commitFirmware([CommitEvent(action="getimg")])
        for slot in event.chipimg.images:
            print("slot %d: %s at 0x%08X, %d bytes" % (slot.index, slot.comments,
                                                       slot.load_addr & 0xFFFFFFFF,
                                                       slot.bin_size))
        chip.disconnect(ConnType.SWD)
        return 0 if programmed and event.result else 1
    finally:
        transport.close()


if __name__ == "__main__":
    sys.exit(main())
