#pragma once

#include <cstdint>

// CRC-32 of the efuse key-information image: the MSB-first CRC with the
// polynomial 0x04C11DB7 (the CRC-32/MPEG-2 table), fed in byte pairs with the
// second byte of each pair first; an odd last byte is not fed. No reflection
// and no final XOR. The caller holds the running CRC (0xFFFFFFFF to start).
// The product tool and the programmer's efuse writers both use this class.
class Crc32 {
  public:
    Crc32() { init(); }

    // Fills the table and clears the byte counter.
    void init();
    // Feeds length bytes (pairwise, swapped) into *crc; always returns 0.
    // A length below 2 feeds nothing.
    int update(const uint8_t* data, uint32_t length, uint32_t* crc);
    // Bytes fed since init.
    uint32_t count() const { return count_; }

  private:
    uint32_t table_[256];
    uint32_t count_ = 0;
};
