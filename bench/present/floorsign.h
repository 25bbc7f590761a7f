#pragma once

// The read and the signature step of the signing benchmarks' floor, shared by
// bench_sign (in-process).
#include <mbedtls/ctr_drbg.h>
#include <mbedtls/entropy.h>
#include <mbedtls/pk.h>
#include <mbedtls/rsa.h>

#include <fstream>
#include <string>
#include <vector>

#include "toolsupport.h"

// Parses the RSA key, seeds a generator and signs the SHA-256 digest with
// RSASSA-PSS: what any signer of an image has to do after hashing it.
inline bool floorSignDigest(const std::vector<unsigned char>& key, const unsigned char hash[32],
                            unsigned char sig[256]) {
    mbedtls_pk_context pk;
    mbedtls_entropy_context entropy;
    mbedtls_ctr_drbg_context drbg;
    mbedtls_pk_init(&pk);
    mbedtls_entropy_init(&entropy);
    mbedtls_ctr_drbg_init(&drbg);
    int ret = mbedtls_pk_parse_key(&pk, key.data(), key.size(), nullptr, 0);
    if (ret == 0) ret = mbedtls_ctr_drbg_seed(&drbg, mbedtls_entropy_func, &entropy, nullptr, 0);
    if (ret == 0) {
        mbedtls_rsa_set_padding(mbedtls_pk_rsa(pk), MBEDTLS_RSA_PKCS_V21, MBEDTLS_MD_SHA256);
        ret = mbedtls_rsa_pkcs1_sign(mbedtls_pk_rsa(pk), mbedtls_ctr_drbg_random, &drbg,
                                     MBEDTLS_RSA_PRIVATE, MBEDTLS_MD_SHA256, 32, hash, sig);
    }
    mbedtls_ctr_drbg_free(&drbg);
    mbedtls_entropy_free(&entropy);
    mbedtls_pk_free(&pk);
    return ret == 0;
}

// One read of a whole file into an image buffer.
inline zv::ImageBuffer readImage(const std::string& path, size_t* length) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    const std::streamoff size = in ? static_cast<std::streamoff>(in.tellg()) : -1;
    if (size <= 0) return zv::ImageBuffer(nullptr, zv::ImageBufferDeleter{});
    zv::ImageBuffer data = zv::allocateImageBuffer(static_cast<size_t>(size));
    in.seekg(0);
    if (!data || !in.read(reinterpret_cast<char*>(data.get()), size)) {
        return zv::ImageBuffer(nullptr, zv::ImageBufferDeleter{});
    }
    *length = static_cast<size_t>(size);
    return data;
}
