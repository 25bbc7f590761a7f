#pragma once

// Chip registers with behaviour behind the probe's memory access: the
// data-key fetch (0xA000D458..0xA000D470, 0xA001720C) and, on the
// generations that have one, the efuse controller that programs the efuse
// word by word (control words, set-up and step registers, status bits).
#include <cstddef>
#include <cstdint>

namespace zvsim {

// Before a probe read of [addr, addr + n): status bits that change after a
// number of reads, and the key word, take their value.
void registersBeforeRead(uint32_t addr, size_t n);
// After a probe write of [addr, addr + n) (already in memory).
void registersWritten(uint32_t addr, size_t n);

}  // namespace zvsim
