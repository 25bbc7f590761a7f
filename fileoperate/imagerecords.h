#pragma once

#include <cstddef>
#include <cstdint>

// Records of a firmware image. All numbers are little-endian in the files and on the chip;
// the structs have no padding at natural alignment, so on this (little-endian) host they are
// copied to and from file bytes with memcpy.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "image records are copied as bytes");

// Application information, at offset kAppInfoOffset of a binary as the firmware build leaves it.
struct AppInfo {
    uint32_t magic;  // kAppInfoMagic: file bytes 58 58 56 5A
    uint32_t info_word1;
    uint32_t info_word2;
    uint32_t load_addr;
    uint32_t run_addr;
    uint32_t check_sum;  // magic + info_word1 + info_word2 + load_addr + run_addr
    uint8_t boot_flag0;
    uint8_t boot_flag1;
    uint8_t boot_flag2;
    uint8_t reserved0;
    uint8_t comments[12];
    uint8_t reserved1[24];
};

// Image information: the chip's image-slot record and the start of every image tail.
struct ImgInfo {
    uint16_t pattern;  // kImgInfoPattern: file bytes 'V','K'
    uint16_t version;
    uint32_t bin_size;   // length of the padded body
    uint32_t check_sum;  // byte sum of the padded body
    uint32_t load_addr;
    uint32_t run_addr;
    uint32_t spi_access_mode;
    uint32_t boot_config;
    uint8_t comments[12];  // not zero-terminated when all 12 bytes are used
};

// The 48 bytes appended to the padded body of an afterbuild image.
struct AfterbuildTail {
    ImgInfo img_info;
    uint8_t app_info_word2[4];  // AppInfo bytes 8..11, in file order
    uint8_t reserved[4];        // zero
};

static_assert(sizeof(AppInfo) == 64 && offsetof(AppInfo, boot_flag0) == 24 &&
                  offsetof(AppInfo, comments) == 28,
              "AppInfo layout");
static_assert(sizeof(ImgInfo) == 40 && offsetof(ImgInfo, bin_size) == 4 &&
                  offsetof(ImgInfo, boot_config) == 24 && offsetof(ImgInfo, comments) == 28,
              "ImgInfo layout");
static_assert(sizeof(AfterbuildTail) == 48 && offsetof(AfterbuildTail, app_info_word2) == 40,
              "AfterbuildTail layout");

constexpr uint32_t kAppInfoOffset = 512;
constexpr uint32_t kAppInfoMagic = 0x5A565858;
constexpr uint16_t kImgInfoPattern = 0x4B56;
constexpr uint16_t kImgInfoVersion = 1;
constexpr uint32_t kSpiAccessMode = 11;
constexpr uint32_t kBootConfigBase = 0x44;
constexpr uint32_t kAfterbuildTailSize = sizeof(AfterbuildTail);  // 48
constexpr uint32_t kSecureTailSize = 904;
constexpr uint32_t kSecureMarkerOffset = 856;  // counted back from the end of the file
constexpr uint32_t kSecureMarker = 0xDEADBEEF;

// Kinds of ConvertResult.
constexpr int32_t kConvertKindOutOfRange = 3;  // load address neither in flash nor in RAM
constexpr int32_t kConvertKindRam = 4;
constexpr int32_t kConvertKindFlash = 5;
constexpr int32_t kConvertKindNone = 6;  // preset by callers

// What a binary conversion found out about its input.
struct ConvertResult {
    int32_t kind = kConvertKindNone;
    uint32_t loadAddr = 0;
};
