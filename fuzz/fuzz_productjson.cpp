// The signing tool's product file (product.json): JSON with comments, whose "product_id"
// becomes the product id of the secure image. A text it takes that Qt's reader also takes as an
// object must give the id the rules give for the member. Qt lets more pass than JSON allows
// (broken escapes and control characters in strings, numbers such as .5), so only a success
// is compared, and only for texts without escapes and control characters.
//
// Input: a first byte below 0xF0 builds an object from the bytes that follow (a "product_id"
// of a kind and value the harness knows, or none, among other members and comments), whose
// result must be the rules' for that value; from 0xF0 up the rest is the text as it is.
#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzzsupport.h"
#include "fw_encrypt_signature.h"
#include "jsongen.h"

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

// An object with other members around a "product_id" (or none); the id the rules give for it,
// -1 when it must be refused.
std::string build(zvfuzz::ByteSource& in, int64_t* id) {
    using zvfuzz::JsonValue;
    std::string text = zvfuzz::gap(in) + "{";
    const size_t members = in.pick(4), at = in.pick(members + 1);
    const bool present = in.pick(6) != 0;
    *id = 0;
    bool first = true;
    for (size_t k = 0; k <= members; ++k) {
        if (k == at && present) {
            JsonValue v = zvfuzz::makeValue(in);
            if (in.pick(2)) {  // mostly a number
                for (int i = 0; i < 4 && v.kind != JsonValue::kInteger; ++i) {
                    v = zvfuzz::makeValue(in);
                }
            }
            text += std::string(first ? "" : ",") + zvfuzz::gap(in) +
                    "\"product_id\" :" + zvfuzz::gap(in) + v.text;
            first = false;
            if (v.kind == JsonValue::kInteger || v.kind == JsonValue::kFraction) {
                const double d = std::strtod(v.text.c_str(), nullptr);
                const int64_t t =
                    d >= -2147483648.0 && d <= 2147483647.0 ? int64_t(std::trunc(d)) : -1;
                *id = t >= 0 && t <= 0xFFFF ? t : -1;
            } else if (v.kind == JsonValue::kBool) {
                *id = v.boolean ? 1 : 0;
            } else if (v.kind != JsonValue::kNull) {
                *id = -1;
            }
        }
        if (k < members) {
            // Other keys are lower-case letters only: never "product_id" again.
            text += std::string(first ? "" : ",") + zvfuzz::gap(in) +
                    zvfuzz::makePlainString(in, 8).text + ":" + zvfuzz::makeValue(in).text;
            first = false;
        }
    }
    return text + zvfuzz::gap(in) + "}";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zvfuzz::ErrorCount& log = zvfuzz::initLogging();
    static FwEncryptSignature* signer = new FwEncryptSignature;
    const bool raw = size == 0 || data[0] >= 0xF0;
    int64_t want = 0;
    std::string text;
    if (raw) {
        text.assign(reinterpret_cast<const char*>(data) + (size ? 1 : 0), size ? size - 1 : 0);
    } else {
        zvfuzz::ByteSource in(data + 1, size - 1);
        text = build(in, &want);
    }
    ZV_FUZZ_CHECK(signer->SetProductId(kUnset));
    log.reset();
    const bool ok = setProductIdFromJson(*signer, text);
    ZV_FUZZ_CHECK(log.errors() == (ok ? 0 : 1));
    if (!ok) ZV_FUZZ_CHECK(signer->productId() == kUnset);
    if (!raw) {
        ZV_FUZZ_CHECK(ok == (want >= 0));
        if (ok) ZV_FUZZ_CHECK(signer->productId() == want);
        return 0;
    }

    if (!ok || !comparable(text)) return 0;
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(text), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) return 0;
    const int64_t id = idOf(doc.object().value("product_id"));
    ZV_FUZZ_CHECK(id >= 0 && signer->productId() == id);
    return 0;
}
