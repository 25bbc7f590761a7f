#include <gtest/gtest.h>

#include <vector>

#include "producttypes.h"

namespace {

using zv::AfterConnect;
using zv::BootAreaRule;

// The facts as the chips' memory maps and the user guide give them, written
// out here rather than taken from the table.
struct Expected {
    int number;
    const char* model;
    const char* generation;
    uint32_t flashStart;
    std::vector<zv::RamRange> ram;
    uint32_t nvdsReserve;
    BootAreaRule bootArea;
    int efuseDumpSize;
    AfterConnect afterConnect;
    uint32_t efuseBase;
};

const Expected kExpected[] = {
    {0,
     "ZV810x",
     "tolvar",
     0x01000000,
     {{0x00800000, 0x00840000}, {0x30000000, 0x30040000}},
     0,
     BootAreaRule::kProgramExchange,
     512,
     AfterConnect::kModifySpeed,
     0xA0016400},
    {1,
     "ZV8374",
     "nessa",
     0x00200000,
     {{0x20000000, 0x20080000}, {0x00100000, 0x00180000}},
     4096,
     BootAreaRule::kFirstChunkOnly,
     512,
     AfterConnect::kNothing,
     0xA0016400},
    {2,
     "ZV846x",
     "ombrin",
     0x00200000,
     {{0x20000000, 0x20010000}, {0x00100000, 0x00110000}},
     4096,
     BootAreaRule::kSystemWrites,
     32,
     AfterConnect::kNothing,
     0xA0016400},
    {3, nullptr, nullptr, 0, {}, 4096, BootAreaRule::kSystemWrites, 512, AfterConnect::kNothing, 0},
    {4,
     "ZV8373",
     "tolvar2",
     0x00200000,
     {{0x20000000, 0x20040000}, {0x00100000, 0x00140000}},
     4096,
     BootAreaRule::kFirstChunkOnly,
     512,
     AfterConnect::kNothing,
     0x40016400},
};

TEST(ProductTypeTable, EveryRowHoldsItsChipsFacts) {
    for (const Expected& e : kExpected) {
        const zv::ProductType* t = zv::findProductType(e.number);
        ASSERT_NE(t, nullptr) << e.number;
        EXPECT_EQ(t->number, e.number);
        EXPECT_STREQ(t->model, e.model) << e.number;
        EXPECT_STREQ(t->generation, e.generation) << e.number;
        EXPECT_EQ(t->flashStart, e.flashStart) << e.number;
        ASSERT_EQ(t->ramCount, e.ram.size()) << e.number;
        for (size_t i = 0; i < e.ram.size(); ++i) {
            EXPECT_EQ(t->ram[i].start, e.ram[i].start) << e.number;
            EXPECT_EQ(t->ram[i].end, e.ram[i].end) << e.number;
        }
        EXPECT_EQ(t->nvdsReserve, e.nvdsReserve) << e.number;
        EXPECT_EQ(t->bootArea, e.bootArea) << e.number;
        EXPECT_EQ(t->efuseDumpSize, e.efuseDumpSize) << e.number;
        EXPECT_EQ(t->afterConnect, e.afterConnect) << e.number;
        EXPECT_EQ(t->efuse.base, e.efuseBase) << e.number;
        EXPECT_EQ(&zv::productTypeOrNone(e.number), t);
    }
    // Only Nessa's serial link logs its own DFU line.
    EXPECT_STREQ(zv::findProductType(1)->serialDfuLine, "enter nessa dfu ");
    EXPECT_EQ(zv::findProductType(0)->serialDfuLine, nullptr);
    // The boot information and the ten 40-byte slots from offset 64.
    EXPECT_EQ(zv::kBootAreaFirstChunk, 464u);
}

TEST(ProductTypeTable, ANumberWithoutARowIsNoProductType) {
    for (int64_t number : {int64_t(-1), int64_t(zv::kProductTypeNone), int64_t(6),
                           int64_t(0x100000000), int64_t(INT32_MIN)}) {
        EXPECT_EQ(zv::findProductType(number), nullptr) << number;
        const zv::ProductType& none = zv::productTypeOrNone(number);
        EXPECT_EQ(none.number, zv::kProductTypeNone);
        EXPECT_EQ(none.ramCount, 0u);
        EXPECT_EQ(none.flashStart, 0u);
        EXPECT_EQ(none.efuse.base, 0u);
        EXPECT_EQ(none.afterConnect, AfterConnect::kNothing);
    }
}

TEST(ProductTypeTable, RamEndIsTheEndOfTheRangeHoldingTheAddress) {
    const zv::ProductType& tolvar = *zv::findProductType(0);
    EXPECT_EQ(zv::ramEndAt(tolvar, 0x30010000), 0x30040000u);
    EXPECT_EQ(zv::ramEndAt(tolvar, 0x00800000), 0x00840000u);
    EXPECT_EQ(zv::ramEndAt(tolvar, 0x30040000), 0x30040000u);  // the end as the map gives it
    EXPECT_EQ(zv::ramEndAt(tolvar, 0x30040001), 0u);
    EXPECT_EQ(zv::ramEndAt(*zv::findProductType(3), 0x20000000), 0u);
}

}  // namespace
