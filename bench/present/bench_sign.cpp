// The signer's "sign" in-process beside its floor, on the same afterbuild
// image:
//   bench_sign <image> <sign.key> <firmware.key> [runs, default 21]
// floor: one read of the image, one Mbed TLS SHA-256 pass over it and one
// RSA-2048 PSS signature (key parsed, random generator seeded, signed);
// signer: FwEncryptSignature loading the keys and the image, Sign, and
// SaveSecureFirmwareAs into a temporary directory.
// The two run in turn; prints the median and the spread (min, max) of each,
// of the signer's steps, and of the ratio signer / floor taken pair by pair.
// The figures go to standard error (the signer prints its own lines on
// standard output).
#include <glog/logging.h>
#include <mbedtls/sha256.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "flashlayout.h"
#include "floorsign.h"
#include "fw_encrypt_signature.h"

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

// The whole file (the key).
std::vector<unsigned char> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    std::vector<unsigned char> data(static_cast<size_t>(std::max<std::streamoff>(in.tellg(), 0)));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(data.size()));
    data.resize(static_cast<size_t>(in.gcount()));
    return data;
}

// Read, hash, sign: what any signer of this image has to do.
bool floorOnce(const std::string& image, const std::vector<unsigned char>& key) {
    size_t length = 0;
    const zv::ImageBuffer data = readImage(image, &length);
    unsigned char hash[32], sig[256];
    return data && mbedtls_sha256_ret(data.get(), length, hash, 0) == 0 &&
           floorSignDigest(key, hash, sig);
}

struct Steps {
    double load = 0, sign = 0, save = 0;
};

bool signerOnce(const std::string& image, const std::string& signKey, const std::string& fwKey,
                const std::string& out, Steps* steps) {
    FwEncryptSignature signer;
    auto t = Clock::now();
    bool ok = signer.LoadFirmwareKey(fwKey) && signer.LoadSignatureKeyPair(signKey, signKey) &&
              signer.LoadFirmware(image);
    steps->load = msSince(t);
    t = Clock::now();
    ok = ok && signer.Sign();
    steps->sign = msSince(t);
    t = Clock::now();
    ok = ok && signer.SaveSecureFirmwareAs(out);
    steps->save = msSince(t);
    return ok;
}

struct Spread {
    double min, median, max;
};

Spread spread(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return {v.front(), v[v.size() / 2], v.back()};
}

void print(const char* name, const std::vector<double>& v, const char* unit) {
    const Spread s = spread(v);
    std::fprintf(stderr, "%-22s median %8.3f %s (min %.3f, max %.3f)\n", name, s.median, unit,
                 s.min, s.max);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: bench_sign <image> <sign.key> <firmware.key> [runs]\n");
        return 2;
    }
    FLAGS_logtostderr = true;
    FLAGS_minloglevel = google::GLOG_ERROR;
    google::InitGoogleLogging(argv[0]);
    const std::string image = argv[1], signKey = argv[2], fwKey = argv[3];
    const int runs = argc > 4 ? std::max(1, std::atoi(argv[4])) : 21;
    const std::vector<unsigned char> key = readFile(signKey);
    const std::string out =
        (std::filesystem::temp_directory_path() / "bench_sign_out.bin").string();
    setFlashSize(0x01000000, 51200);

    std::vector<double> floorMs, signerMs, ratio, load, sign, save;
    for (int r = -1; r < runs; ++r) {  // run -1 warms up
        auto t = Clock::now();
        if (!floorOnce(image, key)) {
            std::fprintf(stderr, "floor: signing failed\n");
            return 1;
        }
        const double f = msSince(t);
        Steps steps;
        t = Clock::now();
        if (!signerOnce(image, signKey, fwKey, out, &steps)) {
            std::fprintf(stderr, "signer: sign failed\n");
            return 1;
        }
        const double s = msSince(t);
        if (r < 0) continue;
        floorMs.push_back(f);
        signerMs.push_back(s);
        ratio.push_back(s / f);
        load.push_back(steps.load);
        sign.push_back(steps.sign);
        save.push_back(steps.save);
    }
    std::remove(out.c_str());
    std::fprintf(stderr, "image: %s, %d runs each, in turn\n", image.c_str(), runs);
    print("floor", floorMs, "ms");
    print("signer", signerMs, "ms");
    print("  LoadFirmware + keys", load, "ms");
    print("  Sign", sign, "ms");
    print("  SaveSecureFirmwareAs", save, "ms");
    print("signer / floor", ratio, "");
    return 0;
}
