// The hex text of NVDS values and slot records (hexStringToBytes), and the hex forms the
// programmer writes (bytesToHex, bytesToHexColon): the text's length decides how many bytes
// are written, never more, and what bytesToHex writes reads back as the same bytes.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzzsupport.h"
#include "hextext.h"

namespace {

uint8_t nibble(char c) {
    return std::isxdigit(static_cast<unsigned char>(c)) != 0
               ? uint8_t(std::isdigit(static_cast<unsigned char>(c)) != 0
                             ? c - '0'
                             : std::tolower(static_cast<unsigned char>(c)) - 'a' + 10)
               : 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    // Exactly the room the text asks for, so that a byte more is a finding.
    std::vector<uint8_t> out(size / 2);
    CommandHexText::hexStringToBytes(text, out.data());
    for (size_t i = 0; i < out.size(); ++i) {
        ZV_FUZZ_CHECK(out[i] == uint8_t(nibble(text[2 * i]) << 4 | nibble(text[2 * i + 1])));
    }

    const std::string hex = CommandHexText::bytesToHex(data, size);
    ZV_FUZZ_CHECK(hex.size() == 2 * size);
    std::vector<uint8_t> back(size);
    CommandHexText::hexStringToBytes(hex, back.data());
    ZV_FUZZ_CHECK(back == std::vector<uint8_t>(data, data + size));
    const std::string colon = CommandHexText::bytesToHexColon(data, size);
    ZV_FUZZ_CHECK(colon.size() == (size == 0 ? 0 : 3 * size - 1));
    for (size_t i = 0; i < size; ++i) {
        ZV_FUZZ_CHECK(colon.compare(3 * i, 2, hex, 2 * i, 2) == 0);
        if (i + 1 < size) ZV_FUZZ_CHECK(colon[3 * i + 2] == ':');
    }
    return 0;
}
