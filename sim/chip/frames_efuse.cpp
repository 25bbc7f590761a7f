#include "frames.h"

namespace zvsim {

namespace {

constexpr size_t kEfuseSize = 512;
constexpr size_t kMaxTransfer = 1024;

}  // namespace

// EFUSE: 512 bytes that keep their bits across resets and runs. Blank is 0; a
// write can only set bits. Read [01][off u16][len u16] answers
// [1][01][off][len][data]; write [00][off][len][data] answers [1][00][off][len].
// "efuse_echo_offset_delta" / "efuse_echo_len_delta" falsify the echo of reads.
std::vector<uint8_t> frameEfuse(const Frame& req, Responder) {
    std::vector<uint8_t> answer;
    if (resultOverride(req, &answer)) return answer;
    ChipState& chip = ChipState::instance();
    const auto& p = req.payload;
    if (p.size() < 5) return refuse(req);
    const uint8_t op = p[0];
    const uint16_t off = rd16(&p[1]);
    const uint16_t len = rd16(&p[3]);
    if (len > kMaxTransfer || size_t(off) + len > kEfuseSize) return refuse(req);
    uint8_t* efuse = chip.store("efuse", kEfuseSize, 0);
    std::vector<uint8_t> data;
    if (op == 1 && p.size() == 5) {
        data.push_back(1);
        wr16(data, static_cast<uint16_t>(off + chip.confInt("efuse_echo_offset_delta", 0)));
        wr16(data, static_cast<uint16_t>(len + chip.confInt("efuse_echo_len_delta", 0)));
        data.insert(data.end(), efuse + off, efuse + off + len);
        return buildAnswer(req.type, 1, data);
    }
    if (op == 0 && p.size() == 5 + size_t(len)) {
        for (size_t i = 0; i < len; ++i) efuse[off + i] |= p[5 + i];
        data.push_back(0);
        wr16(data, off);
        wr16(data, len);
        return buildAnswer(req.type, 1, data);
    }
    return refuse(req);
}

}  // namespace zvsim
