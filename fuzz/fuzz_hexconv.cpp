// The Intel hex converter: hex text to the flat image, with the gap fill bounded by the
// output limit; a converted image goes on through the binary converter, as the callers do.
// An image it gives must be the harness's own placement of the records: the data records in
// their order from the first one's address, each gap filled with 0xFF. The same text read
// from a file in small pieces gives the same result, whatever the piece boundaries cut. The
// start-address reader takes the file's first line: a record of type 4 gives its upper 16
// bits, another record leaves the address, a line that is no record is refused.
//
// Input: one byte that picks the product type's memory map (low 2 bits) and the piece size
// of the file reading (the rest, plus 1), then the hex text.
#include <unistd.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "binfileoperate.h"
#include "fuzzsupport.h"
#include "hexfileoperate.h"
#include "memorymaps.h"

namespace {

bool knownFailure(const QString& err) {
    return err == "check sum err,hex file err" || err == "to bin fail,hex file data err";
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The bytes of a line's hex digit pairs, anything else skipped; false when a digit is left over.
bool digitPairs(const QByteArray& line, std::vector<uint8_t>* bytes) {
    bytes->clear();
    int hi = -1;
    for (char c : line) {
        const int v = hexDigit(c);
        if (v < 0) continue;
        if (hi < 0) {
            hi = v;
        } else {
            bytes->push_back(uint8_t(hi << 4 | v));
            hi = -1;
        }
    }
    return hi < 0;
}

// The placement of an accepted text, read here on its own: lines end at '\n', a line's hex
// digit pairs are its bytes (anything else is skipped), an empty line is no record. False
// when a line is no record that the converter could have taken.
bool ownPlacement(const QByteArray& text, QByteArray* image) {
    image->clear();
    bool started = false;
    uint64_t next = 0;
    uint32_t segment = 0, linear = 0;
    for (const QByteArray& line : text.split('\n')) {
        if (line.isEmpty()) continue;
        std::vector<uint8_t> b;
        if (!digitPairs(line, &b) || b.size() < 5 || b.size() != size_t(b[0]) + 5) return false;
        const uint32_t offset = uint32_t(b[1] << 8 | b[2]);
        const uint8_t type = b[3];
        if (type == 2) {
            segment = uint32_t(b[4] << 8 | b[5]) * 16;
            linear = 0;
        } else if (type == 4) {
            linear = uint32_t(b[4] << 8 | b[5]) << 16;
            segment = 0;
        } else if (type == 0) {
            const uint32_t addr = segment != 0 ? offset + segment : offset | linear;
            if (!started) {
                started = true;
                next = addr;
            }
            if (addr < next) return false;  // records only go up
            image->append(QByteArray(int(addr - next), char(0xFF)));
            image->append(reinterpret_cast<const char*>(&b[4]), b[0]);
            next = uint64_t(addr) + b[0];
        }
    }
    return true;
}

// The first line as the start-address reader must read it: 0 with the address, or 2 (no
// record); -1 when the line is too long to say (the reader reads no further than 4095 bytes).
int ownStart(const QByteArray& text, uint32_t* address) {
    const int nl = text.indexOf('\n');
    const QByteArray line = nl < 0 ? text : text.left(nl);
    if (line.size() + 1 > 4095) return -1;
    if (text.isEmpty()) return 0;
    std::vector<uint8_t> b;
    if (!digitPairs(line, &b) || b.size() < 5 || b.size() != size_t(b[0]) + 5) return 2;
    uint8_t sum = 0;
    for (uint8_t x : b) sum = uint8_t(sum + x);
    if (sum != 0) return 2;
    if (b[3] == 4) *address = (uint32_t(b[4] << 8 | b[5]) << 16) + uint32_t(b[1] << 8 | b[2]);
    return 0;
}

// A folder of this process for the file reading.
const QString& scratch() {
    static const QString dir = [] {
        const QString d = QDir::tempPath() + "/fuzz_hexconv-" + QString::number(getpid());
        QDir().mkpath(d);
        return d;
    }();
    return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zvfuzz::ErrorCount& log = zvfuzz::initLogging();
    if (size < 1) return 0;
    const MemoryMap& map = zvfuzz::productMaps()[(data[0] & 3) % zvfuzz::productMaps().size()];
    const qint64 piece = (data[0] >> 2) + 1;
    const QByteArray text =
        QByteArray::fromRawData(reinterpret_cast<const char*>(data + 1), int(size - 1));

    kvHexFileOperate hex(map);
    QByteArray image = "stale";
    log.reset();
    const QString err = hex.hexToBinBytes(text, image);

    // The file reading, in pieces.
    const QString in = scratch() + "/in.hex", out = scratch() + "/out.bin";
    QFile::remove(out);
    {
        QFile f(in);
        ZV_FUZZ_CHECK(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ZV_FUZZ_CHECK(f.write(text) == text.size());
    }
    const QString fileErr = hex.hexToBin(in, out, piece);
    uint32_t start = 0, ownAddress = 0;
    const int own = ownStart(text, &ownAddress);
    const int got = hex.getHexStartAddress(in, start);
    if (own >= 0) ZV_FUZZ_CHECK(got == own && (got != 0 || start == ownAddress));
    if (err.isEmpty() || err != "flat image too large") ZV_FUZZ_CHECK(fileErr == err);
    if (!err.isEmpty()) {
        ZV_FUZZ_CHECK(knownFailure(err) || err == "flat image too large");
        ZV_FUZZ_CHECK(image.isEmpty());
        if (!fileErr.isEmpty()) ZV_FUZZ_CHECK(!QFile::exists(out));
        return 0;
    }
    ZV_FUZZ_CHECK(uint64_t(image.size()) <= hex.outputLimit());
    QByteArray placed;
    ZV_FUZZ_CHECK(ownPlacement(text, &placed));
    ZV_FUZZ_CHECK(image == placed);
    {
        QFile f(out);
        ZV_FUZZ_CHECK(f.open(QIODevice::ReadOnly));
        ZV_FUZZ_CHECK(f.readAll() == image);
    }

    kvBinFileOperate bin(map);
    ConvertResult result;
    BinConversion conv;
    log.reset();
    if (!bin.convertImage("fw.hex_temp.bin", image, result, conv)) {
        ZV_FUZZ_CHECK(conv.outPath.isEmpty());
        ZV_FUZZ_CHECK(log.errors() > 0);
    }
    return 0;
}
