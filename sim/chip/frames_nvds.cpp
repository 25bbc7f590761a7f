#include <cstring>

#include "frames.h"

namespace zvsim {

// NVDS: tagged values kept in an area of internal flash.
//
// Requests (payload, little-endian):  op 3 config: u32 start, u16 size
//                                     op 0 write:  u16 tag, u16 len, data
//                                     op 1 read:   u16 tag, u16 room
//                                     op 2 erase:  u16 tag
// Answers: result 1 (or 0 for a refusal); a read answers 01, 01, tag, len, data.
//
// The area holds records back to back from its start: u16 tag, u16 len, the
// data, padded to 4 bytes. A tag of 0xFFFF (erased flash) ends the list, a
// tag of 0 marks a record that was replaced or erased. A full area is
// compacted; what still does not fit is refused. The area's place is kept in
// the store "nvds_config" (u32 start, u32 size; erased = the last 4 KB of
// flash), so that every program that reaches the chip sees the same area.

namespace {

constexpr uint16_t kFree = 0xFFFF;
constexpr uint16_t kDeleted = 0x0000;
constexpr size_t kMaxValue = 1024;
constexpr uint32_t kDefaultSize = 4096;

struct Area {
    uint8_t* base = nullptr;  // in the flash store
    uint32_t size = 0;
};

size_t padded(size_t n) { return (n + 3) & ~size_t(3); }

uint32_t configWord(const uint8_t* cfg, int i) { return rd32(cfg + 4 * i); }

bool locate(Area& a) {
    ChipState& chip = ChipState::instance();
    uint8_t* cfg = chip.store("nvds_config", 8, 0xFF);
    uint32_t start = configWord(cfg, 0);
    uint32_t size = configWord(cfg, 1);
    if (start == 0xFFFFFFFFu || size == 0xFFFFFFFFu) {
        size = kDefaultSize;
        start = chip.flashBase() + chip.flashSize() - size;
    }
    if (size == 0 || !chip.inFlash(start, size)) return false;
    a.base = chip.flash() + (start - chip.flashBase());
    a.size = size;
    return true;
}

// Walks the records; calls f(offset, tag, len) for each and returns the
// offset of the first free byte (the area's size when it has none left).
template <typename F>
size_t walk(const Area& a, F f) {
    size_t at = 0;
    while (at + 4 <= a.size) {
        const uint16_t tag = rd16(a.base + at);
        const uint16_t len = rd16(a.base + at + 2);
        if (tag == kFree) return at;
        if (at + 4 + len > a.size) return a.size;  // a broken record ends the list
        f(at, tag, len);
        at += 4 + padded(len);
    }
    return a.size;
}

long find(const Area& a, uint16_t tag) {
    long found = -1;
    walk(a, [&](size_t at, uint16_t t, uint16_t) {
        if (t == tag) found = long(at);
    });
    return found;
}

void compact(const Area& a) {
    std::vector<uint8_t> live;
    walk(a, [&](size_t at, uint16_t tag, uint16_t len) {
        if (tag == kDeleted) return;
        live.insert(live.end(), a.base + at, a.base + at + 4 + padded(len));
    });
    std::memset(a.base, 0xFF, a.size);
    if (!live.empty()) std::memcpy(a.base, live.data(), live.size());
}

bool store(const Area& a, uint16_t tag, const uint8_t* data, uint16_t len) {
    const size_t need = 4 + padded(len);
    const long old = find(a, tag);
    size_t end = walk(a, [](size_t, uint16_t, uint16_t) {});
    if (end + need > a.size) {
        // Full: compact, unless even that leaves no room; the old value stays then.
        size_t live = 0;
        walk(a, [&](size_t at, uint16_t t, uint16_t l) {
            if (t != kDeleted && long(at) != old) live += 4 + padded(l);
        });
        if (live + need > a.size) return false;
        if (old >= 0) std::memset(a.base + old, 0, 2);
        compact(a);
        end = walk(a, [](size_t, uint16_t, uint16_t) {});
    } else if (old >= 0) {
        std::memset(a.base + old, 0, 2);
    }
    uint8_t* p = a.base + end;
    p[0] = uint8_t(tag);
    p[1] = uint8_t(tag >> 8);
    p[2] = uint8_t(len);
    p[3] = uint8_t(len >> 8);
    std::memcpy(p + 4, data, len);
    std::memset(p + 4 + len, 0, padded(len) - len);
    return true;
}

bool validTag(uint16_t tag) { return tag != kFree && tag != kDeleted; }

}  // namespace

std::vector<uint8_t> frameNvds(const Frame& req, Responder) {
    const auto& p = req.payload;
    if (p.empty()) return refuse(req);
    ChipState& chip = ChipState::instance();
    switch (p[0]) {
        case 3: {  // config
            if (p.size() != 7) return refuse(req);
            const uint32_t start = rd32(&p[1]);
            const uint32_t size = rd16(&p[5]);
            if (size < 8 || !chip.inFlash(start, size)) return refuse(req);
            uint8_t* cfg = chip.store("nvds_config", 8, 0xFF);
            std::vector<uint8_t> v;
            wr32(v, start);
            wr32(v, size);
            std::memcpy(cfg, v.data(), 8);
            return buildAnswer(req.type, 1);
        }
        case 0: {  // write
            if (p.size() < 5) return refuse(req);
            const uint16_t tag = rd16(&p[1]);
            const uint16_t len = rd16(&p[3]);
            Area a;
            if (!validTag(tag) || len > kMaxValue || p.size() != 5u + len || !locate(a)) {
                return refuse(req);
            }
            return buildAnswer(req.type, store(a, tag, p.data() + 5, len) ? 1 : 0);
        }
        case 1: {  // read
            if (p.size() != 5) return refuse(req);
            const uint16_t tag = rd16(&p[1]);
            const uint16_t room = rd16(&p[3]);
            Area a;
            if (!validTag(tag) || !locate(a)) return refuse(req);
            const long at = find(a, tag);
            if (at < 0) return refuse(req);
            const uint16_t len = rd16(a.base + at + 2);
            if (len > room) return refuse(req);
            std::vector<uint8_t> data{1};
            wr16(data, tag);
            wr16(data, len);
            data.insert(data.end(), a.base + at + 4, a.base + at + 4 + len);
            return buildAnswer(req.type, 1, data);
        }
        case 2: {  // erase
            if (p.size() != 3) return refuse(req);
            const uint16_t tag = rd16(&p[1]);
            Area a;
            if (!validTag(tag) || !locate(a)) return refuse(req);
            const long at = find(a, tag);
            if (at < 0) return refuse(req);
            std::memset(a.base + at, 0, 2);
            return buildAnswer(req.type, 1);
        }
        default:
            return refuse(req);
    }
}

}  // namespace zvsim
