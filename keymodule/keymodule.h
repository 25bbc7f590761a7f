#pragma once

#include <mbedtls/pk.h>

#include <cstddef>
#include <cstdint>

// The chip-side form of an RSA-2048 public key; every number little-endian.
struct RsaPubKeyBlock {
    uint8_t n[256];     // modulus N
    uint8_t e[4];       // exponent: its lowest three bytes, then 0
    uint8_t rr[256];    // R^2 mod N with R = 2^2048
    uint8_t nprime[4];  // -N^-1 mod 2^32
};
static_assert(sizeof(RsaPubKeyBlock) == 520, "the block is a stored format");

constexpr size_t kRsaPubKeyBlockSize = sizeof(RsaPubKeyBlock);
constexpr size_t kRsaSignatureSize = 256;

// One parsed signing key, set up for RSASSA-PSS with SHA-256.
struct firmwareCipher_ctx {
    RsaPubKeyBlock block;
    uint8_t digest[32];  // SHA-256 of the block
    mbedtls_pk_context pk;
};

constexpr int kKeyTypeRsa = 1;
constexpr int kKeyTypeEc = 2;

// Initialises key and generates a key into it: type 1 RSA-2048 with exponent
// 65537, type 2 a secp256r1 key pair. 0 on success; failures are printed on
// standard output. The caller frees key with mbedtls_pk_free.
int cert_manager_genkey(int type, mbedtls_pk_context* key);

// n' = -N^-1 mod 2^32 and R^2 mod N = 2^4096 mod N for a 256-byte
// little-endian N; prints the "const n:" line. 0 or the library's code.
int rsa_montgomery_params(const uint8_t n[256], uint32_t* nprime, uint8_t rr[256], size_t* rrLen);

// Parses an RSA private key (DER or PEM). Only RSA keys of exactly 2048 bits
// with an exponent below 2^24 are taken; anything else gives nullptr, as does
// a key that does not parse. Prints the "const n:" and "hash:" lines.
firmwareCipher_ctx* firmwareCipher_init(const uint8_t* key, size_t length);
void firmwareCipher_free(firmwareCipher_ctx* ctx);
