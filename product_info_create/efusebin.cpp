/*
 * Builds the binary images for a chip's efuse. CreateEfuseBin combines random ids and keys with
 * the caller's firmware key and digest, and CreateBatchEfuse reads such an image back to write
 * numbered copies, each with a fresh data key. Random words come through GetRandomWord, so a
 * source set with SetRandomWordSource feeds them all. The CRC covers everything behind it, so
 * UpdateKeyInfoCrc must run after the last change to an image and before it is written.
 */
#include "efusebin.h"

#include <glog/logging.h>
#include <mbedtls/platform_util.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <utility>

#include "crc32.h"
#include "hextext.h"
#include "randomsource.h"
#include "toolsupport.h"

namespace {

// The function-local static is built on first use, so the order of static initialisation does not
// matter. An empty function selects the built-in source. No lock guards it: set it before other
// threads draw words.
std::function<bool(uint32_t*)>& randomWordSource() {
    static std::function<bool(uint32_t*)> source;
    return source;
}

// Shifts give the same bytes on any host: 0x12345678 is stored as 78 56 34 12.
void putLe32(uint32_t v, uint8_t* p) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

std::string colonHex(const uint8_t* p, size_t n) { return CommandHexText::bytesToHexColon(p, n); }

// Wipes an image that holds keys when it goes out of scope.
struct WipedKeyInfo {
    // Value-initialised, so fields that nobody fills, such as reserved, are written as zeros.
    EncryptKeyInfo info{};
    ~WipedKeyInfo() { mbedtls_platform_zeroize(&info, sizeof info); }
};

}  // namespace

bool GetRandomWord(uint32_t* word) {
    if (randomWordSource()) return randomWordSource()(word);
    uint8_t b[4];
    if (!zv::randomBytes(b, sizeof b)) return false;
    *word = static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
            static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24;
    mbedtls_platform_zeroize(b, sizeof b);
    return true;
}

void SetRandomWordSource(std::function<bool(uint32_t*)> source) {
    randomWordSource() = std::move(source);
}

// out must have room for 4 * count bytes. A failure at any word clears the whole area, so the
// caller never keeps half a key.
bool FillRandomWords(uint8_t* out, int count) {
    for (int i = 0; i < count; ++i) {
        uint32_t w = 0;
        if (!GetRandomWord(&w)) {
            std::memset(out, 0, static_cast<size_t>(count) * 4);
            LOG(ERROR) << "random source failed!";
            return false;
        }
        putLe32(w, out + 4 * i);
    }
    return true;
}

void UpdateKeyInfoCrc(EncryptKeyInfo* info) {
    Crc32 crc;
    crc.init();
    uint32_t c = 0xFFFFFFFF;
    // Skips the CRC field itself: 172 - 4 = 168 bytes are summed, reserved bytes included.
    crc.update(reinterpret_cast<const uint8_t*>(info) + 4, kEncryptKeyInfoSize - 4, &c);
    putLe32(c, info->crc);
}

bool CheckKeyInfoCrc(const EncryptKeyInfo& info) {
    // UpdateKeyInfoCrc overwrites the field to compare with, so it works on a copy; the copy holds
    // the keys too and is wiped.
    EncryptKeyInfo copy = info;
    UpdateKeyInfoCrc(&copy);
    const bool ok = std::memcmp(copy.crc, info.crc, 4) == 0;
    mbedtls_platform_zeroize(&copy, sizeof copy);
    return ok;
}

bool CreateFirmwareKeyFile(const std::string& path, const uint8_t key[32]) {
    return zv::writeWholeFile(path, key, 32, true);
}

bool CreateEfuseBin(const std::string& imagePath, const std::string& hashTextPath, ProductArgs args,
                    const uint8_t* fwKey, const uint8_t* digest) {
    LOG(INFO) << "enter CreateEfuseBin";
    if (fwKey == nullptr || digest == nullptr) {
        LOG(INFO) << "fwkey or hash nullptr!";
        return false;
    }
    WipedKeyInfo image;
    EncryptKeyInfo& info = image.info;
    uint32_t w0 = 0, w1 = 0;
    if (!GetRandomWord(&w0) || !GetRandomWord(&w1)) {
        LOG(ERROR) << "random source failed!";
        return false;
    }
    // Six id bytes need two words: w0 = 0x44332211 and w1 = 0x88776655 give 11 22 33 44 55 66, and
    // the upper half of w1 is dropped.
    putLe32(w0, info.chip_id);
    info.chip_id[4] = static_cast<uint8_t>(w1);
    info.chip_id[5] = static_cast<uint8_t>(w1 >> 8);
    LOG(INFO) << "chip ID " << colonHex(info.chip_id, sizeof info.chip_id);

    const auto id = static_cast<uint16_t>(static_cast<uint32_t>(args.product_id) & 0xFFFF);
    info.product_id[0] = static_cast<uint8_t>(id);
    info.product_id[1] = static_cast<uint8_t>(id >> 8);
    LOG(INFO) << "Product ID " << colonHex(info.product_id, sizeof info.product_id);

    // The field takes 16 bytes, so only the first half of the 32-byte digest from
    // CreateSignatureKeyFile is kept.
    std::memcpy(info.public_key_hash, digest, sizeof info.public_key_hash);
    LOG(INFO) << "public key HASH " << colonHex(info.public_key_hash, sizeof info.public_key_hash);

    // The four keys are secret: their lines carry the label only.
    if (!FillRandomWords(info.ecc_key, 8)) return false;
    LOG(INFO) << "ecc key ";
    std::memcpy(info.fw_key, fwKey, sizeof info.fw_key);
    LOG(INFO) << "fw key ";
    if (!FillRandomWords(info.hmac_key, 8)) return false;
    LOG(INFO) << "hmac key ";
    if (!FillRandomWords(info.data_key, 8)) return false;
    LOG(INFO) << "Data key ";

    UpdateKeyInfoCrc(&info);
    if (!zv::writeWholeFile(imagePath, &info, sizeof info, true)) return false;

    std::string text;
    // Each entry is five characters and a terminator. Sixteen entries make 80 characters, 79 once
    // the last comma is gone.
    char part[8];
    for (size_t i = 0; i < sizeof info.public_key_hash; ++i) {
        std::snprintf(part, sizeof part, "0x%02X,", info.public_key_hash[i]);
        text += part;
    }
    text.pop_back();  // the last comma
    return zv::writeWholeFile(hashTextPath, text.data(), text.size(), false);
}

bool CreateTestBinFile(const std::string& path, ProductArgs args) {
    ModeControl mode{};
    // The two settings have opposite polarity: with both enabled the file holds 00 00 FF FF.
    const uint8_t swd = args.swd_enable ? 0x00 : 0xFF;
    const uint8_t security = args.security_enable ? 0xFF : 0x00;
    mode.swd[0] = mode.swd[1] = swd;
    mode.security[0] = mode.security[1] = security;
    return zv::writeWholeFile(path, &mode, sizeof mode, true);
}

bool CreateBatchEfuse(const std::string& outputDir, const std::string& fileName, uint32_t count) {
    // The base image counts as number 1, so a batch starts at copy 2.
    if (count < 2) return false;
    const std::string basePath = (std::filesystem::path(outputDir) / fileName).string();
    WipedKeyInfo image;
    EncryptKeyInfo& info = image.info;
    {
        // A short base would give copies whose missing bytes are zero and
        // whose fresh CRC is valid: only a whole image is taken.
        std::error_code ec;
        const bool regular = std::filesystem::is_regular_file(basePath, ec);
        const auto size = regular ? std::filesystem::file_size(basePath, ec) : 0;
        std::ifstream in(basePath, std::ios::binary);
        if (!regular || ec || size != kEncryptKeyInfoSize || !in ||
            !in.read(reinterpret_cast<char*>(&info), sizeof info)) {
            LOG(ERROR) << "failed to open file: " << basePath;
            return false;
        }
    }
    // Progress is shown about a hundred times at most for large counts: 1000 gives a step of 10,
    // while anything below 200 gives 1.
    const uint32_t step = count / 100 == 0 ? 1 : count / 100;
    for (uint32_t i = 2;; ++i) {
        if (!FillRandomWords(info.data_key, 8)) return false;
        UpdateKeyInfoCrc(&info);
        const std::string path =
            (std::filesystem::path(outputDir) / (std::to_string(i) + "_" + fileName)).string();
        if (!zv::writeWholeFile(path, &info, sizeof info, true)) return false;
        // The product is taken in 64 bits, as 100 * i passes 32 bits once i exceeds 42949672.
        if (i % step == 0) std::cout << uint64_t{100} * i / count << "%" << std::endl;
        if (i == count) break;  // no wrap when count is the largest u32
    }
    return true;
}
