#pragma once

#include <cstdint>

#include "keymodule.h"
#include "present128.h"

// Every 256-bit number here (keys, random, coordinates) is 32 bytes,
// little-endian, read without reduction modulo the group order.

constexpr uint32_t kSecureHeaderSize = 56;
constexpr uint32_t kEciesTrailerSize = 72;
constexpr uint32_t kCipherExtraSize = kSecureHeaderSize + kEciesTrailerSize;  // 128
// Largest cipher output (body region + header + trailer).
constexpr uint64_t kCombineBufSize = 16u * 1024u * 1024u;
// The output would not fit into the work area (outside the library's codes).
constexpr int kErrCombineTooSmall = -0x0100;

// True when the 32 bytes read as d give 0 < d < q of P-256.
bool isValidP256PrivateKey(const uint8_t key[32]);

// Pub = d*G. 0, or the library's code (a key that is zero or not below q
// fails).
int CalcFirmwarePubKey(const uint8_t key[32], uint8_t pubX[32], uint8_t pubY[32]);

// Encrypts the body for the chip: R = r*G, S = r*Pub, PRESENT-128 keyed from
// S.x run as a keystream with counter (counterBase + 4i) for word i. Output:
// the body region (L rounded up to 16, encrypted words then zeros), the
// 56-byte header, R.x, R.y, 8 zero bytes. The body buffer must hold
// 4*ceil(L/4) bytes, the output n + 128. *nonce is set to 0. Returns 0, -1
// for an empty body or a missing argument, kErrCombineTooSmall for an output
// above 16 MiB (with a line on standard output), or the library's code for a
// failed point multiplication. The output is written only on success.
int firmwareCipher_ecies(const uint8_t* body, uint32_t length, const uint8_t* header, uint8_t* out,
                         uint32_t* outLength, const uint8_t random[32], const uint8_t pubX[32],
                         const uint8_t pubY[32], uint32_t* nonce, uint32_t counterBase);

// The steps of firmwareCipher_ecies before the body, for a caller that runs
// the keystream over the body itself, in pieces (present128CtrXorWords with
// counter counterBase + 4i for word i): the same checks and codes; on
// success the PRESENT-128 key (wipe it with present128_clear), the trailer
// (R.x, R.y, 8 zero bytes) and *nonce = 0.
int eciesKeystream(uint32_t length, const uint8_t random[32], const uint8_t pubX[32],
                   const uint8_t pubY[32], uint32_t* nonce, Present128Key* key,
                   uint8_t trailer[kEciesTrailerSize]);

// What firmwareCipher_ecies puts after the header, without encrypting a body
// of length bytes: R.x, R.y and 8 zero bytes. The same checks and codes as
// firmwareCipher_ecies (empty body, work-area size, invalid r); *nonce is set
// to 0 and the trailer written only on success.
int eciesTrailer(uint32_t length, const uint8_t random[32], uint32_t* nonce,
                 uint8_t trailer[kEciesTrailerSize]);

// RSASSA-PSS (SHA-256, MGF1-SHA-256, 32-byte salt) over data[0 .. length+520);
// the 256 signature bytes are stored reversed (a little-endian number).
// 0, or the library's code; sig and sigLength are written only on success.
int rsa_sign_pss(firmwareCipher_ctx* ctx, const uint8_t* data, uint32_t length, uint8_t sig[256],
                 uint32_t* sigLength);
// The same signature over a SHA-256 digest computed by the caller.
int rsaSignPssDigest(firmwareCipher_ctx* ctx, const uint8_t hash[32], uint8_t sig[256],
                     uint32_t* sigLength);
