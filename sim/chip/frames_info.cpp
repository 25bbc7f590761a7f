#include <cstring>
#include <string>

#include "frames.h"

namespace zvsim {

namespace {

// CRC-32/MPEG-2 (MSB first, polynomial 0x04C11DB7, no reflection, no final
// XOR), one bit at a time, as the efuse controller computes it over 16-bit
// words whose high byte enters first.
uint32_t crcEngine(const uint8_t* data, size_t n) {
    uint32_t crc = 0xFFFFFFFF;
    auto feed = [&crc](uint8_t byte) {
        crc ^= static_cast<uint32_t>(byte) << 24;
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : (crc << 1);
        }
    };
    for (size_t i = 0; i + 1 < n; i += 2) {
        feed(data[i + 1]);
        feed(data[i]);
    }
    return crc;
}

// The efuse controller's CRC engine: a block of registers at one of two bases.
// +0x00 control (bits 16..21 the word count), +0x0C start (4), +0x10 status
// (bit 5 ready), +0x18 data address in the efuse window (base - 0x400),
// +0x1C result.
constexpr uint32_t kCrcBases[] = {0xA0016400u, 0x40016400u};
constexpr uint32_t kStatusReady = 0x20;

// Pending status reads before the engine reports ready; negative: never.
struct EngineState {
    int32_t pending[2];
};

EngineState* engineState() {
    return reinterpret_cast<EngineState*>(ChipState::instance().store("hwcrc", 64, 0));
}

int engineOf(uint32_t addr, uint32_t offset) {
    for (int i = 0; i < 2; ++i) {
        if (addr == kCrcBases[i] + offset) return i;
    }
    return -1;
}

// Whether the efuse read clock is on, by the registers each generation uses
// for it. A chip whose clock is off cannot read its efuse, so the engine
// never finishes.
bool readClockOpen(int engine) {
    ChipState& chip = ChipState::instance();
    if (engine == 1) {  // TolvarII
        for (uint32_t a = 0x4000EEA0; a <= 0x4000EEBC; a += 4) {
            if (chip.read32(a) != 0) return false;
        }
        return chip.read32(0x4000A80C) == 0xA4C0;
    }
    const bool tolvar =
        (chip.read32(0xA000E2A0) & 1u) != 0 && (chip.read32(0xA000E2A4) & 1u) == 0 &&
        (chip.read32(0xA000E2AC) & 0x02000000u) == 0 &&
        (chip.read32(0xA000E2AC) & 0x01000000u) != 0 && (chip.read32(0xA000C514) & 0x400u) != 0;
    bool nessa = chip.read32(0xA000A80C) == 0xA4C0;
    for (uint32_t a = 0x4000EE80; nessa && a <= 0x4000EE9C; a += 4) nessa = chip.read32(a) == 0;
    nessa = nessa && chip.read32(0x4000EEC0) == 0;
    return tolvar || nessa;
}

void startEngine(int engine) {
    ChipState& chip = ChipState::instance();
    const uint32_t base = kCrcBases[engine];
    const uint32_t window = base - 0x400;
    const uint32_t dataAddr = chip.read32(base + 0x18);
    const uint32_t words = (chip.read32(base + 0x00) >> 16) & 0x3F;
    chip.write32(base + 0x10, chip.read32(base + 0x10) & ~kStatusReady);
    EngineState* st = engineState();
    const bool clockCheck = chip.confInt("hwcrc_check_clock", 1) != 0;
    if (clockCheck && !readClockOpen(engine)) {
        st->pending[engine] = -1;
        return;
    }
    uint32_t crc = 0;
    const uint8_t* efuse = chip.store("efuse", 512, 0);
    if (dataAddr >= window && dataAddr - window <= 512) {
        const uint32_t offset = dataAddr - window;
        uint32_t n = words * 4;
        if (offset + n > 512) n = 512 - offset;
        crc = crcEngine(efuse + offset, n);
    }
    crc ^= static_cast<uint32_t>(chip.confInt("hwcrc_xor", 0));
    chip.write32(base + 0x1C, crc);
    const int64_t polls = chip.confInt("hwcrc_ready_polls", 0);
    st->pending[engine] = polls < 0 ? -1 : static_cast<int32_t>(polls);
    if (st->pending[engine] == 0)
        chip.write32(base + 0x10, chip.read32(base + 0x10) | kStatusReady);
}

uint32_t readStatus(int engine) {
    ChipState& chip = ChipState::instance();
    const uint32_t addr = kCrcBases[engine] + 0x10;
    EngineState* st = engineState();
    if (st->pending[engine] > 0 && --st->pending[engine] == 0) {
        chip.write32(addr, chip.read32(addr) | kStatusReady);
    }
    return chip.read32(addr);
}

}  // namespace

// GET_INFO answers result 1 and 16 bytes of version information (result
// "get_info_result" in chip.conf can make it 4). RESET is never answered; with
// a 24-byte boot record the chip keeps it as its boot information at the flash
// start and runs that image. RECOVERY, sent by the serial link after its
// handshake, is acknowledged.
std::vector<uint8_t> frameInfo(const Frame& req, Responder who) {
    ChipState& chip = ChipState::instance();
    switch (req.type) {
        case 0x01: {
            std::vector<uint8_t> info(16, 0);
            info[0] = who == Responder::BootProgram ? 0xB0 : 0xD0;  // who answered
            info[1] = 1;                                            // major version
            info[2] = 0;                                            // minor version
            return buildAnswer(req.type, static_cast<uint8_t>(chip.confInt("get_info_result", 1)),
                               info);
        }
        case 0x02:
            if (req.payload.size() == 24) {
                std::memcpy(chip.flash(), req.payload.data(), 24);
            }
            return {};
        case 0x2E:
            return buildAnswer(req.type, 1, std::vector<uint8_t>(8, 0));
        default:
            return refuse(req);
    }
}

// REGISTER: payload op (0 set, 1 get), u32 address, [u32 value]. Registers are
// plain words of the address space, with the efuse CRC engine behind them.
std::vector<uint8_t> frameRegister(const Frame& req, Responder) {
    std::vector<uint8_t> answer;
    if (resultOverride(req, &answer)) return answer;
    ChipState& chip = ChipState::instance();
    const auto& p = req.payload;
    if (p.size() == 9 && p[0] == 0) {
        const uint32_t addr = rd32(&p[1]);
        const uint32_t value = rd32(&p[5]);
        chip.write32(addr, value);
        const int engine = engineOf(addr, 0x0C);
        if (engine >= 0 && value == 4) startEngine(engine);
        return buildAnswer(req.type, 1);
    }
    if (p.size() == 5 && p[0] == 1) {
        const uint32_t addr = rd32(&p[1]);
        const int engine = engineOf(addr, 0x10);
        std::vector<uint8_t> v;
        wr32(v, engine >= 0 ? readStatus(engine) : chip.read32(addr));
        return buildAnswer(req.type, 1, v);
    }
    return refuse(req);
}

}  // namespace zvsim
