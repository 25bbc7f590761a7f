#include <glog/logging.h>

#include <QFileInfo>
#include <algorithm>
#include <cstdio>

#include "binfileoperate.h"
#include "filefactory.h"
#include "flashlayout.h"
#include "hexfileoperate.h"
#include "ifileoperate.h"
#include "memorymap.h"

bool MemoryMap::isInRamRange(uint32_t addr) const {
    for (const AddrRange& r : ramRanges) {
        if (rangeContains(r, addr)) return true;
    }
    return false;
}

uint32_t MemoryMap::ramRangesSize() const {
    uint32_t total = 0;
    for (const AddrRange& r : ramRanges) total += r.end - r.start;
    return total;
}

uint64_t MemoryMap::largestMemorySpan() const {
    uint64_t span = flashEnd >= flashStart ? uint64_t(flashEnd) - flashStart + 1 : 0;
    for (const AddrRange& r : ramRanges) {
        if (r.end >= r.start) span = std::max<uint64_t>(span, uint64_t(r.end) - r.start + 1);
    }
    return span;
}

std::string hexAddress(uint32_t addr) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", addr);
    return text;
}

std::string MemoryMap::describe() const {
    std::string text = "flash " + hexAddress(flashStart) + "-" + hexAddress(flashEnd) + ", RAM ";
    for (size_t i = 0; i < ramRanges.size(); ++i) {
        if (i != 0) text += " and ";
        text += hexAddress(ramRanges[i].start) + "-" + hexAddress(ramRanges[i].end);
    }
    return text;
}

const char* MemoryMap::regionOf(uint32_t addr) const {
    if (isInFlash(addr)) return "the flash";
    if (isInRamRange(addr)) return "RAM";
    return "neither flash nor RAM";
}

bool fileOperateBase::reserved1(QString) { return false; }

bool fileOperateBase::reserved2() { return false; }

bool fileOperateBase::checkFileSuffix(QString path, QString suffix) {
    // A directory or a device named "x.hex" is not a file to read.
    return QFileInfo(path).isFile() && suffixMatches(path, suffix);
}

bool fileOperateBase::suffixMatches(const QString& path, const QString& suffix) {
    return QFileInfo(path).suffix().toLower() == suffix;
}

bool fileOperateBase::convertFile(QString&, ConvertResult&, QString) { return false; }

bool fileFactory::initMemoryMap(MemoryMap& map) {
    map.flashStart = g_flashStartAddr;
    map.flashEnd = g_flashEndAddr;
    map.ramRanges.clear();
    LOG(INFO) << "product type:" << g_productType;
    const zv::ProductType& type = zv::productTypeOrNone(g_productType);
    if (type.ramCount == 0) {
        LOG(ERROR) << "chip type did not support!";
        return false;
    }
    for (size_t i = 0; i < type.ramCount; ++i) {
        map.ramRanges.push_back({type.ram[i].start, type.ram[i].end});
    }
    return true;
}

iFileOperate* fileFactory::createFileOperate(int kind) {
    MemoryMap map;
    if (!initMemoryMap(map)) return nullptr;
    switch (kind) {
        case kHexConverter:
            return new kvHexFileOperate(map);
        case kBinConverter:
            return new kvBinFileOperate(map);
        default:
            return nullptr;
    }
}
