/*
 * Programs firmware images into a simulated chip and checks flash contents, slot table, frames,
 * progress output and log messages. A download reads the image record from the file's tail, reads
 * the chip's slot table, checks range, free slot and address conflicts, and only then sends start,
 * chunks of up to 1024 bytes and end. A refusal before the start frame thus leaves flash alone.
 * The later tests call checkAddressConflict and the flashProgram functions directly to reach exact
 * bounds and the form without an image record. Standard output is captured because programming
 * prints its progress there.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <cstring>

#include "fixture.h"
#include "images.h"
#include "simframe.h"

namespace {

using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStdout;

class FirmwareTest : public CommandTest {
  public:
    // This reads by flash address while putSlot writes by offset into the chip's flash array. Both
    // come to 64 + 40 * i from the start of flash.
    std::vector<uint8_t> slot(int i) { return flashAt(kFlashStart + 64 + 40 * i, 40); }
    void putSlot(int i, const std::vector<uint8_t>& record) {
        std::memcpy(chip().flash() + 64 + 40 * i, record.data(), 40);
    }
    int program(const std::vector<uint8_t>& img, const std::string& name = "img_fw.bin") {
        return cmd->downloadFirmware(write(name, img));
    }
};

TEST_F(FirmwareTest, PlainAndSecureImagesGoIntoFreeSlots) {
    ImageSpec plain;
    plain.load = kFwStart;
    plain.bodySize = 5000;
    const auto img1 = makeImage(plain);  // 5008 + 48 bytes
    CaptureStdout();
    const int programmed = program(img1);
    ASSERT_EQ(programmed, 0) << log.all();
    const std::string progress = GetCapturedStdout();
    // The file has 5056 bytes, and each line is the share sent so far, rounded down: 1024 / 5056
    // gives 20, 3072 / 5056 gives 60 and 4096 / 5056 gives 81.
    EXPECT_EQ(progress, "20%\n40%\n60%\n81%\n100%\n");
    EXPECT_TRUE(log.has(containing("Program firmware success!")));
    EXPECT_EQ(flashAt(plain.load, img1.size()), img1);
    // The slot takes the first 40 of the 48 tail bytes. The last 8 are found only in the image
    // itself.
    EXPECT_EQ(slot(0), std::vector<uint8_t>(img1.end() - 48, img1.end() - 8));

    // The exchange: table read, start [00][ImgInfo], chunks at L, L+1024, ..., end [00][sum].
    const auto& s = link.sent;
    ASSERT_EQ(s.size(), 1u + 1 + 5 + 1);
    EXPECT_EQ(s[0].type, CMD_SYSTEM_CONFIG);
    EXPECT_EQ(s[1].type, CMD_PROGRAM_START);
    EXPECT_EQ(s[1].payload.size(), 41u);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(s[2 + i].payload[0], 1);
        EXPECT_EQ(zvGetU32(&s[2 + i].payload[1]), plain.load + 1024u * i);
    }
    // The fifth chunk carries what is left, 5056 - 4096 = 960 bytes, and its length follows the
    // operation byte and the 4-byte address.
    EXPECT_EQ(zvGetU16(&s[6].payload[5]), img1.size() - 4096);
    EXPECT_EQ(s[7].payload[0], 0);
    EXPECT_EQ(zvGetU32(&s[7].payload[1]), byteSum(img1));

    ImageSpec secure;
    secure.secure = true;
    secure.bodySize = 3000;
    secure.load = plain.load + 0x3000;
    secure.comment = "signed";
    const auto img2 = makeImage(secure);
    ASSERT_EQ(program(img2, "signed.bin"), 0) << log.all();
    EXPECT_EQ(flashAt(secure.load, img2.size()), img2);
    // A secure image has a 904-byte tail that begins with the record, so the slot holds the bytes
    // from 904 to 864 before the end.
    EXPECT_EQ(slot(1), std::vector<uint8_t>(img2.end() - 904, img2.end() - 864));

    ChipImage image;
    ASSERT_EQ(cmd->getImgInfo(image), 0);
    ASSERT_EQ(image.images.size(), 2u);
    EXPECT_EQ(image.images[1].comments, "signed");
    std::vector<uint8_t> dumped(img2.size());
    CaptureStdout();
    ASSERT_EQ(cmd->dumpFlash(secure.load, static_cast<uint32_t>(dumped.size()), FlashType::internal,
                             dumped.data()),
              0);
    GetCapturedStdout();
    EXPECT_EQ(dumped, img2);

    // In security mode every image counts with its 904-byte tail: an image
    // 100 bytes behind the secure image's first 48 tail bytes conflicts.
    ImageSpec fourth;
    // The offset 3008 + 48 + 100 = 3156 is clear of a 48-byte tail but inside a 904-byte one,
    // which reaches 3008 + 904 = 3912. Only the longer tail can cause the conflict.
    fourth.load = secure.load + 3008 + 48 + 100;
    fourth.bodySize = 16;
    conf("system_mode = 16\n");
    log.clear();
    EXPECT_EQ(program(makeImage(fourth), "fourth.bin"), -1);
    EXPECT_TRUE(log.has(containing("Address conflict with firmware. start:"), google::GLOG_ERROR));
    fourth.load = secure.load + 0x2000;
    CaptureStdout();
    EXPECT_EQ(program(makeImage(fourth), "fourth.bin"), 0) << log.all();
    GetCapturedStdout();
}

TEST_F(FirmwareTest, TailEdgeCases) {
    const uint32_t L = kFwStart;
    auto tailOnly = imgInfoRecord(0, 0, L, "t");
    // A 40-byte record and 8 zeros form a complete tail without a body. This 48-byte file is
    // accepted, and the same file one byte shorter is not.
    tailOnly.resize(48, 0);
    std::vector<uint8_t> vkAt904(1000, 0x11);
    // The two letters stand at 1000 - 904 = 96, where a secure tail would begin, but the rest is
    // filler. The letters alone must not make the file an image.
    vkAt904[1000 - 904] = 'V';
    vkAt904[1000 - 903] = 'K';
    ImageSpec s;
    s.secure = true;
    s.load = L + 0x4000;
    auto vkInSignature = makeImage(s);  // a signature that reads 'V','K' 48 bytes from the end
    vkInSignature[vkInSignature.size() - 48] = 'V';
    vkInSignature[vkInSignature.size() - 47] = 'K';
    // The load address is at offset 12 of a record, and 48 - 36 = 12. If the false record were
    // used, 0xFFFFF000 would be refused as outside flash, so success proves that the real one was
    // read.
    putU32(&vkInSignature[vkInSignature.size() - 36], 0xFFFFF000);  // a bogus load address there

    const struct {
        std::string name;
        std::vector<uint8_t> bytes;
        int result;
        std::string message;
    } cases[] = {
        {"tail.bin", tailOnly, 0, "Program firmware success!"},
        {"short.bin", std::vector<uint8_t>(tailOnly.begin(), tailOnly.end() - 1), -1,
         "cannot find parttern in firmware file"},
        {"nomarker.bin", vkAt904, -1, "Invalid firmware foramt!"},
        {"signed.bin", vkInSignature, 0, "Program firmware success!"},
        {"img.hex", tailOnly, -1, "the suffix of download firmware is wrong,it should be .bin"},
        {"IMG.BIN", tailOnly, -1, "the suffix of download firmware is wrong,it should be .bin"},
    };
    for (const auto& c : cases) {
        // Each case needs an empty slot table, since the checks below expect the image in slot 0.
        setUpChip(0);
        CaptureStdout();
        EXPECT_EQ(program(c.bytes, c.name), c.result) << c.name;
        GetCapturedStdout();
        EXPECT_TRUE(log.has(containing(c.message))) << c.name << "\n" << log.all();
        if (c.name == "tail.bin") {
            ASSERT_EQ(link.count(CMD_PROGRAM_FLASH), 1u);
            // Frame 2 is the only chunk, after the table read and the start frame.
            EXPECT_EQ(zvGetU16(&link.sent[2].payload[5]), 48u);
        }
        if (c.name == "signed.bin") {  // went to its real load address, into slot 0
            EXPECT_EQ(flashAt(s.load, vkInSignature.size()), vkInSignature);
            EXPECT_EQ(slot(0),
                      std::vector<uint8_t>(vkInSignature.end() - 904, vkInSignature.end() - 864));
        }
    }
    // The same image read as the run step of the command line reads it.
    uint8_t secure = 0;
    uint8_t head[48] = {};
    const uint32_t n = static_cast<uint32_t>(vkInSignature.size());
    ASSERT_EQ(cmd->parseImgInfo(&secure, vkInSignature.data(), &n, head), 0);
    EXPECT_EQ(secure, 1);
    EXPECT_EQ(std::vector<uint8_t>(head, head + 48),
              std::vector<uint8_t>(vkInSignature.end() - 904, vkInSignature.end() - 856));

    setUpChip(0);
    EXPECT_EQ(cmd->downloadFirmware(QString::fromStdString(dir.file("none.bin"))), -1);
    EXPECT_TRUE(log.has(containing("download firmware not exsit"), google::GLOG_ERROR));
    QDir().mkpath(QString::fromStdString(dir.file("d.bin")));
    EXPECT_EQ(cmd->downloadFirmware(QString::fromStdString(dir.file("d.bin"))), -1);
    EXPECT_TRUE(log.has(containing("open download firmware failed"), google::GLOG_ERROR));
    EXPECT_TRUE(link.sent.empty());
}

TEST_F(FirmwareTest, ATenthImageFitsAnEleventhDoesNot) {
    for (int i = 0; i < 9; ++i) {
        // The nine records leave kFwStart itself free and stay 0x10000 apart, so the tenth image
        // meets no conflict and only the number of slots decides.
        putSlot(i, imgInfoRecord(0x100, 0, kFwStart + 0x10000 * (i + 1), "s"));
    }
    ImageSpec s;
    s.load = kFwStart;
    CaptureStdout();
    EXPECT_EQ(program(makeImage(s)), 0) << log.all();
    GetCapturedStdout();
    // Byte 12 is the lowest byte of the load address, which shows that the image took the last
    // slot.
    EXPECT_EQ(slot(9)[12], static_cast<uint8_t>(s.load));
    s.load += 0x1000;
    EXPECT_EQ(program(makeImage(s)), -1);
    EXPECT_TRUE(log.has(
        containing(
            "The number of firmwares in chip is already full,this firmware can not be programed."),
        google::GLOG_ERROR));
}

TEST_F(FirmwareTest, RangeChecksCannotWrap) {
    ImageSpec s;
    // The 8144-byte body and the 48-byte tail make exactly 8192 bytes, so the bounds below are
    // exact to the byte.
    s.bodySize = 8192 - 48;
    const uint32_t n = 8192;
    // 0xFFFFF000 + 8192 is 0x100001000, which 32 bits would cut to 0x1000, a small end address
    // that could slip past an upper limit. The first two cases differ by one byte: one ends on
    // kFlashEnd, the other just behind it.
    const struct {
        uint32_t load;
        int result;
        std::string message;
    } cases[] = {
        // Ends on the last byte of flash: in range, but that is the NVDS area.
        {kFlashEnd + 1 - n, -1, "Address conflict with nvds. start:"},
        {kFlashEnd + 2 - n, -3, "Address is out of the boundary of flash: start:"},
        {0xFFFFF000, -3, "Address is out of the boundary of flash: start:"},
        {kFlashStart - 0x1000, -3, "Address is out of the boundary of flash: start:"},
        {kFlashStart + 0x1000, -1, "Address conflict with boot info. start:"},
    };
    for (const auto& c : cases) {
        s.load = c.load;
        log.clear();
        link.clear();
        EXPECT_EQ(program(makeImage(s)), c.result) << std::hex << c.load;
        EXPECT_TRUE(log.has(containing(c.message), google::GLOG_ERROR)) << log.all();
        EXPECT_EQ(link.count(CMD_PROGRAM_START), 0u);
    }
    // A file that cannot fit the flash at all is not read.
    writeFileBytes(dir.file("huge.bin"), std::vector<uint8_t>(1024 * 1024 + 905, 0));
    // The size is 1 MiB plus 905, one byte more than the 904-byte tail.
    EXPECT_EQ(cmd->downloadFirmware(QString::fromStdString(dir.file("huge.bin"))), -3);
}

TEST_F(FirmwareTest, ConflictBoundsAreInclusive) {
    ChipImage image;
    ImageInfo existing;
    const uint32_t X = kFwStart + 0x10000;
    existing.load_addr = static_cast<int32_t>(X);
    existing.bin_size = 0x1000;
    image.images.push_back(existing);
    const uint64_t plainEnd = X + 0x1000 + 48;
    // Start and end both belong to the range, so touching in one byte is already a conflict. With
    // 904-byte tails the first free address is X + 0x1000 + 905. The boot info area conflicts even
    // when nvds is false, while the NVDS area counts only when it is true.
    const struct {
        uint64_t start, end;
        bool secure, nvds;
        int result;
    } cases[] = {
        {X - 0x100, X, false, true, -2},                // ends on its first byte
        {plainEnd, plainEnd + 0x100, false, true, -2},  // starts on its last counted byte
        {plainEnd + 1, plainEnd + 0x100, false, true, 0},
        {X - 0x100, X - 1, false, true, 0},
        {X - 0x100, plainEnd + 0x100, false, true, -2},    // covers it
        {plainEnd + 1, plainEnd + 0x100, true, true, -2},  // 904-byte tails
        {X + 0x1000 + 905, X + 0x2000, true, true, 0},
        {kBootInfoEnd, kBootInfoEnd + 10, false, false, -2},
        {kNvdsStart - 10, kNvdsStart, false, true, -2},
        {kNvdsStart - 10, kNvdsStart, false, false, 0},
    };
    for (const auto& c : cases) {
        // The tail length follows from the mode in the image list passed in. Nothing is asked of
        // the chip, as the empty link shows at the end.
        image.securityMode = c.secure;
        EXPECT_EQ(cmd->checkAddressConflict(c.start, c.end, image, c.nvds), c.result)
            << std::hex << c.start << " " << c.end;
    }
    EXPECT_TRUE(link.sent.empty());
}

TEST_F(FirmwareTest, AChipThatAnswersWronglyFailsTheProgramming) {
    ImageSpec s;
    s.load = kFwStart;
    s.bodySize = 3000;
    const auto img = makeImage(s);
    // Returns a function that installs a hook on the link. The hook counts the answers of one type
    // from 0 and changes only number nth, so 1 hits the second chunk.
    auto breakType = [](uint16_t type, std::function<void(std::vector<uint8_t>&)> f, int nth = 0) {
        return [type, f, nth](SimLink& l) {
            // The hook is stored as a copyable function object, so the counter lives behind a
            // shared pointer that its copies share. A counter held by value would also be
            // read-only in this lambda.
            auto seen = std::make_shared<int>(0);
            l.mutate = [type, f, nth, seen](size_t, const SentFrame& fr, std::vector<uint8_t>& a) {
                if (fr.type == type && (*seen)++ == nth) f(a);
            };
        };
    };
    auto refuse = [](uint16_t type) {
        return [type](std::vector<uint8_t>& a) { a = zvsim::buildAnswer(type, 0); };
    };
    // A refusal is a well-formed answer with result 0, the other faults damage one frame field,
    // and an emptied answer stands for silence. An impossible length and silence are reported by
    // the format check and the receive step, while the remaining faults carry the message of the
    // step that failed.
    const struct {
        std::string what;
        std::function<void(SimLink&)> breakIt;
        std::string message;
    } cases[] = {
        {"table", breakType(CMD_SYSTEM_CONFIG, refuse(CMD_SYSTEM_CONFIG)), "getImgInfo failed!"},
        {"start", breakType(CMD_PROGRAM_START, refuse(CMD_PROGRAM_START)), "ProgramStart failed!"},
        {"chunk", breakType(CMD_PROGRAM_FLASH, refuse(CMD_PROGRAM_FLASH), 1),
         "ProgramFlash failed!"},
        {"end", breakType(CMD_PROGRAM_END, refuse(CMD_PROGRAM_END)), "ProgramEnd failed!"},
        {"preamble", breakType(CMD_PROGRAM_START, [](std::vector<uint8_t>& a) { a[1] = 0; }),
         "ProgramStart failed!"},
        {"type", breakType(CMD_PROGRAM_FLASH, [](std::vector<uint8_t>& a) { a[2] = 0x25; }),
         "ProgramFlash failed!"},
        {"checksum", breakType(CMD_PROGRAM_END, [](std::vector<uint8_t>& a) { a.back() ^= 1; }),
         "ProgramEnd failed!"},
        {"length",
         breakType(CMD_PROGRAM_START, [](std::vector<uint8_t>& a) { zvPutU16(&a[4], 2001); }),
         "checkRspFrameFormat failed!"},
        {"silence",
         breakType(
             CMD_PROGRAM_FLASH, [](std::vector<uint8_t>& a) { a.clear(); }, 2),
         "receiveRsp failed!"},
    };
    for (const auto& c : cases) {
        setUpChip(0);
        c.breakIt(link);
        CaptureStdout();
        EXPECT_EQ(program(img), -1) << c.what;
        GetCapturedStdout();
        EXPECT_TRUE(log.has(containing(c.message), google::GLOG_ERROR)) << c.what << "\n"
                                                                        << log.all();
        EXPECT_FALSE(log.has(containing("Program firmware success!")));
        // Once a chunk has failed, the end frame must not follow, because it would close the
        // programming of an incomplete image.
        if (c.what == "chunk" || c.what == "silence") {
            EXPECT_EQ(link.count(CMD_PROGRAM_END), 0u);
            EXPECT_TRUE(log.has(containing("programFlash failed"), google::GLOG_ERROR));
        }
    }
}

TEST_F(FirmwareTest, ChunksAndProgressOfTheFlashForm) {
    // Progress is rounded down, so 1025 bytes give 99% after the first chunk, 1024 / 1025, and
    // 100% after the last single byte. With no data there are no chunks and no output, yet the
    // start and end frames are still sent.
    const struct {
        uint32_t n;
        std::string progress;
        size_t chunks;
    } cases[] = {{2048, "50%\n100%\n", 2}, {1025, "99%\n100%\n", 2}, {1, "100%\n", 1}, {0, "", 0}};
    uint32_t addr = kFwStart;
    for (const auto& c : cases) {
        std::vector<uint8_t> data(c.n);
        for (uint32_t i = 0; i < c.n; ++i) data[i] = static_cast<uint8_t>(i * 7 + 3);
        link.clear();
        CaptureStdout();
        EXPECT_EQ(cmd->flashProgram(c.n, data.data(), addr, 0, FlashType::internal), 0) << c.n;
        EXPECT_EQ(GetCapturedStdout(), c.progress);
        EXPECT_EQ(link.count(CMD_PROGRAM_FLASH), c.chunks);
        // Without an image record the start payload is 9 bytes instead of 41, and the end payload
        // begins with 2 instead of 0.
        EXPECT_EQ(link.sent.front().payload.size(), 9u);
        EXPECT_EQ(link.sent.back().payload[0], 2);
        EXPECT_EQ(flashAt(addr, c.n), data);
        // Moves on so that each case writes to flash the previous one has not touched.
        addr += 0x1000;
    }
    // The chip checks the byte sum of what it received.
    const uint8_t bytes[4] = {1, 2, 3, 4};
    ASSERT_EQ(cmd->flashProgramStart(addr, 4, FlashType::internal), 0);
    CaptureStdout();
    ASSERT_EQ(cmd->flashProgramFlash(addr, 4, bytes, FlashType::internal), 0);
    GetCapturedStdout();
    // The bytes add up to 1 + 2 + 3 + 4 = 10, so a sum of 11 has to be refused.
    EXPECT_EQ(cmd->flashProgramEnd(11, FlashType::internal), -1);
    // Data outside the opened window is refused.
    ASSERT_EQ(cmd->flashProgramStart(addr, 4, FlashType::internal), 0);
    CaptureStdout();
    // The window covers addr to addr + 3, which makes addr + 4 the first address outside it.
    EXPECT_EQ(cmd->flashProgramFlash(addr + 4, 4, bytes, FlashType::internal), -1);
    GetCapturedStdout();
}

}  // namespace
