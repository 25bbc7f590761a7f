/*
 * Checks how the global flash layout is derived from base, size, NVDS sectors and reserve,
 * including 32-bit wrap-around. The values are shared by the whole program, so tests that change
 * them hold a LayoutGuard.
 */
#include <gtest/gtest.h>

#include "flashlayout.h"

namespace {

// Sectors and reserve go back first, because setFlashSize computes the NVDS area from them.
struct LayoutGuard {
    ~LayoutGuard() {
        g_nvdsSectors = 1;
        g_nvdsReserve = 0;
        setFlashSize(0x01000000, 1024);
        g_productType = kProductTypeNone;
    }
};

// Holds as long as earlier tests have restored the globals.
TEST(FlashLayoutTest, InitialValues) {
    EXPECT_EQ(g_productType, 5);
    EXPECT_EQ(g_flashStartAddr, 0x01000000u);
    EXPECT_EQ(g_flashEndAddr, 0x010FFFFFu);
    EXPECT_EQ(g_bootInfoStartAddr, 0x01000000u);
    EXPECT_EQ(g_bootInfoEndAddr, 0x01001FFFu);
    EXPECT_EQ(g_fwStartAddr, 0x01002000u);
    EXPECT_EQ(g_nvdsStartAddr, 0x010FF000u);
    EXPECT_EQ(g_nvdsEndAddr, 0x010FFFFFu);
    EXPECT_STREQ(g_suffixTempBin, "_temp.bin");
    EXPECT_STREQ(g_suffixFwBin, "_fw.bin");
    EXPECT_STREQ(g_suffixRamBin, "_ram.bin");
}

TEST(FlashLayoutTest, SetFlashSizePlacesTheAreas) {
    LayoutGuard guard;
    g_nvdsReserve = 4096;
    setFlashSize(0x00200000, 512);
    EXPECT_EQ(g_flashEndAddr, 0x0027FFFFu);
    // One sector plus the 4096 reserve take 0x2000 bytes off the end: 0x00280000 - 0x2000.
    EXPECT_EQ(g_nvdsStartAddr, 0x0027E000u);
    EXPECT_EQ(g_nvdsEndAddr, 0x0027FFFFu);
    EXPECT_EQ(g_bootInfoEndAddr, 0x00201FFFu);
    EXPECT_EQ(g_fwStartAddr, 0x00202000u);

    g_nvdsReserve = 0;
    setFlashSize(0x01000000, 1024);
    EXPECT_EQ(g_nvdsStartAddr, 0x010FF000u);
    EXPECT_EQ(g_nvdsEndAddr, 0x010FFFFFu);
}

TEST(FlashLayoutTest, SizesWrapIn32Bits) {
    LayoutGuard guard;
    setFlashSize(0x01000000, 0);
    EXPECT_EQ(g_flashEndAddr, 0x00FFFFFFu);
    // 4194304 KB is exactly 2^32 bytes and vanishes, leaving 1024 KB.
    setFlashSize(0x01000000, 4194304u + 1024u);  // only the low 22 bits count
    EXPECT_EQ(g_flashEndAddr, 0x010FFFFFu);
}

TEST(FlashLayoutTest, NvdsSettersKeepTheOtherValue) {
    LayoutGuard guard;
    setFlashSize(0x01000000, 1024);
    setNvdsSectors(2);
    EXPECT_EQ(g_nvdsStartAddr, 0x010FF000u);
    // The start stays, so the end is 0x010FF000 + 0x2000 - 1.
    EXPECT_EQ(g_nvdsEndAddr, 0x01100FFFu);  // past the flash end: nothing refuses it
    setNvdsStartAddr(0x01080000);
    EXPECT_EQ(g_nvdsEndAddr, 0x01081FFFu);
    setFlashSize(0x01000000, 1024);  // recomputed from the flash end
    EXPECT_EQ(g_nvdsStartAddr, 0x010FE000u);
}

}  // namespace
