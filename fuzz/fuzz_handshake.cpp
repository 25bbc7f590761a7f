// The serial link's check of a handshake attempt's collected bytes, against a reading of its
// own: from the first 'V','K' on, exactly the 15-byte answer (type 0, length field 6, result 1,
// the family "ZV810x", its checksum); stray bytes before it do not matter, anything else in its
// place is refused with one ERROR line.
//
// Input: the bytes one attempt collected.
#include <QByteArray>
#include <cstddef>
#include <cstdint>

#include "fuzzsupport.h"
#include "usart.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zvfuzz::ErrorCount& log = zvfuzz::initLogging();
    static const QByteArray kAnswer = QByteArray::fromHex(
        "564B0000060001"
        "5A5638313078"
        "C801");
    const QByteArray collected(reinterpret_cast<const char*>(data), int(size));
    const int at = collected.indexOf("VK");
    const bool want = at >= 0 && collected.mid(at, kAnswer.size()) == kAnswer;
    log.reset();
    const int r = CUsart::checkHandshakeAnswer(collected, "/dev/ttyFUZZ");
    ZV_FUZZ_CHECK((r == 0) == want);
    ZV_FUZZ_CHECK(log.errors() == (want ? 0 : 1));
    return 0;
}
