/*
 * Drives efuse downloads and raw efuse access through the Command object and checks the call
 * result, the efuse bytes, the frames sent and the log. A key info download first reads the main
 * area to see that it is still blank, then checks the image, writes the chosen areas and, on chip
 * types with a CRC engine, opens the efuse read clock, lets the engine compute the CRC and puts
 * the clock registers back. A mode control download reads its data back instead. Tests call start
 * first, since it seeds the clock registers that expectClocksRestored later compares, also after
 * failures. Faults are injected through chip settings or through link.mutate.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <cstring>

#include "efuse_images.h"
#include "efusewriter.h"
#include "fixture.h"
#include "simframe.h"

namespace {

// Efuse read-clock registers of every generation, seeded with values the
// writer must put back.
const std::vector<std::pair<uint32_t, uint32_t>> kClockSeeds = {
    {0xA000E2A0, 0x00000010}, {0xA000E2A4, 0x00000003}, {0xA000E2AC, 0x02000000},
    {0xA000C514, 0x00000001}, {0x4000EEA0, 0x11},       {0x4000EEBC, 0x22},
    {0x4000A80C, 0x33},       {0x4000EE80, 0x44},       {0x4000EE9C, 0x55},
    {0x4000EEC0, 0x66},       {0xA000A80C, 0x77}};

class EfuseTest : public CommandTest {
  public:
    void start(int productType, const std::string& extraConf = "") {
        setUpChip(productType, extraConf);
        // The seeds go directly into the simulated chip, not over the link, so they add no frame
        // and the frame counts and indexes used by the tests hold.
        for (const auto& r : kClockSeeds) chip().write32(r.first, r.second);
    }
    void expectClocksRestored() {
        for (const auto& r : kClockSeeds) {
            EXPECT_EQ(chip().read32(r.first), r.second) << std::hex << r.first;
        }
    }
    QString file(const std::string& name, const std::vector<uint8_t>& bytes) {
        writeFileBytes(dir.file(name), bytes);
        return QString::fromStdString(dir.file(name));
    }
    std::vector<uint8_t> efuseAt(int offset, int n) {
        return std::vector<uint8_t>(efuse() + offset, efuse() + offset + n);
    }
    size_t efuseWrites() const {
        size_t n = 0;
        // The first payload byte is the operation: 0 writes and 1 reads.
        for (const auto& f : link.sent) n += (f.type == CMD_EFUSE && f.payload[0] == 0) ? 1 : 0;
        return n;
    }
    // Makes the chip answer efuse writes (op 0) or reads (op 1) with result 0.
    void failEfuseOp(uint8_t op) {
        // The hook sees the answer after the chip has handled the frame and swaps it for a
        // refusal. It stays installed until link.mutate is set again.
        link.mutate = [op](size_t, const SentFrame& f, std::vector<uint8_t>& a) {
            if (f.type == CMD_EFUSE && f.payload[0] == op) a = zvsim::buildAnswer(CMD_EFUSE, 0);
        };
    }
};

TEST_F(EfuseTest, KeyInfoEveryGenerationAndArea) {
    const auto key = keyInfoImage(1);
    const std::vector<uint8_t> zeros(172, 0);
    struct Case {
        int area;
        int hwGenerationsResult;  // chips with a CRC engine
        int ombrinResult;
    };
    // Backup alone leaves main blank: the engine covers main, so its CRC differs.
    const Case cases[] = {
        {kEfuseAreaMain, 0, 0}, {kEfuseAreaBoth, 0, 0}, {kEfuseAreaBackup, -99, 0}};
    for (int type : {0, 1, 4, 2}) {
        for (const Case& c : cases) {
            start(type);
            const QString path = file("Encrypt_key_info.bin", key);
            const int want = type == 2 ? c.ombrinResult : c.hwGenerationsResult;
            EXPECT_EQ(cmd->downloadEfuse(path, kEfuseTypeKeyInfo, c.area), want)
                << "type " << type << " area " << c.area;
            const bool main = c.area != kEfuseAreaBackup;
            const bool backup = c.area != kEfuseAreaMain;
            // The main copy of the key image runs to the end of the 512-byte efuse, 0x154 + 172 =
            // 340 + 172 = 512, and the backup copy starts at 0x64. With the backup alone the data
            // is in place even where the call returns -99.
            EXPECT_EQ(efuseAt(0x154, 172), main ? key : zeros);
            EXPECT_EQ(efuseAt(0x64, 172), backup ? key : zeros);
            expectClocksRestored();
            // Type 2 has to get by without a single register frame, while the types with a CRC
            // engine must send some.
            EXPECT_EQ(link.count(CMD_REGISTER) == 0, type == 2);
            EXPECT_TRUE(log.has(containing("download type is smt"), google::GLOG_ERROR));
            if (type == 2) {
                EXPECT_TRUE(
                    log.has(containing("SWcrc32: " + std::to_string(zvGetU32(key.data())))));
            }
            if (want == -99) {
                EXPECT_TRUE(log.has(containing("CheckWrittenCRCwithHW Failed! SWcrc32: "),
                                    google::GLOG_ERROR));
            }
        }
    }
}

// Its read-back reads the main area, so the backup area alone is refused
// before anything is sent.
TEST_F(EfuseTest, ModeControlIsComparedWithTheMainArea) {
    const auto mode = modeControlImage();
    const struct {
        int area;
        int result;
    } cases[] = {{kEfuseAreaMain, 0}, {kEfuseAreaBoth, 0}, {kEfuseAreaBackup, -1}};
    for (int type : {0, 1, 2, 4}) {
        for (const auto& c : cases) {
            start(type);
            EXPECT_EQ(
                cmd->downloadEfuse(file("Mode_control.bin", mode), kEfuseTypeModeControl, c.area),
                c.result)
                << type << " " << c.area;
            EXPECT_EQ(link.count(CMD_REGISTER), 0u);
            if (c.result == 0) {
                EXPECT_TRUE(log.has(containing("enter compare")));
                EXPECT_EQ(efuseAt(0x150, 4), mode);
                // The mode bytes sit right before the key image in both copies: 0x150 + 4 = 0x154
                // and 0x60 + 4 = 0x64. Writing main alone must leave the copy at 0x60 as it was.
                EXPECT_EQ(efuseAt(0x60, 4) == mode, c.area == kEfuseAreaBoth);
            } else {
                EXPECT_TRUE(log.has(containing("the mode control image is written to the main area "
                                               "or both, not to the backup area alone"),
                                    google::GLOG_ERROR));
                EXPECT_EQ(link.sent.size(), 0u);
                EXPECT_EQ(efuseAt(0x60, 4), std::vector<uint8_t>(4, 0));
            }
        }
    }
}

TEST_F(EfuseTest, TolvarBothAreasFrameSequence) {
    start(0);
    const auto key = keyInfoImage(2);
    ASSERT_EQ(cmd->downloadEfuse(file("k.bin", key), kEfuseTypeKeyInfo, kEfuseAreaBoth), 0);
    const auto& s = link.sent;
    // Frames 0 to 2 are the efuse read and the two writes, 3 to 12 the five get/set pairs, 13 to
    // 16 the engine set-up, 17 and 18 the poll and the result, and 19 to 22 the restores, 23 in
    // all.
    ASSERT_EQ(s.size(), 3u + 10 + 4 + 2 + 4);
    // The payload is the operation, a 16-bit offset and a 16-bit length, low byte first, so 0x54,
    // 0x01 is offset 0x154. This read of the first main word has to come before the writes,
    // because a main area that already holds a CRC must not be written again.
    EXPECT_EQ(s[0].payload, (std::vector<uint8_t>{1, 0x54, 0x01, 4, 0}));
    EXPECT_EQ(std::vector<uint8_t>(s[1].payload.begin(), s[1].payload.begin() + 5),
              (std::vector<uint8_t>{0, 0x54, 0x01, 172, 0}));
    EXPECT_EQ(std::vector<uint8_t>(s[1].payload.begin() + 5, s[1].payload.end()), key);
    EXPECT_EQ(std::vector<uint8_t>(s[2].payload.begin(), s[2].payload.begin() + 3),
              (std::vector<uint8_t>{0, 0x64, 0x00}));
    for (size_t i = 3; i < s.size(); ++i) EXPECT_EQ(s[i].type, CMD_REGISTER);
    // Open: get/set pairs; the engine set-up; one status poll; result; close.
    const uint32_t openOrder[] = {0xA000E2A4, 0xA000E2AC, 0xA000E2A0, 0xA000E2AC, 0xA000C514};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(s[3 + 2 * i].payload[0], 1);
        EXPECT_EQ(zvGetU32(&s[3 + 2 * i].payload[1]), openOrder[i]);
        EXPECT_EQ(s[4 + 2 * i].payload[0], 0);
    }
    EXPECT_EQ(zvGetU32(&s[13].payload[1]), 0xA0016418u);
    EXPECT_EQ(zvGetU32(&s[13].payload[5]), 0xA0016158u);
    EXPECT_EQ(zvGetU32(&s[15].payload[1]), 0xA0016400u);
    // Only the six bits from bit 16 upwards are compared. The value expected there is 0x2A, or 42.
    EXPECT_EQ(zvGetU32(&s[15].payload[5]) & 0x003F0000u, 0x002A0000u);
    EXPECT_EQ(zvGetU32(&s[16].payload[5]), 4u);
    EXPECT_EQ(zvGetU32(&s[17].payload[1]), 0xA0016410u);
    EXPECT_EQ(zvGetU32(&s[18].payload[1]), 0xA001641Cu);
    const uint32_t closeOrder[] = {0xA000E2A0, 0xA000E2A4, 0xA000E2AC, 0xA000C514};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(zvGetU32(&s[19 + i].payload[1]), closeOrder[i]);
    expectClocksRestored();
    EXPECT_TRUE(log.has(containing("write main offset 340")));
    EXPECT_TRUE(log.has(containing("write back offset 100")));
}

TEST_F(EfuseTest, AWrittenChipRefusesMainButTakesTheBackup) {
    for (int type : {0, 1, 4, 2}) {
        start(type);
        const auto key = keyInfoImage(3);
        const QString path = file("k.bin", key);
        ASSERT_EQ(cmd->downloadEfuse(path, kEfuseTypeKeyInfo, kEfuseAreaMain), 0) << type;
        // A download to both areas is refused as a whole: once main is written, the backup is not
        // touched either, as the zero write count shows.
        for (int area : {kEfuseAreaMain, kEfuseAreaBoth}) {
            link.clear();
            EXPECT_EQ(cmd->downloadEfuse(path, kEfuseTypeKeyInfo, area), -99);
            EXPECT_TRUE(log.has(
                containing(
                    "Not Allowed to Write Efuse Data Because CRC32 Has Already Been Written!"),
                google::GLOG_ERROR));
            EXPECT_TRUE(
                log.has(containing("Check Efuse Main Area Writable Failed!"), google::GLOG_ERROR));
            EXPECT_EQ(efuseWrites(), 0u);
        }
        // Where there is an engine it still covers the main area, which holds the same key from
        // the first download. The CRCs therefore agree and the result is 0, unlike a backup-only
        // download to a blank chip.
        EXPECT_EQ(cmd->downloadEfuse(path, kEfuseTypeKeyInfo, kEfuseAreaBackup), 0) << type;
        EXPECT_EQ(efuseAt(0x64, 172), key);
        const auto mode = modeControlImage();
        ASSERT_EQ(cmd->downloadEfuse(file("m.bin", mode), kEfuseTypeModeControl, kEfuseAreaBoth),
                  0);
        EXPECT_EQ(cmd->downloadEfuse(file("m.bin", mode), kEfuseTypeModeControl, kEfuseAreaMain),
                  -99);
        expectClocksRestored();
    }
}

TEST_F(EfuseTest, BadInputIsRefusedBeforeAnythingIsWritten) {
    start(0);
    const auto key = keyInfoImage(4);
    auto badCrc = key;
    // One flipped bit behind the leading CRC word makes the contents disagree with it while the
    // file size stays right.
    badCrc[100] ^= 1;
    QDir().mkpath(QString::fromStdString(dir.file("folder.bin")));
    // Only crc.bin gets as far as the chip: its single frame is the main-area read that comes
    // before the contents are checked. The others stop on the host with no frame sent. The suffix
    // is compared with case, so key.BIN is refused like key.txt.
    const struct {
        std::string name;
        std::vector<uint8_t> bytes;  // empty: do not create
        int type, area, result;
        std::string message;
        size_t frames;
    } cases[] = {
        {"missing.bin", {}, 0, 2, -1, "download efuse not exsit", 0},
        {"key.txt", key, 0, 2, -1, "the suffix of download efuse is wrong,it should be .bin", 0},
        {"key.BIN", key, 0, 2, -1, "the suffix of download efuse is wrong,it should be .bin", 0},
        {"folder.bin", {}, 0, 2, -99, "open download efuse failed", 0},
        {"short.bin", std::vector<uint8_t>(key.begin(), key.end() - 1), 0, 2, -99,
         "input efuse data size invalid!", 0},
        {"long.bin", std::vector<uint8_t>(173, 0), 0, 2, -99, "input efuse data size invalid!", 0},
        {"mode5.bin", std::vector<uint8_t>(5, 1), 1, 2, -99, "input efuse data size invalid!", 0},
        {"cfg.bin", std::vector<uint8_t>(2, 1), 2, 0, -1, "unsupported efuse type/area", 0},
        {"neg.bin", key, -1, 0, -1, "unsupported efuse type/area", 0},
        {"area.bin", key, 0, 3, -1, "unsupported efuse type/area", 0},
        {"crc.bin", badCrc, 0, 2, -99, "CheckEfuseDataValidity Failed!", 1},
    };
    for (const auto& c : cases) {
        // Empty bytes mark the two names that must not become files: missing.bin has to be absent,
        // and folder.bin already exists as a directory.
        if (!c.bytes.empty()) writeFileBytes(dir.file(c.name), c.bytes);
        link.clear();
        log.clear();
        EXPECT_EQ(cmd->downloadEfuse(QString::fromStdString(dir.file(c.name)), c.type, c.area),
                  c.result)
            << c.name;
        EXPECT_TRUE(log.has(containing(c.message), google::GLOG_ERROR)) << c.name << "\n"
                                                                        << log.all();
        EXPECT_EQ(link.sent.size(), c.frames) << c.name;
        EXPECT_EQ(efuseWrites(), 0u);
    }
    // The log is cleared at the start of every case, so this line can only come from crc.bin,
    // which therefore has to remain the last one.
    EXPECT_TRUE(log.has(containing("CRC32 not match! data crc: "), google::GLOG_ERROR));
    EXPECT_EQ(efuseAt(0, 512), std::vector<uint8_t>(512, 0));
}

TEST_F(EfuseTest, AChipThatAnswersWronglyFails) {
    const auto key = keyInfoImage(5);
    const auto mode = modeControlImage();
    // A fault comes either from conf, which changes the simulated chip's behaviour, or from
    // breakLink, which alters the exchange on the link. The numbers are type 0 for key info and 1
    // for mode control, and area 0 for main, 1 for backup and 2 for both.
    struct Case {
        std::string what;
        std::string conf;
        std::function<void(EfuseTest*)> breakLink;
        int type, area;
        std::vector<std::string> messages;
    };
    const Case cases[] = {
        {"efuse refused",
         "result_0x29 = 0\n",
         nullptr,
         0,
         0,
         {"Read Efuse Failed!", "Check Efuse Main Area Writable Failed!"}},
        {"wrong offset echo",
         "efuse_echo_offset_delta = 2\n",
         nullptr,
         0,
         2,
         {"Check Efuse Main Area Writable Failed!"}},
        {"wrong length echo", "efuse_echo_len_delta = 4\n", nullptr, 1, 2, {"Read Efuse Failed!"}},
        {"main write refused",
         "",
         [](EfuseTest* t) { t->failEfuseOp(0); },
         0,
         2,
         {"Download Efuse Data Failed!"}},
        {"backup write refused",
         "",
         [](EfuseTest* t) { t->failEfuseOp(0); },
         0,
         1,
         {"Download Efuse Backup Data Failed!"}},
        {"read-back refused",
         "",
         [](EfuseTest* t) {
             t->link.mutate = [](size_t i, const SentFrame& f, std::vector<uint8_t>& a) {
                 // The first exchange is the main-area check and has to pass. In a later read the
                 // byte before the 2-byte checksum is the last data byte. Flipping its top bit and
                 // then renewing the checksum keeps the frame valid, so that only the comparison
                 // can fail.
                 if (i > 0 && f.type == CMD_EFUSE && f.payload[0] == 1) a[a.size() - 3] ^= 0x80;
                 if (i > 0 && f.type == CMD_EFUSE && f.payload[0] == 1) {
                     zvPutU16(&a[a.size() - 2], zvsim::frameChecksum(a.data(), a.size()));
                 }
             };
         },
         1,
         0,
         {"Compare Failed!"}},
        {"registers refused",
         "result_0x2C = 0\n",
         nullptr,
         0,
         0,
         {"Open Efuse Read Clock Failed!", "HWcrc32: 0"}},
        {"engine disagrees",
         "hwcrc_xor = 1\n",
         nullptr,
         0,
         0,
         {"CheckWrittenCRCwithHW Failed! SWcrc32: " + std::to_string(zvGetU32(key.data())) +
          " HWcrc32: " + std::to_string(zvGetU32(key.data()) ^ 1)}},
        {"clock left closed",
         "",
         [](EfuseTest* t) {
             // The chip ignores writes of the clock registers.
             t->link.mutate = [t](size_t, const SentFrame& f, std::vector<uint8_t>&) {
                 if (f.type == CMD_REGISTER && f.payload[0] == 0 &&
                     zvGetU32(&f.payload[1]) == 0xA000E2A0) {
                     // 0x10 is the seeded value, put back after the chip has taken the write. The
                     // engine then does not become ready, and the restore check still holds
                     // because the register has its seed again.
                     t->chip().write32(0xA000E2A0, 0x10);
                 }
             };
         },
         0,
         0,
         {"read efuse hardware crc time out", "HWcrc32: 0"}},
    };
    for (const Case& c : cases) {
        start(0, c.conf);
        if (c.breakLink) c.breakLink(this);
        const QString path = c.type == 0 ? file("k.bin", key) : file("m.bin", mode);
        EXPECT_EQ(cmd->downloadEfuse(path, c.type, c.area), -99) << c.what;
        for (const auto& m : c.messages)
            EXPECT_TRUE(log.has(containing(m), google::GLOG_ERROR)) << c.what << ": " << m;
        // The fault must not outlive its case, or the next one would fail for the wrong reason.
        // Whatever stage failed, the clock registers have to hold their seeds afterwards.
        link.mutate = nullptr;
        conf("");
        expectClocksRestored();
    }
}

TEST_F(EfuseTest, HardwareCrcPollsUntilReadyOrTimesOut) {
    const auto key = keyInfoImage(6);
    start(4, "hwcrc_ready_polls = 5\n");
    EXPECT_EQ(cmd->downloadEfuse(file("k.bin", key), 0, 0), 0);
    // Nine get/set pairs, four set-up frames, five polls, one result read and nine restores add up
    // to 37.
    EXPECT_EQ(link.count(CMD_REGISTER), 18u + 4 + 5 + 1 + 9);
    // Five polls have four waits between them, 4 ms in total on the test clock.
    EXPECT_EQ(clock.sleptMs(), 4u);
    expectClocksRestored();

    // The first run slept as well, so the time-out is measured as a difference from here.
    const uint64_t before = clock.sleptMs();
    start(1, "hwcrc_ready_polls = -1\n");
    EXPECT_EQ(cmd->downloadEfuse(file("k.bin", key), 0, 0), -99);
    EXPECT_GE(clock.sleptMs() - before, 2000u);
    EXPECT_TRUE(log.has(containing("read efuse hardware crc time out"), google::GLOG_ERROR));
    EXPECT_TRUE(log.has(containing("HWcrc32: 0"), google::GLOG_ERROR));
    expectClocksRestored();
}

// The saver holds exactly the layout's registers: a full row of ten is saved
// and put back in order, a field past the row is neither saved nor written,
// and a layout that counts more registers than a row holds saves nothing.
TEST_F(EfuseTest, ClockSaverHoldsTheLayoutsRegistersOnly) {
    start(1);
    zv::EfuseController layout;
    for (size_t i = 0; i < layout.clock.size(); ++i) {
        layout.clock[i] = 0x4000F000 + 4 * static_cast<uint32_t>(i);
    }
    layout.clockCount = layout.clock.size();
    cCmdOperateBase op;
    cEfuseClockSaver saver(layout);
    // Indexes 10 and 11 lie past the row of ten. Saving them must have no effect: value(10) stays
    // 0 and the register at 0x4000F000 + 40 is not written.
    for (size_t i = 0; i < layout.clockCount + 2; ++i) saver.save(i, 0x100 + i);
    EXPECT_EQ(saver.value(layout.clockCount), 0u);
    link.sent.clear();
    EXPECT_EQ(saver.restore(op, &link), 0);
    ASSERT_EQ(link.count(CMD_REGISTER), layout.clockCount);
    for (size_t i = 0; i < layout.clockCount; ++i) {
        EXPECT_EQ(chip().read32(layout.clock[i]), 0x100 + i) << i;
    }
    EXPECT_EQ(chip().read32(0x4000F000 + 4 * layout.clockCount), 0u);
    // Restored once: a second restore writes nothing.
    EXPECT_EQ(saver.restore(op, &link), 0);
    EXPECT_EQ(link.count(CMD_REGISTER), layout.clockCount);

    // With a count of 11 even index 0, which would fit the row, is not kept, so restore has
    // nothing to send.
    layout.clockCount = layout.clock.size() + 1;
    cEfuseClockSaver oversized(layout);
    oversized.save(0, 1);
    link.sent.clear();
    EXPECT_EQ(oversized.restore(op, &link), 0);
    EXPECT_TRUE(link.sent.empty());
}

TEST_F(EfuseTest, RawAccessIsBoundedToTheEfuse) {
    start(0);
    // 1100 bytes cover the longest length tried, 1025, so the refusals below are about the range
    // and not about a short buffer.
    const std::vector<uint8_t> data(1100, 0xA5);
    // 510 + 4 = 514 runs past the 512 bytes, and 512 is the first offset outside. Cut to 16 bits,
    // 0x10150 would become 0x150 and hit the main area, so it has to be refused before a frame is
    // built.
    const struct {
        int offset, length;
    } refused[] = {{-1, 4}, {0, 0}, {0, -4}, {510, 4}, {0x10150, 4}, {0, 1025}, {512, 1}};
    for (const auto& r : refused) {
        EXPECT_EQ(cmd->writeEfuse(r.offset, r.length, data.data()), -2)
            << r.offset << " " << r.length;
    }
    EXPECT_EQ(cmd->writeEfuse(0, 4, nullptr), -2);
    EXPECT_TRUE(link.sent.empty());
    EXPECT_EQ(efuseAt(0, 512), std::vector<uint8_t>(512, 0));

    EXPECT_EQ(cmd->writeEfuse(508, 4, data.data()), 0);
    EXPECT_EQ(efuseAt(508, 4), std::vector<uint8_t>(4, 0xA5));
    // Bits once set stay set.
    const uint8_t other[4] = {0x5A, 0, 0, 0};
    // 0xA5 | 0x5A = 0xFF: the second write can only add bits to the first byte.
    EXPECT_EQ(cmd->writeEfuse(508, 4, other), 0);
    EXPECT_EQ(efuse()[508], 0xFF);

    uint8_t buf[8] = {};
    link.clear();
    // 6 bytes at 0x150 lie inside the efuse and fit the 8-byte buffer, so it is the length itself
    // that is refused, with no frame sent.
    EXPECT_EQ(cmd->readEfuse(0x150, 6, buf), -2);
    EXPECT_EQ(cmd->readEfuse(0x150, 4, nullptr), -2);
    EXPECT_TRUE(link.sent.empty());
    EXPECT_EQ(cmd->readEfuse(0x150, 4, buf), 0);
    EXPECT_EQ(link.sent[0].payload, (std::vector<uint8_t>{1, 0x50, 0x01, 0x04, 0x00}));
    EXPECT_EQ(cmd->readEfuse(508, 4, buf), 0);
    EXPECT_EQ(buf[0], 0xFF);
    // The chip refuses reads past its end; a 16-bit wrap is never sent as another offset.
    EXPECT_EQ(cmd->readEfuse(510, 4, buf), -1);
    EXPECT_EQ(cmd->readEfuse(0x10150, 4, buf), -1);
}

TEST_F(EfuseTest, NoLogLineCarriesTheKeys) {
    const auto key = keyInfoImage(7);
    start(0);
    ASSERT_EQ(cmd->downloadEfuse(file("k.bin", key), 0, kEfuseAreaBoth), 0);
    uint8_t dump[512];
    // Reading the whole efuse brings the key back in an answer too, so the log is tested for both
    // directions. The comparison below proves that the key really passed over the link.
    ASSERT_EQ(cmd->readEfuse(0, 512, dump), 0);
    ASSERT_EQ(std::memcmp(dump + 0x154, key.data(), 172), 0);
    const std::string text = log.all();
    ASSERT_TRUE(log.has(containing("sendReq: "))) << "frames are logged";
    // No 6-byte run of the key bytes (offsets 44..171) in either hex form.
    for (size_t i = 44; i + 6 <= 172; i += 3) {
        EXPECT_EQ(text.find(Command::bytesToHex(&key[i], 6)), std::string::npos) << i;
        EXPECT_EQ(text.find(Command::bytesToHexColon(&key[i], 6)), std::string::npos) << i;
    }
}

}  // namespace
