// The option parser of the two tools, with each tool's options.
//
// Input: one byte that picks the tool, then the arguments, separated by NUL bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "cmdline.h"
#include "fuzzsupport.h"

namespace {

// Runs the command-line parser over arguments cut from the input and checks that its answers agree
// with each other. One of two option tables is picked, and its rows drive the whole run: define
// registers each row before the parse, and read fetches the row's value afterwards if the parser
// says it was given. The switches in those two functions must stay in step, so that an option is
// read as the type it was added with.
enum class Kind { kString, kInt, kIdRange, kUnsigned, kFlag };

struct Option {
    const char* name;
    char letter;
    Kind kind;
    bool required;
};

// The options as ZV8xxx_product_info defines them (product_info_create/main.cpp).
const std::vector<Option> kProductTool = {
    {"product_args", 'a', Kind::kString, true},
    {"output", 'o', Kind::kString, true},
    {"firmware_key", 'f', Kind::kString, false},
    {"product_id", 'i', Kind::kIdRange, false},
    {"product_name", 'n', Kind::kString, false},
    {"batch_efuse", 'b', Kind::kUnsigned, false},
    {"help", 0, Kind::kFlag, false},
};

// The options as ZV8xxx_encrypt_signature defines them (fw_encrypt_signature/main.cpp).
const std::vector<Option> kSigningTool = {
    {"operation", 0, Kind::kString, true},
    {"firmware_key", 0, Kind::kString, true},
    {"signature_key", 0, Kind::kString, true},
    {"signature_pub_key", 0, Kind::kString, true},
    {"product_json_path", 0, Kind::kString, true},
    {"rand_number", 'r', Kind::kString, false},
    {"ori_firmware", 'f', Kind::kString, true},
    {"output", 'o', Kind::kString, true},
    {"random_output", 'n', Kind::kString, false},
    {"ivnonce", 'v', Kind::kInt, false},
    {"base_addr", 'a', Kind::kString, true},
    {"flash_size", 'z', Kind::kString, true},
    {"product_type", 't', Kind::kString, true},
    {"hex", 'h', Kind::kString, false},
    {"help", 0, Kind::kFlag, false},
};

// The name doubles as the description. A flag's required field is not passed on, so a flag row
// must say false, or the check after the parse would demand an option the parser was never told to
// require.
void define(cmdline::parser& a, const Option& o) {
    switch (o.kind) {
        case Kind::kString:
            a.add<std::string>(o.name, o.letter, o.name, o.required, "");
            break;
        case Kind::kInt:
            a.add<int>(o.name, o.letter, o.name, o.required, 0);
            break;
        case Kind::kIdRange:
            // Both ends are allowed; read checks the same limits, so change the two together.
            a.add<int>(o.name, o.letter, o.name, o.required, 0, cmdline::range(0, 65535));
            break;
        case Kind::kUnsigned:
            a.add<unsigned int>(o.name, o.letter, o.name, o.required, 0);
            break;
        case Kind::kFlag:
            a.add(o.name, o.letter, o.name);
            break;
    }
}

// Reads an option that was given, as its type.
void read(const cmdline::parser& a, const Option& o) {
    // The values are dropped because the call itself is the test: nothing here catches an
    // exception, so one thrown by get ends the run.
    switch (o.kind) {
        case Kind::kString:
            a.get<std::string>(o.name);
            break;
        case Kind::kInt:
            a.get<int>(o.name);
            break;
        case Kind::kIdRange: {
            const int v = a.get<int>(o.name);
            ZV_FUZZ_CHECK(v >= 0 && v <= 65535);
            break;
        }
        case Kind::kUnsigned:
            a.get<unsigned int>(o.name);
            break;
        case Kind::kFlag:
            break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const bool signing = data[0] & 1;
    // Stands in for the program name in argv[0].
    std::vector<std::string> words = {"tool"};
    std::string word;
    for (size_t i = 1; i < size; ++i) {
        // Each NUL ends a word, even an empty one: a, NUL, NUL, b gives "a", "" and "b".
        if (data[i] == 0) {
            words.push_back(word);
            word.clear();
        } else {
            word += char(data[i]);
        }
    }
    // An empty rest adds no word, so a closing NUL changes nothing.
    if (!word.empty()) words.push_back(word);
    // These pointers go into the strings of words, which must not change until the parse is done.
    std::vector<const char*> argv;
    for (const std::string& w : words) argv.push_back(w.c_str());

    const std::vector<Option>& options = signing ? kSigningTool : kProductTool;
    cmdline::parser a;
    for (const Option& o : options) define(a, o);
    const bool ok = a.parse(int(argv.size()), argv.data());
    ZV_FUZZ_CHECK(ok == a.errors().empty());
    for (const Option& o : options) {
        if (ok && o.required) ZV_FUZZ_CHECK(a.exist(o.name));
        // Also done after a failed parse: an option reported as given must be readable even then,
        // and an id in range.
        if (a.exist(o.name)) read(a, o);
    }
    ZV_FUZZ_CHECK(!a.usage().empty());
    return 0;
}
