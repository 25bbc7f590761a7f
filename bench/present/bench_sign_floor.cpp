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
#include <mbedtls/sha256.h>

#include <QFileInfo>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "firmwarecipher.h"
#include "floorsign.h"
#include "toolsupport.h"

namespace {

bool readSmall(const std::string& path, std::vector<unsigned char>* out) {
    std::ifstream in(path, std::ios::binary);
    out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return in.good() || in.eof();
}

bool sign(const std::string& image, const std::string& keyPath, const std::string& out) {
    size_t length = 0;
    const zv::ImageBuffer data = readImage(image, &length);
    std::vector<unsigned char> key;
    unsigned char hash[32], sig[256];
    return data && readSmall(keyPath, &key) &&
           mbedtls_sha256_ret(data.get(), length, hash, 0) == 0 &&
           floorSignDigest(key, hash, sig) && zv::writeWholeFile(out, sig, sizeof sig, false);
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
           floorSignDigest(key, hash, sig) &&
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
