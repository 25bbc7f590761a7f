#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace zv {

enum class FrameDirection { Request, Answer };

// Hex text of a frame for the carriers' log lines, ':' between the bytes
// (bytesToHexColon). Efuse frames carry the product's keys, so their data
// bytes are replaced by a short note; only the header, sub-operation, offset
// and count stay visible.
std::string frameLogText(const uint8_t* frame, size_t length, FrameDirection direction);

}  // namespace zv
