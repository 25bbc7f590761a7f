#pragma once

// Well-formed JSON from fuzz bytes, for the readers that parse through a JSON library built
// without coverage: the fuzzer learns nothing inside the parser, so raw bytes seldom get past
// it. A document is built member by member from the bytes, with values the harness knows, and
// written out as text (the library's own parse is then what reads it back).

#include <cinttypes>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace zvfuzz {

// Takes bytes from the input; past its end every byte reads as 0.
class ByteSource {
  public:
    ByteSource(const uint8_t* data, size_t size) : p_(data), end_(data + size) {}
    uint8_t byte() { return p_ < end_ ? *p_++ : 0; }
    uint32_t word() {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v = v << 8 | byte();
        return v;
    }
    // A choice among n (n > 0).
    size_t pick(size_t n) { return byte() % n; }
    // Up to max bytes of text, printable and not needing a JSON escape, or an escape.
    std::string text(size_t max) {
        const size_t n = pick(max + 1);
        std::string s;
        for (size_t i = 0; i < n; ++i) {
            const uint8_t c = byte();
            if (c < 0x20 || c == '"' || c == '\\') {
                s += "\\u00";
                s += "0123456789abcdef"[(c >> 4) & 0xF];
                s += "0123456789abcdef"[c & 0xF];
            } else {
                s += char(c < 0x7F ? c : 'a' + c % 26);
            }
        }
        return s;
    }
    size_t left() const { return size_t(end_ - p_); }

  private:
    const uint8_t* p_;
    const uint8_t* end_;
};

// A JSON value as text, and what it is.
struct JsonValue {
    enum Kind { kInteger, kFraction, kString, kBool, kNull, kArray, kObject } kind = kNull;
    std::string text;
    int64_t integer = 0;  // kInteger, also written as 1.0 or 1e0 forms
    bool boolean = false;
    std::string string;  // kString: the value as decoded (escapes as they are written)
};

// Integers near the limits that readers compare against.
inline int64_t interestingInteger(ByteSource& in) {
    static const int64_t kEdges[] = {0,
                                     1,
                                     -1,
                                     255,
                                     256,
                                     65535,
                                     65536,
                                     -65536,
                                     32767,
                                     32768,
                                     INT32_MAX,
                                     INT32_MIN,
                                     int64_t(INT32_MAX) + 1,
                                     int64_t(INT32_MIN) - 1,
                                     4294967295LL,
                                     4294967296LL};
    switch (in.pick(3)) {
        case 0:
            return kEdges[in.pick(sizeof kEdges / sizeof kEdges[0])];
        case 1:
            return kEdges[in.pick(sizeof kEdges / sizeof kEdges[0])] + int8_t(in.byte());
        default:
            return int64_t(int32_t(in.word()));
    }
}

inline JsonValue makeValue(ByteSource& in, int depth = 0) {
    JsonValue v;
    char buf[64];
    switch (in.pick(depth < 2 ? 8 : 6)) {
        case 0:
        case 1: {
            v.kind = JsonValue::kInteger;
            v.integer = interestingInteger(in);
            const char* const forms[] = {"%" PRId64, "%" PRId64 ".0", "%" PRId64 "e0",
                                         "%" PRId64 ".000"};
            std::snprintf(buf, sizeof buf, forms[in.pick(4)], v.integer);
            v.text = buf;
            break;
        }
        case 2:
            v.kind = JsonValue::kFraction;
            std::snprintf(buf, sizeof buf, "%" PRId64 ".%u", interestingInteger(in),
                          1u + in.byte() % 99u);
            v.text = buf;
            break;
        case 3:
            v.kind = JsonValue::kString;
            v.string = in.text(24);
            v.text = "\"" + v.string + "\"";
            break;
        case 4:
            v.kind = JsonValue::kBool;
            v.boolean = in.byte() & 1;
            v.text = v.boolean ? "true" : "false";
            break;
        case 5:
            v.kind = JsonValue::kNull;
            v.text = "null";
            break;
        case 6: {
            v.kind = JsonValue::kArray;
            v.text = "[";
            for (size_t i = 0, n = in.pick(4); i < n; ++i) {
                v.text += (i ? "," : "") + makeValue(in, depth + 1).text;
            }
            v.text += "]";
            break;
        }
        default: {
            v.kind = JsonValue::kObject;
            v.text = "{";
            for (size_t i = 0, n = in.pick(4); i < n; ++i) {
                v.text += (i ? ",\"" : "\"") + in.text(8) + "\":" + makeValue(in, depth + 1).text;
            }
            v.text += "}";
            break;
        }
    }
    return v;
}

// A string value whose decoded text is known: escapes are left out.
inline JsonValue makePlainString(ByteSource& in, size_t max) {
    JsonValue v;
    v.kind = JsonValue::kString;
    const size_t n = in.pick(max + 1);
    for (size_t i = 0; i < n; ++i) v.string += char('a' + in.byte() % 26);
    v.text = "\"" + v.string + "\"";
    return v;
}

// White space between tokens, sometimes a comment (JsonCpp's default reader takes them).
inline std::string gap(ByteSource& in) {
    switch (in.pick(8)) {
        case 0:
            return " ";
        case 1:
            return "\n  ";
        case 2:
            return "/* c */";
        default:
            return "";
    }
}

}  // namespace zvfuzz
