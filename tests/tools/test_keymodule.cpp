/*
 * Checks how a DER private key becomes an RsaPubKeyBlock with its digest, which keys are refused,
 * and how new keys are generated. The block holds the modulus and exponent along with two values
 * for Montgomery arithmetic, and the tests recompute these with mbedtls. firmwareCipher_init also
 * prints to standard output, so its calls are captured and the text is compared too.
 */
#include <gtest/gtest.h>
#include <mbedtls/bignum.h>
#include <mbedtls/rsa.h>
#include <mbedtls/sha256.h>

#include <cstring>
#include <string>
#include <vector>

#include "keymodule.h"
#include "tempdir.h"

namespace {

std::vector<uint8_t> fixture(const std::string& name) {
    return readFileBytes(std::string(ZV_TOOLS_TEST_DATA) + "/" + name);
}

uint32_t le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

}  // namespace

TEST(KeyModuleTest, BlockOfAFixtureKey) {
    const auto der = fixture("rsa2048.der");
    testing::internal::CaptureStdout();
    firmwareCipher_ctx* ctx = firmwareCipher_init(der.data(), der.size());
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_NE(ctx, nullptr);
    // Refers into ctx, so ctx must be freed last, after the comparison with the second context.
    const RsaPubKeyBlock& b = ctx->block;

    // 65537 is 0x010001, stored lowest byte first in four bytes.
    const uint8_t e65537[4] = {0x01, 0x00, 0x01, 0x00};
    EXPECT_EQ(0, std::memcmp(b.e, e65537, 4));
    // nprime is the negated inverse of N modulo 2^32: the product of the low words is -1, and
    // adding 1 wraps to 0.
    EXPECT_EQ(le32(b.n) * le32(b.nprime) + 1u, 0u);

    // R^2 against the library's own big numbers: 2^4096 mod N.
    mbedtls_mpi n, rr, want, two, e;
    for (auto* m : {&n, &rr, &want, &two, &e}) mbedtls_mpi_init(m);
    mbedtls_mpi_read_binary_le(&n, b.n, 256);
    mbedtls_mpi_read_binary_le(&rr, b.rr, 256);
    mbedtls_mpi_lset(&two, 2);
    // R is 2^2048 for a 2048-bit modulus, so R^2 is 2 to the power 4096.
    mbedtls_mpi_lset(&e, 4096);
    mbedtls_mpi_exp_mod(&want, &two, &e, &n, nullptr);
    EXPECT_EQ(mbedtls_mpi_cmp_mpi(&rr, &want), 0);
    EXPECT_EQ(mbedtls_mpi_bitlen(&n), 2048u);
    for (auto* m : {&n, &rr, &want, &two, &e}) mbedtls_mpi_free(m);

    uint8_t digest[32];
    // The digest covers the block's 520 bytes as they lie in memory, so the order of its fields
    // matters. The last argument 0 selects SHA-256 rather than SHA-224.
    mbedtls_sha256_ret(reinterpret_cast<const uint8_t*>(&b), 520, digest, 0);
    EXPECT_EQ(0, std::memcmp(digest, ctx->digest, 32));

    char hex[65];
    // Each call writes two digits and a terminator that the next call overwrites; the last one
    // lands in hex[64].
    for (int i = 0; i < 32; ++i) std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
    char nline[32];
    std::snprintf(nline, sizeof nline, "const n: 0x%08x\n", le32(b.nprime));
    EXPECT_EQ(out, std::string(nline) + "hash:\n" + hex + "\n");

    // The same key twice: the same block and digest.
    testing::internal::CaptureStdout();
    firmwareCipher_ctx* again = firmwareCipher_init(der.data(), der.size());
    testing::internal::GetCapturedStdout();
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(0, std::memcmp(&again->block, &b, 520));
    firmwareCipher_free(again);
    firmwareCipher_free(ctx);
}

TEST(KeyModuleTest, RefusesEverythingButRsa2048) {
    const std::vector<uint8_t> garbage = {0x30, 0x82, 0x01, 0x00, 0x02};
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"EC P-256 key", fixture("ec256.der")},
        {"RSA-1024", fixture("rsa1024.der")},
        {"RSA-4096", fixture("rsa4096.der")},
        {"exponent above 2^24", fixture("rsa2048_bige.der")},
        {"public key only", fixture("rsa2048_pub.der")},
        {"garbage", garbage},
        {"empty", {}},
    };
    for (const auto& c : cases) {
        testing::internal::CaptureStdout();
        firmwareCipher_ctx* ctx = firmwareCipher_init(c.bytes.data(), c.bytes.size());
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(ctx, nullptr) << c.what;
        // A refused key must not get as far as printing a digest.
        EXPECT_EQ(out.find("hash:"), std::string::npos) << c.what;
        // ctx is null here, so firmwareCipher_free has to accept null.
        firmwareCipher_free(ctx);
    }
    EXPECT_EQ(firmwareCipher_init(nullptr, 0), nullptr);
}

TEST(KeyModuleTest, GeneratedKeysDiffer) {
    // Neither context is initialised here, so cert_manager_genkey has to do it.
    mbedtls_pk_context a, b;
    ASSERT_EQ(cert_manager_genkey(kKeyTypeRsa, &a), 0);
    ASSERT_EQ(cert_manager_genkey(kKeyTypeRsa, &b), 0);
    // Must hold before mbedtls_pk_rsa is used below, which is only valid for an RSA context.
    ASSERT_EQ(mbedtls_pk_get_type(&a), MBEDTLS_PK_RSA);
    EXPECT_EQ(mbedtls_pk_get_bitlen(&a), 2048u);
    mbedtls_mpi na, nb, ea;
    mbedtls_mpi_init(&na);
    mbedtls_mpi_init(&nb);
    mbedtls_mpi_init(&ea);
    // The nulls skip the private parts; only the modulus and the exponent are exported.
    mbedtls_rsa_export(mbedtls_pk_rsa(a), &na, nullptr, nullptr, nullptr, &ea);
    mbedtls_rsa_export(mbedtls_pk_rsa(b), &nb, nullptr, nullptr, nullptr, nullptr);
    EXPECT_NE(mbedtls_mpi_cmp_mpi(&na, &nb), 0);
    EXPECT_EQ(mbedtls_mpi_cmp_int(&ea, 65537), 0);
    mbedtls_mpi_free(&na);
    mbedtls_mpi_free(&nb);
    mbedtls_mpi_free(&ea);
    mbedtls_pk_free(&a);
    mbedtls_pk_free(&b);

    mbedtls_pk_context c;
    testing::internal::CaptureStdout();
    // Even for an unknown key type the context must come back initialised, because it is freed
    // below.
    EXPECT_NE(cert_manager_genkey(7, &c), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), " failed\n  !  key type not supported\n");
    mbedtls_pk_free(&c);
}
