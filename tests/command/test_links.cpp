// Command through the serial link to the simulated boot program on a
// pseudo-terminal: the boot program is another process on the same chip
// state, which this test also reads directly.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <cstring>
#include <memory>

#include "chipstate.h"
#include "command.h"
#include "efuse_images.h"
#include "flashlayout.h"
#include "images.h"
#include "linkfixture.h"
#include "peers.h"
#include "tempdir.h"

namespace {

using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStdout;

// Runs Command over a real serial connection to a boot program in another process. Both sides
// share one chip state, so a test can send a command through cmd and then check its effect through
// chip() without using the link.
class SerialCommandTest : public LinkedChipTest<::testing::Test> {
  public:
    // The order matters: the chip state must exist before the boot program opens it, and the
    // pseudo-terminal's name must be in the environment before connect. The variable outlives a
    // test, which is why it is removed first.
    void SetUp() override {
        ::unsetenv(CUsart::kExtraPortsEnv);
        makeChip(0);
        boot = std::make_unique<SimBoot>(state, tmp.file("ttyCHIP"));
        ASSERT_FALSE(boot->device().empty());
        ::setenv(CUsart::kExtraPortsEnv, boot->link().c_str(), 1);
        ASSERT_EQ(usart.connect(boot->link(), 921600, 0, 8, 1, 0), 0);
        cmd.setConnection(&usart);
    }
    // Closes the port while its peer still runs, then ends the boot program, and drops the chip
    // state last because the boot program works on it.
    void TearDown() override {
        usart.close();
        boot.reset();
        forgetChip();
    }
    zvsim::ChipState& chip() { return zvsim::ChipState::instance(); }

    std::unique_ptr<SimBoot> boot;
    TestUsart usart;
};

TEST_F(SerialCommandTest, InformationRegistersEfuseAndReset) {
    // Log files as the programmer writes them, searched for the keys below.
    const std::string logDir = tmp.file("log");
    ::mkdir(logDir.c_str(), 0700);
    google::SetLogDestination(google::GLOG_INFO, (logDir + "/zv.").c_str());
    LogCapture log;
    ChipInfo info;
    EXPECT_EQ(cmd.getInfo(info), 0);
    // Set directly in the shared state, then changed by modifySpeed over the link: bits 18 and 20
    // are cleared and bit 19 is set.
    chip().write32(0xA000C504, 0x00140000);
    EXPECT_EQ(cmd.modifySpeed(), 0);
    EXPECT_EQ(chip().read32(0xA000C504), 0x00080000u);

    const auto key = keyInfoImage(11);
    const auto mode = modeControlImage();
    // A recognisable value for the register that the efuse downloads change for a while; it is
    // compared again after both.
    chip().write32(0xA000E2A0, 0x10);
    ASSERT_EQ(cmd.downloadEfuse(file("Encrypt_key_info.bin", key), 0, 2), 0);
    ASSERT_EQ(cmd.downloadEfuse(file("Mode_control.bin", mode), 1, 2), 0);
    const uint8_t* efuse = chip().store("efuse", 512, 0);
    // The 172 key bytes are stored twice. The copy at 0x154 ends exactly at 512, the end of the
    // efuse, and the 4 mode bytes sit right before it at 0x150.
    EXPECT_EQ(std::memcmp(efuse + 0x154, key.data(), 172), 0);
    EXPECT_EQ(std::memcmp(efuse + 0x64, key.data(), 172), 0);
    EXPECT_EQ(std::memcmp(efuse + 0x150, mode.data(), 4), 0);
    EXPECT_EQ(chip().read32(0xA000E2A0), 0x10u);  // read clock restored
    // Again on an efuse that is no longer blank.
    EXPECT_EQ(cmd.downloadEfuse(file("Encrypt_key_info.bin", key), 0, 0), -99);
    EXPECT_TRUE(log.has(
        containing("Not Allowed to Write Efuse Data Because CRC32 Has Already Been Written!")));

    EXPECT_EQ(cmd.resetChip(), 0);

    // The log never shows the keys (bytes 44..171), in either hex form.
    google::FlushLogFiles(google::GLOG_INFO);
    // Stops logging to files, after the flush above has written out buffered lines that the search
    // would otherwise miss.
    google::SetLogDestination(google::GLOG_INFO, "");
    std::string text;
    for (const QString& name : QDir(QString::fromStdString(logDir)).entryList(QDir::Files)) {
        text += readFileText(logDir + "/" + name.toStdString());
    }
    // Without this check the search below would also pass on a log that holds no efuse frames at
    // all.
    ASSERT_NE(text.find("sendReq: 56:4B:29:00"), std::string::npos) << "efuse frames are logged";
    // Windows of 6 bytes every 3 bytes: any 8 key bytes in a row contain a whole window, so a leak
    // of that length is found wherever it starts.
    for (size_t i = 44; i + 6 <= 172; i += 3) {
        EXPECT_EQ(text.find(Command::bytesToHex(&key[i], 6)), std::string::npos) << i;
        EXPECT_EQ(text.find(Command::bytesToHexColon(&key[i], 6)), std::string::npos) << i;
    }
}

TEST_F(SerialCommandTest, ProgramReadDumpAndErase) {
    ImageSpec plain;
    plain.load = 0x01002000;  // the first byte after the boot area
    plain.bodySize = 6000;
    const auto img1 = makeImage(plain);
    ImageSpec secure;
    secure.secure = true;
    secure.load = 0x01006000;
    const auto img2 = makeImage(secure);
    // One capture spans the commands up to the full erase and swallows their progress output; the
    // text is not checked.
    CaptureStdout();
    ASSERT_EQ(cmd.downloadFirmware(file("a_fw.bin", img1)), 0);
    ASSERT_EQ(cmd.downloadFirmware(file("s_fw.bin", img2)), 0);
    ChipImage image;
    ASSERT_EQ(cmd.getImgInfo(image), 0);
    ASSERT_EQ(image.images.size(), 2u);
    // load_addr is a signed field, so the expected address is cast to match.
    EXPECT_EQ(image.images[1].load_addr, static_cast<int32_t>(secure.load));
    ASSERT_EQ(
        cmd.dumpFlashToFile(plain.load, static_cast<uint32_t>(img1.size()), FlashType::internal,
                            QString::fromStdString(tmp.file("dump.bin"))),
        0);
    EXPECT_EQ(readFileBytes(tmp.file("dump.bin")), img1);

    // External flash behind its configuration.
    std::vector<uint8_t> data(3000);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 13 + 5);
    ASSERT_EQ(cmd.downloadFlash(file("ext.bin", data), 0x10000, FlashType::external), 0);
    std::vector<uint8_t> back(3000);
    ASSERT_EQ(cmd.dumpFlash(0x10000, 3000, FlashType::external, back.data()), 0);
    EXPECT_EQ(back, data);
    ASSERT_EQ(cmd.eraseAllFlash(FlashType::external), 0);
    ASSERT_EQ(cmd.dumpFlash(0x10000, 3000, FlashType::external, back.data()), 0);
    EXPECT_EQ(back, std::vector<uint8_t>(3000, 0xFF));

    // Erase the first image's pages, then the whole flash.
    ASSERT_EQ(cmd.erasePageFlash(2, 3, FlashType::internal), 0);
    std::vector<uint8_t> page(16);
    ASSERT_EQ(cmd.dumpFlash(plain.load, 16, FlashType::internal, page.data()), 0);
    EXPECT_EQ(page, std::vector<uint8_t>(16, 0xFF));
    ASSERT_EQ(cmd.eraseAllFlash(FlashType::internal), 0);
    GetCapturedStdout();
    ChipImage none;
    // The full erase also removes the image records. A chip without images is a success with an
    // empty list, not an error.
    ASSERT_EQ(cmd.getImgInfo(none), 0);
    EXPECT_TRUE(none.images.empty());
}

}  // namespace
