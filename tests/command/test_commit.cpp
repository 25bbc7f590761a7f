/*
 * Runs lists of CommitEvent through cmd->commitFirmware against a simulated chip and checks both
 * sides of the outcome: the flags in the output list and the bytes left in flash. Two kinds of
 * failure are kept apart. An event that fails by itself only has a false result while the call
 * returns 0, whereas a hex text of the wrong length makes the call return -1 and drops the rest of
 * the list. Image records are placed straight into the slot table, so set-up costs no frame.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "fixture.h"
#include "images.h"

namespace {

using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStdout;

CommitEvent event(const std::string& action, int index = 0) {
    CommitEvent e;
    e.action = action;
    e.index = index;
    return e;
}

class CommitTest : public CommandTest {
  public:
    void putSlot(int i, const std::vector<uint8_t>& record) {
        // The slot table starts 64 bytes into flash with 40 bytes per slot, so slot 3 begins at 64
        // + 120 = 184. The record must hold at least 40 bytes.
        std::memcpy(chip().flash() + 64 + 40 * i, record.data(), 40);
    }
};

TEST_F(CommitTest, EventsRunInOrderAndFailuresDoNotStopTheList) {
    putSlot(3, imgInfoRecord(0x100, 0, kFwStart, "three"));
    std::vector<CommitEvent> in{event("getimg"), event("foo"), event("delete", 3)};
    // An image already in the input event must not reach the output, where only the one read from
    // slot 3 may appear.
    ImageInfo stale;
    stale.comments = "from the host";
    in[0].chipimg.images.push_back(stale);
    std::vector<CommitEvent> out;
    ASSERT_EQ(cmd->commitFirmware(out, in), 0);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_TRUE(out[0].result);
    EXPECT_TRUE(out[0].chipimg.result);
    ASSERT_EQ(out[0].chipimg.images.size(), 1u);
    EXPECT_EQ(out[0].chipimg.images[0].comments, "three");
    EXPECT_FALSE(out[1].result);
    EXPECT_TRUE(log.has(containing("invalid action type"), google::GLOG_ERROR));
    EXPECT_TRUE(out[2].result);
    EXPECT_EQ(chip().flash()[64 + 120], 0);
    EXPECT_EQ(clock.sleptMs(), 600u);  // after the first and the third event only

    // Case matters; a missing file fails its event only.
    out.clear();
    CommitEvent add = event("add");
    add.path = dir.file("missing_fw.bin");
    ASSERT_EQ(cmd->commitFirmware(out, {event("Delete", 1), add, event("delete", 12)}), 0);
    ASSERT_EQ(out.size(), 3u);
    for (const auto& e : out) EXPECT_FALSE(e.result);
    EXPECT_TRUE(log.has(containing("invalid input file path" + add.path), google::GLOG_ERROR));
    EXPECT_TRUE(log.has(containing("invalid image index"), google::GLOG_ERROR));
}

TEST_F(CommitTest, AddStartupAndUpdate) {
    ImageSpec s;
    s.load = kFwStart;
    const auto img = makeImage(s);
    writeFileBytes(dir.file("a_fw.bin"), img);
    CommitEvent add = event("add");
    add.path = dir.file("a_fw.bin");

    BootInfo boot = BootInfo::fromBytes(&img[img.size() - 48 + 4]);
    uint8_t bootBytes[24];
    boot.toBytes(bootBytes);
    CommitEvent startup = event("startup");
    startup.bootinfo = Command::bytesToHex(bootBytes, 24);

    auto record = imgInfoRecord(0x40, 0x99, kFwStart + 0x8000, "upd");
    CommitEvent update = event("update", 4);
    update.imageinfo = Command::bytesToHex(record.data(), 40);
    // 80 digits make 40 bytes, so digit 79 is the low half of byte 39, and the expected record
    // loses those four bits too.
    update.imageinfo[79] = 'z';  // not a hex digit: counts as 0
    record[39] &= 0xF0;

    CommitEvent badUpdate = event("update", 10);
    badUpdate.imageinfo = update.imageinfo;

    std::vector<CommitEvent> out;
    CaptureStdout();
    ASSERT_EQ(cmd->commitFirmware(out, {add, update, badUpdate, startup}), 0);
    GetCapturedStdout();
    ASSERT_EQ(out.size(), 4u);
    EXPECT_TRUE(out[0].result) << log.all();
    EXPECT_TRUE(out[1].result);
    EXPECT_FALSE(out[2].result);
    EXPECT_TRUE(out[3].result);
    // Slot 4 covers 64 + 160 = 224 up to 264.
    EXPECT_EQ(std::vector<uint8_t>(chip().flash() + 224, chip().flash() + 264), record);
    EXPECT_EQ(std::memcmp(chip().flash(), bootBytes, 24), 0);  // the chip keeps the boot record
    EXPECT_EQ(link.sent.back().type, CMD_RESET);
}

TEST_F(CommitTest, ATextOfTheWrongLengthEndsTheList) {
    CommitEvent startup = event("startup");
    // 46 digits are one byte short of the 48 that startup takes, and 81 are one digit over the 80
    // of update.
    startup.bootinfo = std::string(46, '0');
    CommitEvent update = event("update", 1);
    update.imageinfo = std::string(81, '0');
    for (const CommitEvent& bad : {startup, update}) {
        std::vector<CommitEvent> out;
        link.clear();
        EXPECT_EQ(cmd->commitFirmware(out, {event("getimg"), bad, event("delete", 0)}), -1);
        // The bad event gets no entry of its own, and the delete behind it is not run.
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(link.count(CMD_RESET), 0u);
        EXPECT_EQ(link.sent.size(), 1u);  // the table read of the first event only
    }
    EXPECT_TRUE(log.has(containing("invalid input bootinfo lenth"), google::GLOG_ERROR));
    EXPECT_TRUE(log.has(containing("invalid input imageinfo lenth"), google::GLOG_ERROR));
}

}  // namespace
