// The Intel hex converter: hex text to the flat image, with the gap fill bounded by the
// output limit; a converted image goes on through the binary converter, as the callers do.
//
// Input: one byte that picks the product type's memory map, then the hex text.
#include <QByteArray>
#include <QString>
#include <cstddef>
#include <cstdint>

#include "binfileoperate.h"
#include "fuzzsupport.h"
#include "hexfileoperate.h"
#include "memorymaps.h"

namespace {

bool knownFailure(const QString& err) {
    return err == "check sum err,hex file err" || err == "to bin fail,hex file data err";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zvfuzz::ErrorCount& log = zvfuzz::initLogging();
    if (size < 1) return 0;
    const MemoryMap& map = zvfuzz::productMaps()[data[0] % zvfuzz::productMaps().size()];
    const QByteArray text =
        QByteArray::fromRawData(reinterpret_cast<const char*>(data + 1), int(size - 1));

    kvHexFileOperate hex(map);
    QByteArray image = "stale";
    log.reset();
    const QString err = hex.hexToBinBytes(text, image);
    if (!err.isEmpty()) {
        ZV_FUZZ_CHECK(knownFailure(err));
        ZV_FUZZ_CHECK(image.isEmpty());
        return 0;
    }
    ZV_FUZZ_CHECK(uint64_t(image.size()) <= hex.outputLimit());

    kvBinFileOperate bin(map);
    ConvertResult result;
    BinConversion out;
    log.reset();
    if (!bin.convertImage("fw.hex_temp.bin", image, result, out)) {
        ZV_FUZZ_CHECK(out.outPath.isEmpty());
        ZV_FUZZ_CHECK(log.errors() > 0);
    }
    return 0;
}
