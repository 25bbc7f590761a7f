/*
 * Checks how Command reads, writes and deletes the image table and the boot information at the
 * start of flash. The boot record takes the first 24 bytes; ten image records of 40 bytes follow
 * from offset 64. Tests place records straight into the simulated flash, call Command, then look
 * at its result, the flash bytes, the frames sent and the log. Deleting an image and starting one
 * tie the two areas together, because a boot record holds the same fields as the middle of an
 * image record.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "fixture.h"
#include "images.h"

namespace {

class SlotTest : public CommandTest {
  public:
    // Writes a record straight into the chip's slot i.
    void putSlot(int i, const std::vector<uint8_t>& record) {
        // Slot 7, for example, covers offsets 344 to 383. The record must hold at least 40 bytes,
        // and i is not checked here.
        std::memcpy(chip().flash() + 64 + 40 * i, record.data(), 40);
    }
    std::vector<uint8_t> slot(int i) {
        return std::vector<uint8_t>(chip().flash() + 64 + 40 * i, chip().flash() + 104 + 40 * i);
    }
    void putBoot(const BootInfo& b) { b.toBytes(chip().flash()); }
    uint32_t fw() const { return kFwStart; }
};

TEST_F(SlotTest, TableListsValidSlotsAndLogsBadOnes) {
    ChipImage image;
    EXPECT_EQ(cmd->getImgInfo(image), 0);  // erased chip: no pattern anywhere
    EXPECT_TRUE(image.images.empty());
    EXPECT_FALSE(image.securityMode);
    EXPECT_FALSE(log.has(containing("out of range")));
    // One request fetches the whole table: address 0x01000040 and length 400 (0x0190), both
    // little-endian, ten slots of 40 bytes.
    const std::vector<uint8_t> want{0, 0x40, 0, 0, 0x01, 0x90, 0x01};  // [0][F+64][400]
    EXPECT_EQ(link.sent[0].payload, want);

    putSlot(0, imgInfoRecord(0x1000, 0x55, fw(), "first"));
    putSlot(1, imgInfoRecord(0, 0, fw() + 0x4000, "empty"));        // size 0
    putSlot(3, imgInfoRecord(0x1000, 0, kFlashEnd + 1, "beyond"));  // load past the end
    // Twelve characters fill the comment field to its end, leaving no room for a terminator, so
    // the reader must stop at the field's length.
    putSlot(4, imgInfoRecord(0x100, 0, fw() + 0x8000, "twelve-chars"));
    auto noPattern = imgInfoRecord(0x100, 0, fw() + 0x9000, "np");
    // The pattern is the bytes 'V' 'K', read as 0x4B56. Without it a slot counts as empty and is
    // passed over without a log line, unlike slots 1 and 3, which have the pattern but bad values.
    noPattern[1] = 'X';
    putSlot(5, noPattern);
    log.clear();
    ASSERT_EQ(cmd->getImgInfo(image), 0);
    ASSERT_EQ(image.images.size(), 2u);
    EXPECT_EQ(image.images[0].index, 0);
    EXPECT_EQ(image.images[0].comments, "first");
    EXPECT_EQ(image.images[0].pattern, 0x4B56);
    EXPECT_EQ(image.images[0].version, 1);
    EXPECT_EQ(image.images[0].bin_size, 0x1000);
    EXPECT_EQ(image.images[0].check_sum, 0x55);
    EXPECT_EQ(image.images[0].load_addr, static_cast<int32_t>(fw()));
    EXPECT_EQ(image.images[0].spi_access_mode, 11);
    // The index is the slot number, not the position in the list: the second image found sits in
    // slot 4.
    EXPECT_EQ(image.images[1].index, 4);
    EXPECT_EQ(image.images[1].comments, "twelve-chars");
    EXPECT_TRUE(
        log.has(containing("getImgInfo,the app size or load address is out of range. index:1")));
    EXPECT_TRUE(
        log.has(containing("getImgInfo,the app size or load address is out of range. index:3")));
    EXPECT_FALSE(log.has(containing("index:5")));
    EXPECT_TRUE(log.has(containing("image:0, comm:first, size: 1000")));
    // Appended, not cleared.
    ASSERT_EQ(cmd->getImgInfo(image), 0);
    EXPECT_EQ(image.images.size(), 4u);
}

TEST_F(SlotTest, ModeByteAndLengthEcho) {
    // Modes 0 and 16 fail when the echoed length is off by one, while modes 1 and 2 pass with a
    // wrong length. Modes 2 and 16 count as secure. The flag is set even when the call returns -1,
    // as the third case shows.
    const struct {
        std::string conf;
        int result;
        bool secure;
    } cases[] = {
        {"system_mode = 1\nsysconfig_len_delta = 3\n", 0, false},
        {"system_mode = 16\n", 0, true},
        {"system_mode = 16\nsysconfig_len_delta = 1\n", -1, true},
        {"system_mode = 0\nsysconfig_len_delta = -1\n", -1, false},
        {"system_mode = 2\nsysconfig_len_delta = 7\n", 0, true},
    };
    for (const auto& c : cases) {
        conf(c.conf);
        ChipImage image;
        log.clear();
        EXPECT_EQ(cmd->getImgInfo(image), c.result) << c.conf;
        EXPECT_EQ(image.securityMode, c.secure) << c.conf;
        EXPECT_EQ(log.has(containing("security Mode")), c.secure);
        if (c.result != 0) {
            EXPECT_TRUE(log.has(containing("getImgInfo data failed!"), google::GLOG_ERROR));
        }
    }
    // The chip reports security mode once its efuse says so.
    conf("");
    // The mode is no longer forced by the configuration, so it now follows this efuse byte.
    efuse()[0x152] = 1;
    ChipImage image;
    EXPECT_EQ(cmd->getImgInfo(image), 0);
    EXPECT_TRUE(image.securityMode);
}

TEST_F(SlotTest, SetReadAndConvertOneSlot) {
    ImageInfo info;
    info.index = 7;
    info.pattern = 0x14B56;  // low 16 bits travel
    info.version = 3;
    info.bin_size = 0x2340;
    // Stored as the 32-bit value 0xFFFFFFFE at offset 8, and it must come back as -2.
    info.check_sum = -2;
    info.load_addr = static_cast<int32_t>(fw() + 0x10000);
    info.run_addr = static_cast<int32_t>(fw() + 0x10200);
    info.spi_access_mode = 11;
    info.boot_config = 0x44;
    // 21 characters; the record keeps the first 12, from offset 28.
    info.comments = "a-much-longer-comment";
    ASSERT_EQ(cmd->setImgInfo(info), 0);
    const auto raw = slot(7);
    EXPECT_EQ(raw[0], 'V');
    EXPECT_EQ(zvGetU32(&raw[8]), 0xFFFFFFFEu);
    EXPECT_EQ(std::string(raw.begin() + 28, raw.end()), "a-much-longe");
    uint8_t got[40] = {};
    ASSERT_EQ(cmd->getImgInfoSlot(7, got), 0);
    EXPECT_EQ(std::vector<uint8_t>(got, got + 40), raw);
    const ImageInfo back = Command::imageInfoFromRecord(got, 7);
    EXPECT_EQ(back.pattern, 0x4B56);
    EXPECT_EQ(back.comments, "a-much-longe");
    EXPECT_EQ(back.check_sum, -2);
    // A slot without the pattern leaves the destination as it was.
    std::memset(got, 0xAB, sizeof got);
    // The call returns 0 for an empty slot too, so success alone does not tell a caller that a
    // record was found; the fill above makes this visible.
    ASSERT_EQ(cmd->getImgInfoSlot(2, got), 0);
    EXPECT_EQ(got[0], 0xAB);
    // Raw write at an address.
    const auto rec = imgInfoRecord(0x10, 0, fw(), "raw");
    // This call takes an absolute flash address, not an index. Slot 9 is the last one, at offset
    // 424.
    ASSERT_EQ(cmd->setImgInfoRaw(kFlashStart + 64 + 40 * 9, rec.data()), 0);
    EXPECT_EQ(slot(9), rec);
}

TEST_F(SlotTest, IndexesOutsideTheTableAreRefused) {
    uint8_t rec[40] = {};
    ImageInfo info;
    // Both sides of the valid range 0 to 9. Index -1 would land on offsets 24 to 63, before the
    // table, and 10 just behind its end at 464. The refusal has to come before any frame is sent.
    for (int index : {-2, -1, 10, 100}) {
        info.index = index;
        log.clear();
        EXPECT_EQ(cmd->setImgInfo(info), -1);
        EXPECT_EQ(cmd->deleteFirmware(index), -1);
        EXPECT_EQ(cmd->getImgInfoSlot(index, rec), -1);
        EXPECT_TRUE(log.has(containing("invalid image index"), google::GLOG_ERROR));
    }
    EXPECT_TRUE(link.sent.empty());
    EXPECT_EQ(chip().flash()[48], 0xFF);  // F+64-16 untouched
}

TEST_F(SlotTest, DeletingTheBootedImageClearsTheBootInformation) {
    const auto booted = imgInfoRecord(0x1000, 0x77, fw(), "boot");
    const auto other = imgInfoRecord(0x1000, 0x88, fw() + 0x2000, "other");
    putSlot(0, booted);
    putSlot(1, other);
    // Bytes 4 to 27 of an image record are laid out like the 24-byte boot record; the comment
    // follows at 28.
    BootInfo boot = BootInfo::fromBytes(&booted[4]);
    putBoot(boot);
    // Slot 1 is not the image the boot record describes, so the boot record stays. A deleted slot
    // is filled with zeros, not with the erased value 0xFF.
    ASSERT_EQ(cmd->deleteFirmware(1), 0);
    EXPECT_EQ(slot(1), std::vector<uint8_t>(40, 0));
    BootInfo now;
    EXPECT_EQ(cmd->getBootInfo(now), 0);
    EXPECT_EQ(now.load_addr, boot.load_addr);
    // This slot matches the boot record, so both are zeroed. The size of 0 then makes the boot
    // information invalid.
    ASSERT_EQ(cmd->deleteFirmware(0), 0);
    EXPECT_EQ(std::vector<uint8_t>(chip().flash(), chip().flash() + 24),
              std::vector<uint8_t>(24, 0));
    log.clear();
    EXPECT_EQ(cmd->getBootInfo(now), -1);
    EXPECT_TRUE(log.has(containing("no data in boot info sector")));
    // With no valid boot information the delete still succeeds.
    putSlot(2, other);
    EXPECT_EQ(cmd->deleteFirmware(2), 0);
    // With command 0x27 refused by the chip, the delete must report failure.
    conf("result_0x27 = 0\n");
    EXPECT_EQ(cmd->deleteFirmware(3), -1);
}

TEST_F(SlotTest, BootInformationValidityAndItsTwoReads) {
    BootInfo b;
    b.bin_size = 0x800;
    b.load_addr = fw();
    putBoot(b);
    BootInfo got;
    EXPECT_EQ(cmd->getBootInfo(got), 0);
    EXPECT_TRUE(log.has(containing("get boot info successfully")));
    // The same record can be fetched in two ways: getBootInfo sends a request of its own with 31
    // payload bytes, getBootInfoSector an ordinary flash read.
    EXPECT_EQ(link.sent.back().payload.size(), 31u);
    EXPECT_EQ(cmd->getBootInfoSector(got), 0);
    EXPECT_EQ(link.sent.back().type, CMD_READ_FLASH);

    // The firmware area's size; the + 1 is there because the end address is the last byte inside
    // it.
    const uint32_t fsize = kFlashEnd - kFwStart + 1;
    const struct {
        uint32_t size, load;
    } invalid[] = {{0, fw()}, {fsize, fw()}, {0x800, fw() - 1}, {0x800, kFlashEnd + 1}};
    // Each row breaks one limit by the smallest step: size 0, size equal to the whole area, load
    // one below the area, load one past the flash end.
    for (const auto& c : invalid) {
        b.bin_size = c.size;
        b.load_addr = c.load;
        putBoot(b);
        log.clear();
        EXPECT_EQ(cmd->getBootInfo(got), -1);
        EXPECT_TRUE(log.has(containing("fsize:" + std::to_string(fsize))));  // decimal here
        EXPECT_TRUE(log.has(containing("no data in boot info sector")));
        log.clear();
        EXPECT_EQ(cmd->getBootInfoSector(got), -1);
        char hex[16];
        std::snprintf(hex, sizeof hex, "fsize:%x", fsize);  // hexadecimal here
        EXPECT_TRUE(log.has(containing(hex))) << log.all();
    }
    // The largest accepted size and the highest accepted load address. Each is judged on its own.
    b.bin_size = fsize - 1;
    b.load_addr = kFlashEnd;
    putBoot(b);
    EXPECT_EQ(cmd->getBootInfo(got), 0);
    // Both commands are refused, so each of the two reads must fail with its own log line.
    conf("result_0x27 = 0\nresult_0x21 = 0\n");
    EXPECT_EQ(cmd->getBootInfo(got), -1);
    EXPECT_TRUE(log.has(containing("get bootinfo failed!"), google::GLOG_ERROR));
    EXPECT_EQ(cmd->getBootInfoSector(got), -1);
    EXPECT_TRUE(log.has(containing("get boot info Failed!"), google::GLOG_ERROR));
    EXPECT_EQ(cmd->deleteBootInfo(0, 0, 0, 0, 0, 0), -1);
    EXPECT_TRUE(log.has(containing("delete bootinfo failed!"), google::GLOG_ERROR));
}

TEST_F(SlotTest, ResetAndRunCarriesTheBootRecord) {
    ImageInfo info =
        Command::imageInfoFromRecord(imgInfoRecord(0x900, 0x1234, fw(), "x").data(), 0);
    ASSERT_EQ(cmd->resetRunFirmware(info), 0);
    ASSERT_EQ(link.sent.size(), 1u);
    EXPECT_EQ(link.sent[0].type, CMD_RESET);
    // The reset request carries the boot record alone, without the image's pattern, version or
    // comment.
    ASSERT_EQ(link.sent[0].payload.size(), 24u);
    const BootInfo sent = BootInfo::fromBytes(link.sent[0].payload.data());
    EXPECT_EQ(sent.bin_size, 0x900u);
    EXPECT_EQ(sent.check_sum, 0x1234u);
    EXPECT_EQ(sent.run_addr, fw() + 0x200);
    EXPECT_EQ(sent.spi_access_mode, 11u);
    EXPECT_EQ(sent.boot_config, 0x44u);
    // The chip keeps it as its boot information.
    BootInfo got;
    EXPECT_EQ(cmd->getBootInfo(got), 0);
    EXPECT_EQ(got.load_addr, fw());
    // A reset has no answer to wait for, so a failed send is what the caller can be told about.
    // The earlier frame is still in link.sent and serves as the raw record.
    link.failSend = true;
    EXPECT_EQ(cmd->resetRunFirmwareRaw(link.sent[0].payload.data()), -1);
    EXPECT_TRUE(log.has(containing("resetRunFirmware failed!"), google::GLOG_ERROR));
}

}  // namespace
