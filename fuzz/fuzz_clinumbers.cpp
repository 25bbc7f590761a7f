// The command line's number words: the unsigned reading every command uses (the hex start and
// size of dump, the display count of device, addresses of download and erase), the flash
// parameters, the serial number and the product type with its NVDS reserve. A plain digit
// string in range reads as its value; nothing that is not a number in that base reads as one;
// a refused word leaves the settings as they were and says why.
//
// Input: one byte that picks the reader (its value modulo 6, so that every value picks one),
// then the words, separated by NUL bytes.
#include <QString>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "cmdlinelines.h"
#include "cmdlineserver.h"
#include "flashlayout.h"
#include "fuzzsupport.h"
#include "numbertext.h"

namespace {

using zvfuzz::digitValue;

// Digits of the base and nothing else (base 16: after an optional 0x), in 32 bits.
bool plain(const std::string& s, int base, uint32_t* value) {
    size_t i = base == 16 && s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X') ? 2 : 0;
    if (i == s.size()) return false;
    uint64_t v = 0;
    for (; i < s.size(); ++i) {
        if (digitValue(s[i], base) < 0) return false;
        v = v * uint64_t(base) + uint64_t(digitValue(s[i], base));
        if (v > 0xFFFFFFFFull) return false;
    }
    *value = uint32_t(v);
    return true;
}

// The most a reading may take beyond plain digits: white space around them, as the word reads
// in the local 8-bit code (Unicode's spaces too), and a plus sign.
bool numberLike(const std::string& s, int base, uint32_t* value) {
    std::string t = QString::fromLocal8Bit(s.c_str()).trimmed().toLocal8Bit().toStdString();
    if (!t.empty() && t[0] == '+') t.erase(0, 1);
    return plain(t, base, value);
}

void checkUnsigned(const std::string& word, int base) {
    uint32_t got = 0x5A5A5A5A;
    const bool ok = zvcli::parseUnsigned(word, base, &got);
    uint32_t want = 0;
    if (plain(word, base, &want)) ZV_FUZZ_CHECK(ok && got == want);
    if (ok) {
        ZV_FUZZ_CHECK(numberLike(word, base, &want) && got == want);
    } else {
        ZV_FUZZ_CHECK(got == 0x5A5A5A5A);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zvfuzz::ErrorCount& log = zvfuzz::initLogging();
    static cCmdLineServer* cli = new cCmdLineServer;
    if (size < 1) return 0;
    std::vector<std::string> words(1);
    for (size_t i = 1; i < size; ++i) {
        if (data[i] == 0) {
            words.emplace_back();
        } else {
            words.back() += char(data[i]);
        }
    }
    words.resize(2);
    const std::string& a = words[0];
    const std::string& b = words[1];
    log.reset();
    const int reader = data[0] % 6;
    switch (reader) {
        case 0:
        case 1:
            checkUnsigned(a, reader == 1 ? 16 : 10);
            break;
        case 2: {
            uint32_t start = 1, kb = 2, s = 0, k = 0;
            const bool ok = cli->parseFlashPara(a, b, &start, &kb) == 0;
            const bool want =
                numberLike(a, 16, &s) && numberLike(b, 10, &k) && k >= 1 && k <= 51200;
            if (ok) {
                ZV_FUZZ_CHECK(want && start == s && kb == k && log.errors() == 0);
            } else {
                ZV_FUZZ_CHECK(start == 1 && kb == 2 && log.errors() == 1);
            }
            break;
        }
        case 3: {
            uint32_t want = 0;
            const uint32_t sn = cli->parseSN(a);
            if (numberLike(a, 10, &want)) ZV_FUZZ_CHECK(sn == want);
            // 0 stands for any probe: given, it names none.
            const bool names = zvcli::parseUnsigned(a, 10, &want) && want != 0;
            ZV_FUZZ_CHECK(log.errors() == (names ? 0 : 1));
            if (log.errors() != 0) ZV_FUZZ_CHECK(sn == 0);
            break;
        }
        case 4:
        case 5: {
            const bool reserve = reader == 5;
            g_productType = kProductTypeNone;
            g_nvdsReserve = 12345;
            const bool ok = (reserve ? cli->setNVDSReserve(a) : cli->setProductType(a)) == 0;
            uint32_t t = 0;
            ZV_FUZZ_CHECK(ok == (zvcli::parseUnsigned(a, 10, &t) && t <= 4));
            ZV_FUZZ_CHECK(log.errors() == (ok ? 0 : 1));
            if (reserve) {
                ZV_FUZZ_CHECK(g_productType == kProductTypeNone);
                ZV_FUZZ_CHECK(g_nvdsReserve == (!ok ? 12345u : t == 0 ? 0u : kNvdsSectorSize));
            } else {
                ZV_FUZZ_CHECK(g_nvdsReserve == 12345u);
                ZV_FUZZ_CHECK(g_productType == (ok ? int32_t(t) : kProductTypeNone));
            }
            break;
        }
    }
    return 0;
}
