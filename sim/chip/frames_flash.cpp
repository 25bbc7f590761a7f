#include <chrono>
#include <cstring>
#include <thread>

#include "frames.h"

namespace zvsim {

namespace {

constexpr uint32_t kPage = 4096;
constexpr uint32_t kSystemArea = 0x2000;  // boot record at +0, slots at +64
constexpr uint32_t kSlotTable = 64;
constexpr uint32_t kSlotSize = 40;
constexpr int kSlots = 10;
constexpr size_t kMaxChunk = 1024;
constexpr size_t kExtStoreSize = 16u * 1024u * 1024u;  // the largest external part modelled
constexpr size_t kMaxPages = 51200u * 1024u / kPage;   // the largest internal flash

enum Form : uint8_t { kNone = 0, kFirmware = 1, kInternal = 2, kExternal = 3 };

// One program exchange (start, data, end). Kept in the state directory, so
// that it does not matter which process serves which frame.
struct Session {
    uint8_t form;
    uint8_t failed;
    uint8_t reserved[2];
    int32_t slot;
    uint32_t start;  // window [start, end) in the flash's own addresses
    uint32_t end;
    uint32_t sum;
    uint8_t imgInfo[40];
    uint8_t erased[(kMaxPages + 7) / 8];  // pages erased by this exchange
};

Session* session() {
    return reinterpret_cast<Session*>(ChipState::instance().store("program", sizeof(Session), 0));
}

void busy(const char* key) {
    const int64_t ms = ChipState::instance().confInt(key, 0);
    if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// A flash part as the DFU program sees it: addresses from base, size bytes.
struct Part {
    uint8_t* bytes;
    uint32_t base;
    uint32_t size;
    bool contains(uint32_t addr, uint64_t n) const {
        return addr >= base && uint64_t(addr - base) + n <= size;
    }
    uint8_t* at(uint32_t addr) const { return bytes + (addr - base); }
};

Part internalFlash() {
    ChipState& chip = ChipState::instance();
    return {chip.flash(), chip.flashBase(), chip.flashSize()};
}

uint8_t* extConfig() { return ChipState::instance().store("extcfg", 32, 0); }

// External flash: "ext_flash_kb" (default 4096) at addresses from
// "ext_flash_base" (default 0). With "ext_flash_strict = 1" the chip drives
// no external part before a configuration of type 1 (SPI) or 2 (QSPI).
bool externalFlash(Part* out) {
    ChipState& chip = ChipState::instance();
    if (chip.confInt("ext_flash_strict", 0) != 0) {
        const uint8_t* cfg = extConfig();
        if (cfg[0] == 0 || (cfg[1] != 1 && cfg[1] != 2)) return false;
    }
    uint64_t size = uint64_t(chip.confInt("ext_flash_kb", 4096)) * 1024u;
    if (size > kExtStoreSize) size = kExtStoreSize;
    *out = {chip.store("extflash", kExtStoreSize, 0xFF),
            static_cast<uint32_t>(chip.confInt("ext_flash_base", 0)), static_cast<uint32_t>(size)};
    return true;
}

bool partOf(uint8_t flash, Part* out) {
    if (flash == 1) return externalFlash(out);
    if (flash == 0) {
        *out = internalFlash();
        return true;
    }
    return false;
}

// The chip's security state as the system area reports it: "system_mode" in
// chip.conf, or 16 when the efuse's encryption-mode word at 0x152 is set.
uint8_t systemMode() {
    ChipState& chip = ChipState::instance();
    const int64_t forced = chip.confInt("system_mode", -1);
    if (forced >= 0) return static_cast<uint8_t>(forced);
    const uint8_t* efuse = chip.store("efuse", 512, 0);
    return rd16(efuse + 0x152) != 0 ? 16 : 0;
}

void erasePages(const Part& part, uint32_t from, uint64_t n, Session* s) {
    if (n == 0) return;
    const uint32_t first = (from - part.base) / kPage;
    const uint32_t last = static_cast<uint32_t>((uint64_t(from - part.base) + n - 1) / kPage);
    for (uint32_t p = first; p <= last; ++p) {
        const uint64_t off = uint64_t(p) * kPage;
        const uint64_t len = off + kPage <= part.size ? kPage : part.size - off;
        std::memset(part.bytes + off, 0xFF, len);
        if (s != nullptr && p / 8 < sizeof s->erased) s->erased[p / 8] |= uint8_t(1u << (p % 8));
    }
}

bool pageErased(const Session* s, uint32_t page) {
    return page / 8 < sizeof s->erased && (s->erased[page / 8] & (1u << (page % 8))) != 0;
}

std::vector<uint8_t> readFlash(const Frame& req) {
    const auto& p = req.payload;
    if (p.size() != 7) return refuse(req);
    const uint32_t addr = rd32(&p[1]);
    const uint16_t len = rd16(&p[5]);
    Part part{};
    if (len > kMaxChunk || !partOf(p[0], &part) || !part.contains(addr, len)) return refuse(req);
    std::vector<uint8_t> data;
    wr32(data, addr);
    wr16(data, static_cast<uint16_t>(len + ChipState::instance().confInt("read_len_delta", 0)));
    data.insert(data.end(), part.at(addr), part.at(addr) + len);
    return buildAnswer(req.type, 1, data);
}

std::vector<uint8_t> eraseFlash(const Frame& req) {
    const auto& p = req.payload;
    if (p.size() != 3) return refuse(req);
    Part part{};
    if (p[0] == 0x10 || p[0] == 0x11) {
        if (!partOf(p[0] & 1, &part)) return refuse(req);
        busy(p[0] == 0x10 ? "erase_all_ms" : "ext_erase_all_ms");
        std::memset(part.bytes, 0xFF, part.size);
        return buildAnswer(req.type, 1);
    }
    if (!partOf(p[0], &part)) return refuse(req);
    const uint64_t off = uint64_t(rd16(&p[1])) * kPage;
    if (off >= part.size) return refuse(req);
    busy("erase_page_ms");
    erasePages(part, static_cast<uint32_t>(part.base + off), 1, nullptr);
    return buildAnswer(req.type, 1);
}

int freeSlot(const Part& flash) {
    for (int i = 0; i < kSlots; ++i) {
        const uint8_t* slot = flash.bytes + kSlotTable + kSlotSize * i;
        if (!(slot[0] == 'V' && slot[1] == 'K')) return i;
    }
    return -1;
}

// Program start. Firmware form [00][ImgInfo 40]: the chip picks the first slot
// without an image, erases the pages the image will cover and takes data up
// to the end of its flash. Flash form [flash][addr][len]: a window of len
// bytes (len may be 0), its pages erased. The forms differ by length only.
std::vector<uint8_t> programStart(const Frame& req) {
    const auto& p = req.payload;
    Session* s = session();
    std::memset(s, 0, sizeof *s);
    if (p.size() == 41 && p[0] == 0) {
        const Part flash = internalFlash();
        const uint32_t size = rd32(&p[1 + 4]);
        const uint32_t load = rd32(&p[1 + 12]);
        const uint64_t covered = uint64_t(size) + 48;
        const int slot = freeSlot(flash);
        if (slot < 0 || !flash.contains(load, covered) || load - flash.base < kSystemArea) {
            return refuse(req);
        }
        s->form = kFirmware;
        s->slot = slot;
        s->start = load;
        s->end = static_cast<uint32_t>(flash.base + flash.size);
        std::memcpy(s->imgInfo, &p[1], 40);
        erasePages(flash, load, covered, s);
        return buildAnswer(req.type, 1);
    }
    if (p.size() == 9) {
        Part part{};
        const uint32_t addr = rd32(&p[1]);
        const uint32_t len = rd32(&p[5]);
        if (!partOf(p[0], &part) || !part.contains(addr, len)) return refuse(req);
        s->form = p[0] == 1 ? kExternal : kInternal;
        s->slot = -1;
        s->start = addr;
        s->end = static_cast<uint32_t>(uint64_t(addr) + len);
        erasePages(part, addr, len, s);
        return buildAnswer(req.type, 1);
    }
    return refuse(req);
}

// Program data [sub][addr][len][data]: sub 1 for firmware and internal flash,
// 0x11 for external. Only erased bytes take new data, as on real flash; a byte
// that is not erased and differs fails the chunk and the exchange.
std::vector<uint8_t> programFlash(const Frame& req) {
    const auto& p = req.payload;
    Session* s = session();
    if (p.size() < 7 || s->form == kNone) return refuse(req);
    const uint32_t addr = rd32(&p[1]);
    const uint16_t len = rd16(&p[5]);
    const uint8_t wantSub = s->form == kExternal ? 0x11 : 0x01;
    if (p[0] != wantSub || len > kMaxChunk || p.size() != 7u + len) return refuse(req);
    if (addr < s->start || uint64_t(addr) + len > s->end) {
        s->failed = 1;
        return refuse(req);
    }
    Part part{};
    if (!partOf(s->form == kExternal ? 1 : 0, &part) || !part.contains(addr, len)) {
        s->failed = 1;
        return refuse(req);
    }
    bool ok = true;
    for (uint32_t i = 0; i < len; ++i) {
        const uint32_t page = (addr + i - part.base) / kPage;
        if (!pageErased(s, page)) erasePages(part, addr + i, 1, s);  // first touch of a page
        uint8_t* cell = part.at(addr + i);
        const uint8_t d = p[7 + i];
        if (*cell != 0xFF && *cell != d) ok = false;
        *cell &= d;
        s->sum += d;
    }
    if (!ok) {
        s->failed = 1;
        return refuse(req);
    }
    return buildAnswer(req.type, 1);
}

// Program end [kind][sum]: kind 0 firmware, 2 internal, 0x12 external. The sum
// must be the byte sum of every data byte since the start. A firmware image is
// then recorded in its slot.
std::vector<uint8_t> programEnd(const Frame& req) {
    const auto& p = req.payload;
    Session* s = session();
    const uint8_t wantKind = s->form == kFirmware ? 0 : s->form == kInternal ? 2 : 0x12;
    const bool ok = p.size() == 5 && s->form != kNone && p[0] == wantKind && !s->failed &&
                    rd32(&p[1]) == s->sum;
    if (ok && s->form == kFirmware) {
        const Part flash = internalFlash();
        std::memcpy(flash.bytes + kSlotTable + kSlotSize * s->slot, s->imgInfo, kSlotSize);
    }
    std::memset(s, 0, sizeof *s);
    return buildAnswer(req.type, ok ? 1 : 0);
}

// System area F..F+0x1FFF. Read [00][addr][len](+ ignored bytes) answers
// [1][mode][addr][len][data]; write [01][addr][len][data] overwrites bytes
// (the chip keeps the rest of the sector) and answers [1][mode][addr][len].
std::vector<uint8_t> systemConfig(const Frame& req) {
    const auto& p = req.payload;
    if (p.size() < 7) return refuse(req);
    const uint32_t addr = rd32(&p[1]);
    const uint16_t len = rd16(&p[5]);
    const Part flash = internalFlash();
    if (addr < flash.base || uint64_t(addr - flash.base) + len > kSystemArea ||
        !flash.contains(addr, len)) {
        return refuse(req);
    }
    ChipState& chip = ChipState::instance();
    std::vector<uint8_t> data;
    data.push_back(systemMode());
    wr32(data, addr);
    if (p[0] == 0) {
        if (len > kMaxChunk - 1) return refuse(req);  // 8 + len must fit an answer
        wr16(data, static_cast<uint16_t>(len + chip.confInt("sysconfig_len_delta", 0)));
        data.insert(data.end(), flash.at(addr), flash.at(addr) + len);
        return buildAnswer(req.type, 1, data);
    }
    if (p[0] == 1 && p.size() == 7u + len) {
        std::memcpy(flash.at(addr), &p[7], len);
        wr16(data, len);
        return buildAnswer(req.type, 1, data);
    }
    return refuse(req);
}

std::vector<uint8_t> configExtFlash(const Frame& req) {
    const auto& p = req.payload;
    if (p.size() != 20) return refuse(req);
    if (ChipState::instance().confInt("ext_flash_strict", 0) != 0 && p[0] != 1 && p[0] != 2) {
        return refuse(req);
    }
    uint8_t* cfg = extConfig();
    cfg[0] = 1;
    std::memcpy(cfg + 1, p.data(), 20);
    return buildAnswer(req.type, 1);
}

// Flash identification [flash] answers [1][id u32][size u32]: "flash_id" and
// "ext_flash_id" in chip.conf.
std::vector<uint8_t> flashId(const Frame& req) {
    const auto& p = req.payload;
    Part part{};
    if (p.size() != 1 || !partOf(p[0], &part)) return refuse(req);
    ChipState& chip = ChipState::instance();
    std::vector<uint8_t> data;
    wr32(data, static_cast<uint32_t>(p[0] == 1 ? chip.confInt("ext_flash_id", 0x00EF4017)
                                               : chip.confInt("flash_id", 0x005A1014)));
    wr32(data, part.size);
    return buildAnswer(req.type, 1, data);
}

}  // namespace

std::vector<uint8_t> frameFlash(const Frame& req, Responder) {
    std::vector<uint8_t> answer;
    if (resultOverride(req, &answer)) return answer;
    switch (req.type) {
        case 0x21:
            return readFlash(req);
        case 0x22:
            return eraseFlash(req);
        case 0x23:
            return programStart(req);
        case 0x24:
            return programFlash(req);
        case 0x25:
            return programEnd(req);
        case 0x27:
            return systemConfig(req);
        case 0x2A:
            return configExtFlash(req);
        case 0x2B:
            return flashId(req);
        default:
            return refuse(req);
    }
}

}  // namespace zvsim
