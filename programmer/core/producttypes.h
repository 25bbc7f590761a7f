#pragma once

// The product types the programs know: one row per type number, with the
// chip facts that differ between them. A type number is valid when it has a
// row; type 3 has one (the setters admit it) but names no chip. Every
// program reads the rows, so that a new chip generation is a new row.
#include <array>
#include <cstddef>
#include <cstdint>

namespace zv {

// No product type chosen yet, and what a failed type detection leaves.
constexpr int32_t kProductTypeNone = 5;

// The largest flash any type has, in KB (50 MB); flash sizes run 1 to this.
constexpr uint32_t kMaxFlashKB = 51200;

// The largest efuse read or write in one request: its answer (header, echo,
// data, checksum) still fits a frame buffer.
constexpr int kMaxEfuseTransfer = 1024;

// A RAM range as the image converters take it (both ends as the chip's
// memory map gives them).
struct RamRange {
    uint32_t start = 0;
    uint32_t end = 0;
};

// How downloadFlash writes a file that starts inside the boot-information
// area.
enum class BootAreaRule {
    // No special path: the whole file goes through the program exchange.
    kProgramExchange,
    // The area's part in system-area writes of one program chunk each.
    kSystemWrites,
    // Only the area's first bytes at its start, the boot information and the
    // image slot table (kBootAreaFirstChunk); the rest of the area's part is
    // skipped.
    kFirstChunkOnly,
};

// The boot information at offset 0 and ten 40-byte image slots from offset
// 64: the part of the boot area that a kFirstChunkOnly type takes.
constexpr uint32_t kBootAreaFirstChunk = 64 + 10 * 40;  // 464

// What the links do after the chip's DFU program (or boot program) answers.
enum class AfterConnect {
    kNothing,
    kModifySpeed,  // the chip's speed register is changed (Command::modifySpeed)
};

constexpr size_t kMaxEfuseClockRegisters = 10;

// The efuse controller block and the clock registers around it.
struct EfuseController {
    uint32_t base = 0;     // control word 0, control word 1 at base + 4; 0: none
    uint32_t data = 0;     // the efuse data as registers, from offset 0; 0: no register access
    uint32_t crcData = 0;  // the address the CRC engine reads; 0: no CRC engine
    // The efuse read clock's registers, in the order the writer saves and
    // restores them; none without a CRC engine.
    std::array<uint32_t, kMaxEfuseClockRegisters> clock{};
    size_t clockCount = 0;
};

// The member defaults are what a number without a row gets (no chip chosen
// yet): no memory map, no efuse writer, the common rules elsewhere.
struct ProductType {
    int32_t number = kProductTypeNone;
    const char* model = nullptr;       // "ZV810x"; nullptr: no chip
    const char* generation = nullptr;  // "tolvar", as the simulator and the logs name it
    uint32_t flashStart = 0;           // 0: no internal flash known
    std::array<RamRange, 2> ram{};     // the RAM images may load into
    size_t ramCount = 0;               // 0: no memory map, the converters refuse the type
    uint32_t nvdsReserve = 4096;       // bytes reserved below the NVDS sectors
    BootAreaRule bootArea = BootAreaRule::kSystemWrites;
    int efuseDumpSize = 512;  // bytes the efuse dump reads
    AfterConnect afterConnect = AfterConnect::kNothing;
    // Logged by the serial link after its recovery request, with "GoToDFU
    // success!"; nullptr: nothing.
    const char* serialDfuLine = nullptr;
    EfuseController efuse{};
};

// The row of a type number; nullptr when the number names no product type.
const ProductType* findProductType(int64_t number);
// The row of a type number, or a row of the defaults (number kProductTypeNone)
// for a number without one.
const ProductType& productTypeOrNone(int64_t number);

// The end of the RAM range holding addr; 0 when no range holds it.
uint32_t ramEndAt(const ProductType& type, uint32_t addr);

}  // namespace zv
