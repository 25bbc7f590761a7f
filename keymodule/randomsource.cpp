/*
 * Draws random bytes from a single CTR-DRBG that is built on first use and kept until the process
 * ends. The outcome of seeding is stored with it, so after a failed seeding each later draw fails
 * as well.
 */
#include "randomsource.h"

#include <mbedtls/ctr_drbg.h>
#include <mbedtls/entropy.h>

#include <algorithm>
#include <cstring>

namespace zv {

namespace {

struct Drbg {
    mbedtls_entropy_context entropy;
    mbedtls_ctr_drbg_context drbg;
    bool seeded = false;

    Drbg() {
        mbedtls_entropy_init(&entropy);
        mbedtls_ctr_drbg_init(&drbg);
        static const char kPers[] = "zv_random_source";
        seeded = mbedtls_ctr_drbg_seed(&drbg, mbedtls_entropy_func, &entropy,
                                       reinterpret_cast<const unsigned char*>(kPers),
                                       sizeof kPers - 1) == 0;
    }
    // The generator goes first, because it was seeded with a pointer to the entropy context.
    ~Drbg() {
        mbedtls_ctr_drbg_free(&drbg);
        mbedtls_entropy_free(&entropy);
    }
};

// Seeded once, at the first draw, for every draw of the process.
Drbg& source() {
    static Drbg drbg;
    return drbg;
}

}  // namespace

bool randomBytes(uint8_t* out, size_t length) {
    Drbg& drbg = source();
    bool ok = drbg.seeded;
    for (size_t done = 0; ok && done < length;) {
        // The library refuses a request above this limit, so longer ones are drawn in pieces.
        const size_t chunk = std::min<size_t>(length - done, MBEDTLS_CTR_DRBG_MAX_REQUEST);
        ok = mbedtls_ctr_drbg_random(&drbg.drbg, out + done, chunk) == 0;
        done += chunk;
    }
    // Also wipes the pieces that were drawn before the failure.
    if (!ok) std::memset(out, 0, length);
    return ok;
}

int drbgRandom(void*, unsigned char* out, size_t length) {
    return randomBytes(out, length) ? 0 : MBEDTLS_ERR_CTR_DRBG_ENTROPY_SOURCE_FAILED;
}

}  // namespace zv
