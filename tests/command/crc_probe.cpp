// Reads one hex buffer per line; prints the programmer's Crc32 of it (initial
// value 0xFFFFFFFF) and, for buffers that fit the efuse engine (multiple of 4,
// at most 252 bytes), the simulated chip's hardware CRC of the same bytes.
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "chipstate.h"
#include "crc32.h"
#include "hextext.h"
#include "simframe.h"

namespace {

std::vector<uint8_t> exchange(uint16_t type, const std::vector<uint8_t>& payload) {
    const std::vector<uint8_t> req = zvsim::buildFrame(type, payload);
    return zvsim::handleFrame(req.data(), req.size(), zvsim::Responder::DfuProgram);
}

void setReg(uint32_t addr, uint32_t value) {
    std::vector<uint8_t> p{0};
    zvsim::wr32(p, addr);
    zvsim::wr32(p, value);
    exchange(0x2C, p);
}

uint32_t getReg(uint32_t addr) {
    std::vector<uint8_t> p{1};
    zvsim::wr32(p, addr);
    const std::vector<uint8_t> a = exchange(0x2C, p);
    return a.size() >= 13 ? zvsim::rd32(&a[7]) : 0xDEADDEAD;
}

uint32_t engineCrc(const std::vector<uint8_t>& data) {
    zvsim::ChipState& chip = zvsim::ChipState::instance();
    std::memset(chip.store("efuse", 512, 0), 0, 512);
    if (!data.empty()) {
        std::vector<uint8_t> p{0};
        zvsim::wr16(p, 0);
        zvsim::wr16(p, static_cast<uint16_t>(data.size()));
        p.insert(p.end(), data.begin(), data.end());
        exchange(0x29, p);
    }
    setReg(0xA000A80C, 0xA4C0);  // read clock on
    const uint32_t base = 0xA0016400;
    setReg(base + 0x18, 0xA0016000);
    setReg(base + 0x00, static_cast<uint32_t>(data.size() / 4) << 16);
    setReg(base + 0x0C, 4);
    if ((getReg(base + 0x10) & 0x20) == 0) return 0xDEADDEAD;
    return getReg(base + 0x1C);
}

}  // namespace

int main() {
    std::string line;
    while (std::getline(std::cin, line)) {
        std::vector<uint8_t> data(line.size() / 2);
        CommandHexText::hexStringToBytes(line, data.data());
        Crc32 crc;
        crc.init();
        uint32_t c = 0xFFFFFFFF;
        crc.update(data.data(), static_cast<uint32_t>(data.size()), &c);
        std::printf("%08X", c);
        if (data.size() % 4 == 0 && data.size() <= 252) {
            std::printf(" %08X\n", engineCrc(data));
        } else {
            std::printf(" -\n");
        }
    }
    return 0;
}
