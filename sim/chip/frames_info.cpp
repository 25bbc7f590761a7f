#include "frames.h"

namespace zvsim {

// GET_INFO answers result 1 and 16 bytes of version information (result
// "get_info_result" in chip.conf can make it 4). RESET is never answered.
// RECOVERY, sent by the serial link after its handshake, is acknowledged.
std::vector<uint8_t> frameInfo(const Frame& req, Responder who) {
    ChipState& chip = ChipState::instance();
    switch (req.type) {
        case 0x01: {
            std::vector<uint8_t> info(16, 0);
            info[0] = who == Responder::BootProgram ? 0xB0 : 0xD0;  // who answered
            info[1] = 1;                                             // major version
            info[2] = 0;                                             // minor version
            return buildAnswer(req.type, static_cast<uint8_t>(chip.confInt("get_info_result", 1)), info);
        }
        case 0x02:
            return {};
        case 0x2E:
            return buildAnswer(req.type, 1);
        default:
            return refuse(req);
    }
}

// REGISTER: payload op (0 set, 1 get), u32 address, [u32 value]. Registers are
// plain words of the address space.
std::vector<uint8_t> frameRegister(const Frame& req, Responder) {
    ChipState& chip = ChipState::instance();
    const auto& p = req.payload;
    if (p.size() >= 9 && p[0] == 0) {
        chip.write32(rd32(&p[1]), rd32(&p[5]));
        return buildAnswer(req.type, 1);
    }
    if (p.size() >= 5 && p[0] == 1) {
        std::vector<uint8_t> v;
        wr32(v, chip.read32(rd32(&p[1])));
        return buildAnswer(req.type, 1, v);
    }
    return refuse(req);
}

}  // namespace zvsim
