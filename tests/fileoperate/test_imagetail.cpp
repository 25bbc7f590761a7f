#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "imagetail.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Marks a tail's pattern with a load address that tells the tails apart, back bytes from
// the end.
void pattern(Bytes& b, size_t back, uint32_t load) {
    b[b.size() - back] = 'V';
    b[b.size() - back + 1] = 'K';
    std::memcpy(&b[b.size() - back + 12], &load, 4);
}

void marker(Bytes& b) {
    const uint32_t m = 0xDEADBEEF;
    std::memcpy(&b[b.size() - 856], &m, 4);
}

TEST(ImageTailTest, SecureTailFirstThenPlain) {
    constexpr uint32_t kSecureLoad = 0x01004000, kPlainLoad = 0x00800000;
    struct Case {
        const char* name;
        size_t size;
        bool securePattern, secureMarker, plainPattern;
        ImageTailKind kind;
        uint32_t load;  // of the record found
    };
    const Case cases[] = {
        {"both tails seem present", 2000, true, true, true, ImageTailKind::kSecure, kSecureLoad},
        {"secure only", 2000, true, true, false, ImageTailKind::kSecure, kSecureLoad},
        {"plain only", 2000, false, false, true, ImageTailKind::kPlain, kPlainLoad},
        {"secure pattern without marker", 2000, true, false, true, ImageTailKind::kPlain,
         kPlainLoad},
        {"marker without pattern, plain pattern", 2000, false, true, true, ImageTailKind::kPlain,
         kPlainLoad},
        // Counts as secure, so that the pattern check refuses it.
        {"marker alone", 2000, false, true, false, ImageTailKind::kSecure, 0},
        {"nothing", 2000, false, false, false, ImageTailKind::kNone, 0},
        {"secure at exactly 904 bytes", 904, true, true, true, ImageTailKind::kSecure, kSecureLoad},
        {"903 bytes: no room for a secure tail", 903, false, false, true, ImageTailKind::kPlain,
         kPlainLoad},
        {"plain at exactly 48 bytes", 48, false, false, true, ImageTailKind::kPlain, kPlainLoad},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes b(c.size, 0x5A);
        if (c.securePattern) pattern(b, 904, kSecureLoad);
        if (c.secureMarker) marker(b);
        if (c.plainPattern) pattern(b, 48, kPlainLoad);
        const ImageTail tail = parseImageTail(b.data(), b.size());
        EXPECT_EQ(tail.kind, c.kind);
        if (c.kind == ImageTailKind::kNone) {
            EXPECT_EQ(tail.size, 0u);
            continue;
        }
        const size_t size = c.kind == ImageTailKind::kSecure ? 904 : 48;
        EXPECT_EQ(tail.size, size);
        EXPECT_EQ(tail.secure(), c.kind == ImageTailKind::kSecure);
        EXPECT_EQ(std::memcmp(&tail.head, &b[b.size() - size], 48), 0);
        if (c.load != 0) {
            EXPECT_EQ(tail.imgInfo().load_addr, c.load);
        }
    }
    EXPECT_FALSE(parseImageTail(Bytes(47, 'V').data(), 47).found());
    EXPECT_FALSE(parseImageTail(nullptr, 0).found());
}

}  // namespace
