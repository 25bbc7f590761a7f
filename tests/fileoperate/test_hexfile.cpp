#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QDir>
#include <QString>
#include <cstdio>
#include <string>
#include <vector>

#include "hexfileoperate.h"
#include "logcapture.h"
#include "tempdir.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Rec = kvHexFileOperate::HexRecord;

std::string rec(uint8_t type, uint16_t addr, const Bytes& data) {
    Bytes b = {uint8_t(data.size()), uint8_t(addr >> 8), uint8_t(addr), type};
    b.insert(b.end(), data.begin(), data.end());
    uint8_t sum = 0;
    for (uint8_t x : b) sum = uint8_t(sum + x);
    b.push_back(uint8_t(0x100 - sum));
    std::string s = ":";
    char h[3];
    for (uint8_t x : b) {
        std::snprintf(h, sizeof h, "%02X", x);
        s += h;
    }
    return s;
}

std::string linear(uint16_t upper) { return rec(4, 0, {uint8_t(upper >> 8), uint8_t(upper)}); }
std::string segment(uint16_t seg) { return rec(2, 0, {uint8_t(seg >> 8), uint8_t(seg)}); }
const std::string kEof = ":00000001FF";

Bytes seq(size_t n, uint8_t from = 0) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = uint8_t(from + i);
    return b;
}

std::string lines(const std::vector<std::string>& ls, const std::string& eol = "\n") {
    std::string s;
    for (const auto& l : ls) s += l + eol;
    return s;
}

// Flash 0x01000000..0x010FFFFF and the RAM of product type 0.
MemoryMap type0Map(uint32_t flashEnd = 0x010FFFFF) {
    MemoryMap m;
    m.flashStart = 0x01000000;
    m.flashEnd = flashEnd;
    m.ramRanges = {{0x00800000, 0x00840000}, {0x30000000, 0x30040000}};
    return m;
}

TEST(HexRecordTest, ParsesPublishedAndRefusesMalformedRecords) {
    struct Case {
        const char* line;
        int result;
        uint8_t len, type;
        uint16_t addr;
    };
    const Case cases[] = {
        {":10010000214601360121470136007EFE09D2190140", 0, 16, 0, 0x0100},
        {":00000001FF", 0, 0, 1, 0},
        {":020000021200EA", 0, 2, 2, 0},
        {":02000004FFFFFC", 0, 2, 4, 0},
        {":04000005000000CD2A", 0, 4, 5, 0},
        {":0300300002337A1E", 0, 3, 0, 0x0030},
        {":10010000214601360121470136007EFE09D2190141", 1, 0, 0, 0},  // checksum off by one
        {":00", 1, 0, 0, 0},                                          // n = 1 .. 4
        {":000000", 1, 0, 0, 0},
        {":00000001", 1, 0, 0, 0},
        {":0400000500CD2A", 1, 0, 0, 0},      // length past the line
        {":0200000500000000CD", 1, 0, 0, 0},  // length short of the line
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const QByteArray bytes = QByteArray::fromHex(QByteArray(c.line + 1));
        Rec r;
        ASSERT_EQ(kvHexFileOperate::parseHexRecord(r, bytes), c.result);
        if (c.result != 0) continue;
        EXPECT_EQ(r.len, c.len);
        EXPECT_EQ(r.type, c.type);
        EXPECT_EQ(r.address, c.addr);
        EXPECT_EQ(r.checksum, uint8_t(bytes.back()));
        for (size_t i = r.len; i < sizeof r.data; ++i) ASSERT_EQ(r.data[i], 0) << i;
    }
    Rec r;
    ASSERT_EQ(kvHexFileOperate::parseHexRecord(
                  r, QByteArray::fromHex(":10010000214601360121470136007EFE09D2190140" + 1)),
              0);
    EXPECT_EQ(r.data[0], 0x21);
    EXPECT_EQ(r.data[15], 0x01);
}

TEST(HexRecordTest, RecordLengthsUpToTheLineLimit) {
    for (size_t len : {size_t(16), size_t(32), size_t(45), size_t(46)}) {
        SCOPED_TRACE(len);
        const std::string line = rec(0, 0x1234, seq(len, 7));
        Rec r;
        const int result = kvHexFileOperate::parseHexRecord(
            r, QByteArray::fromHex(QByteArray::fromStdString(line.substr(1))));
        ASSERT_EQ(result, len <= 45 ? 0 : 1);
        if (result == 0) {
            EXPECT_EQ(r.len, len);
            EXPECT_EQ(Bytes(r.data, r.data + len), seq(len, 7));
        }
    }
}

class HexToBinTest : public ::testing::Test {
  protected:
    QString write(const std::string& name, const std::string& text) {
        writeFileText(dir.file(name), text);
        return QString::fromStdString(dir.file(name));
    }
    std::vector<std::string> files() const {
        std::vector<std::string> out;
        for (const QString& f : QDir(QString::fromStdString(dir.path()))
                                    .entryList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name)) {
            out.push_back(f.toStdString());
        }
        return out;
    }
    TempDir dir;
};

struct HexCase {
    const char* name;
    std::string text;
    const char* error;  // "" for success
    Bytes output;
    uint32_t flashEnd = 0x010FFFFF;
};

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

TEST_F(HexToBinTest, ConvertsOrRefusesWholeFiles) {
    const Bytes a = seq(16, 0x10), b = seq(16, 0x40), c = seq(32, 0x80);
    const Bytes ff16(16, 0xFF);
    const char* kChecksum = "check sum err,hex file err";
    const char* kData = "to bin fail,hex file data err";
    std::string badSum = rec(0, 0x2000, a);
    badSum.back() = badSum.back() == '0' ? '1' : '0';
    std::string badChar = rec(0, 0x2000, a);
    badChar[12] = 'G';
    const std::vector<HexCase> cases = {
        {"gap filled", lines({linear(0x0100), rec(0, 0x2000, a), rec(0, 0x2020, b), kEof}), "",
         concat({a, ff16, b})},
        {"crlf, lower case, 32-byte records",
         QString::fromStdString(lines({linear(0x0100), rec(0, 0x2000, c), kEof}, "\r\n"))
             .toLower()
             .toStdString(),
         "", c},
        {"last line without line end", lines({linear(0x0100), rec(0, 0x2000, a)}) + kEof, "", a},
        {"segment base, then linear base clears it",
         lines({linear(0x0001), rec(0, 0x2340, a), segment(0x1234), rec(0, 0x0010, b),
                linear(0x0001), rec(0, 0x2360, c)}),
         "", concat({a, b, c})},
        {"start records ignored",
         lines({linear(0x0100), rec(0, 0x2000, a), rec(5, 0, {1, 0, 0x20, 0}),
                rec(3, 0, {0, 0, 0, 0}), kEof}),
         "", a},
        {"several EOF records",
         lines({linear(0x0100), rec(0, 0x2000, a), kEof, rec(0, 0x2010, b), kEof, kEof}), "",
         concat({a, b})},
        {"no EOF record: no range check", lines({linear(0x4000), rec(0, 0, a)}), "", a},
        {"empty file", "", "", {}},
        {"checksum off by one", lines({linear(0x0100), badSum, kEof}), kChecksum, {}},
        {"digit replaced by a non-digit", lines({linear(0x0100), badChar, kEof}), kChecksum, {}},
        {"empty line", lines({linear(0x0100), "", rec(0, 0x2000, a), kEof}), kChecksum, {}},
        {"blank line after EOF",
         lines({linear(0x0100), rec(0, 0x2000, a), kEof, "\r"}),
         kChecksum,
         {}},
        {"ctrl-z at the end",
         lines({linear(0x0100), rec(0, 0x2000, a), kEof}) + "\x1a",
         kChecksum,
         {}},
        {"46 data bytes", lines({linear(0x0100), rec(0, 0x2000, seq(46)), kEof}), kChecksum, {}},
        {"long line of digits", lines({":" + std::string(100000, '0')}), kChecksum, {}},
        {"type 7", lines({rec(7, 0, {}), kEof}), kData, {}},
        {"backwards record",
         lines({linear(0x0100), rec(0, 0x2010, a), rec(0, 0x2000, b), kEof}),
         kData,
         {}},
        {"flash and RAM",
         lines({linear(0x0100), rec(0, 0x2000, a), linear(0x0080), rec(0, 0, b), kEof}),
         kData,
         {}},
        {"outside every memory", lines({linear(0x4000), rec(0, 0, a), kEof}), kData, {}},
        {"RAM after an EOF that passed",
         lines({linear(0x0100), rec(0, 0x2000, a), kEof, linear(0x0080), rec(0, 0, b), kEof}),
         kData,
         {}},
    };
    for (const HexCase& c : cases) {
        SCOPED_TRACE(c.name);
        kvHexFileOperate hex(type0Map(c.flashEnd));
        const QString in = write("in.hex", c.text);
        const QString out = in + "_temp.bin";
        EXPECT_EQ(hex.hexToBin(in, out).toStdString(), c.error);
        if (*c.error == '\0') {
            EXPECT_EQ(readFileBytes(out.toStdString()), c.output);
            QFile::remove(out);
        }
        EXPECT_EQ(files(), std::vector<std::string>{"in.hex"});
        // The same text in memory gives the same image or the same reason.
        QByteArray image = "stale";
        EXPECT_EQ(hex.hexToBinBytes(QByteArray::fromStdString(c.text), image).toStdString(),
                  c.error);
        EXPECT_EQ(Bytes(image.begin(), image.end()), c.output);
    }
}

TEST_F(HexToBinTest, GapLimitIsTenMegabytes) {
    // A flash large enough that only the gap limit decides.
    const Bytes a = seq(16);
    for (uint32_t extra : {0u, 1u}) {
        SCOPED_TRACE(extra);
        kvHexFileOperate hex(type0Map(0x01000000 + 32 * 1024 * 1024 - 1));
        // Second record starts 0xA00000 + extra bytes after the first one ends.
        const uint32_t at = 0x01000000 + 16 + 0xA00000 + extra;
        const QString in =
            write("big.hex", lines({linear(0x0100), rec(0, 0, a), linear(uint16_t(at >> 16)),
                                    rec(0, uint16_t(at), a), kEof}));
        const QString err = hex.hexToBin(in, in + "_temp.bin");
        if (extra == 0) {
            EXPECT_TRUE(err.isEmpty()) << err.toStdString();
            const Bytes outBytes = readFileBytes((in + "_temp.bin").toStdString());
            ASSERT_EQ(outBytes.size(), 16u + 0xA00000u + 16u);
            EXPECT_EQ(outBytes[16], 0xFF);
            EXPECT_EQ(outBytes[16 + 0xA00000 - 1], 0xFF);
            EXPECT_EQ(Bytes(outBytes.end() - 16, outBytes.end()), a);
            QFile::remove(in + "_temp.bin");
        } else {
            LogCapture log;
            EXPECT_EQ(hex.hexToBin(in, in + "_temp.bin").toStdString(),
                      "to bin fail,hex file data err");
            EXPECT_TRUE(log.has(exactLine("skip bytes over than 10M bytes"), google::GLOG_ERROR));
            EXPECT_EQ(files(), std::vector<std::string>{"big.hex"});
        }
    }
}

TEST_F(HexToBinTest, FillStopsAtTheLargestMemory) {
    // No EOF record, so no range check at the end: each gap is under 10 MB, but the output
    // may never pass the largest memory of the chip (1 MiB of flash here).
    std::vector<std::string> ls;
    for (int i = 0; i < 1000; ++i) {
        ls.push_back(linear(uint16_t(0x4000 + i * 0x9F)));
        ls.push_back(rec(0, 0, seq(16)));
    }
    kvHexFileOperate hex(type0Map());
    const QString in = write("fill.hex", lines(ls));
    LogCapture log;
    EXPECT_EQ(hex.hexToBin(in, in + "_temp.bin").toStdString(), "to bin fail,hex file data err");
    EXPECT_EQ(hex.dataRecordCount(), 2u);
    EXPECT_EQ(files(), std::vector<std::string>{"fill.hex"});

    // An image that fills the flash exactly still converts.
    ls.clear();
    ls.push_back(linear(0x0100));
    for (uint32_t off = 0; off < 0x10000; off += 32) ls.push_back(rec(0, uint16_t(off), seq(32)));
    for (uint16_t up = 0x0101; up <= 0x010F; ++up) {
        ls.push_back(linear(up));
        ls.push_back(rec(0, 0xFFE0, seq(32)));
    }
    ls.push_back(kEof);
    const QString full = write("full.hex", lines(ls));
    EXPECT_TRUE(hex.hexToBin(full, full + "_temp.bin").isEmpty());
    EXPECT_EQ(QFileInfo(full + "_temp.bin").size(), 0x100000);
}

TEST_F(HexToBinTest, OverTheLimitSaysWhatTheLimitIs) {
    // The limit is the largest memory plus 256 bytes. The range lines come only where they
    // are true, the limit line always.
    MemoryMap adjacentRam;  // two RAM ranges of 64 KiB, one after the other
    adjacentRam.flashStart = 0x01000000;
    adjacentRam.flashEnd = 0x01000FFF;
    adjacentRam.ramRanges = {{0x20000000, 0x2000FFFF}, {0x20010000, 0x2001FFFF}};
    MemoryMap ramAfterFlash;  // 4 KiB of flash, then 64 KiB of RAM
    ramAfterFlash.flashStart = 0x01000000;
    ramAfterFlash.flashEnd = 0x01000FFF;
    ramAfterFlash.ramRanges = {{0x01001000, 0x01010FFF}};
    const std::string kRam = "skip addr out of ram range";
    const std::string kFlash = "skip addr out of flash range";
    struct Case {
        const char* name;
        MemoryMap map;
        std::vector<std::string> records;
        std::string rangeLine;  // "" for none
        uint64_t needed;
        uint64_t limit;
    };
    const std::vector<Case> cases = {
        {"outside every memory",
         type0Map(),
         {linear(0x4000), rec(0, 0, seq(16)), linear(0x4020), rec(0, 0, seq(16))},
         "",
         0x200010,
         0x100100},
        {"all in RAM",
         adjacentRam,
         {linear(0x2000), rec(0, 0, seq(16)), linear(0x2001), rec(0, 0x8000, seq(16))},
         kRam,
         0x18010,
         0x10100},
        {"flash, then RAM",
         ramAfterFlash,
         {linear(0x0100), rec(0, 0, seq(16)), linear(0x0101), rec(0, 0x0FF0, seq(16))},
         "",
         0x11000,
         0x10100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kvHexFileOperate hex(c.map);
        std::vector<std::string> ls = c.records;
        ls.push_back(kEof);
        const QString in = write("big.hex", lines(ls));
        LogCapture log;
        EXPECT_EQ(hex.hexToBin(in, in + "_temp.bin").toStdString(),
                  "to bin fail,hex file data err");
        EXPECT_TRUE(log.has(
            exactLine("flat image over the size limit: needs at least " + std::to_string(c.needed) +
                      " bytes, limit " + std::to_string(c.limit) + " bytes"),
            google::GLOG_ERROR));
        for (const std::string& line : {kRam, kFlash}) {
            EXPECT_EQ(log.has(exactLine(line), google::GLOG_ERROR), line == c.rangeLine) << line;
        }
        EXPECT_EQ(files(), std::vector<std::string>{"big.hex"});
    }
}

TEST(HexProcessRecordTest, EndOfFileChecksTheFilledGaps) {
    struct Case {
        const char* name;
        uint32_t dataAddr;
        uint32_t presetGap;
        int result;
        const char* message;
    };
    const Case cases[] = {
        {"RAM, gaps within", 0x00800000, 0x80000, 6, nullptr},
        {"RAM, gaps over 0x80000", 0x00800000, 0x80001, 5, "skip addr out of ram range"},
        {"RAM end inclusive", 0x00840000, 0, 6, nullptr},
        {"flash, gaps within", 0x01000000, 0xFFFFF, 6, nullptr},
        {"flash, gaps over", 0x01000000, 0x100000, 5, "skip addr out of flash range"},
        {"outside", 0x00900000, 0, 5, "hex file data address not equal to flash address"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kvHexFileOperate hex(type0Map());
        QByteArray image;
        HexBinWriter out(&image);
        uint32_t seg = 0, lin = c.dataAddr & 0xFFFF0000u, cur = 0, gaps = 0;
        Rec data;
        data.type = 0;
        data.len = 4;
        data.address = uint16_t(c.dataAddr);
        ASSERT_EQ(hex.processRecord(data, out, seg, lin, cur, gaps), 0);
        gaps = c.presetGap;
        Rec eof;
        eof.type = 1;
        LogCapture log;
        EXPECT_EQ(hex.processRecord(eof, out, seg, lin, cur, gaps), c.result);
        if (c.message) {
            EXPECT_TRUE(log.has(exactLine(c.message), google::GLOG_ERROR));
        }
    }
    // No data at all counts as "all in flash".
    kvHexFileOperate hex(type0Map());
    QByteArray image;
    HexBinWriter out(&image);
    uint32_t seg = 0, lin = 0, cur = 0, gaps = 0;
    Rec eof;
    eof.type = 1;
    EXPECT_EQ(hex.processRecord(eof, out, seg, lin, cur, gaps), 6);
}

TEST_F(HexToBinTest, ConvertFileNamesAndFailures) {
    kvHexFileOperate hex(type0Map());
    const QString in = write("app.hex", lines({linear(0x0100), rec(0, 0x2000, seq(16)), kEof}));
    QString out = "stale";
    ConvertResult result{7, 9};
    ASSERT_TRUE(hex.convertFile(out, result, in));
    EXPECT_EQ(out, in + "_temp.bin");
    EXPECT_EQ(result.kind, 7);  // untouched
    EXPECT_EQ(result.loadAddr, 9u);

    // Not a hex file: missing, wrong suffix, a directory with the suffix.
    QDir(QString::fromStdString(dir.path())).mkdir("dir.hex");
    write("app.txt", lines({kEof}));
    for (const char* name : {"missing.hex", "app.txt", "dir.hex"}) {
        SCOPED_TRACE(name);
        LogCapture log;
        const QString path = QString::fromStdString(dir.file(name));
        EXPECT_FALSE(hex.convertFile(out, result, path));
        EXPECT_TRUE(out.isEmpty());
        EXPECT_TRUE(log.has(exactLine("hex to bin fail:file not exist"), google::GLOG_ERROR));
        EXPECT_FALSE(QFileInfo::exists(path + "_temp.bin"));
    }
    // Upper-case suffix is a hex file.
    const QString upper = write("APP.HEX", lines({kEof}));
    EXPECT_TRUE(hex.convertFile(out, result, upper));
    EXPECT_EQ(out, upper + "_temp.bin");
}

TEST_F(HexToBinTest, OutputsAreReplacedWholeAndLinksAreNotFollowed) {
    kvHexFileOperate hex(type0Map());
    const QString in = write("app.hex", lines({linear(0x0100), rec(0, 0x2000, seq(16)), kEof}));
    const QString out = in + "_temp.bin";
    writeFileText(out.toStdString(), std::string(100000, 'x'));
    ASSERT_TRUE(hex.hexToBin(in, out).isEmpty());
    EXPECT_EQ(readFileBytes(out.toStdString()), seq(16));

    // A failed conversion leaves the previous output as it was.
    const QString bad = write("bad.hex", lines({linear(0x0100), ":0100", kEof}));
    writeFileText((bad + "_temp.bin").toStdString(), "previous");
    EXPECT_FALSE(hex.hexToBin(bad, bad + "_temp.bin").isEmpty());
    EXPECT_EQ(readFileText((bad + "_temp.bin").toStdString()), "previous");

    // A planted link at the output name.
    const std::string victim = dir.file("victim");
    writeFileText(victim, "keep");
    QFile::remove(out);
    ASSERT_EQ(symlink(victim.c_str(), out.toStdString().c_str()), 0);
    EXPECT_EQ(hex.hexToBin(in, out), "open bin file fail " + out);
    EXPECT_EQ(readFileText(victim), "keep");
}

TEST_F(HexToBinTest, WriteFailureIsAFailure) {
    // A file-size limit makes the writes fail as a full disk would.
    const QString in = write("big.hex", [] {
        std::vector<std::string> ls = {linear(0x0100)};
        for (uint32_t off = 0; off < 0x10000; off += 32)
            ls.push_back(rec(0, uint16_t(off), seq(32)));
        ls.push_back(kEof);
        return lines(ls);
    }());
    kvHexFileOperate hex(type0Map());
    signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    rlimit small = old;
    small.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const QString err = hex.hexToBin(in, in + "_temp.bin");
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, SIG_DFL);
    EXPECT_EQ(err, "write bin file fail " + in + "_temp.bin");
    EXPECT_EQ(files(), std::vector<std::string>{"big.hex"});
}

TEST_F(HexToBinTest, StartAddressFromTheFirstRecord) {
    kvHexFileOperate hex(type0Map());
    struct Case {
        const char* name;
        std::string text;
        int result;
        uint32_t address;
    };
    const std::vector<Case> cases = {
        {"linear first", lines({linear(0x0100), rec(0, 0x2000, seq(4))}), 0, 0x01000000},
        {"data first", lines({rec(0, 0x2000, seq(4))}), 0, 0x55},
        {"empty file", "", 0, 0x55},
        {"bad first record", lines({":0400"}), 2, 0x55},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        uint32_t address = 0x55;
        if (std::string(c.name) == "linear first") address = 0;
        EXPECT_EQ(hex.getHexStartAddress(write("s.hex", c.text), address), c.result);
        EXPECT_EQ(address, c.address);
    }
    uint32_t address = 1;
    EXPECT_EQ(hex.getHexStartAddress(QString::fromStdString(dir.file("none.hex")), address), 1);
    // The in-out address is added before the shift.
    address = 1;
    EXPECT_EQ(hex.getHexStartAddress(write("s.hex", lines({linear(0x0100)})), address), 0);
    EXPECT_EQ(address, 0x01010000u);
}

}  // namespace
