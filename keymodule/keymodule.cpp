#include "keymodule.h"

#include <mbedtls/bignum.h>
#include <mbedtls/ctr_drbg.h>
#include <mbedtls/ecp.h>
#include <mbedtls/entropy.h>
#include <mbedtls/error.h>
#include <mbedtls/platform_util.h>
#include <mbedtls/rsa.h>
#include <mbedtls/sha256.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

void printLibraryError(int ret) {
    char text[160];
    mbedtls_strerror(ret, text, sizeof text);
    std::printf(" - %s\n", text);
}

}  // namespace

int cert_manager_genkey(int type, mbedtls_pk_context* key) {
    mbedtls_ctr_drbg_context drbg;
    mbedtls_entropy_context entropy;
    mbedtls_pk_init(key);
    mbedtls_ctr_drbg_init(&drbg);
    mbedtls_entropy_init(&entropy);

    static const char kPers[] = "cert_manager_genkey";
    int ret =
        mbedtls_ctr_drbg_seed(&drbg, mbedtls_entropy_func, &entropy,
                              reinterpret_cast<const unsigned char*>(kPers), sizeof kPers - 1);
    if (ret != 0) {
        std::printf(" failed\n  ! mbedtls_ctr_drbg_seed returned -0x%04x\n",
                    static_cast<unsigned>(-ret));
        printLibraryError(ret);
    } else if (type != kKeyTypeRsa && type != kKeyTypeEc) {
        std::printf(" failed\n  !  key type not supported\n");
        ret = -1;
    } else {
        const mbedtls_pk_type_t pkType = type == kKeyTypeRsa ? MBEDTLS_PK_RSA : MBEDTLS_PK_ECKEY;
        ret = mbedtls_pk_setup(key, mbedtls_pk_info_from_type(pkType));
        if (ret != 0) {
            std::printf(" failed\n  !  mbedtls_pk_setup returned -0x%04x",
                        static_cast<unsigned>(-ret));
            printLibraryError(ret);
        } else {
            if (type == kKeyTypeRsa) {
                ret = mbedtls_rsa_gen_key(mbedtls_pk_rsa(*key), mbedtls_ctr_drbg_random, &drbg,
                                          2048, 65537);
            } else {
                ret = mbedtls_ecp_gen_key(MBEDTLS_ECP_DP_SECP256R1, mbedtls_pk_ec(*key),
                                          mbedtls_ctr_drbg_random, &drbg);
            }
            if (ret != 0) {
                std::printf(" failed\n  !  mbedtls_rsa_gen_key returned -0x%04x",
                            static_cast<unsigned>(-ret));
                printLibraryError(ret);
            }
        }
    }
    mbedtls_ctr_drbg_free(&drbg);
    mbedtls_entropy_free(&entropy);
    std::fflush(stdout);
    return ret;
}

int rsa_montgomery_params(const uint8_t n[256], uint32_t* nprime, uint8_t rr[256], size_t* rrLen) {
    const uint32_t m0 = static_cast<uint32_t>(n[0]) | static_cast<uint32_t>(n[1]) << 8 |
                        static_cast<uint32_t>(n[2]) << 16 | static_cast<uint32_t>(n[3]) << 24;
    // Newton steps for the inverse of an odd m0: 4 correct bits, then 8, 16, 32.
    uint32_t x = m0 + (((m0 + 2u) & 4u) << 1);
    for (int i = 0; i < 3; ++i) x *= 2u - m0 * x;
    *nprime = 0u - x;
    std::printf("const n: 0x%08x\n", *nprime);

    mbedtls_mpi N, R2, two, exp;
    mbedtls_mpi_init(&N);
    mbedtls_mpi_init(&R2);
    mbedtls_mpi_init(&two);
    mbedtls_mpi_init(&exp);
    int ret = mbedtls_mpi_read_binary_le(&N, n, 256);
    if (ret == 0) ret = mbedtls_mpi_lset(&two, 2);
    if (ret == 0) ret = mbedtls_mpi_lset(&exp, 4096);
    if (ret == 0) ret = mbedtls_mpi_exp_mod(&R2, &two, &exp, &N, nullptr);
    if (ret == 0) ret = mbedtls_mpi_write_binary_le(&R2, rr, 256);
    if (ret == 0) *rrLen = 256;
    mbedtls_mpi_free(&N);
    mbedtls_mpi_free(&R2);
    mbedtls_mpi_free(&two);
    mbedtls_mpi_free(&exp);
    return ret;
}

firmwareCipher_ctx* firmwareCipher_init(const uint8_t* key, size_t length) {
    if (key == nullptr) return nullptr;
    auto* ctx = static_cast<firmwareCipher_ctx*>(std::calloc(1, sizeof(firmwareCipher_ctx)));
    if (ctx == nullptr) {
        std::printf("malloc faild.\n");
        return nullptr;
    }
    mbedtls_pk_init(&ctx->pk);
    bool ok = mbedtls_pk_parse_key(&ctx->pk, key, length, nullptr, 0) == 0;
    // The block has room for a 2048-bit modulus and a three-byte exponent
    // only, and an EC key must never be used as an RSA context.
    ok = ok && mbedtls_pk_get_type(&ctx->pk) == MBEDTLS_PK_RSA &&
         mbedtls_pk_get_bitlen(&ctx->pk) == 2048;
    mbedtls_rsa_context* rsa = ok ? mbedtls_pk_rsa(ctx->pk) : nullptr;

    mbedtls_mpi N, E;
    mbedtls_mpi_init(&N);
    mbedtls_mpi_init(&E);
    if (ok) ok = mbedtls_rsa_export(rsa, &N, nullptr, nullptr, nullptr, &E) == 0;
    ok = ok && mbedtls_mpi_bitlen(&N) == 2048 && mbedtls_mpi_bitlen(&E) <= 24;
    if (ok) {
        mbedtls_rsa_set_padding(rsa, MBEDTLS_RSA_PKCS_V21, MBEDTLS_MD_SHA256);
        ok = mbedtls_mpi_write_binary_le(&N, ctx->block.n, sizeof ctx->block.n) == 0;
    }
    if (ok) {
        uint8_t e4[4] = {0, 0, 0, 0};
        ok = mbedtls_mpi_write_binary_le(&E, e4, sizeof e4) == 0;
        std::memcpy(ctx->block.e, e4, 3);
        ctx->block.e[3] = 0;
    }
    if (ok) {
        uint32_t np = 0;
        size_t rrLen = 0;
        ok = rsa_montgomery_params(ctx->block.n, &np, ctx->block.rr, &rrLen) == 0;
        for (int i = 0; i < 4; ++i) ctx->block.nprime[i] = static_cast<uint8_t>(np >> (8 * i));
    }
    if (ok) {
        ok = mbedtls_sha256_ret(reinterpret_cast<const uint8_t*>(&ctx->block), sizeof ctx->block,
                                ctx->digest, 0) == 0;
    }
    mbedtls_mpi_free(&N);
    mbedtls_mpi_free(&E);
    if (!ok) {
        firmwareCipher_free(ctx);
        return nullptr;
    }
    std::printf("hash:\n");
    for (uint8_t b : ctx->digest) std::printf("%02x", b);
    std::printf("\n");
    std::fflush(stdout);
    return ctx;
}

void firmwareCipher_free(firmwareCipher_ctx* ctx) {
    if (ctx == nullptr) return;
    mbedtls_pk_free(&ctx->pk);
    mbedtls_platform_zeroize(ctx, sizeof *ctx);
    std::free(ctx);
}
