#include "chipstate.h"
#include "frames.h"

namespace zvsim {

std::vector<uint8_t> handleFrame(const uint8_t* data, size_t len, Responder who) {
    Frame req;
    if (!parseFrame(data, len, req)) return {};  // a chip ignores what it cannot read
    ChipState::Lock lock;
    switch (req.type) {
        case 0x01:
        case 0x02:
        case 0x2E:
            return frameInfo(req, who);
        case 0x2C:
            return frameRegister(req, who);
        case 0x29:
            return frameEfuse(req, who);
        case 0x21:
        case 0x22:
        case 0x23:
        case 0x24:
        case 0x25:
        case 0x27:
        case 0x2A:
        case 0x2B:
            return frameFlash(req, who);
        case 0x28:
            return frameNvds(req, who);
        case 0x31:
            return frameOtp(req, who);
        default:
            return refuse(req);
    }
}

}  // namespace zvsim
