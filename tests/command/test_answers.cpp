// Answers that are well formed and correctly echoed but carry less than the
// operation uses: every read fails with its own line and acts on nothing,
// while write acknowledgements cut to the result byte still pass.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "efuse_images.h"
#include "efusewriter.h"
#include "fixture.h"
#include "nvds.h"
#include "simframe.h"

namespace {

using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStdout;

// The answer with only its first keep payload bytes, length field and
// checksum made to match.
void cut(std::vector<uint8_t>& answer, size_t keep) {
    zvsim::Frame f;
    // An answer that does not parse, or holds no more than keep payload bytes, stays as it is, so
    // cut never lengthens one. The hook in cutAnswers still sets cutAt in that case.
    if (!zvsim::parseFrame(answer.data(), answer.size(), f) || f.payload.size() <= keep) return;
    f.payload.resize(keep);
    answer = zvsim::buildFrame(f.type, f.payload);
}

// The first payload byte selects the direction, 1 being a read here. It is looked at only once the
// type matches, so requests with an empty payload are never indexed.
bool efuseRead(const SentFrame& f) { return f.type == CMD_EFUSE && f.payload[0] == 1; }
bool registerRead(const SentFrame& f) { return f.type == CMD_REGISTER && f.payload[0] == 1; }
// The system area numbers its directions the other way round from efuse, registers and NVDS: 0 is
// the read.
bool systemRead(const SentFrame& f) { return f.type == CMD_SYSTEM_CONFIG && f.payload[0] == 0; }
bool flashRead(const SentFrame& f) { return f.type == CMD_READ_FLASH; }
bool flashId(const SentFrame& f) { return f.type == CMD_GET_FLASH_ID; }
bool chipInfo(const SentFrame& f) { return f.type == CMD_GET_INFO; }
bool nvdsRead(const SentFrame& f) { return f.type == CMD_NVDS && f.payload[0] == 1; }
// Tolvar's CRC engine control word.
bool crcControlRead(const SentFrame& f) {
    // The address follows the direction byte, so it starts at payload byte 1.
    return registerRead(f) && zvGetU32(&f.payload[1]) == 0xA0016400;
}

class ShortAnswerTest : public CommandTest {
  public:
    QString file(const std::string& name, const std::vector<uint8_t>& bytes) {
        writeFileBytes(dir.file(name), bytes);
        return QString::fromStdString(dir.file(name));
    }
    // Cuts the answers to the requests that match, after skip of them went
    // through whole; cutAt is the index of the first one cut.
    void cutAnswers(bool (*match)(const SentFrame&), size_t skip, size_t keep) {
        // Both counters restart here, so a test can call this again for the next case without
        // carrying over the earlier count.
        seen = 0;
        cutAt = SIZE_MAX;
        link.mutate = [this, match, skip, keep](size_t i, const SentFrame& f,
                                                std::vector<uint8_t>& a) {
            // Only matching requests advance seen, because the left operand ends the test for the
            // others. With skip 1 the first match sees 0 < 1 and passes; the second sees 1 < 1 and
            // is cut, as is every later match.
            if (!match(f) || seen++ < skip) return;
            if (cutAt == SIZE_MAX) cutAt = i;
            cut(a, keep);
        };
    }
    // A 4-byte NVDS record written, then read back.
    int writeAndReadNvds() {
        const uint8_t value[4] = {1, 2, 3, 4};
        // The write goes through whole under the nvdsRead filter, which matches only direction 1,
        // so a failure returned from here belongs to the read.
        EXPECT_EQ(nvdsWrite(link, 0x10, 4, value), 0);
        uint16_t n = 0;
        uint8_t buf[kNvdsRecordSize] = {};
        return nvdsRead(link, 0x10, &n, buf);
    }

    size_t seen = 0;
    size_t cutAt = SIZE_MAX;
};

TEST_F(ShortAnswerTest, ReadsWithoutTheirDataFailAndActOnNothing) {
    using T = ShortAnswerTest;
    const struct {
        const char* what;
        bool (*match)(const SentFrame&);
        size_t skip;
        size_t keep;  // payload bytes left, the result byte included
        std::function<int(T&)> run;
        int result;
        const char* line;   // at ERROR
        bool nothingAfter;  // the cut answer is the last request's
    } cases[] = {
        // A burnt efuse whose read carries no data must not read as blank.
        {"blank check", efuseRead, 0, 6,
         [](T& t) {
             // Six payload bytes come before the efuse data, so keep 6 removes all of the data and
             // keep 9, in the next case, leaves three of four bytes.
             return t.cmd->downloadEfuse(t.file("k.bin", keyInfoImage(3)), 0, kEfuseAreaMain);
         },
         -99, "Check Efuse Main Area Writable Failed!", true},
        {"blank check, a byte short", efuseRead, 0, 9,
         [](T& t) {
             return t.cmd->downloadEfuse(t.file("k.bin", keyInfoImage(3)), 0, kEfuseAreaBoth);
         },
         -99, "Check Efuse Main Area Writable Failed!", true},
        {"mode-control read-back", efuseRead, 1, 6,
         [](T& t) {
             // Skipping one match lets the first efuse read pass, so the cut lands on the
             // read-back that follows the write.
             return t.cmd->downloadEfuse(t.file("m.bin", modeControlImage()), 1, kEfuseAreaMain);
         },
         -99, "Read Efuse Failed!", true},
        {"efuse read", efuseRead, 0, 6,
         [](T& t) {
             // The buffer starts with a marker value, so a read that copies before checking the
             // length would show.
             uint8_t buf[4] = {0xEE, 0xEE, 0xEE, 0xEE};
             const int r = t.cmd->readEfuse(0x150, 4, buf);
             EXPECT_EQ(buf[0], 0xEE);
             return r;
         },
         -1, "answer too short: 6 of 10 bytes", true},
        {"register read", registerRead, 0, 1,
         [](T& t) {
             uint32_t v = 7;
             const int r = t.cmd->getRegisterValue(0xA000C504, &v);
             EXPECT_EQ(v, 7u);
             return r;
         },
         -1, "getRegisterValue Failed!", true},
        {"speed change", registerRead, 0, 3, [](T& t) { return t.cmd->modifySpeed(); }, -1,
         "getRegisterValue failed.", true},
        // The engine's control word is not written from a read that gave
        // nothing; the clocks are put back all the same.
        {"CRC engine control word", crcControlRead, 0, 1,
         [](T& t) {
             const int r =
                 t.cmd->downloadEfuse(t.file("k.bin", keyInfoImage(4)), 0, kEfuseAreaMain);
             // The scan starts at the cut read itself. A first byte of 0 marks a register write,
             // and the four bytes after it are the address.
             for (size_t i = t.cutAt; i < t.link.sent.size(); ++i) {
                 const auto& p = t.link.sent[i].payload;
                 EXPECT_FALSE(p[0] == 0 && zvGetU32(&p[1]) == 0xA0016400) << "control word";
             }
             // setUpChip zeroed this register, so 0 is the value it had before the operation
             // changed the clocks.
             EXPECT_EQ(t.chip().read32(0xA000E2A0), 0u);
             return r;
         },
         -99, "CheckWrittenCRCwithHW Failed!", false},
        {"NVDS read, no data", nvdsRead, 0, 6, &T::writeAndReadNvds, -1,
         "NVDS_read answer too short: 6 bytes for 4", true},
        {"NVDS read, no length", nvdsRead, 0, 4, &T::writeAndReadNvds, -1,
         "NVDS_read answer too short: 4 bytes", true},
        {"flash read", flashRead, 0, 7,
         [](T& t) {
             // Seven bytes precede the flash data in an answer, so keep 7 leaves a valid frame
             // with no data at all.
             std::vector<uint8_t> buf(16);
             return t.quiet([&] {
                 return t.cmd->dumpFlash(kFlashStart, 16, FlashType::internal, buf.data());
             });
         },
         -1, "dumpFlash failed", true},
        {"flash read, a byte short", flashRead, 1, 7 + 451,
         [](T& t) {
             // The 1476 bytes split into 1024 and 452. The first read passes whole, and the second
             // keeps 7 + 451 bytes, one fewer than it needs, so the check has to use the size of
             // the last piece and not a full one.
             std::vector<uint8_t> buf(1476);
             return t.quiet([&] {
                 return t.cmd->dumpFlash(kFlashStart, 1476, FlashType::internal, buf.data());
             });
         },
         -1, "dumpFlash failed", true},
        {"boot information in flash", flashRead, 0, 7,
         [](T& t) {
             BootInfo b;
             return t.quiet([&] { return t.cmd->getBootInfoSector(b); });
         },
         -1, "get boot info Failed!", true},
        {"flash identifier", flashId, 0, 5,
         [](T& t) {
             // The preset text has to survive, which shows that the identifier is assigned only
             // after the answer proved long enough.
             std::string id = "x";
             uint32_t size = 0;
             const int r = t.cmd->getFlashId(id, size, FlashType::internal);
             EXPECT_EQ(id, "x");
             return r;
         },
         -1, "Read Flash Data Failed!", true},
        {"chip information", chipInfo, 0, 1,
         [](T& t) {
             ChipInfo info;
             return t.cmd->getInfo(info);
         },
         -1, "getInfo failed!", true},
        {"slot table", systemRead, 0, 8,
         [](T& t) {
             ChipImage image;
             return t.cmd->getImgInfo(image);
         },
         -1, "getImgInfo failed!", true},
        {"one slot", systemRead, 0, 8 + 39,
         [](T& t) {
             // A slot record is 40 bytes behind 8 leading ones, so keep 8 + 39 loses just the last
             // byte of the record.
             uint8_t record[40] = {};
             return t.cmd->getImgInfoSlot(0, record);
         },
         -1, "getImgInfo failed!", true},
        {"slot read before a delete", systemRead, 0, 8,
         [](T& t) { return t.cmd->deleteFirmware(0); }, -1, "getImgInfo failed!", true},
        {"boot information", systemRead, 0, 8,
         [](T& t) {
             BootInfo b;
             return t.cmd->getBootInfo(b);
         },
         -1, "get bootinfo failed!", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Every case gets a freshly reset chip and an empty request list and log, so indexes count
        // from this case's first request and the expected line cannot come from an earlier one.
        setUpChip(0);
        // Cases are picked by their name: one that starts with "blank" runs on a burnt efuse.
        // Renaming such a case changes its setup.
        const bool burnt = std::string(c.what).rfind("blank", 0) == 0;
        if (burnt) efuse()[0x155] = 0x5A;  // the key information's main area
        // The copy is taken after the byte above is burnt, so the later comparison covers the
        // whole efuse, that byte included.
        const std::vector<uint8_t> before(efuse(), efuse() + 512);
        cutAnswers(c.match, c.skip, c.keep);
        EXPECT_EQ(c.run(*this), c.result);
        EXPECT_TRUE(log.has(containing(c.line), google::GLOG_ERROR)) << log.all();
        // Without this check a case could pass for an unrelated failure, with its filter never
        // having matched. It also guards the sum below, since SIZE_MAX + 1 wraps to 0.
        ASSERT_NE(cutAt, SIZE_MAX) << "no answer was cut";
        if (c.nothingAfter) {
            // cutAt is an index, so a cut request that is the last one sent leaves exactly cutAt +
            // 1 entries.
            EXPECT_EQ(link.sent.size(), cutAt + 1);
        }
        if (burnt) {
            EXPECT_EQ(std::vector<uint8_t>(efuse(), efuse() + 512), before);
        }
        link.mutate = nullptr;
    }
}

// Acknowledgements whose data nothing reads may carry the result byte alone.
TEST_F(ShortAnswerTest, WriteAcknowledgementsMayBeResultAlone) {
    const auto data = std::vector<uint8_t>(3000, 0x5A);
    const QString path = file("d.bin", data);
    // This hook has no filter: every answer in the test is reduced to one byte, so an operation
    // added below must not depend on any read.
    link.mutate = [](size_t, const SentFrame&, std::vector<uint8_t>& a) { cut(a, 1); };
    const uint8_t word[4] = {0x5A, 0x01, 0x00, 0x80};
    EXPECT_EQ(cmd->writeEfuse(0x150, 4, word), 0);
    EXPECT_EQ(cmd->setRegisterValue(0x20001000, 1), 0);
    ImageInfo info;
    info.index = 2;
    EXPECT_EQ(cmd->setImgInfo(info), 0);
    EXPECT_EQ(cmd->deleteBootInfo(0, 0, 0, 0, 0, 0), 0);
    EXPECT_EQ(
        quiet([&] { return cmd->downloadFlash(path, kFwStart + 0x10000, FlashType::internal); }),
        0);
    EXPECT_EQ(quiet([&] { return cmd->erasePageFlash(20, 21, FlashType::internal); }), 0);
    // The address works out as 0x010FFFFF + 1 - 0x1000 = 0x010FF000, the start of the single NVDS
    // sector at the end of flash.
    EXPECT_EQ(nvdsConfig(link, kFlashEnd + 1 - 4096, 4096), 0);
    EXPECT_EQ(nvdsWrite(link, 0x11, 4, word), 0);
    EXPECT_EQ(nvdsErase(link, 0x11), 0);
    // The return values alone would miss a length complaint that was logged and then ignored.
    EXPECT_FALSE(log.has(containing("answer too short")));
}

// A chip that answers one request late: the answer that arrives during the
// next read of the same kind is the earlier read's, and is never taken for
// it. Both reads fail and leave their destination as it was.
TEST_F(CommandTest, LateAnswerIsNeverTakenForTheNextRead) {
    uint8_t* flash = chip().flash();
    // Offsets here are relative to the flash base: 0x2000 is bus address 0x01002000 and 0x30000 is
    // 0x01030000, the two addresses read below. The areas hold different bytes, so data from the
    // wrong one can be told apart.
    std::memset(flash + 0x2000, 0xA5, 0x400);
    std::memset(flash + 0x30000, 0x5A, 0x400);
    uint8_t* otp = chip().store("otp", 64 * 1024, 0xFF);
    std::memset(otp + 0x40, 0x11, 16);
    std::memset(otp + 0x80, 0x22, 16);
    const uint8_t a = 0xAA;
    const uint8_t b = 0xBB;
    // Both records must exist before a late setting is active, as the chip has to have a real
    // value to answer each read with.
    ASSERT_EQ(nvdsWrite(link, 0x21, 1, &a), 0);
    ASSERT_EQ(nvdsWrite(link, 0x22, 1, &b), 0);
    const struct {
        const char* conf;
        // Each reader returns true on success, which hides that the underlying calls report it
        // differently: readOTP's result is used directly, the others are compared with 0.
        std::function<bool(CommandTest&, uint32_t, uint8_t*)> read;
        uint32_t first, second;
        const char* line;  // at ERROR
    } cases[] = {
        {"late_0x21 = 1\n",
         [](CommandTest& t, uint32_t at, uint8_t* dest) {
             return t.cmd->dumpFlash(at, 0x400, FlashType::internal, dest) == 0;
         },
         0x01002000, 0x01030000,
         "answer for another read refused: address 0x1002000 length 0x400, asked 0x1030000 "
         "length 0x400"},
        {"late_0x31 = 1\n",
         [](CommandTest& t, uint32_t at, uint8_t* dest) {
             uint32_t len = 16;
             return t.cmd->readOTP(at, &len, dest);
         },
         0x40, 0x80,
         "answer for another OTP read refused: address 0x40 length 0x10, asked 0x80 length 0x10"},
        {"late_0x28 = 1\n",
         [](CommandTest& t, uint32_t tag, uint8_t* dest) {
             uint16_t n = 0;
             return nvdsRead(t.link, static_cast<uint16_t>(tag), &n, dest) == 0;
         },
         0x21, 0x22, "answer for another NVDS read refused: tag 0x21, asked 0x22"},
        {"late_0x27 = 1\n",
         [](CommandTest& t, uint32_t slot, uint8_t* dest) {
             return t.cmd->getImgInfoSlot(static_cast<int>(slot), dest) == 0;
         },
         0, 1, "answer for another system area read refused: address 0x"},
    };
    for (const auto& c : cases) {
        // Writing the configuration replaces the previous case's setting, so only one request type
        // is late at a time.
        conf(c.conf);
        log.clear();
        // 0xEE differs from every byte placed in flash, OTP and NVDS above, so any copied data
        // changes the buffer.
        std::vector<uint8_t> dest(0x400, 0xEE);
        EXPECT_FALSE(c.read(*this, c.first, dest.data())) << c.conf;  // no answer yet
        // This read receives the answer held back from the first one. The frame is valid and of
        // the right type, so only the echoed address, length or tag gives it away.
        EXPECT_FALSE(c.read(*this, c.second, dest.data())) << c.conf;
        EXPECT_TRUE(log.has(containing(c.line), google::GLOG_ERROR)) << c.conf << log.all();
        // One buffer serves both reads and is compared over its full 0x400 bytes, even where a
        // read asks for 16 or fewer.
        EXPECT_EQ(dest, std::vector<uint8_t>(0x400, 0xEE)) << c.conf;
    }
}

}  // namespace
