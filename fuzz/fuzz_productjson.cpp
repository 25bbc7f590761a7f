// The signing tool's product file (product.json): JSON with comments, whose "product_id"
// becomes the product id of the secure image. A text it takes that Qt's reader also takes as an
// object must give the id the rules give for the member. Qt lets more pass than JSON allows
// (broken escapes and control characters in strings, numbers such as .5), so only a success
// is compared, and only for texts without escapes and control characters.
#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzzsupport.h"
#include "fw_encrypt_signature.h"

// Qt's own JSON leak with a repeated key (see fuzz_flashconfig).
extern "C" const char* __lsan_default_suppressions() { return "leak:libQt5Core.so\n"; }

namespace {

constexpr uint32_t kUnset = 0xBEEF;

// The id a member gives: missing or null 0, true and false 1 and 0, a number in the 32-bit
// signed range truncated toward zero; -1 for anything else or an id past 0xFFFF.
int64_t idOf(const QJsonValue& v) {
    if (v.isUndefined() || v.isNull()) return 0;
    if (v.isBool()) return v.toBool() ? 1 : 0;
    if (!v.isDouble()) return -1;
    const double d = v.toDouble();
    if (!(d >= -2147483648.0 && d <= 2147483647.0)) return -1;
    const int64_t id = int64_t(std::trunc(d));
    return id >= 0 && id <= 0xFFFF ? id : -1;
}

bool comparable(const std::string& text) {
    for (const char c : text) {
        if (c == '\\' || (uint8_t(c) < 0x20 && c != '\t' && c != '\n' && c != '\r')) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zvfuzz::ErrorCount& log = zvfuzz::initLogging();
    static FwEncryptSignature* signer = new FwEncryptSignature;
    const std::string text(reinterpret_cast<const char*>(data), size);
    ZV_FUZZ_CHECK(signer->SetProductId(kUnset));
    log.reset();
    const bool ok = setProductIdFromJson(*signer, text);
    ZV_FUZZ_CHECK(log.errors() == (ok ? 0 : 1));
    if (!ok) ZV_FUZZ_CHECK(signer->productId() == kUnset);

    if (!ok || !comparable(text)) return 0;
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(text), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) return 0;
    const int64_t id = idOf(doc.object().value("product_id"));
    ZV_FUZZ_CHECK(id >= 0 && signer->productId() == id);
    return 0;
}
