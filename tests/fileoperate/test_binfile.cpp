#include <gtest/gtest.h>
#include <unistd.h>

#include <QDir>
#include <QFileInfo>
#include <QString>
#include <cstring>
#include <string>
#include <vector>

#include "binfileoperate.h"
#include "logcapture.h"
#include "tempdir.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kFlash = 0x01000000;

MemoryMap type0Map() {
    MemoryMap m;
    m.flashStart = kFlash;
    m.flashEnd = 0x010FFFFF;
    m.ramRanges = {{0x00800000, 0x00840000}, {0x30000000, 0x30040000}};
    return m;
}

void putU32(Bytes& b, size_t at, uint32_t v) { std::memcpy(b.data() + at, &v, 4); }

uint32_t getU32(const Bytes& b, size_t at) {
    uint32_t v;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}

// A binary with a valid application-information block.
Bytes makeApp(size_t size, uint32_t load, bool goodSum = true) {
    Bytes b(size);
    for (size_t i = 0; i < size; ++i) b[i] = uint8_t(i * 7 + 3);
    const uint32_t magic = 0x5A565858, w1 = 0x11111111, w2 = 0x22222222, run = load + 0x101;
    putU32(b, 512, magic);
    putU32(b, 516, w1);
    putU32(b, 520, w2);
    putU32(b, 524, load);
    putU32(b, 528, run);
    putU32(b, 532, magic + w1 + w2 + load + run + (goodSum ? 0 : 1));
    std::memset(b.data() + 536, 0, 40);
    return b;
}

// A file that ends in a plain tail naming load.
Bytes withPlainTail(Bytes b, uint32_t load) {
    Bytes tail(48, 0);
    tail[0] = 'V';
    tail[1] = 'K';
    putU32(tail, 12, load);
    b.insert(b.end(), tail.begin(), tail.end());
    return b;
}

// A secure image: the last 904 bytes of an application binary made a secure tail naming load.
Bytes makeSecure(uint32_t load) {
    Bytes b = makeApp(2000, kFlash + 0x2000);
    const size_t n = b.size();
    b[n - 904] = 'V';
    b[n - 903] = 'K';
    putU32(b, n - 904 + 12, load);
    putU32(b, n - 856, 0xDEADBEEF);
    return b;
}

class BinFileTest : public ::testing::Test {
  protected:
    QString write(const std::string& name, const Bytes& bytes) {
        writeFileBytes(dir.file(name), bytes);
        return path(name);
    }
    QString path(const std::string& name) const { return QString::fromStdString(dir.file(name)); }
    std::vector<std::string> files() const {
        std::vector<std::string> out;
        for (const QString& f :
             QDir(QString::fromStdString(dir.path())).entryList(QDir::Files, QDir::Name)) {
            out.push_back(f.toStdString());
        }
        return out;
    }
    TempDir dir;
    kvBinFileOperate bin{type0Map()};
};

TEST_F(BinFileTest, OutputNameAndKindFollowTheLoadAddress) {
    struct Case {
        const char* input;
        uint32_t load;
        const char* output;  // nullptr: no conversion
        int32_t kind;
    };
    const Case cases[] = {
        {"fw.hex_temp.bin", kFlash + 0x2000, "fw_fw.bin", 5},
        {"fw.hex_temp.bin", 0x00800000, "fw_ram.bin", 4},
        {"FW.BIN", kFlash + 0x2000, "FW.BIN_fw.bin", 5},
        {"blinky.v2.bin", kFlash + 0x2000, "blinky.v2_fw.bin", 5},
        {"app.hex.bin", kFlash, "app_fw.bin", 5},
        {"end.bin", 0x010FFFFF, "end_fw.bin", 5},
        {"ramend.bin", 0x30040000, "ramend_ram.bin", 4},
        {"past.bin", 0x01100000, nullptr, 3},
        {"low.bin", kFlash - 1, nullptr, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        TempDir d;
        const QString in = QString::fromStdString(d.file(c.input));
        writeFileBytes(in.toStdString(), makeApp(1000, c.load));
        QString out = "stale";
        ConvertResult result;
        EXPECT_EQ(bin.convertFile(out, result, in), c.output != nullptr);
        EXPECT_EQ(result.kind, c.kind);
        EXPECT_EQ(result.loadAddr, c.load);
        if (c.output) {
            EXPECT_EQ(out.toStdString(), d.file(c.output));
            EXPECT_TRUE(QFileInfo(out).isFile());
        } else {
            EXPECT_TRUE(out.isEmpty());
        }
    }
}

TEST_F(BinFileTest, AfterbuildImageLayout) {
    // 577 bytes: 15 zero bytes of padding, then the tail; comments from the name.
    Bytes app = makeApp(577, kFlash + 0x2000);
    app[536] = 1;  // boot flags 1, 0, 3
    app[537] = 0;
    app[538] = 3;
    putU32(app, 532, getU32(app, 532));  // flags are not in the checksum
    const QString in = write("blinky.v2.bin", app);
    QString out;
    ConvertResult result;
    ASSERT_TRUE(bin.convertFile(out, result, in));
    const Bytes img = readFileBytes(out.toStdString());
    ASSERT_EQ(img.size(), 640u);
    EXPECT_EQ(Bytes(img.begin(), img.begin() + 577), app);
    EXPECT_EQ(Bytes(img.begin() + 577, img.begin() + 592), Bytes(15, 0));
    EXPECT_EQ(img[592], 'V');
    EXPECT_EQ(img[593], 'K');
    EXPECT_EQ(getU32(img, 592 + 4), 592u);      // bin_size
    EXPECT_EQ(getU32(img, 592 + 24), 0x0D44u);  // boot_config
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&img[592 + 28]), 12),
              std::string("blinky\0\0\0\0\0\0", 12));
    EXPECT_EQ(getU32(img, 592 + 40), 0x22222222u);
    EXPECT_EQ(getU32(img, 592 + 44), 0u);
}

TEST_F(BinFileTest, TooShortOrWrongApplicationInformation) {
    struct Case {
        const char* name;
        Bytes body;
        std::vector<std::string> messages;
    };
    Bytes badMagic = makeApp(1000, kFlash);
    badMagic[512] ^= 1;
    Bytes short576 = makeApp(577, kFlash);
    short576.pop_back();
    // The line for whoever made the image: what was looked for, where, and what is there.
    const std::string lookedFor = "no application information in " + dir.file("x.bin") +
                                  ": looked for 64 bytes at offset 512 beginning with the magic "
                                  "0x5A565858 (file bytes 58 58 56 5A), ";
    const std::vector<Case> cases = {
        {"576 bytes",
         short576,
         {"bin len is too short", "get app info fail " + dir.file("x.bin"),
          lookedFor + "but the image has only 576 bytes",
          "get bin file load address fail " + dir.file("x.bin")}},
        {"wrong magic",
         badMagic,
         {"get app info pattern fail " + dir.file("x.bin"), lookedFor + "found 59 58 56 5A",
          "get bin file load address fail " + dir.file("x.bin")}},
        {"wrong checksum",
         makeApp(1000, kFlash, false),
         {"app checksum is error", "check app info fail " + dir.file("x.bin"),
          "bin to bin fail:" + dir.file("x.bin")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString in = write("x.bin", c.body);
        LogCapture log;
        QString out;
        ConvertResult result;
        EXPECT_FALSE(bin.convertFile(out, result, in));
        for (const std::string& m : c.messages)
            EXPECT_TRUE(log.has(exactLine(m), google::GLOG_ERROR)) << m;
        EXPECT_EQ(log.count(exactLine(lookedFor + "found 58 58 56 5A")), 0);  // not for a checksum
        EXPECT_EQ(files(), std::vector<std::string>{"x.bin"});
    }
    // A plain binary without a tail logs the missing secure tail twice, and converts.
    LogCapture log;
    QString out;
    ConvertResult result;
    EXPECT_TRUE(bin.convertFile(out, result, write("y.bin", makeApp(700, kFlash))));
    EXPECT_EQ(log.count(exactLine("data len too short, maybe original")), 2);
}

TEST_F(BinFileTest, ImagesWithATailPassThrough) {
    Bytes secure = makeSecure(kFlash + 0x4000);
    const size_t n = secure.size();
    struct Case {
        const char* name;
        Bytes body;
        uint32_t load;
    };
    const std::vector<Case> cases = {
        {"fw_fw.bin", withPlainTail(Bytes(100, 1), kFlash + 0x2000), kFlash + 0x2000},
        {"fw.img", withPlainTail(Bytes(100, 1), kFlash), kFlash},  // any suffix
        {"fw.hex_temp.bin", withPlainTail(makeApp(600, kFlash), kFlash), kFlash},
        {"secure.bin", secure, kFlash + 0x4000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir d;
        const QString in = QString::fromStdString(d.file(c.name));
        writeFileBytes(in.toStdString(), c.body);
        LogCapture log;
        QString out;
        ConvertResult result;
        ASSERT_TRUE(bin.convertFile(out, result, in));
        EXPECT_EQ(out, in);  // the result is the input: callers keep it
        EXPECT_EQ(result.kind, 5);
        EXPECT_EQ(result.loadAddr, c.load);
        EXPECT_TRUE(log.has(exactLine("afterbuild bin format file"), google::GLOG_INFO));
        EXPECT_EQ(QDir(QString::fromStdString(d.path())).entryList(QDir::Files).size(), 1);
        EXPECT_EQ(readFileBytes(in.toStdString()), c.body);
    }

    // Without a tail, only ".bin" inputs are converted.
    LogCapture log;
    QString out;
    ConvertResult result;
    const QString img = write("plain.img", makeApp(700, kFlash));
    EXPECT_FALSE(bin.convertFile(out, result, img));
    EXPECT_TRUE(log.has(exactLine("file error" + img.toStdString()), google::GLOG_ERROR));
    EXPECT_TRUE(log.has(exactLine("bin to bin fail:" + img.toStdString()), google::GLOG_ERROR));

    // A secure tail with a bad pattern is refused.
    secure[n - 904] = 'X';
    const QString bad = write("bad.bin", secure);
    EXPECT_FALSE(bin.convertFile(out, result, bad));
    int type = -1;
    EXPECT_FALSE(bin.hasImgInfo(bad, type));
}

TEST_F(BinFileTest, SecureTailIsFoundBeforeThePlainOne) {
    // A signature that happens to put 'V','K' 48 bytes from the end, naming a RAM address or
    // none at all: the image is still the secure image it is.
    for (uint32_t plainLoad : {0x00800000u, 0u}) {
        SCOPED_TRACE(plainLoad);
        Bytes secure = makeSecure(kFlash + 0x4000);
        const size_t n = secure.size();
        secure[n - 48] = 'V';
        secure[n - 47] = 'K';
        putU32(secure, n - 48 + 12, plainLoad);
        TempDir d;
        const QString in = QString::fromStdString(d.file("fw_secure.bin"));
        writeFileBytes(in.toStdString(), secure);
        QString out;
        ConvertResult result;
        ASSERT_TRUE(bin.convertFile(out, result, in));
        EXPECT_EQ(out, in);
        EXPECT_EQ(result.kind, 5);
        EXPECT_EQ(result.loadAddr, kFlash + 0x4000);
        EXPECT_EQ(QDir(QString::fromStdString(d.path())).entryList(QDir::Files).size(), 1);
        EXPECT_EQ(readFileBytes(in.toStdString()), secure);
    }
}

TEST_F(BinFileTest, AfterbuildImageThatWouldReadAsSecureIsRefused) {
    // Body bytes where a secure tail's pattern and marker would lie once the 48-byte tail is
    // on: every reader would take the result for a secure image with the body's record.
    Bytes app = makeApp(2000, kFlash + 0x2000);  // 2000 is a multiple of 16: no padding
    const size_t n = app.size() + 48;
    app[n - 904] = 'V';
    app[n - 903] = 'K';
    putU32(app, n - 856, 0xDEADBEEF);
    const QString in = write("odd.bin", app);
    LogCapture log;
    QString out;
    ConvertResult result;
    EXPECT_FALSE(bin.convertFile(out, result, in));
    EXPECT_TRUE(out.isEmpty());
    EXPECT_TRUE(
        log.has(exactLine("afterbuild tail hidden by secure tail bytes " + in.toStdString()),
                google::GLOG_ERROR));
    EXPECT_TRUE(log.has(exactLine("bin to bin fail:" + in.toStdString()), google::GLOG_ERROR));
    EXPECT_EQ(files(), std::vector<std::string>{"odd.bin"});

    // One byte off, and it converts.
    putU32(app, n - 856, 0xDEADBEEE);
    EXPECT_TRUE(bin.convertFile(out, result, write("odd.bin", app)));
    EXPECT_EQ(out, path("odd_fw.bin"));
}

TEST_F(BinFileTest, RamImagesAreCopiedUnchanged) {
    const Bytes tailed = withPlainTail(Bytes(300, 9), 0x30000000);
    const QString in = write("r.bin", tailed);
    QString out;
    ConvertResult result;
    ASSERT_TRUE(bin.convertFile(out, result, in));
    EXPECT_EQ(out, path("r_ram.bin"));
    EXPECT_EQ(result.kind, 4);
    EXPECT_EQ(readFileBytes(out.toStdString()), tailed);
}

TEST_F(BinFileTest, OutputsAreWrittenWholeAndLinksAreRefused) {
    const QString in = write("a.bin", makeApp(1000, kFlash));
    writeFileBytes(dir.file("victim"), {1, 2, 3});
    ASSERT_EQ(symlink(dir.file("victim").c_str(), dir.file("a_fw.bin").c_str()), 0);
    LogCapture log;
    QString out;
    ConvertResult result;
    EXPECT_FALSE(bin.convertFile(out, result, in));
    EXPECT_TRUE(
        log.has(exactLine("open bin file fail " + dir.file("a_fw.bin")), google::GLOG_ERROR));
    EXPECT_EQ(readFileBytes(dir.file("victim")), (Bytes{1, 2, 3}));

    // A directory is not a binary to read.
    QDir(QString::fromStdString(dir.path())).mkdir("d.bin");
    QByteArray bytes;
    EXPECT_FALSE(bin.getBinFile(path("d.bin"), bytes));
    EXPECT_FALSE(bin.isBinFile(path("d.bin")));
}

TEST_F(BinFileTest, RecordHelpers) {
    LogCapture log;
    const QByteArray app = QByteArray::fromStdString(
        std::string(reinterpret_cast<const char*>(makeApp(600, kFlash).data()), 600));
    EXPECT_FALSE(bin.getAppInfo(app, nullptr));
    EXPECT_TRUE(log.has(exactLine("appinfo null"), google::GLOG_ERROR));
    EXPECT_FALSE(bin.checkAppInfo(nullptr));
    EXPECT_TRUE(log.has(exactLine("appinfo null ptr"), google::GLOG_ERROR));
    EXPECT_FALSE(bin.extractImgInfo(app, nullptr));
    EXPECT_FALSE(bin.checkImgInfoPattern(nullptr));
    EXPECT_TRUE(log.has(exactLine("imginfo null"), google::GLOG_ERROR));
    ImgInfo img{};
    EXPECT_FALSE(bin.appInfoToImgInfo(nullptr, &img, 0, 0, 1));
    EXPECT_FALSE(bin.extractImgInfo(QByteArray(47, 'V'), &img));
    EXPECT_TRUE(log.has(exactLine("data len too short"), google::GLOG_ERROR));
    EXPECT_FALSE(bin.extractImgInfo(QByteArray(904, 0), &img));
    EXPECT_TRUE(log.has(exactLine("not security mode"), google::GLOG_INFO));

    // Pad only, or a tail flag other than 1: padding and nothing more.
    AppInfo info;
    ASSERT_TRUE(bin.getAppInfo(app, &info));
    for (int padOnly : {0, 1}) {
        QByteArray data(17, 'a');
        EXPECT_TRUE(bin.appendAfterbuildTail("n", data, padOnly ? nullptr : &info, padOnly, 0));
        EXPECT_EQ(data, QByteArray(17, 'a') + QByteArray(15, '\0'));
    }
    QByteArray data(32, 'a');
    EXPECT_FALSE(bin.appendAfterbuildTail("n", data, nullptr, 0, 1));
    EXPECT_EQ(data.size(), 32);

    // The base name for the comments.
    EXPECT_EQ(kvBinFileOperate::commentsBaseName("/fw/blinky.v2.bin"), "blinky");
    EXPECT_EQ(kvBinFileOperate::commentsBaseName("/fw/.hidden.bin"), "");
}

}  // namespace
