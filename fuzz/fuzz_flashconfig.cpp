// The external flash table (config/flash_id.json): the JSON parse and the table it gives, held
// against the table's rules: each element an entry keyed by its "id" (a later one replaces an
// earlier), "name" and "id" as text, "size" a whole number in KB (times 1024 in 32 bits when
// "unit" is exactly "M"), "eraseTime" the text without its last character in base 10; what is
// missing or of another kind reads as empty text or 0.
//
// Input: a first byte below 0xF0 builds the table from the bytes that follow; from 0xF0 up the
// rest is the file as it is.
#include <QByteArray>
#include <QMap>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "configfileoperate.h"
#include "fuzzsupport.h"
#include "jsongen.h"

// Qt 5.15's JSON parser leaks a little when a key comes twice and its first value is an array
// or object (corpus: finding_qt_duplicate_key_leak). That is Qt's, not the reader's; the
// stacks end in Qt without frame pointers, so only its library can be named.
extern "C" const char* __lsan_default_suppressions() { return "leak:libQt5Core.so\n"; }

namespace {

using zvfuzz::ByteSource;
using zvfuzz::JsonValue;

// A size the harness cannot say (a unit text it does not decode).
constexpr int32_t kUnknown = INT32_MIN + 1;

struct Entry {
    std::string name, id;
    int32_t size = 0, eraseTime = 0;
};

// A base-10 number in 32 bits, with an optional minus sign, as the harness writes them.
int32_t decimal(const std::string& s) {
    size_t i = !s.empty() && s[0] == '-' ? 1 : 0;
    if (i == s.size()) return 0;
    int64_t v = 0;
    for (; i < s.size(); ++i) {
        if (s[i] < '0' || s[i] > '9') return 0;
        v = v * 10 + (s[i] - '0');
        if (v > int64_t(INT32_MAX) + 1) return 0;
    }
    v = s[0] == '-' ? -v : v;
    return v >= INT32_MIN && v <= INT32_MAX ? int32_t(v) : 0;
}

// One member value, mostly of the kind the table wants; what it reads as, as text or number.
JsonValue value(ByteSource& in, JsonValue::Kind want) {
    if (in.pick(5) == 0) {
        const JsonValue v = zvfuzz::makeValue(in);
        // Escaped text is not decoded here: a plain one instead.
        if (v.kind != JsonValue::kString || v.text.find('\\') == std::string::npos) return v;
    }
    if (want == JsonValue::kString) return zvfuzz::makePlainString(in, 8);
    JsonValue v = zvfuzz::makeValue(in);
    for (int i = 0; i < 8 && v.kind != want; ++i) v = zvfuzz::makeValue(in);
    return v;
}

std::string build(ByteSource& in, std::map<std::string, Entry>* want) {
    std::string text = "[";
    for (size_t n = in.pick(6), k = 0; k < n; ++k) {
        text += k ? ",\n " : "\n ";
        if (in.pick(10) == 0) {  // not an object: an entry without members, under ""
            const JsonValue v = zvfuzz::makeValue(in);
            if (v.kind == JsonValue::kObject) {
                text += "[]";
            } else {
                text += v.text;
            }
            (*want)[""] = Entry();
            continue;
        }
        Entry e;
        std::string object = "{";
        auto add = [&](const char* key, const std::string& v) {
            object += (object.size() > 1 ? ", \"" : "\"") + std::string(key) + "\": " + v;
        };
        if (in.pick(8)) {
            const JsonValue v = value(in, JsonValue::kString);
            add("name", v.text);
            if (v.kind == JsonValue::kString) e.name = v.string;
        }
        // Ids from a small set, so that entries replace each other.
        if (in.pick(8)) {
            const char* const ids[] = {"0B4014", "0B4015", "C84017", "EF4018", ""};
            const bool own = in.pick(4) != 0;
            const JsonValue v = own ? JsonValue() : value(in, JsonValue::kString);
            if (own) {
                e.id = ids[in.pick(5)];
                add("id", "\"" + e.id + "\"");
            } else {
                add("id", v.text);
                if (v.kind == JsonValue::kString) e.id = v.string;
            }
        }
        bool inMb = false, sizeKnown = true;
        if (in.pick(4)) {
            const char* const units[] = {"M", "K", "m", "MB", ""};
            const size_t u = in.pick(6);
            if (u < 5) {
                add("unit", "\"" + std::string(units[u]) + "\"");
                inMb = u == 0;
            } else {
                const JsonValue v = zvfuzz::makeValue(in);
                add("unit", v.text);
                if (v.kind == JsonValue::kString) {
                    // Escaped text is not decoded here: its size is left to the reader.
                    sizeKnown = v.text.find('\\') == std::string::npos;
                    inMb = v.string == "M";
                }
            }
        }
        if (in.pick(8)) {
            const JsonValue v = value(in, JsonValue::kInteger);
            add("size", v.text);
            if (v.kind == JsonValue::kInteger && v.integer >= INT32_MIN && v.integer <= INT32_MAX) {
                e.size = int32_t(v.integer);
            }
        }
        if (inMb) e.size = int32_t(uint32_t(e.size) * 1024u);
        if (!sizeKnown) e.size = kUnknown;
        if (in.pick(8)) {
            if (in.pick(5) == 0) {
                const JsonValue v = zvfuzz::makeValue(in);
                add("eraseTime", v.text);
                if (v.kind == JsonValue::kString && v.text.find('\\') != std::string::npos) {
                    e.eraseTime = -1;  // escaped text: left to the reader
                } else if (v.kind == JsonValue::kString) {
                    std::string t = v.string;
                    if (!t.empty()) t.pop_back();
                    // Only the harness's own digit strings are read here; other text is
                    // left to the reader (it may take white space or a sign).
                    bool digits = !t.empty();
                    for (char c : t) digits = digits && ((c >= '0' && c <= '9') || c == '-');
                    e.eraseTime = digits ? decimal(t) : -1;
                }
            } else {
                const char* const units[] = {"s", "", "ms", "x"};
                const int64_t n = zvfuzz::interestingInteger(in);
                const std::string t = std::to_string(n) + units[in.pick(4)];
                add("eraseTime", "\"" + t + "\"");
                e.eraseTime = decimal(t.substr(0, t.size() - 1));
            }
        }
        object += "}";
        text += object;
        (*want)[e.id] = e;
    }
    return text + "\n]";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zvfuzz::ErrorCount& log = zvfuzz::initLogging();
    std::map<std::string, Entry> want;
    QByteArray json;
    const bool raw = size == 0 || data[0] >= 0xF0;
    if (raw) {
        json = QByteArray(reinterpret_cast<const char*>(data) + (size ? 1 : 0),
                          int(size ? size - 1 : 0));
    } else {
        ByteSource in(data + 1, size - 1);
        json = QByteArray::fromStdString(build(in, &want));
    }
    kvConfigFileOperate reader;
    QMap<QString, FlashConfigEntry> table;
    table.insert("stale", FlashConfigEntry());
    log.reset();
    if (!reader.parseConfigInfo(table, json)) {
        ZV_FUZZ_CHECK(raw);
        ZV_FUZZ_CHECK(table.isEmpty());
        ZV_FUZZ_CHECK(log.errors() > 0);
        return 0;
    }
    for (auto it = table.cbegin(); it != table.cend(); ++it) ZV_FUZZ_CHECK(it.key() == it->id);
    if (raw) return 0;
    ZV_FUZZ_CHECK(size_t(table.size()) == want.size());
    for (const auto& [id, e] : want) {
        const auto it = table.constFind(QString::fromStdString(id));
        ZV_FUZZ_CHECK(it != table.cend());
        ZV_FUZZ_CHECK(it->name.toStdString() == e.name);
        if (e.size != kUnknown) ZV_FUZZ_CHECK(it->size == e.size);
        if (e.eraseTime != -1) ZV_FUZZ_CHECK(it->eraseTime == e.eraseTime);
    }
    return 0;
}
