#include <gtest/gtest.h>
#include <mbedtls/sha256.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "firmwarecipher.h"
#include "flashlayout.h"
#include "fw_encrypt_signature.h"
#include "tempdir.h"

namespace {

const uint32_t kBase = 0x01000000;

// An afterbuild-like image: body then a 48-byte tail with the pattern and
// the load address.
std::vector<uint8_t> image(size_t body, uint32_t load, uint8_t fill = 0x3C) {
    std::vector<uint8_t> img(body + 48, fill);
    uint8_t* t = img.data() + body;
    std::memset(t, 0, 48);
    t[0] = 'V';
    t[1] = 'K';
    for (int i = 0; i < 4; ++i) t[12 + i] = static_cast<uint8_t>(load >> (8 * i));
    return img;
}

struct Fixture {
    TempDir dir;
    FwEncryptSignature signer;
    Fixture() {
        setFlashSize(kBase, 1024);
        std::vector<uint8_t> key(32), random(32);
        for (int i = 0; i < 32; ++i) {
            key[i] = static_cast<uint8_t>(i + 1);
            random[i] = static_cast<uint8_t>(0x21 + i);
        }
        writeFileBytes(dir.file("fw.key"), key);
        writeFileBytes(dir.file("r.bin"), random);
        testing::internal::CaptureStdout();
        EXPECT_TRUE(signer.LoadFirmwareKey(dir.file("fw.key")));
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "1\n2\n3\n4\n5\n6\n");
        EXPECT_TRUE(signer.LoadRandom(dir.file("r.bin")));
        const std::string data = ZV_TOOLS_TEST_DATA;
        EXPECT_TRUE(signer.LoadSignatureKeyPair(data + "/rsa2048.der", data + "/rsa2048_pub.der"));
    }
    bool load(const std::vector<uint8_t>& img) {
        writeFileBytes(dir.file("in.bin"), img);
        return signer.LoadFirmware(dir.file("in.bin"));
    }
    bool run(bool encrypt) {
        testing::internal::CaptureStdout();
        const bool ok = encrypt ? signer.EncryptAndSign() : signer.Sign();
        testing::internal::GetCapturedStdout();
        return ok;
    }
};

}  // namespace

TEST(SignerTest, CounterStartsAtTheLoadOffset) {
    Fixture f;
    ASSERT_TRUE(f.signer.SetBaseAddr("0x1000000"));
    ASSERT_TRUE(f.load(image(32, kBase)));  // loaded at the base: counters 0, 4, ...
    ASSERT_TRUE(f.run(true));
    const auto& out = f.signer.output();
    const uint8_t stream[8] = {0xb7, 0x2c, 0xa7, 0x24, 0x0d, 0xb4, 0x6a, 0xbe};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(out[i] ^ 0x3C, stream[i]) << i;
    const uint8_t* t = f.signer.secureTail();
    EXPECT_EQ(t[48], 0xEF);
    EXPECT_EQ(t[51], 0xDE);
    EXPECT_EQ(t[52], 8);
    EXPECT_EQ(std::vector<uint8_t>(t + 120, t + 128), std::vector<uint8_t>(8, 0));
    // 'V','K' never stands where a reader looks for a plain tail.
    EXPECT_FALSE(t[856] == 'V' && t[857] == 'K');

    ASSERT_TRUE(f.signer.SaveSecureFirmwareAs(f.dir.file("out.bin")));
    EXPECT_EQ(readFileBytes(f.dir.file("out.bin")).size(), 32u + 904u);
}

TEST(SignerTest, SignKeepsThePlainBodyAndZeroPads) {
    Fixture f;
    ASSERT_TRUE(f.load(image(50, kBase + 0x2000)));  // a partial last word
    ASSERT_TRUE(f.run(false));
    EXPECT_EQ(f.signer.bodyRegionLength(), 64u);
    const auto& out = f.signer.output();
    for (int i = 0; i < 50; ++i) EXPECT_EQ(out[i], 0x3C) << i;
    for (int i = 50; i < 64; ++i) EXPECT_EQ(out[i], 0) << i;
    EXPECT_EQ(0, std::memcmp(f.signer.secureTail() + 120, "SIGN\0\0\0\0", 8));
}

TEST(SignerTest, LoadFirmwareLimits) {
    Fixture f;
    setFlashSize(kBase, 1);  // 1024 bytes: an input of 168 bytes just fits
    EXPECT_TRUE(f.load(image(120, kBase)));
    EXPECT_EQ(f.signer.bodyRegionLength(), 128u);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(f.load(image(121, kBase)));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("larger than flash size!"),
              std::string::npos);
    EXPECT_EQ(f.signer.bodyRegionLength(), 128u);  // the earlier image stays

    setFlashSize(kBase, 1024);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(f.load(std::vector<uint8_t>(47, 'V')));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("firmware is too short!"),
              std::string::npos);
    auto bad = image(16, kBase);
    bad[16] = 'X';
    EXPECT_FALSE(f.load(bad));
    EXPECT_FALSE(f.signer.LoadFirmware(f.dir.path()));  // a directory

    // A tail and no body loads; the cipher then refuses the empty body.
    ASSERT_TRUE(f.load(image(0, kBase)));
    testing::internal::CaptureStderr();
    EXPECT_FALSE(f.run(true));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("firmwareCipher_ecies failed!"),
              std::string::npos);
}

TEST(SignerTest, KeyAndRandomFiles) {
    Fixture f;
    for (size_t size : {31u, 33u}) {
        writeFileBytes(f.dir.file("k"), std::vector<uint8_t>(size, 1));
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        EXPECT_FALSE(f.signer.LoadFirmwareKey(f.dir.file("k")));
        testing::internal::GetCapturedStdout();
        EXPECT_NE(testing::internal::GetCapturedStderr().find("invalid fwkey size!"),
                  std::string::npos);
        testing::internal::CaptureStderr();
        EXPECT_FALSE(f.signer.LoadRandom(f.dir.file("k")));
        EXPECT_NE(
            testing::internal::GetCapturedStderr().find("invalid random size! should be 32 bytes"),
            std::string::npos);
    }
    writeFileBytes(f.dir.file("huge"), std::vector<uint8_t>(64 * 1024 + 1, 0x30));
    EXPECT_FALSE(f.signer.LoadSignatureKeyPair(f.dir.file("huge"), f.dir.file("huge")));
    EXPECT_FALSE(f.signer.LoadSignatureKeyPair(f.dir.path(), f.dir.path()));

    EXPECT_TRUE(f.signer.SetProductId(65535));
    EXPECT_FALSE(f.signer.SetProductId(65536));
    EXPECT_FALSE(f.signer.SetProductId(0xFFFFFFFFu));  // a negative JSON id
    EXPECT_EQ(f.signer.productId(), 65535);
}

TEST(SignerTest, StrToUintAsA32BitUnsignedLong) {
    struct Case {
        const char* text;
        int base;
        bool ok;
        uint32_t value;
    } cases[] = {
        {"0x1000000", 16, true, 0x1000000},
        {"1000000", 16, true, 0x1000000},
        {"zz", 16, true, 0},
        {"", 10, true, 0},
        {" 12abc", 10, true, 12},
        {"4294967295", 10, true, 0xFFFFFFFF},
        {"-1", 10, true, 0xFFFFFFFF},
        {"4294967296", 10, false, 0},
        {"100000000", 16, false, 0},
        {"-4294967296", 10, false, 0},
        {"99999999999999999999999", 10, false, 0},
    };
    for (const auto& c : cases) {
        uint32_t v = 0;
        EXPECT_EQ(FwEncryptSignature::StrToUint(c.text, &v, c.base), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(v, c.value) << c.text;
        }
    }
}

namespace {
int g_signCalls = 0;
int g_vkCalls = 0;
// The real signature, except that the first g_vkCalls calls put 'V','K'
// where a reader looks for a plain tail.
int signWithVk(firmwareCipher_ctx* ctx, const uint8_t* digest, uint8_t* sig, uint32_t* sigLength) {
    const int ret = rsaSignPssDigest(ctx, digest, sig, sigLength);
    if (g_signCalls++ < g_vkCalls) {
        sig[208] = 'V';
        sig[209] = 'K';
    }
    return ret;
}
}  // namespace

TEST(SignerTest, SignsAgainWhenTheImageWouldReadAsPlain) {
    Fixture f;
    ASSERT_TRUE(f.load(image(32, kBase)));
    f.signer.setSignFunctionForTests(signWithVk);
    g_signCalls = 0;
    g_vkCalls = 2;
    ASSERT_TRUE(f.run(true));
    EXPECT_EQ(g_signCalls, 3);
    const uint8_t* t = f.signer.secureTail();
    EXPECT_FALSE(t[856] == 'V' && t[857] == 'K');

    g_signCalls = 0;
    g_vkCalls = 1000;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(f.run(false));
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(g_signCalls, FwEncryptSignature::kMaxSignAttempts);
}

// Images of 2 MiB and more live in buffers of their own mapping: sign gives
// the body back unchanged, and encryptandsign's first words carry the
// keystream of counter 0 and its last ones the words that a small image
// loaded at their flash offset gets.
TEST(SignerTest, LargeImagesInMappedBuffers) {
    Fixture f;
    setFlashSize(kBase, 8192);
    const size_t body = 2 * 1024 * 1024 + 4096 + 32;
    std::vector<uint8_t> img = image(body, kBase);
    ASSERT_TRUE(f.load(img));
    ASSERT_TRUE(f.run(false));
    EXPECT_TRUE(f.signer.output() == std::vector<uint8_t>(img.begin(), img.begin() + body));

    ASSERT_TRUE(f.run(true));
    const std::vector<uint8_t> out = f.signer.output();
    ASSERT_EQ(out.size(), body);
    const uint8_t stream[8] = {0xb7, 0x2c, 0xa7, 0x24, 0x0d, 0xb4, 0x6a, 0xbe};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(out[i] ^ 0x3C, stream[i]) << i;
    ASSERT_TRUE(f.load(image(32, kBase + body - 32)));
    ASSERT_TRUE(f.run(true));
    EXPECT_TRUE(f.signer.output() == std::vector<uint8_t>(out.end() - 32, out.end()));
}

// encryptandsign runs the keystream in pieces while a second thread hashes
// them: over many pieces, a partial last word and a counter that wraps below
// the base, its body region and trailer are those of the cipher in one call,
// and the signature covers them (checked by the signing step's digest).
TEST(SignerTest, EncryptedPiecesMatchTheCipherInOneCall) {
    Fixture f;
    setFlashSize(kBase, 8192);
    const size_t body = 5 * 256 * 1024 + 50;
    const uint32_t load = kBase - 8;  // counters 0xFFFFFFF8, 0xFFFFFFFC, 0, 4, ...
    std::vector<uint8_t> img = image(body, load);
    for (size_t i = 0; i < body; ++i) img[i] = static_cast<uint8_t>(i * 7 + (i >> 9));
    ASSERT_TRUE(f.load(img));
    static uint8_t digest[32];
    f.signer.setSignFunctionForTests(
        [](firmwareCipher_ctx*, const uint8_t* hash, uint8_t* sig, uint32_t* length) {
            std::memcpy(digest, hash, 32);
            std::memset(sig, 0, 256);
            *length = 256;
            return 0;
        });
    ASSERT_TRUE(f.run(true));

    uint8_t key[32], random[32], pubX[32], pubY[32];
    for (int i = 0; i < 32; ++i) {
        key[i] = static_cast<uint8_t>(i + 1);
        random[i] = static_cast<uint8_t>(0x21 + i);
    }
    ASSERT_EQ(CalcFirmwarePubKey(key, pubX, pubY), 0);
    const size_t n = (body + 15) & ~size_t{15};
    std::vector<uint8_t> want(n + kCipherExtraSize);
    uint32_t length = 0, nonce = 7;
    ASSERT_EQ(firmwareCipher_ecies(img.data(), static_cast<uint32_t>(body), f.signer.secureTail(),
                                   want.data(), &length, random, pubX, pubY, &nonce,
                                   load - kBase),
              0);
    EXPECT_TRUE(f.signer.output() == std::vector<uint8_t>(want.begin(), want.begin() + n));
    const uint8_t* t = f.signer.secureTail();
    EXPECT_EQ(0, std::memcmp(t + 56, want.data() + n + 56, kEciesTrailerSize));

    // The digest is SHA-256 over the body region, the tail's first 128 bytes
    // and the public-key block.
    std::vector<uint8_t> covered(want.begin(), want.begin() + n);
    covered.insert(covered.end(), t, t + 128 + kRsaPubKeyBlockSize);
    uint8_t expected[32];
    ASSERT_EQ(mbedtls_sha256_ret(covered.data(), covered.size(), expected, 0), 0);
    EXPECT_EQ(0, std::memcmp(digest, expected, 32));
}

#if !defined(__SANITIZE_ADDRESS__)
namespace {

// The process's address space now, from /proc/self/statm.
uint64_t addressSpace() {
    unsigned long long pages = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%llu", &pages) != 1) pages = 0;
        std::fclose(f);
    }
    return pages * static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
}

// Loads with only room bytes of address space left and ends the process:
// 0 when it loaded, 3 when not.
void loadWithRoom(FwEncryptSignature& signer, const std::string& path, uint64_t room) {
    rlimit limit;
    limit.rlim_cur = addressSpace() + room;
    limit.rlim_max = RLIM_INFINITY;
    setrlimit(RLIMIT_AS, &limit);
    std::_Exit(signer.LoadFirmware(path) ? 0 : 3);
}

}  // namespace
#endif

// Each of the two buffers of LoadFirmware fails with its own line, under an
// address-space limit that leaves room for none or for one of them.
TEST(SignerTest, AllocationFailuresNameTheBuffer) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's allocator does not fail under an address-space limit";
#else
    Fixture f;
    setFlashSize(kBase, 51200);
    constexpr uint64_t kMiB = 1024 * 1024;
    constexpr uint64_t kBody = 40 * kMiB;
    const std::string path = f.dir.file("big.bin");
    {
        // Sparse: only the tail is written.
        const auto tail = image(0, kBase);
        FILE* out = std::fopen(path.c_str(), "wb");
        ASSERT_NE(out, nullptr);
        ASSERT_EQ(fseeko(out, static_cast<off_t>(kBody), SEEK_SET), 0);
        ASSERT_EQ(std::fwrite(tail.data(), 1, tail.size(), out), tail.size());
        std::fclose(out);
    }
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const struct {
        uint64_t room;
        const char* line;
    } cases[] = {
        {kBody / 2, "malloc conten fail!"},  // the firmware data
        {kBody * 3 / 2, "malloc fail!"},     // the output buffer
    };
    for (const auto& c : cases) {
        EXPECT_EXIT(loadWithRoom(f.signer, path, c.room), testing::ExitedWithCode(3), c.line);
    }
#endif
}
