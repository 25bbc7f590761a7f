// The signing key file of the signing tool (sign.key, DER or PEM): only an RSA-2048 key with an
// exponent below 2^24 is taken, and its public-key block must hold what the chip computes with:
// N little-endian with its top bit set, the exponent's three bytes, R^2 mod N for R = 2^2048,
// n' with N * n' = -1 mod 2^32, and the block's SHA-256.
#include <mbedtls/bignum.h>
#include <mbedtls/sha256.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "fuzzsupport.h"
#include "keymodule.h"

namespace {

uint32_t le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// R^2 mod N, worked out here with the big-number library: 2^4096 mod N.
std::vector<uint8_t> rrOf(const uint8_t n[256]) {
    mbedtls_mpi N, R;
    mbedtls_mpi_init(&N);
    mbedtls_mpi_init(&R);
    ZV_FUZZ_CHECK(mbedtls_mpi_read_binary_le(&N, n, 256) == 0);
    ZV_FUZZ_CHECK(mbedtls_mpi_lset(&R, 1) == 0);
    ZV_FUZZ_CHECK(mbedtls_mpi_shift_l(&R, 4096) == 0);
    ZV_FUZZ_CHECK(mbedtls_mpi_mod_mpi(&R, &R, &N) == 0);
    std::vector<uint8_t> out(256);
    ZV_FUZZ_CHECK(mbedtls_mpi_write_binary_le(&R, out.data(), out.size()) == 0);
    mbedtls_mpi_free(&N);
    mbedtls_mpi_free(&R);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The key's lines go to standard output; the fuzzer's own go to standard error.
    static FILE* quiet = std::freopen("/dev/null", "w", stdout);
    (void)quiet;
    firmwareCipher_ctx* ctx = firmwareCipher_init(data, size);
    if (ctx == nullptr) return 0;
    const RsaPubKeyBlock& b = ctx->block;
    ZV_FUZZ_CHECK((b.n[255] & 0x80) != 0 && (b.n[0] & 1) != 0);
    ZV_FUZZ_CHECK(b.e[3] == 0 && le32(b.e) >= 3);
    ZV_FUZZ_CHECK(uint32_t(le32(b.n) * le32(b.nprime)) == 0xFFFFFFFFu);
    ZV_FUZZ_CHECK(std::memcmp(b.rr, rrOf(b.n).data(), 256) == 0);
    uint8_t digest[32];
    ZV_FUZZ_CHECK(mbedtls_sha256_ret(reinterpret_cast<const uint8_t*>(&b), sizeof b, digest, 0) ==
                  0);
    ZV_FUZZ_CHECK(std::memcmp(digest, ctx->digest, 32) == 0);
    firmwareCipher_free(ctx);
    return 0;
}
