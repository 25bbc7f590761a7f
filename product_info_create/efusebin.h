#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "productargs.h"

// The efuse key-information image ("Encrypt_key_info.bin"); numbers
// little-endian. Bytes 0..3 hold the CRC-32 over bytes 4..171.
struct EncryptKeyInfo {
    uint8_t crc[4];
    uint8_t chip_id[6];
    uint8_t product_id[2];
    uint8_t public_key_hash[16];
    uint8_t reserved[16];
    uint8_t ecc_key[32];
    uint8_t fw_key[32];
    uint8_t hmac_key[32];
    uint8_t data_key[32];
};
static_assert(sizeof(EncryptKeyInfo) == 172, "a stored format");

// The efuse mode-control image ("Mode_control.bin").
struct ModeControl {
    uint8_t swd[2];       // 0x0000 SWD enabled, 0xFFFF disabled
    uint8_t security[2];  // 0xFFFF security enabled, 0x0000 disabled
};
static_assert(sizeof(ModeControl) == 4, "a stored format");

constexpr uint32_t kEncryptKeyInfoSize = sizeof(EncryptKeyInfo);

// One 32-bit word from the cryptographic random source; false when the
// source fails (the run then stops with "random source failed!").
bool GetRandomWord(uint32_t* word);
// Replaces the random source (tests); an empty function restores it.
void SetRandomWordSource(std::function<bool(uint32_t*)> source);
// Fills count words, stored little-endian one after another.
bool FillRandomWords(uint8_t* out, int count);

// Stores the CRC of bytes 4..171 at offset 0.
void UpdateKeyInfoCrc(EncryptKeyInfo* info);
bool CheckKeyInfoCrc(const EncryptKeyInfo& info);

bool CreateFirmwareKeyFile(const std::string& path, const uint8_t key[32]);
bool CreateEfuseBin(const std::string& imagePath, const std::string& hashTextPath, ProductArgs args,
                    const uint8_t* fwKey, const uint8_t* digest);
bool CreateTestBinFile(const std::string& path, ProductArgs args);
bool CreateBatchEfuse(const std::string& outputDir, const std::string& fileName, uint32_t count);
