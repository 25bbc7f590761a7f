/*
 * Checks the 172-byte key image that CreateEfuseBin writes and the numbered copies that
 * CreateBatchEfuse makes from it. The first four bytes are a CRC over the other 168.
 * CountingSource replaces the random words with 1, 2, 3 and so on, so each random field shows
 * which words it took and in what order. Failure cases also check that no output file is left
 * behind.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "crc32.h"
#include "efusebin.h"
#include "tempdir.h"

namespace {

// Words 1, 2, 3, ... so that every field shows where its words came from.
struct CountingSource {
    // The installed function holds this object's address, so the object must stay where it is
    // until the destructor takes the function out again.
    CountingSource() {
        SetRandomWordSource([this](uint32_t* w) {
            *w = ++next;
            // False reports a failed source. With a limit of 12, word 13 is the first to fail.
            return next <= limit;
        });
    }
    ~CountingSource() { SetRandomWordSource(nullptr); }
    uint32_t next = 0;
    uint32_t limit = 0xFFFFFFFF;
};

// Widened before the shift, since a byte of 0x80 or more moved up by 24 would not fit a signed
// int.
uint32_t le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// Skips the four bytes that hold the CRC itself; img must have at least 172 bytes.
uint32_t crcOfImage(const std::vector<uint8_t>& img) {
    Crc32 crc;
    uint32_t c = 0xFFFFFFFF;
    crc.update(img.data() + 4, 168, &c);
    return c;
}

ProductArgs productArgs() {
    ProductArgs a;
    a.product_name = "X";
    // Two different bytes, so that the image shows their order: 0x34 at 10, then 0x12 at 11.
    a.product_id = 0x1234;
    return a;
}

}  // namespace

TEST(EfuseBinTest, LayoutOfTheKeyInformationImage) {
    TempDir dir;
    CountingSource words;
    uint8_t fwKey[32], digest[32];
    for (int i = 0; i < 32; ++i) {
        fwKey[i] = static_cast<uint8_t>(0xA0 + i);
        digest[i] = static_cast<uint8_t>(0x50 + i);
    }
    ASSERT_TRUE(CreateEfuseBin(dir.file("k.bin"), dir.file("h.txt"), productArgs(), fwKey, digest));
    const auto img = readFileBytes(dir.file("k.bin"));
    ASSERT_EQ(img.size(), 172u);
    EXPECT_EQ(le32(img.data()), crcOfImage(img));
    EXPECT_EQ(le32(img.data() + 4), 1u);  // chip ID: word 1, then the low half of word 2
    EXPECT_EQ(img[8], 2);
    EXPECT_EQ(img[9], 0);
    EXPECT_EQ(img[10], 0x34);
    EXPECT_EQ(img[11], 0x12);
    // Only the first 16 of the 32 digest bytes go into the image, followed by 16 zero bytes. The
    // text file lists the same 16.
    EXPECT_EQ(0, std::memcmp(img.data() + 12, digest, 16));
    EXPECT_EQ(std::vector<uint8_t>(img.begin() + 28, img.begin() + 44), std::vector<uint8_t>(16));
    // The chip ID used words 1 and 2, so the three keys take 3 to 10, 11 to 18 and 19 to 26. The
    // firmware key at 76 lies between them but uses no random words.
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(le32(img.data() + 44 + 4 * i), 3u + i);    // ECC key
        EXPECT_EQ(le32(img.data() + 108 + 4 * i), 11u + i);  // HMAC key
        EXPECT_EQ(le32(img.data() + 140 + 4 * i), 19u + i);  // data key
    }
    EXPECT_EQ(0, std::memcmp(img.data() + 76, fwKey, 32));
    EXPECT_EQ(readFileText(dir.file("h.txt")),
              "0x50,0x51,0x52,0x53,0x54,0x55,0x56,0x57,0x58,0x59,0x5A,0x5B,0x5C,0x5D,0x5E,0x5F");
    struct stat st;
    ASSERT_EQ(stat(dir.file("k.bin").c_str(), &st), 0);
    // The image holds keys, so only its owner may read or write it.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    EXPECT_FALSE(
        CreateEfuseBin(dir.file("n.bin"), dir.file("n.txt"), productArgs(), nullptr, digest));
    EXPECT_FALSE(fileExists(dir.file("n.bin")));
}

TEST(EfuseBinTest, FailedRandomSourceWritesNothing) {
    TempDir dir;
    CountingSource words;
    // Words 1 and 2 go to the chip ID and 3 to 10 to the ECC key, so the HMAC key gets two words
    // before the source fails.
    words.limit = 12;  // fails inside the HMAC key
    uint8_t key[32] = {1}, digest[32] = {2};
    testing::internal::CaptureStderr();
    EXPECT_FALSE(CreateEfuseBin(dir.file("k.bin"), dir.file("h.txt"), productArgs(), key, digest));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("random source failed!"),
              std::string::npos);
    EXPECT_FALSE(fileExists(dir.file("k.bin")));
    EXPECT_FALSE(fileExists(dir.file("h.txt")));
}

TEST(EfuseBinTest, BatchCopiesAndTheirProgress) {
    TempDir dir;
    CountingSource words;
    uint8_t key[32] = {1}, digest[32] = {2};
    ASSERT_TRUE(CreateEfuseBin(dir.file("Encrypt_key_info.bin"), dir.file("h.txt"), productArgs(),
                               key, digest));
    const auto base = readFileBytes(dir.file("Encrypt_key_info.bin"));

    testing::internal::CaptureStdout();
    // The base image counts as number 1, so a count of 2 makes a single copy, named with 2.
    ASSERT_TRUE(CreateBatchEfuse(dir.path(), "Encrypt_key_info.bin", 2));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "100%\n");
    const auto copy = readFileBytes(dir.file("2_Encrypt_key_info.bin"));
    ASSERT_EQ(copy.size(), 172u);
    EXPECT_EQ(le32(copy.data()), crcOfImage(copy));
    // A copy keeps everything from the chip ID to the HMAC key. Only the data key from 140 on is
    // new, and the CRC with it.
    EXPECT_EQ(std::vector<uint8_t>(copy.begin() + 4, copy.begin() + 140),
              std::vector<uint8_t>(base.begin() + 4, base.begin() + 140));
    EXPECT_NE(std::vector<uint8_t>(copy.begin() + 140, copy.end()),
              std::vector<uint8_t>(base.begin() + 140, base.end()));

    // 250 copies: a line for every even i.
    testing::internal::CaptureStdout();
    // The copies are numbered 2 to 250, which has 125 even numbers. The first line is 0% because 2
    // of 250 is 0.8 percent, rounded down.
    ASSERT_TRUE(CreateBatchEfuse(dir.path(), "Encrypt_key_info.bin", 250));
    const std::string out = testing::internal::GetCapturedStdout();
    size_t lines = 0;
    for (char c : out) lines += c == '\n';
    EXPECT_EQ(lines, 125u);
    EXPECT_EQ(out.substr(0, 3), "0%\n");
    EXPECT_EQ(out.substr(out.size() - 5), "100%\n");
    EXPECT_TRUE(fileExists(dir.file("250_Encrypt_key_info.bin")));
    EXPECT_FALSE(fileExists(dir.file("251_Encrypt_key_info.bin")));
    EXPECT_FALSE(fileExists(dir.file("1_Encrypt_key_info.bin")));

    // A count of 1 leaves no copy to make and is refused.
    EXPECT_FALSE(CreateBatchEfuse(dir.path(), "Encrypt_key_info.bin", 1));
}

TEST(EfuseBinTest, BatchTakesOnlyAWholeBaseImage) {
    TempDir dir;
    // Empty, one byte short and one byte too long: a wrong size is reported with the same message
    // as a file that cannot be opened.
    for (size_t size : {0u, 171u, 173u}) {
        writeFileBytes(dir.file("base.bin"), std::vector<uint8_t>(size, 0x5A));
        testing::internal::CaptureStderr();
        EXPECT_FALSE(CreateBatchEfuse(dir.path(), "base.bin", 3)) << size;
        EXPECT_NE(testing::internal::GetCapturedStderr().find("failed to open file: "),
                  std::string::npos);
        EXPECT_FALSE(fileExists(dir.file("2_base.bin")));
    }
    EXPECT_FALSE(CreateBatchEfuse(dir.path(), "missing.bin", 3));
}
