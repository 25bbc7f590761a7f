#include "producttypes.h"

namespace zv {

namespace {

// The efuse controller blocks: the same offsets on every generation, at one
// of two bases: TolvarII's, and that of the other generations.
constexpr uint32_t kEfuseBase = 0xA0016400;
constexpr uint32_t kTolvarIIEfuseBase = 0x40016400;
// The efuse data lies 0x400 below the control words; the CRC engine reads
// from offset 0x158 of it.
constexpr uint32_t kEfuseDataBelowBase = 0x400;
constexpr uint32_t kEfuseCrcDataOffset = 0x158;

constexpr uint32_t kInternalFlashLow = 0x00200000;

constexpr ProductType makeTolvar() {
    ProductType t;
    t.number = 0;
    t.model = "ZV810x";
    t.generation = "tolvar";
    t.flashStart = 0x01000000;
    t.ram = {{{0x00800000, 0x00840000}, {0x30000000, 0x30040000}}};
    t.ramCount = 2;
    t.nvdsReserve = 0;
    t.bootArea = BootAreaRule::kProgramExchange;
    t.afterConnect = AfterConnect::kModifySpeed;
    t.efuse.base = kEfuseBase;
    t.efuse.crcData = kEfuseBase - kEfuseDataBelowBase + kEfuseCrcDataOffset;
    t.efuse.clock = {0xA000E2A0, 0xA000E2A4, 0xA000E2AC, 0xA000C514};
    t.efuse.clockCount = 4;
    return t;
}

constexpr ProductType makeNessa() {
    ProductType t;
    t.number = 1;
    t.model = "ZV8374";
    t.generation = "nessa";
    t.flashStart = kInternalFlashLow;
    t.ram = {{{0x20000000, 0x20080000}, {0x00100000, 0x00180000}}};
    t.ramCount = 2;
    t.bootArea = BootAreaRule::kFirstChunkOnly;
    t.serialDfuLine = "enter nessa dfu ";
    t.efuse.base = kEfuseBase;
    t.efuse.crcData = kEfuseBase - kEfuseDataBelowBase + kEfuseCrcDataOffset;
    t.efuse.clock = {0x4000EE80, 0x4000EE84, 0x4000EE88, 0x4000EE8C, 0x4000EE90,
                     0x4000EE94, 0x4000EE98, 0x4000EE9C, 0x4000EEC0, 0xA000A80C};
    t.efuse.clockCount = 10;
    return t;
}

// No CRC engine and no clock access; its efuse is reached by register.
constexpr ProductType makeOmbrin() {
    ProductType t;
    t.number = 2;
    t.model = "ZV846x";
    t.generation = "ombrin";
    t.flashStart = kInternalFlashLow;
    t.ram = {{{0x20000000, 0x20010000}, {0x00100000, 0x00110000}}};
    t.ramCount = 2;
    t.efuseDumpSize = 32;  // only the first 32 bytes of its efuse
    t.efuse.base = kEfuseBase;
    t.efuse.data = kEfuseBase - kEfuseDataBelowBase;
    return t;
}

// Admitted by the setters, but no chip: no memory map, no flash start.
constexpr ProductType makeTypeWithoutChip() {
    ProductType t;
    t.number = 3;
    return t;
}

constexpr ProductType makeTolvarII() {
    ProductType t;
    t.number = 4;
    t.model = "ZV8373";
    t.generation = "tolvar2";
    t.flashStart = kInternalFlashLow;
    t.ram = {{{0x20000000, 0x20040000}, {0x00100000, 0x00140000}}};
    t.ramCount = 2;
    t.bootArea = BootAreaRule::kFirstChunkOnly;
    t.efuse.base = kTolvarIIEfuseBase;
    t.efuse.data = kTolvarIIEfuseBase - kEfuseDataBelowBase;
    t.efuse.crcData = kTolvarIIEfuseBase - kEfuseDataBelowBase + kEfuseCrcDataOffset;
    t.efuse.clock = {0x4000EEA0, 0x4000EEA4, 0x4000EEA8, 0x4000EEAC, 0x4000EEB0,
                     0x4000EEB4, 0x4000EEB8, 0x4000EEBC, 0x4000A80C};
    t.efuse.clockCount = 9;
    return t;
}

// Constant, so that no static object can see a row unmade and the checks
// below run at build time.
constexpr ProductType kRows[] = {makeTolvar(), makeNessa(), makeOmbrin(), makeTypeWithoutChip(),
                                 makeTolvarII()};

constexpr bool rowsFit() {
    for (const ProductType& t : kRows) {
        if (t.efuse.clockCount > t.efuse.clock.size() || t.ramCount > t.ram.size()) return false;
    }
    return true;
}
static_assert(rowsFit(), "a row counts more clock registers or RAM ranges than it holds");

}  // namespace

const ProductType* findProductType(int64_t number) {
    for (const ProductType& t : kRows) {
        if (t.number == number) return &t;
    }
    return nullptr;
}

const ProductType& productTypeOrNone(int64_t number) {
    static const ProductType none;
    const ProductType* t = findProductType(number);
    return t != nullptr ? *t : none;
}

uint32_t ramEndAt(const ProductType& type, uint32_t addr) {
    for (size_t i = 0; i < type.ramCount; ++i) {
        if (type.ram[i].start <= addr && addr <= type.ram[i].end) return type.ram[i].end;
    }
    return 0;
}

}  // namespace zv
