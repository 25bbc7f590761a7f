// The floor of the signing tool as a whole process: the same libraries
// (Qt, glog, JsonCpp, Mbed TLS) and only the work that no implementation on
// them can leave out, timed from outside by bench_sign.py:
//   bench_sign_floor start
//       start-up and exit alone;
//   bench_sign_floor sign <image> <sign.key> <out>
//       one read, one Mbed TLS SHA-256 pass, one RSA-2048 PSS signature
//       (key parsed, random generator seeded), the 256 signature bytes
//       written (what openssl dgst -sign does);
//   bench_sign_floor encryptandsign <image> <sign.key> <firmware.key> <out>
//       one read, the firmware public point and the cipher (two more point
//       multiplications and the PRESENT-128 keystream over the body), one
//       SHA-256 pass over its output, one signature, and the image written
//       whole (the tool's output, as openssl enc writes its own).
// No log set-up, option parsing, conversion or secure tail. Exit code 0, or 1
// when a step fails.
#include <glog/logging.h>
#include <json/json.h>
#include <mbedtls/ctr_drbg.h>
#include <mbedtls/entropy.h>
#include <mbedtls/pk.h>
#include <mbedtls/rsa.h>
#include <mbedtls/sha256.h>

#include <QFileInfo>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "firmwarecipher.h"
#include "toolsupport.h"

namespace {

// One read of a whole file into an image buffer.
zv::ImageBuffer readImage(const std::string& path, size_t* length) {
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

bool readSmall(const std::string& path, std::vector<unsigned char>* out) {
    std::ifstream in(path, std::ios::binary);
    out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return in.good() || in.eof();
}

// Seeds a generator and signs the digest with RSASSA-PSS (SHA-256).
bool signDigest(const std::vector<unsigned char>& key, const unsigned char hash[32],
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

bool sign(const std::string& image, const std::string& keyPath, const std::string& out) {
    size_t length = 0;
    const zv::ImageBuffer data = readImage(image, &length);
    std::vector<unsigned char> key;
    unsigned char hash[32], sig[256];
    return data && readSmall(keyPath, &key) &&
           mbedtls_sha256_ret(data.get(), length, hash, 0) == 0 && signDigest(key, hash, sig) &&
           zv::writeWholeFile(out, sig, sizeof sig, false);
}

bool encryptAndSign(const std::string& image, const std::string& keyPath,
                    const std::string& fwKeyPath, const std::string& out) {
    size_t length = 0;
    const zv::ImageBuffer data = readImage(image, &length);
    std::vector<unsigned char> key, fwKey;
    if (!data || length < 49 || !readSmall(keyPath, &key) || !readSmall(fwKeyPath, &fwKey) ||
        fwKey.size() != 32) {
        return false;
    }
    const uint32_t body = static_cast<uint32_t>(length - 48);
    const size_t n = (body + 15u) & ~size_t{15};
    zv::ImageBuffer cipher = zv::allocateImageBuffer(n + kCipherExtraSize);
    uint8_t pubX[32], pubY[32], header[kSecureHeaderSize] = {}, random[32];
    for (int i = 0; i < 32; ++i) random[i] = static_cast<uint8_t>(0x21 + i);
    uint32_t outLength = 0, nonce = 0;
    unsigned char hash[32], sig[256];
    return cipher && CalcFirmwarePubKey(fwKey.data(), pubX, pubY) == 0 &&
           firmwareCipher_ecies(data.get(), body, header, cipher.get(), &outLength, random, pubX,
                                pubY, &nonce, 0) == 0 &&
           mbedtls_sha256_ret(cipher.get(), outLength, hash, 0) == 0 &&
           signDigest(key, hash, sig) &&
           zv::writeWholeFile(out, {{cipher.get(), outLength}, {sig, sizeof sig}}, false);
}

}  // namespace

int main(int argc, char** argv) {
    // The libraries stay loaded in every mode, as in the tool: none of these
    // does any work.
    if (google::IsGoogleLoggingInitialized() || Json::Value().isObject() || QFileInfo().exists()) {
        return 1;
    }
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "start") return 0;
    if (mode == "sign" && argc == 5) return sign(argv[2], argv[3], argv[4]) ? 0 : 1;
    if (mode == "encryptandsign" && argc == 6) {
        return encryptAndSign(argv[2], argv[3], argv[4], argv[5]) ? 0 : 1;
    }
    std::fprintf(stderr,
                 "usage: bench_sign_floor start | sign <image> <sign.key> <out> | "
                 "encryptandsign <image> <sign.key> <firmware.key> <out>\n");
    return 2;
}
