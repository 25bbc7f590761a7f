#include "hextext.h"

namespace {
const char kDigits[] = "0123456789ABCDEF";

uint8_t digitValue(char c) {
    if (c >= '0' && c <= '9') return static_cast<uint8_t>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<uint8_t>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return static_cast<uint8_t>(c - 'A' + 10);
    return 0;
}
}  // namespace

std::string CommandHexText::bytesToHex(const uint8_t* bytes, size_t length) {
    std::string text;
    text.reserve(length * 2);
    for (size_t i = 0; i < length; ++i) {
        text.push_back(kDigits[bytes[i] >> 4]);
        text.push_back(kDigits[bytes[i] & 0x0F]);
    }
    return text;
}

std::string CommandHexText::bytesToHexColon(const uint8_t* bytes, size_t length) {
    std::string text;
    if (length == 0) return text;
    text.reserve(length * 3 - 1);
    for (size_t i = 0; i < length; ++i) {
        if (i != 0) text.push_back(':');
        text.push_back(kDigits[bytes[i] >> 4]);
        text.push_back(kDigits[bytes[i] & 0x0F]);
    }
    return text;
}

void CommandHexText::hexStringToBytes(std::string text, uint8_t* out) {
    const size_t count = text.size() / 2;
    for (size_t i = 0; i < count; ++i) {
        out[i] = static_cast<uint8_t>(digitValue(text[2 * i]) * 16 + digitValue(text[2 * i + 1]));
    }
}
