#include "framelog.h"

#include "hextext.h"

namespace zv {
namespace {
constexpr uint16_t kEfuseType = 0x29;
constexpr size_t kHeader = 6;
}  // namespace

std::string frameLogText(const uint8_t* frame, size_t length, FrameDirection direction) {
    if (length < kHeader || frame[0] != 0x56 || frame[1] != 0x4B ||
        static_cast<uint16_t>(frame[2] | (frame[3] << 8)) != kEfuseType) {
        return CommandHexText::bytesToHexColon(frame, length);
    }
    // Request payload: op, offset u16, count u16, data.
    // Answer payload:  result, op, offset u16, count u16, data.
    const size_t visible = kHeader + (direction == FrameDirection::Answer ? 6 : 5);
    const size_t shown = length < visible ? length : visible;
    std::string text = CommandHexText::bytesToHexColon(frame, shown);
    if (length > shown) {
        // The two checksum bytes are hidden too: they are a sum over the data.
        text += " <" + std::to_string(length - shown) + " bytes redacted>";
    }
    return text;
}

}  // namespace zv
