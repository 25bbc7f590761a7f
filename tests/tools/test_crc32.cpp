/*
 * Checks a CRC-32 that takes its input in byte pairs, swaps each pair and ignores an odd last
 * byte. The running value belongs to the caller: it starts at 0xFFFFFFFF and goes in and out
 * through the last argument of update, so calls can be chained. Fixed values, split calls and
 * Python's crcmod serve as references.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "crc32.h"
#include "tempdir.h"

namespace {

uint32_t crcOf(const std::string& text) {
    Crc32 crc;
    crc.init();
    uint32_t c = 0xFFFFFFFF;
    EXPECT_EQ(crc.update(reinterpret_cast<const uint8_t*>(text.data()),
                         static_cast<uint32_t>(text.size()), &c),
              0);
    return c;
}

}  // namespace

TEST(Crc32Test, TableAndPairSwap) {
    struct Case {
        const char* text;
        uint32_t crc;
    } cases[] = {
        {"abcd", 0x8925A52C},  // CRC-32/MPEG-2 of "badc"
        {"abc", 0x69C47B38},   // the odd 'c' is not fed
        {"ab", 0x69C47B38},
        {"123456789", 0x2915D198},  // not the catalogue check value 0x0376E6E7
        {"", 0xFFFFFFFF},
        {"a", 0xFFFFFFFF},
    };
    // Without a complete pair, as for "" and "a", the start value comes back unchanged.
    for (const auto& c : cases) EXPECT_EQ(crcOf(c.text), c.crc) << c.text;
}

TEST(Crc32Test, SplitCallsMatchOneCallAndCount) {
    const uint8_t data[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    Crc32 crc;
    crc.init();
    uint32_t split = 0xFFFFFFFF;
    // Both parts have an even length, so the pairs are the same as in one call.
    crc.update(data, 4, &split);
    crc.update(data + 4, 6, &split);
    EXPECT_EQ(crc.count(), 10u);
    Crc32 whole;
    whole.init();
    uint32_t one = 0xFFFFFFFF;
    whole.update(data, 10, &one);
    EXPECT_EQ(split, one);
}

// Random buffers against python3-crcmod's CRC-32/MPEG-2 over the pair-swapped
// bytes (the reference does the swap itself).
TEST(Crc32Test, AgreesWithCrcmod) {
    TempDir dir;
    // The fixed seed gives the same buffers on every run. Lengths go from 0 to 599, odd ones
    // included.
    std::mt19937 gen(7);
    std::vector<uint32_t> ours;
    std::ostringstream files;
    for (int i = 0; i < 24; ++i) {
        std::vector<uint8_t> data(i == 0 ? 168 : gen() % 600);
        for (auto& b : data) b = static_cast<uint8_t>(gen());
        const std::string path = dir.file("d" + std::to_string(i));
        writeFileBytes(path, data);
        files << " " << path;
        // init() is not called here, so update must work on a new object without it.
        Crc32 crc;
        uint32_t c = 0xFFFFFFFF;
        crc.update(data.data(), static_cast<uint32_t>(data.size()), &c);
        ours.push_back(c);
    }
    const std::string script =
        "import crcmod,sys\n"
        "f=crcmod.mkCrcFun(0x104C11DB7,initCrc=0xFFFFFFFF,rev=False,xorOut=0)\n"
        "for p in sys.argv[1:]:\n"
        "  b=open(p,'rb').read()\n"
        "  s=bytes(x for i in range(0,len(b)//2*2,2) for x in (b[i+1],b[i]))\n"
        "  print(f(s))\n";
    writeFileText(dir.file("ref.py"), script);
    const std::string cmd = "/usr/bin/python3 " + dir.file("ref.py") + files.str();
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::vector<uint32_t> ref;
    unsigned long v = 0;
    while (std::fscanf(p, "%lu", &v) == 1) ref.push_back(static_cast<uint32_t>(v));
    // A missing crcmod or a script error ends Python with a nonzero status and stops the test
    // here.
    ASSERT_EQ(pclose(p), 0);
    EXPECT_EQ(ref, ours);
}
