// Command through the probe: the stand-in library, go-to-DFU and the RAM
// mailbox of each chip generation, on a chip of its own per test.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "command.h"
#include "efuse_images.h"
#include "flashlayout.h"
#include "images.h"
#include "jlinkagency.h"
#include "linkfixture.h"
#include "peers.h"
#include "tempdir.h"

namespace {

using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStdout;

// One row of the parameter table: the name written into chip.conf, and the product type that goes
// with it.
struct Generation {
    const char* chip;
    int productType;
};

// Runs every test once per chip generation, with Command talking to the chip through the probe
// agency.
class ProbeCommandTest : public LinkedChipTest<::testing::TestWithParam<Generation>> {
  public:
    // The connection is handed to cmd last. A failed ASSERT returns from here at once, so cmd gets
    // an agency that has connected and gone to DFU.
    void SetUp() override {
        makeChip(GetParam().productType, GetParam().chip);
        ::setenv("ZV8XXX_JLINK_DIR", ZV_BIN_DIR, 1);
        agency = std::make_unique<cjLinkAgency>("BLE");
        int sn = 0;
        ASSERT_EQ(agency->connect(4000, &sn, true), 0);
        ASSERT_EQ(agency->GoToDFU(), 0);
        cmd.setConnection(agency.get());
    }
    // This also runs when SetUp stopped early, hence the null check. The link is closed before its
    // object goes, and the product type returns to 5, its value at program start, since it is a
    // global that other tests read.
    void TearDown() override {
        if (agency) agency->close();
        agency.reset();
        forgetChip();
        g_productType = 5;
    }

    std::unique_ptr<cjLinkAgency> agency;
};

TEST_P(ProbeCommandTest, EfuseAndFirmwareThroughTheMailbox) {
    ChipInfo info;
    ASSERT_EQ(cmd.getInfo(info), 0);
    uint32_t v = 0;
    ASSERT_EQ(cmd.setRegisterValue(0x20000100, 0xA5A5A5A5), 0);
    ASSERT_EQ(cmd.getRegisterValue(0x20000100, &v), 0);
    EXPECT_EQ(v, 0xA5A5A5A5u);

    const auto key = keyInfoImage(21);
    // The same key file is sent twice: the first download succeeds, the second returns -99 because
    // the efuse is already programmed.
    ASSERT_EQ(cmd.downloadEfuse(file("Encrypt_key_info.bin", key), 0, 2), 0);
    ASSERT_EQ(cmd.downloadEfuse(file("Mode_control.bin", modeControlImage()), 1, 2), 0);
    EXPECT_EQ(cmd.downloadEfuse(file("Encrypt_key_info.bin", key), 0, 2), -99);
    uint8_t back[172];
    ASSERT_EQ(cmd.readEfuse(0x64, 170, back), -2);  // not a multiple of 4
    // The key image reads back from 0x154; its 172 bytes end at 0x200.
    ASSERT_EQ(cmd.readEfuse(0x154, 172, back), 0);
    EXPECT_EQ(std::memcmp(back, key.data(), 172), 0);

    ImageSpec s;
    s.load = 0x01002000;  // the first byte after the boot area
    s.bodySize = 4000;
    const auto img = makeImage(s);
    // Keeps what the download and the dump print out of the test output; the text itself is not
    // checked.
    CaptureStdout();
    ASSERT_EQ(cmd.downloadFirmware(file("a_fw.bin", img)), 0);
    std::vector<uint8_t> dumped(img.size());
    ASSERT_EQ(cmd.dumpFlash(s.load, static_cast<uint32_t>(img.size()), FlashType::internal,
                            dumped.data()),
              0);
    GetCapturedStdout();
    EXPECT_EQ(dumped, img);
    ChipImage image;
    // The firmware download also filled an image slot, so the table lists one entry, which can
    // then be started.
    ASSERT_EQ(cmd.getImgInfo(image), 0);
    ASSERT_EQ(image.images.size(), 1u);
    EXPECT_TRUE(image.securityMode);  // the key image set the encryption-mode word
    EXPECT_EQ(cmd.resetRunFirmware(image.images[0]), 0);
}

TEST_P(ProbeCommandTest, BrokenFilesAndADisagreeingCrcEngineFail) {
    auto key = keyInfoImage(22);
    auto bad = key;
    // One flipped bit at byte 99 gives -99, and so does a file of 171 bytes, one short. A good key
    // under a .txt name gives -1: there it is the name that is refused.
    bad[99] ^= 4;
    EXPECT_EQ(cmd.downloadEfuse(file("bad.bin", bad), 0, 2), -99);
    EXPECT_EQ(cmd.downloadEfuse(file("short.bin", std::vector<uint8_t>(171, 0)), 0, 2), -99);
    EXPECT_EQ(cmd.downloadEfuse(file("key.txt", key), 0, 2), -1);
    // The file is replaced as a whole, so the chip and flash lines have to be repeated next to the
    // setting that makes the CRC engine disagree.
    writeFileText(state + "/chip.conf", std::string("chip = ") + GetParam().chip +
                                            "\nflash_base = 0x01000000\nflash_kb = 1024\n"
                                            "hwcrc_xor = 0x100\n");
    const int want = GetParam().productType == 2 ? 0 : -99;  // no CRC engine on Ombrin
    EXPECT_EQ(cmd.downloadEfuse(file("k.bin", key), 0, 0), want);
    EXPECT_EQ(cmd.resetChip(), 0);
}

// The chip's answers cut to their echo (truncate_0xNN): nothing is written
// from data the chip did not send, and a dump of it fails.
TEST_P(ProbeCommandTest, AnswersWithoutTheirDataFail) {
    const std::string conf = state + "/chip.conf";
    // Each step below rewrites chip.conf from this base, which also drops the truncation of the
    // step before.
    const std::string base =
        std::string("chip = ") + GetParam().chip + "\nflash_base = 0x01000000\nflash_kb = 1024\n";
    writeFileText(conf, base + "truncate_0x29 = 6\n");
    EXPECT_EQ(cmd.downloadEfuse(file("Encrypt_key_info.bin", keyInfoImage(23)), 0, 2), -99);
    const auto efuse = readFileBytes(state + "/efuse.img");
    // A blank efuse is all zero here, so any other byte would mean that something was programmed.
    EXPECT_TRUE(std::all_of(efuse.begin(), efuse.end(), [](uint8_t b) { return b == 0; }));

    writeFileText(conf, base + "truncate_0x21 = 7\n");
    std::vector<uint8_t> dumped(16);
    CaptureStdout();
    EXPECT_EQ(cmd.dumpFlash(0x01000000, 16, FlashType::internal, dumped.data()), -1);
    GetCapturedStdout();

    // Full answers are needed again for the register write that prepares the next check.
    writeFileText(conf, base);
    ASSERT_EQ(cmd.setRegisterValue(0xA000C504, 0x00140000), 0);
    // One byte leaves the result but not the register value, so modifySpeed has nothing to compute
    // a new value from and must not write.
    writeFileText(conf, base + "truncate_0x2C = 1\n");
    EXPECT_EQ(cmd.modifySpeed(), -1);
    uint32_t speed = 0;
    // Read through the probe library directly, as register answers over the mailbox are still cut.
    ASSERT_EQ(JLINKARM_ReadMemU32(0xA000C504, 1, &speed, nullptr), 1);
    EXPECT_EQ(speed, 0x00140000u);  // not replaced by 0x00080000
}

// The chip name becomes the test's suffix, so it must be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(Generations, ProbeCommandTest,
                         ::testing::Values(Generation{"tolvar", 0}, Generation{"tolvar2", 4},
                                           Generation{"nessa", 1}, Generation{"ombrin", 2}),
                         [](const ::testing::TestParamInfo<Generation>& i) {
                             return std::string(i.param.chip);
                         });

}  // namespace
