#include <gtest/gtest.h>

#include <QFile>

#include "jlinkoperate.h"
#include "simchip.h"

namespace {

class ProbeTest : public ::testing::Test {
  protected:
    // Open and connect the probe, and clear the trace for what follows.
    void connectProbe(zvtest::SimChip& chip) {
        int sn = 0;
        ASSERT_EQ(probe.connect(4000, &sn, false), 0);
        chip.clearTrace();
    }

    zvtest::RecordingClock clock;
    cjLinkOperate probe;
};

TEST_F(ProbeTest, ListsProbesUpToTheCapacity) {
    zvtest::SimChip chip(
        {{"probe_serials", "11,22,33,44,55"}, {"probe_names", "First,Second,Third,Fourth,Fifth"}});
    std::vector<JLinkEmuInfo> list;
    const struct {
        int maximum;
        int capacity;
        size_t listed;
    } cases[] = {{0, 50, 5}, {80, 50, 5}, {7, 7, 5}, {2, 2, 2}, {49, 49, 5}};
    for (const auto& c : cases) {
        chip.clearTrace();
        ASSERT_EQ(probe.getEmulators(list, c.maximum), 0);
        EXPECT_EQ(list.size(), c.listed) << c.maximum;
        EXPECT_EQ(chip.calls("JLINKARM_EMU_GetList").at(0),
                  "JLINKARM_EMU_GetList(1, " + std::to_string(c.capacity) + ") = 5");
    }
    probe.getEmulators(list, 0);
    EXPECT_EQ(list[1].serialNumber(), 22u);
    EXPECT_EQ(list[4].productName(), "Fifth");
    EXPECT_EQ(probe.getEmulatorCount(), 5);

    chip.set("probe_count", "0");
    EXPECT_EQ(probe.getEmulators(list, 0), 0);
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(probe.selectEmulatorBySN(11), -1);
}

TEST_F(ProbeTest, ConnectSelectsTheProbeBySerialNumber) {
    zvtest::SimChip chip({{"probe_serials", "11,22"}});
    LogCapture log;
    int sn = 22;
    EXPECT_EQ(probe.connect(4000, &sn, true), 0);
    EXPECT_EQ(JLINKARM_GetSN(), 22);
    const auto t = chip.trace();
    const std::vector<std::string> expected = {
        "JLINKARM_Close()",
        "JLINKARM_EMU_GetList(1, 50) = 2",
        "JLINKARM_EMU_SelectByUSBSN(22) = 0",
        "JLINKARM_Open() = open",
        "JLINKARM_IsOpen() = 1",
        "JLINKARM_ExecCommand(\"device = Cortex-M4\") = 0",
        "JLINKARM_ExecCommand(\"ProjectFile = Tolvar.jlink\") = 0",
        "JLINKARM_TIF_Select(1) = 0",
        "JLINKARM_SetSpeed(4000)",
        "JLINKARM_Connect() = 0"};
    EXPECT_EQ(std::vector<std::string>(t.begin(), t.begin() + expected.size()), expected);
    EXPECT_EQ(t.size(), expected.size() + 1);  // GetSN above
    EXPECT_TRUE(log.has(containing("find serial number:22"), google::GLOG_INFO));

    // An unlisted number is still handed to the library, which refuses it.
    chip.clearTrace();
    sn = 99;
    EXPECT_EQ(probe.connect(4000, &sn, false), kProbeNotOpen);
    EXPECT_EQ(chip.calls("JLINKARM_EMU_SelectByUSBSN").at(0),
              "JLINKARM_EMU_SelectByUSBSN(99) = -1");
    EXPECT_TRUE(
        log.has(containing("select jlink fail, Specific serial number not found on USB,SN:99"),
                google::GLOG_ERROR));
}

TEST_F(ProbeTest, ConnectWithoutSerialNumberTakesTheDefaultProbe) {
    zvtest::SimChip chip({{"probe_serials", "4242"}});
    int sn = 0;
    EXPECT_EQ(probe.connect(1000, &sn, false), 0);
    EXPECT_EQ(sn, 4242);

    // A probe whose number reads 0: logged twice, still connected, sn 0.
    LogCapture log;
    chip.set("probe_sn", "0");
    sn = 0;
    EXPECT_EQ(probe.connect(1000, &sn, false), 0);
    EXPECT_EQ(sn, 0);
    EXPECT_TRUE(log.has(containing("jlink default connect sn:0"), google::GLOG_INFO));
    EXPECT_TRUE(log.has(containing("jlink default connect sn:0"), google::GLOG_ERROR));
}

TEST_F(ProbeTest, ConnectFailures) {
    zvtest::SimChip chip({{"probe_count", "0"}});
    LogCapture log;
    int sn = 0;
    EXPECT_EQ(probe.connect(4000, &sn, false), kProbeNotOpen);
    EXPECT_TRUE(log.has(containing("jlink open failed"), google::GLOG_ERROR));

    chip.set("probe_count", "1");
    chip.set("connect_fail_first", "1");
    chip.set("connect_fail_code", "-260");
    EXPECT_EQ(probe.connect(4000, &sn, false), -260);
    EXPECT_TRUE(log.has(containing("jlink connect failed"), google::GLOG_ERROR));
    // Open but not connected: memory access says so.
    uint8_t b = 0;
    EXPECT_EQ(probe.readMem(0x01007000, 1, &b), kProbeNotConnected);
    EXPECT_EQ(probe.close(), 0);
    EXPECT_EQ(probe.readMem(0x01007000, 1, &b), kProbeNotOpen);
    EXPECT_EQ(probe.close(), -1);  // not open
}

TEST_F(ProbeTest, ResetPulsesTheResetLineWithTheProbeClosed) {
    zvtest::SimChip chip({{"probe_serials", "777"}});
    clock.watch(&chip);
    clock.recordPositions(true);
    int sn = 0;
    EXPECT_EQ(probe.reset(&sn, true), 0);
    EXPECT_EQ(sn, 777);
    const std::vector<std::string> expected = {"JLINKARM_EMU_GetList(1, 50) = 1",
                                               "JLINKARM_Close()",
                                               "JLINKARM_GetSN() = 777",
                                               "JLINKARM_ClrRESET()",
                                               "JLINKARM_SetRESET()",
                                               "JLINKARM_GetSN() = 777"};
    EXPECT_EQ(chip.trace(), expected);
    // 800 ms held low, between ClrRESET and SetRESET; 80 ms after the release.
    ASSERT_EQ(clock.sleeps.size(), 2u);
    EXPECT_EQ(clock.sleeps[0], std::make_pair(800u, size_t(4)));
    EXPECT_EQ(clock.sleeps[1], std::make_pair(80u, size_t(5)));

    // With a serial number: reselected, not read back.
    chip.clearTrace();
    sn = 777;
    EXPECT_EQ(probe.reset(&sn, false), 0);
    EXPECT_EQ(chip.calls("JLINKARM_GetSN").size(), 0u);
    EXPECT_EQ(chip.calls("JLINKARM_EMU_SelectByUSBSN").size(), 1u);
}

TEST_F(ProbeTest, ResetFailures) {
    zvtest::SimChip chip({{"probe_count", "0"}});
    LogCapture log;
    int sn = 0;
    EXPECT_EQ(probe.reset(&sn, true), -1);
    EXPECT_TRUE(log.has(containing("no jlink found on USB,SN:0"), google::GLOG_ERROR));
    EXPECT_TRUE(chip.calls("JLINKARM_ClrRESET").empty());

    chip.set("probe_count", "1");
    chip.set("probe_sn", "-1");
    EXPECT_EQ(probe.reset(&sn, true), -1);
    EXPECT_TRUE(log.has(containing("selected sn:-1"), google::GLOG_ERROR));

    chip.set("probe_sn", "0");  // passes the check before the pulse, not the one after
    EXPECT_EQ(probe.reset(&sn, true), -1);
    EXPECT_EQ(chip.calls("JLINKARM_ClrRESET").size(), 1u);

    chip.set("probe_sn", "");
    sn = 31337;
    EXPECT_EQ(probe.reset(&sn, false), -1);
    EXPECT_TRUE(
        log.has(containing("select specific serial number fail,SN:31337"), google::GLOG_ERROR));
}

TEST_F(ProbeTest, DetectsTheChipTypeFromItsVersionWords) {
    zvtest::SimChip chip;
    connectProbe(chip);
    const struct {
        const char* v204;
        const char* v45004;
        int result;
        int type;
    } cases[] = {
        {"0x00354083", "0", 0, 2},          {"0x39765147", "0", 0, 2},
        {"0x39765148", "0x00000B88", 0, 2}, {"0", "0x00000B88", 0, 0},
        {"0", "0x691E2A4B", 0, 1},          {"0", "0xF83A64D9", 0, 1},
        {"0", "0xCA0F33C7", 0, 4},          {"0x12345678", "0x12345678", -1, 5},
    };
    for (const auto& c : cases) {
        chip.set("version_204", c.v204);
        chip.set("version_45004", c.v45004);
        chip.clearTrace();
        int type = -7;
        EXPECT_EQ(probe.getChipType(&type), c.result) << c.v204 << " " << c.v45004;
        EXPECT_EQ(type, c.type) << c.v204 << " " << c.v45004;
        // The word at 0x204 first, then the one at 0x45004 unless it decided.
        const auto reads = chip.calls("JLINKARM_ReadMemU32(");
        ASSERT_EQ(reads.size(), c.type != 2 ? 2u : 1u) << c.v204;
        EXPECT_EQ(reads[0].rfind("JLINKARM_ReadMemU32(0x00000204", 0), 0u) << c.v204;
    }
}

TEST_F(ProbeTest, ChipTypeRetriesTheHalt) {
    zvtest::SimChip chip({{"halt_fail_first", "3"}, {"chip", "nessa"}});
    connectProbe(chip);
    LogCapture log;
    int type = 5;
    EXPECT_EQ(probe.getChipType(&type), 0);
    EXPECT_EQ(type, 1);
    EXPECT_EQ(chip.calls("JLINKARM_Halt").size(), 4u);
    EXPECT_EQ(clock.total, 30u);

    // A failed halt of a core that is halted all the same ends the loop:
    // the halt's own result is what counts.
    chip.set("halt_fail_first", "100000");
    clock.total = 0;
    chip.clearTrace();
    EXPECT_EQ(probe.getChipType(&type), 1);
    EXPECT_EQ(chip.calls("JLINKARM_Halt").size(), 1u);

    // A running core that never halts: the 100th failed call ends it.
    ASSERT_EQ(probe.go(), 0);
    clock.total = 0;
    chip.clearTrace();
    EXPECT_EQ(probe.getChipType(&type), 1);
    EXPECT_EQ(type, 5);
    EXPECT_EQ(chip.calls("JLINKARM_Halt").size(), 100u);
    EXPECT_EQ(clock.total, 1000u);
    EXPECT_TRUE(log.has(containing("halt device fail 1"), google::GLOG_ERROR));
}

TEST_F(ProbeTest, MemoryAccessAndItsErrors) {
    zvtest::SimChip chip({{"chip", "tolvar"}});
    connectProbe(chip);
    // The core runs; memory access works all the same.
    ASSERT_EQ(probe.go(), 0);
    const uint8_t data[5] = {1, 2, 3, 4, 5};
    EXPECT_EQ(probe.writeMem(0x30000003, 5, data), 0);
    uint8_t back[5] = {};
    EXPECT_EQ(probe.readMem(0x30000003, 5, back), 0);
    EXPECT_EQ(std::memcmp(data, back, 5), 0);
    EXPECT_EQ(probe.writeU32(0x30000100, 0xA1B2C3D4), 0);
    uint32_t w[2] = {};
    EXPECT_EQ(probe.readMemU32(0x30000100, 1, w), 0);
    EXPECT_EQ(w[0], 0xA1B2C3D4u);
    // Flash reads erased.
    EXPECT_EQ(probe.readMemU32(0x01007000, 1, w), 0);
    EXPECT_EQ(w[0], 0xFFFFFFFFu);

    EXPECT_EQ(probe.readMem(0x30000000, 0, back), kProbeBadArgument);
    EXPECT_EQ(probe.readMem(0x30000000, 4, nullptr), kProbeBadArgument);
    EXPECT_EQ(probe.writeMem(0x30000000, 0, data), kProbeBadArgument);
    EXPECT_EQ(probe.readMemU32(0x30000000, 0, w), kProbeBadArgument);
    // Unmapped addresses and injected faults.
    EXPECT_LT(probe.readMem(0x70000000, 4, back), 0);
    EXPECT_LT(probe.writeMem(0x70000000, 4, data), 0);
    EXPECT_EQ(probe.readMemU32(0x70000000, 1, w), -1);
    EXPECT_EQ(probe.writeU32(0x70000000, 1), -1);
    chip.set("mem_fail_addr", "0x30000010");
    uint8_t block[16];
    EXPECT_LT(probe.readMem(0x3000000E, 4, block), 0);
    EXPECT_EQ(probe.readMem(0x30000000, 16, block), 0);
    EXPECT_EQ(probe.writeU32(0x30000010, 1), -1);
}

TEST_F(ProbeTest, StartsTheCoreOnlyWhenHalted) {
    zvtest::SimChip chip;
    connectProbe(chip);
    ASSERT_EQ(probe.go(), 0);
    EXPECT_EQ(probe.setPcMsp(0x30010081, 0x30040000), kProbeNotHalted);
    EXPECT_TRUE(chip.calls("JLINKARM_WriteReg").empty());

    ASSERT_EQ(probe.halt(), 0);
    chip.clearTrace();
    EXPECT_EQ(probe.setPcMsp(0x30010081, 0x30040000), 0);
    const auto t = chip.trace();
    const std::vector<std::string> expected = {
        "JLINKARM_IsHalted() = 1", "JLINKARM_GetDeviceFamily() = 14",
        "JLINKARM_WriteReg(15, 0x30010081) = 0", "JLINKARM_WriteReg(17, 0x30040000) = 0"};
    ASSERT_GE(t.size(), expected.size() + 1);
    EXPECT_EQ(std::vector<std::string>(t.begin(), t.begin() + 4), expected);
    EXPECT_EQ(t[4].rfind("JLINKARM_Go()", 0), 0u);

    // A family outside the register table: nothing is written or started.
    ASSERT_EQ(probe.halt(), 0);
    chip.set("device_family", "99");
    chip.clearTrace();
    EXPECT_EQ(probe.setPcMsp(0x30010081, 0x30040000), -1);
    EXPECT_TRUE(chip.calls("JLINKARM_WriteReg").empty());
    EXPECT_TRUE(chip.calls("JLINKARM_Go").empty());
}

TEST_F(ProbeTest, BreakpointsResetsAndDownloads) {
    zvtest::SimChip chip;
    connectProbe(chip);
    EXPECT_EQ(probe.setBreakpoint(1, 0x2F831), 0);
    EXPECT_EQ(chip.calls("JLINKARM_SetBP").at(0), "JLINKARM_SetBP(1, 0x0002F831) = 0");
    EXPECT_EQ(probe.resetCore(), 0);
    EXPECT_EQ(JLINKARM_IsHalted(), 1);
    // The chip's boot program would halt at that breakpoint once it runs.
    ASSERT_EQ(JLINKARM_ClrBP(1), 0);
    EXPECT_EQ(probe.resetNoHalt(), 0);
    EXPECT_EQ(JLINKARM_IsHalted(), 0);
    chip.set("reset_fail", "1");
    EXPECT_EQ(probe.resetCore(), -1);

    TempDir files;
    const std::vector<uint8_t> image = {9, 8, 7, 6, 5, 4, 3, 2, 1};
    writeFileBytes(files.file("ram.bin"), image);
    EXPECT_EQ(probe.jlinkDownload(files.file("ram.bin").c_str(), 0x30020000), 0);
    EXPECT_EQ(probe.verifyBin(QString::fromStdString(files.file("ram.bin")), 0x30020000), 0);
    // The suffix is compared lower-cased, as for every image file.
    writeFileBytes(files.file("RAM.BIN"), image);
    EXPECT_EQ(probe.verifyBin(QString::fromStdString(files.file("RAM.BIN")), 0x30020000), 0);

    LogCapture log;
    EXPECT_EQ(probe.jlinkDownload(files.file("missing.bin").c_str(), 0x30020000), -1);
    EXPECT_TRUE(log.has(containing("jlinkDownload file fail:"), google::GLOG_ERROR));

    // Differs from the target in its last byte only.
    std::vector<uint8_t> other = image;
    other.back() ^= 1;
    writeFileBytes(files.file("other.bin"), other);
    EXPECT_EQ(probe.verifyBin(QString::fromStdString(files.file("other.bin")), 0x30020000), -1);
    writeFileBytes(files.file("ram.hex"), image);
    EXPECT_EQ(probe.verifyBin(QString::fromStdString(files.file("ram.hex")), 0x30020000), -1);
    EXPECT_TRUE(log.has(containing("not bin file"), google::GLOG_ERROR));
    writeFileBytes(files.file("empty.bin"), {});
    EXPECT_EQ(probe.verifyBin(QString::fromStdString(files.file("empty.bin")), 0x30020000), -1);
    EXPECT_TRUE(log.has(containing("read  error"), google::GLOG_ERROR));
}

}  // namespace
