/*
 * Checks the firmware encryption, the P-256 key helpers and the RSA-PSS signature against fixed
 * vectors and mbedtls. encrypt() derives the public point from the golden key, runs the cipher
 * once and returns all it wrote in a CipherRun. The expected output is the body padded to 16
 * bytes, 56 header bytes, Rx and Ry of 32 bytes each and 8 zero bytes, so 128 bytes follow the
 * padded body. Output buffers start as 0xAA, which lets the failure tests see whether any byte was
 * touched.
 */
#include <gtest/gtest.h>
#include <mbedtls/rsa.h>
#include <mbedtls/sha256.h>

#include <cstring>
#include <string>
#include <vector>

#include "firmwarecipher.h"
#include "keymodule.h"
#include "tempdir.h"

namespace {

// Takes two digits per byte; a lone last digit is dropped, since the loop needs i + 1 inside the
// string.
std::vector<uint8_t> fromHex(const std::string& hex) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    }
    return out;
}

// A reference vector derived with python3-cryptography and an independent
// PRESENT: firmware key bytes 01..20, random bytes 21..40.
struct Golden {
    uint8_t key[32], random[32];
    Golden() {
        for (int i = 0; i < 32; ++i) {
            key[i] = static_cast<uint8_t>(i + 1);
            random[i] = static_cast<uint8_t>(0x21 + i);
        }
    }
};
// Compared with the output bytes in memory order, without any reversal.
const char kPubX[] = "8fc2372e36778fc75918ec3923166b0b4ff819a89fd9f7594d8a2d16d584e121";
const char kRx[] = "7356cc376ebf1bcae7318b0b8a2ab51caaed930fc8226e16ab02295eced4a77c";
const char kRy[] = "cc56f82fbde6b0188d3abc4ddca782828311fa3f1eba91d4ee511694757ff639";

struct CipherRun {
    int ret = 0;
    uint32_t outLen = 0;
    // Starts nonzero, so that the later check for 0 proves the cipher cleared it.
    uint32_t nonce = 0x12345678;
    std::vector<uint8_t> out;
};

// A null random means the golden one. The checks in here are EXPECT, because ASSERT can only be
// used in a function that returns void.
CipherRun encrypt(const Golden& g, const std::vector<uint8_t>& body, uint32_t length, uint32_t base,
                  const uint8_t* random = nullptr) {
    uint8_t px[32], py[32];
    EXPECT_EQ(CalcFirmwarePubKey(g.key, px, py), 0);
    uint8_t header[56];
    for (int i = 0; i < 56; ++i) header[i] = static_cast<uint8_t>(0xC0 + i);
    CipherRun r;
    // Room for the padded body and the 128 bytes after it: length 20 rounds up to 32, which gives
    // 160.
    r.out.assign(((length + 15u) & ~15u) + 128u, 0xAA);
    r.ret = firmwareCipher_ecies(body.data(), length, header, r.out.data(), &r.outLen,
                                 random ? random : g.random, px, py, &r.nonce, base);
    return r;
}

std::string hexOf(const uint8_t* p, size_t n) {
    std::string s;
    char b[3];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(b, sizeof b, "%02x", p[i]);
        s += b;
    }
    return s;
}

}  // namespace

TEST(FirmwareCipherTest, PublicPointOfTheGoldenKey) {
    Golden g;
    uint8_t px[32], py[32];
    ASSERT_EQ(CalcFirmwarePubKey(g.key, px, py), 0);
    EXPECT_EQ(hexOf(px, 32), kPubX);
}

TEST(FirmwareCipherTest, KeystreamAndLayoutAgainstTheReference) {
    Golden g;
    struct Case {
        uint32_t base;
        const char* stream;  // keystream of the first four words
    } cases[] = {
        {0, "b72ca7240db46abe618a3f70f970a184"},
        {0x2000, "830783a12681147c153b550ee53957ef"},
        {0xFFFFFFFC, "e56df4e8b72ca7240db46abe618a3f70"},  // the counter wraps
    };
    for (const auto& c : cases) {
        // Over a zero body the ciphertext is the keystream itself. The wrapping case also shows
        // the counter step: its words 2 to 4 are words 1 to 3 of base 0, so each word moves the
        // counter by 4 and 0xFFFFFFFC is followed by 0.
        const std::vector<uint8_t> zeros(16, 0);
        CipherRun r = encrypt(g, zeros, 16, c.base);
        ASSERT_EQ(r.ret, 0);
        EXPECT_EQ(r.outLen, 16u + 128u);
        EXPECT_EQ(r.nonce, 0u);
        EXPECT_EQ(hexOf(r.out.data(), 16), c.stream) << std::hex << c.base;
        // R comes after 16 body and 56 header bytes. It is the same in all three cases, as it does
        // not depend on the base.
        EXPECT_EQ(hexOf(r.out.data() + 16 + 56, 32), kRx);
        EXPECT_EQ(hexOf(r.out.data() + 16 + 88, 32), kRy);
    }

    // L = 20: five words encrypted, 12 zero bytes, header at 32.
    std::vector<uint8_t> body(24, 0);
    for (int i = 0; i < 20; ++i) body[i] = static_cast<uint8_t>(i);
    CipherRun r = encrypt(g, body, 20, 0);
    ASSERT_EQ(r.ret, 0);
    ASSERT_EQ(r.outLen, 32u + 128u);
    // The base 0 stream again. It covers 16 bytes, so the fifth word is not compared with a
    // reference.
    const auto stream = fromHex("b72ca7240db46abe618a3f70f970a184");
    for (int i = 0; i < 16; ++i) EXPECT_EQ(r.out[i] ^ body[i], stream[i]);
    for (int i = 20; i < 32; ++i) EXPECT_EQ(r.out[i], 0) << i;
    EXPECT_EQ(r.out[32], 0xC0);
    EXPECT_EQ(r.out[32 + 55], 0xC0 + 55);
    // With the header at 32, Rx is at 88 and Ry at 120, which leaves 152 to 159 as the zero tail.
    for (int i = 152; i < 160; ++i) EXPECT_EQ(r.out[i], 0) << i;

    // The same inputs: the same output; another random: another R and body.
    CipherRun again = encrypt(g, body, 20, 0);
    EXPECT_EQ(again.out, r.out);
    uint8_t other[32];
    std::memcpy(other, g.random, 32);
    other[0] ^= 1;
    CipherRun diff = encrypt(g, body, 20, 0, other);
    ASSERT_EQ(diff.ret, 0);
    EXPECT_NE(0, std::memcmp(diff.out.data(), r.out.data(), 20));
    // The 64 bytes from 88 are Rx and Ry together.
    EXPECT_NE(0, std::memcmp(diff.out.data() + 88, r.out.data() + 88, 64));
}

TEST(FirmwareCipherTest, FailuresWriteNothing) {
    Golden g;
    const std::vector<uint8_t> body(32, 0x11);
    uint8_t zero[32] = {};
    // q and 2^256-1 as little-endian numbers.
    auto q = fromHex("512563fcc2cab9f3849e17a7adfae6bcffffffffffffffff00000000ffffffff");
    uint8_t ones[32];
    std::memset(ones, 0xFF, 32);

    // A scalar must lie in 1 to q-1. These are the value just below the range, the one just above
    // it and the largest that 32 bytes can hold.
    const std::vector<const uint8_t*> bads = {zero, q.data(), ones};
    EXPECT_EQ(encrypt(g, body, 0, 0).ret, -1);
    for (const uint8_t* bad : bads) {
        CipherRun r = encrypt(g, body, 32, 0, bad);
        EXPECT_LT(r.ret, 0);
        EXPECT_EQ(r.outLen, 0u);
        // Compares the whole buffer, so a partly written result would fail too.
        EXPECT_EQ(r.out, std::vector<uint8_t>(r.out.size(), 0xAA));
    }

    uint8_t px[32], py[32];
    // The same three values must be refused as private keys, both by the derivation and by the
    // plain validity check.
    for (const uint8_t* bad : bads) {
        EXPECT_NE(CalcFirmwarePubKey(bad, px, py), 0);
        EXPECT_FALSE(isValidP256PrivateKey(bad));
    }
    EXPECT_TRUE(isValidP256PrivateKey(g.key));

    // A public point that is not on the curve.
    ASSERT_EQ(CalcFirmwarePubKey(g.key, px, py), 0);
    py[0] ^= 1;
    uint8_t header[56] = {};
    std::vector<uint8_t> out(160, 0xAA);
    uint32_t outLen = 0, nonce = 0;
    EXPECT_LT(firmwareCipher_ecies(body.data(), 32, header, out.data(), &outLen, g.random, px, py,
                                   &nonce, 0),
              0);
    EXPECT_EQ(out, std::vector<uint8_t>(160, 0xAA));
    // A null header gives exactly -1, while for the bad point any negative result will do.
    EXPECT_EQ(firmwareCipher_ecies(body.data(), 32, nullptr, out.data(), &outLen, g.random, px, py,
                                   &nonce, 0),
              -1);
}

TEST(FirmwareCipherTest, WorkAreaLimit) {
    Golden g;
    uint8_t px[32], py[32];
    ASSERT_EQ(CalcFirmwarePubKey(g.key, px, py), 0);
    uint8_t header[56] = {};
    // The output may fill 16777216 bytes exactly. This length, 16777088, is a multiple of 16 and
    // needs no padding; one byte more pads to 16777104, and with the 128 bytes after it the total
    // is 16777232, over the limit.
    const uint32_t largest = 16777216u - 128u;
    // Both buffers have 16 spare bytes, enough for the padded size of the refused length as well.
    std::vector<uint8_t> body(largest + 16u, 0);
    std::vector<uint8_t> out(largest + 128u + 16u, 0xAA);
    uint32_t outLen = 0, nonce = 0;

    testing::internal::CaptureStdout();
    EXPECT_EQ(firmwareCipher_ecies(body.data(), largest + 1, header, out.data(), &outLen, g.random,
                                   px, py, &nonce, 0),
              kErrCombineTooSmall);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "not enough space for combine\n");
    EXPECT_EQ(outLen, 0u);
    EXPECT_EQ(out[0], 0xAA);

    EXPECT_EQ(firmwareCipher_ecies(body.data(), largest, header, out.data(), &outLen, g.random, px,
                                   py, &nonce, 0),
              0);
    EXPECT_EQ(outLen, 16777216u);
}

TEST(FirmwareCipherTest, PssSignatureStoredReversed) {
    const auto der = readFileBytes(std::string(ZV_TOOLS_TEST_DATA) + "/rsa2048.der");
    // The init call prints about the key; capturing keeps that out of the test's output.
    testing::internal::CaptureStdout();
    firmwareCipher_ctx* ctx = firmwareCipher_init(der.data(), der.size());
    testing::internal::GetCapturedStdout();
    ASSERT_NE(ctx, nullptr);
    // The signer is told 100, yet the hash verified below runs over all 620 bytes. The signature
    // therefore covers the 520 bytes that follow the given length, and a caller must have them in
    // the buffer.
    std::vector<uint8_t> data(100 + 520);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);
    uint8_t sig[256], sig2[256];
    uint32_t len = 0;
    ASSERT_EQ(rsa_sign_pss(ctx, data.data(), 100, sig, &len), 0);
    EXPECT_EQ(len, 256u);
    ASSERT_EQ(rsa_sign_pss(ctx, data.data(), 100, sig2, &len), 0);
    EXPECT_NE(0, std::memcmp(sig, sig2, 256));  // fresh salt

    uint8_t be[256], hash[32];
    // The signature is stored lowest byte first, but mbedtls expects the highest first, so
    // sig[255] becomes be[0].
    for (int i = 0; i < 256; ++i) be[i] = sig[255 - i];
    mbedtls_sha256_ret(data.data(), data.size(), hash, 0);
    // Passes only for a 32-byte salt with SHA-256 as both the message and the mask hash. A
    // public-key operation needs no random source, hence the two nulls.
    EXPECT_EQ(mbedtls_rsa_rsassa_pss_verify_ext(mbedtls_pk_rsa(ctx->pk), nullptr, nullptr,
                                                MBEDTLS_RSA_PUBLIC, MBEDTLS_MD_SHA256, 32, hash,
                                                MBEDTLS_MD_SHA256, 32, be),
              0);
    firmwareCipher_free(ctx);
}
