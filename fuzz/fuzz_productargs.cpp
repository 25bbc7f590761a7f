// The product tool's product-arguments file and the check of what it gives, against the file's
// rules: "product_name" a string (required), "product_id" an integer that fits 32 bits
// (optional; a number without a fractional part), "security_enable" and "swd_enable" booleans
// (required), other members ignored; then a non-empty name and an id of at most 65535.
//
// Input: a first byte below 0xF0 builds the file from the bytes that follow (each member
// present or not, a value of the right kind or another); from 0xF0 up the rest is the file as
// it is. The reader takes a path, so each file is handed over in memory.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzzsupport.h"
#include "jsongen.h"
#include "productinfo.h"

namespace {

using zvfuzz::JsonValue;

// One memory file for the whole run, rewritten for each input.
int memoryFile() {
    static const int fd = memfd_create("product_args", 0);
    return fd;
}

struct Expected {
    bool parses = true;
    bool checks = true;
    bool known = true;  // the values below hold (no escaped text to decode)
    std::string name;
    int32_t id = 0;
    bool security = false, swd = false;
};

// A member's value: mostly of the kind the reader wants.
JsonValue member(zvfuzz::ByteSource& in, JsonValue::Kind want) {
    if (in.pick(4) == 0) return zvfuzz::makeValue(in);
    if (want == JsonValue::kString) return zvfuzz::makePlainString(in, 16);
    JsonValue v = zvfuzz::makeValue(in);
    for (int i = 0; i < 8 && v.kind != want; ++i) v = zvfuzz::makeValue(in);
    return v;
}

std::string build(zvfuzz::ByteSource& in, Expected* e) {
    std::string text = "{";
    bool first = true;
    auto add = [&](const std::string& key, const std::string& value) {
        text += (first ? "" : ",") + zvfuzz::gap(in) + "\"" + key + "\":" + zvfuzz::gap(in) + value;
        first = false;
    };
    const char* const keys[] = {"product_name", "product_id", "security_enable", "swd_enable"};
    const JsonValue::Kind kinds[] = {JsonValue::kString, JsonValue::kInteger, JsonValue::kBool,
                                     JsonValue::kBool};
    const size_t order = in.pick(4);  // a rotation of the members
    for (size_t k = 0; k < 4; ++k) {
        const size_t i = (k + order) % 4;
        if (in.pick(3) == 0) add(zvfuzz::makePlainString(in, 6).string, zvfuzz::makeValue(in).text);
        const bool present = in.pick(8) != 0;
        if (!present) {
            if (i != 1) e->parses = false;
            continue;
        }
        const JsonValue v = member(in, kinds[i]);
        add(keys[i], v.text);
        switch (i) {
            case 0:
                if (v.kind != JsonValue::kString) e->parses = false;
                e->name = v.string;
                if (v.string != v.text.substr(1, v.text.size() - 2)) e->known = false;
                if (v.text.find('\\') != std::string::npos) e->known = false;
                break;
            case 1:
                if (v.kind != JsonValue::kInteger || v.integer < INT32_MIN ||
                    v.integer > INT32_MAX) {
                    e->parses = false;
                }
                e->id = int32_t(v.integer);
                break;
            case 2:
                if (v.kind != JsonValue::kBool) e->parses = false;
                e->security = v.boolean;
                break;
            default:
                if (v.kind != JsonValue::kBool) e->parses = false;
                e->swd = v.boolean;
                break;
        }
    }
    text += zvfuzz::gap(in) + "}";
    e->checks = !e->name.empty() && e->id <= 65535;
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zvfuzz::initLogging();
    const int fd = memoryFile();
    ZV_FUZZ_CHECK(fd >= 0);
    Expected want;
    std::string text;
    const bool raw = size == 0 || data[0] >= 0xF0;
    if (raw) {
        text.assign(reinterpret_cast<const char*>(data) + (size ? 1 : 0), size ? size - 1 : 0);
    } else {
        zvfuzz::ByteSource in(data + 1, size - 1);
        text = build(in, &want);
    }
    ZV_FUZZ_CHECK(ftruncate(fd, 0) == 0);
    ZV_FUZZ_CHECK(pwrite(fd, text.data(), text.size(), 0) == ssize_t(text.size()));
    ProductArgs args;
    const bool parsed = ParseProductArgs("/proc/self/fd/" + std::to_string(fd), &args);
    const bool checked = parsed && CheckProductArguments(args);
    if (parsed) ZV_FUZZ_CHECK(checked == (!args.product_name.empty() && args.product_id <= 65535));
    if (raw) return 0;
    ZV_FUZZ_CHECK(parsed == want.parses);
    if (!parsed) return 0;
    ZV_FUZZ_CHECK(args.product_id == want.id);
    ZV_FUZZ_CHECK(args.security_enable == want.security && args.swd_enable == want.swd);
    if (want.known) {
        ZV_FUZZ_CHECK(args.product_name == want.name);
        ZV_FUZZ_CHECK(checked == want.checks);
    }
    return 0;
}
