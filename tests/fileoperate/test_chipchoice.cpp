#include <gtest/gtest.h>

#include "flashlayout.h"
#include "imageconversion.h"

namespace {

struct LayoutGuard {
    ~LayoutGuard() {
        g_nvdsReserve = 0;
        g_nvdsSectors = 1;
        setFlashSize(0x01000000, 1024);
        g_productType = kProductTypeNone;
    }
};

// Choosing the chip sets the type, its NVDS reserve (none for type 0, 4096
// for the others) and the layout, and says whether the type changed.
TEST(ChipChoiceTest, TypeReserveAndLayout) {
    LayoutGuard guard;
    struct Case {
        int32_t type;
        uint32_t start;
        uint32_t sizeKB;
        uint32_t reserve;
        uint32_t nvdsStart;  // end - 1 sector - reserve + 1
    };
    const Case cases[] = {
        {0, 0x01000000, 1024, 0, 0x010FF000},
        {1, 0x00200000, 512, 4096, 0x0027E000},
        {2, 0x00200000, 256, 4096, 0x0023E000},
        {4, 0x00200000, 1024, 4096, 0x002FE000},
    };
    g_productType = kProductTypeNone;
    g_nvdsSectors = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        const zv::ProductType* type = zv::findProductType(c.type);
        ASSERT_NE(type, nullptr);
        EXPECT_EQ(chooseChip(*type, c.start, c.sizeKB), ChipChoice::kOtherType);
        EXPECT_EQ(g_productType, c.type);
        EXPECT_EQ(g_nvdsReserve, c.reserve);
        EXPECT_EQ(g_flashStartAddr, c.start);
        EXPECT_EQ(g_flashEndAddr, c.start + c.sizeKB * 1024 - 1);
        EXPECT_EQ(g_nvdsStartAddr, c.nvdsStart);
        // The same type again is no change, whatever the flash.
        EXPECT_EQ(chooseChip(*type, c.start, 2 * c.sizeKB), ChipChoice::kSameType);
        EXPECT_EQ(g_flashEndAddr, c.start + 2 * c.sizeKB * 1024 - 1);
    }
}

TEST(ChipChoiceTest, FlashSizeBounds) {
    EXPECT_FALSE(flashSizeAllowed(0));
    EXPECT_FALSE(flashSizeAllowed(-1));
    EXPECT_TRUE(flashSizeAllowed(1));
    EXPECT_TRUE(flashSizeAllowed(51200));
    EXPECT_FALSE(flashSizeAllowed(51201));
    EXPECT_FALSE(flashSizeAllowed(int64_t(1) << 32));
}

TEST(ChipChoiceTest, ImageKindBySuffixInAnyCase) {
    EXPECT_EQ(imageKindOf("a/app.hex"), ImageKind::kHex);
    EXPECT_EQ(imageKindOf("APP.HEX"), ImageKind::kHex);
    EXPECT_EQ(imageKindOf("app.Bin"), ImageKind::kBin);
    EXPECT_EQ(imageKindOf("app.hex.bin"), ImageKind::kBin);
    EXPECT_EQ(imageKindOf("app.bin.txt"), ImageKind::kOther);
    EXPECT_EQ(imageKindOf("app"), ImageKind::kOther);
    EXPECT_EQ(imageKindOf("hex"), ImageKind::kOther);
}

}  // namespace
