#include "firmwarecipher.h"

#include <mbedtls/bignum.h>
#include <mbedtls/ecp.h>
#include <mbedtls/platform_util.h>
#include <mbedtls/rsa.h>
#include <mbedtls/sha256.h>

#include <cstdio>
#include <cstring>

#include "present128.h"
#include "randomsource.h"

namespace {

// Owns the group and the numbers of one operation.
struct Curve {
    mbedtls_ecp_group grp;
    Curve() { mbedtls_ecp_group_init(&grp); }
    ~Curve() { mbedtls_ecp_group_free(&grp); }
    int load() { return mbedtls_ecp_group_load(&grp, MBEDTLS_ECP_DP_SECP256R1); }
};

struct Mpi {
    mbedtls_mpi v;
    Mpi() { mbedtls_mpi_init(&v); }
    ~Mpi() { mbedtls_mpi_free(&v); }
};

struct Point {
    mbedtls_ecp_point p;
    Point() { mbedtls_ecp_point_init(&p); }
    ~Point() { mbedtls_ecp_point_free(&p); }
};

int writeCoordinates(const mbedtls_ecp_point& p, uint8_t x[32], uint8_t y[32]) {
    int ret = mbedtls_mpi_write_binary_le(&p.X, x, 32);
    if (ret == 0) ret = mbedtls_mpi_write_binary_le(&p.Y, y, 32);
    return ret;
}

}  // namespace

bool isValidP256PrivateKey(const uint8_t key[32]) {
    Curve curve;
    Mpi d;
    return curve.load() == 0 && mbedtls_mpi_read_binary_le(&d.v, key, 32) == 0 &&
           mbedtls_ecp_check_privkey(&curve.grp, &d.v) == 0;
}

int CalcFirmwarePubKey(const uint8_t key[32], uint8_t pubX[32], uint8_t pubY[32]) {
    if (key == nullptr || pubX == nullptr || pubY == nullptr) return -1;
    Curve curve;
    Mpi d;
    Point pub;
    int ret = curve.load();
    if (ret == 0) ret = mbedtls_mpi_read_binary_le(&d.v, key, 32);
    if (ret == 0) ret = mbedtls_ecp_check_privkey(&curve.grp, &d.v);
    if (ret == 0) ret = mbedtls_ecp_mul(&curve.grp, &pub.p, &d.v, &curve.grp.G, nullptr, nullptr);
    if (ret == 0) ret = writeCoordinates(pub.p, pubX, pubY);
    return ret;
}

namespace {

// The checks that come before any arithmetic.
int checkBody(uint32_t length) {
    if (length == 0) return -1;
    const uint64_t padded = (static_cast<uint64_t>(length) + 15u) & ~uint64_t{15};
    if (padded + kCipherExtraSize > kCombineBufSize) {
        std::printf("not enough space for combine\n");
        std::fflush(stdout);
        return kErrCombineTooSmall;
    }
    return 0;
}

// R = r*G on a loaded curve, r read from the 32 random bytes.
int ephemeralPoint(Curve& curve, const uint8_t random[32], Mpi& r, Point& ephemeral) {
    int ret = mbedtls_mpi_read_binary_le(&r.v, random, 32);
    if (ret == 0) {
        ret = mbedtls_ecp_mul(&curve.grp, &ephemeral.p, &r.v, &curve.grp.G, nullptr, nullptr);
    }
    return ret;
}

void writeTrailer(const mbedtls_ecp_point& ephemeral, uint8_t trailer[kEciesTrailerSize]) {
    writeCoordinates(ephemeral, trailer, trailer + 32);
    std::memset(trailer + 64, 0, 8);
}

}  // namespace

int eciesTrailer(uint32_t length, const uint8_t random[32], uint32_t* nonce,
                 uint8_t trailer[kEciesTrailerSize]) {
    if (random == nullptr || nonce == nullptr || trailer == nullptr) return -1;
    int ret = checkBody(length);
    if (ret != 0) return ret;
    Curve curve;
    Mpi r;
    Point ephemeral;
    ret = curve.load();
    if (ret == 0) ret = ephemeralPoint(curve, random, r, ephemeral);
    mbedtls_mpi_free(&r.v);
    if (ret != 0) return ret;
    *nonce = 0;
    writeTrailer(ephemeral.p, trailer);
    return 0;
}

int eciesKeystream(uint32_t length, const uint8_t random[32], const uint8_t pubX[32],
                   const uint8_t pubY[32], uint32_t* nonce, Present128Key* key,
                   uint8_t trailer[kEciesTrailerSize]) {
    if (random == nullptr || pubX == nullptr || pubY == nullptr || nonce == nullptr ||
        key == nullptr || trailer == nullptr) {
        return -1;
    }
    int ret = checkBody(length);
    if (ret != 0) return ret;
    Curve curve;
    Mpi r;
    Point ephemeral, pub, shared;
    ret = curve.load();
    if (ret == 0) ret = ephemeralPoint(curve, random, r, ephemeral);
    if (ret == 0) ret = mbedtls_mpi_read_binary_le(&pub.p.X, pubX, 32);
    if (ret == 0) ret = mbedtls_mpi_read_binary_le(&pub.p.Y, pubY, 32);
    if (ret == 0) ret = mbedtls_mpi_lset(&pub.p.Z, 1);
    if (ret == 0) ret = mbedtls_ecp_mul(&curve.grp, &shared.p, &r.v, &pub.p, nullptr, nullptr);

    uint8_t sx[32];  // S.x, most significant byte first
    if (ret == 0) ret = mbedtls_mpi_write_binary(&shared.p.X, sx, sizeof sx);
    mbedtls_mpi_free(&shared.p.X);
    mbedtls_mpi_free(&r.v);
    if (ret != 0) {
        mbedtls_platform_zeroize(sx, sizeof sx);
        return ret;
    }

    // Key register, most significant byte first: the low four words of S.x in
    // reversed order (X28..X31, X24..X27, X20..X23, X16..X19); the cipher
    // takes it as a little-endian number.
    uint8_t keyBytes[16];
    for (int w = 0; w < 4; ++w) {
        for (int b = 0; b < 4; ++b) keyBytes[15 - (4 * w + b)] = sx[28 - 4 * w + b];
    }
    present128_setkey(key, keyBytes);
    mbedtls_platform_zeroize(keyBytes, sizeof keyBytes);
    mbedtls_platform_zeroize(sx, sizeof sx);

    // The nonce word, the high half of every counter block, is 0.
    *nonce = 0;
    writeTrailer(ephemeral.p, trailer);
    return 0;
}

int firmwareCipher_ecies(const uint8_t* body, uint32_t length, const uint8_t* header, uint8_t* out,
                         uint32_t* outLength, const uint8_t random[32], const uint8_t pubX[32],
                         const uint8_t pubY[32], uint32_t* nonce, uint32_t counterBase) {
    if (body == nullptr || header == nullptr || out == nullptr || outLength == nullptr ||
        random == nullptr || pubX == nullptr || pubY == nullptr || nonce == nullptr) {
        return -1;
    }
    Present128Key ks;
    uint8_t trailer[kEciesTrailerSize];
    const int ret = eciesKeystream(length, random, pubX, pubY, nonce, &ks, trailer);
    if (ret != 0) return ret;
    const size_t n = (static_cast<size_t>(length) + 15u) & ~size_t{15};
    const uint32_t words = static_cast<uint32_t>((static_cast<uint64_t>(length) + 3u) / 4u);
    present128CtrXorWords(&ks, counterBase, body, out, words);
    present128_clear(&ks);

    const size_t encrypted = static_cast<size_t>(words) * 4u;
    std::memset(out + encrypted, 0, n - encrypted);
    std::memcpy(out + n, header, kSecureHeaderSize);
    std::memcpy(out + n + kSecureHeaderSize, trailer, kEciesTrailerSize);
    *outLength = static_cast<uint32_t>(n + kCipherExtraSize);
    return 0;
}

int rsa_sign_pss(firmwareCipher_ctx* ctx, const uint8_t* data, uint32_t length, uint8_t sig[256],
                 uint32_t* sigLength) {
    if (ctx == nullptr || data == nullptr || sig == nullptr || sigLength == nullptr) {
        return MBEDTLS_ERR_RSA_BAD_INPUT_DATA;
    }
    uint8_t hash[32];
    const int ret =
        mbedtls_sha256_ret(data, static_cast<size_t>(length) + kRsaPubKeyBlockSize, hash, 0);
    return ret != 0 ? ret : rsaSignPssDigest(ctx, hash, sig, sigLength);
}

int rsaSignPssDigest(firmwareCipher_ctx* ctx, const uint8_t hash[32], uint8_t sig[256],
                     uint32_t* sigLength) {
    if (ctx == nullptr || hash == nullptr || sig == nullptr || sigLength == nullptr) {
        return MBEDTLS_ERR_RSA_BAD_INPUT_DATA;
    }
    // The signature buffer has room for a 2048-bit key's signature only.
    if (mbedtls_pk_get_type(&ctx->pk) != MBEDTLS_PK_RSA ||
        mbedtls_rsa_get_len(mbedtls_pk_rsa(ctx->pk)) != kRsaSignatureSize) {
        return MBEDTLS_ERR_RSA_BAD_INPUT_DATA;
    }
    // Salt and blinding come from the process's one generator.
    uint8_t raw[kRsaSignatureSize];
    const int ret = mbedtls_rsa_pkcs1_sign(mbedtls_pk_rsa(ctx->pk), zv::drbgRandom, nullptr,
                                           MBEDTLS_RSA_PRIVATE, MBEDTLS_MD_SHA256, 32, hash, raw);
    if (ret == 0) {
        for (size_t i = 0; i < kRsaSignatureSize; ++i) sig[kRsaSignatureSize - 1 - i] = raw[i];
        *sigLength = static_cast<uint32_t>(kRsaSignatureSize);
    }
    return ret;
}
