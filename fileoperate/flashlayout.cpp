#include "flashlayout.h"

#include <glog/logging.h>

int32_t g_productType = kProductTypeNone;

uint32_t g_flashStartAddr = 0x01000000;
uint32_t g_flashEndAddr = 0x010FFFFF;
uint32_t g_bootInfoStartAddr = 0x01000000;
uint32_t g_bootInfoEndAddr = 0x01001FFF;
uint32_t g_fwStartAddr = 0x01002000;
uint32_t g_nvdsSectors = 1;
uint32_t g_nvdsReserve = 0;
uint32_t g_nvdsStartAddr = 0x010FF000;
uint32_t g_nvdsEndAddr = 0x010FFFFF;

const char* const g_suffixFwBin = "_fw.bin";
const char* const g_suffixBin = ".bin";
const char* const g_suffixHex = ".hex";
const char* const g_suffixRamBin = "_ram.bin";
const char* const g_suffixTempBin = "_temp.bin";

void setFlashSize(uint32_t startAddr, uint32_t sizeKB) {
    g_flashStartAddr = startAddr;
    g_bootInfoStartAddr = startAddr;
    const uint32_t end = startAddr - 1u + (sizeKB << 10);
    g_flashEndAddr = end;
    g_nvdsEndAddr = end;
    g_nvdsStartAddr = end - g_nvdsSectors * kNvdsSectorSize - g_nvdsReserve + 1u;
    g_bootInfoEndAddr = startAddr + (kBootInfoAreaSize - 1u);
    g_fwStartAddr = startAddr + kBootInfoAreaSize;
}

bool flashSizeAllowed(int64_t sizeKB) { return sizeKB >= 1 && sizeKB <= zv::kMaxFlashKB; }

void logFlashChoice(int64_t start, int64_t sizeKB) {
    LOG(INFO) << "called setFlashSize: startaddr:" << start << " size:" << sizeKB;
}

ChipChoice chooseChip(const zv::ProductType& type, uint32_t start, uint32_t sizeKB) {
    const int32_t before = g_productType;
    g_productType = type.number;
    g_nvdsReserve = type.nvdsReserve;
    setFlashSize(start, sizeKB);
    return g_productType == before ? ChipChoice::kSameType : ChipChoice::kOtherType;
}

void setNvdsSectors(uint32_t sectors) {
    g_nvdsSectors = sectors;
    g_nvdsEndAddr = g_nvdsStartAddr - 1u + sectors * kNvdsSectorSize + g_nvdsReserve;
}

void setNvdsStartAddr(uint32_t startAddr) {
    g_nvdsStartAddr = startAddr;
    g_nvdsEndAddr = startAddr - 1u + g_nvdsSectors * kNvdsSectorSize + g_nvdsReserve;
}
