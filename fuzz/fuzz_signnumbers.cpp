// The signing tool's numbers (base address, flash size, product type): the C library's
// unsigned conversion as a 32-bit unsigned long makes it, against a reading of its own.
//
// Input: one byte that picks the base (odd: 16, even: 10), then the text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzzsupport.h"
#include "fw_encrypt_signature.h"
#include "numbertext.h"

namespace {

using zvfuzz::blank;
using zvfuzz::digitValue;

// Blanks, one sign, "0x" before hexadecimal digits, the digits up to the first other
// character; no digits give 0, a minus negates modulo 2^32, a value past 2^32 - 1 fails.
bool convert(const std::string& text, int base, uint32_t* out) {
    size_t i = 0;
    while (i < text.size() && blank(text[i])) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    if (base == 16 && i + 2 < text.size() && text[i] == '0' &&
        (text[i + 1] == 'x' || text[i + 1] == 'X') && digitValue(text[i + 2], 16) >= 0) {
        i += 2;
    }
    uint64_t v = 0;
    for (; i < text.size() && digitValue(text[i], base) >= 0; ++i) {
        v = v * uint64_t(base) + uint64_t(digitValue(text[i], base));
        if (v > 0xFFFFFFFFull) return false;
    }
    *out = uint32_t(negative ? 0u - v : v);
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zvfuzz::ErrorCount& log = zvfuzz::initLogging();
    if (size < 1) return 0;
    const int base = (data[0] & 1) != 0 ? 16 : 10;
    std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    // The command line hands over C strings: nothing after a NUL.
    text.resize(text.find('\0') == std::string::npos ? text.size() : text.find('\0'));
    uint32_t want = 0;
    const bool ok = convert(text, base, &want);
    uint32_t got = 0x5A5A5A5A;
    log.reset();
    ZV_FUZZ_CHECK(FwEncryptSignature::StrToUint(text, &got, base) == ok);
    ZV_FUZZ_CHECK(log.errors() == (ok ? 0 : 1));
    ZV_FUZZ_CHECK(got == (ok ? want : 0x5A5A5A5Au));
    return 0;
}
