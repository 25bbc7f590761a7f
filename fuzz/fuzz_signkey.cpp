// The signing key file of the signing tool (sign.key, DER or PEM): only an RSA-2048 key with an
// exponent below 2^24 is taken, and its public-key block must hold what the chip computes with:
// N little-endian with its top bit set, the exponent's three bytes, R^2 mod N for R = 2^2048,
// n' with N * n' = -1 mod 2^32, and the block's SHA-256.
//
// The key parser is a library built without coverage, so raw mutations seldom get past it: a
// mutator of its own parses a DER input into its tree (sequences, and the DER inside octet and
// bit strings), changes one element (an integer's value or length, an element dropped, doubled,
// swapped or of another tag) and writes the tree back with the lengths right.
#include <mbedtls/bignum.h>
#include <mbedtls/sha256.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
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

// One DER element: primitive bytes, or the elements inside it (a constructed element, or an
// octet or bit string that holds DER; a bit string's first byte kept apart).
struct Der {
    uint8_t tag = 0;
    bool nested = false;
    bool bitPrefix = false;
    uint8_t prefix = 0;
    std::vector<uint8_t> bytes;
    std::vector<std::unique_ptr<Der>> inner;
};

// The elements of [p, end) back to back; false unless they fill it exactly.
bool parseAll(const uint8_t* p, const uint8_t* end, std::vector<std::unique_ptr<Der>>* out,
              int depth);

bool parseOne(const uint8_t*& p, const uint8_t* end, std::unique_ptr<Der>* out, int depth) {
    if (depth > 8 || end - p < 2) return false;
    auto d = std::make_unique<Der>();
    d->tag = *p++;
    size_t len = *p++;
    if (len & 0x80) {
        const size_t n = len & 0x7F;
        if (n == 0 || n > 3 || size_t(end - p) < n) return false;
        len = 0;
        for (size_t i = 0; i < n; ++i) len = len << 8 | *p++;
    }
    if (size_t(end - p) < len) return false;
    const uint8_t* content = p;
    p += len;
    if (d->tag & 0x20) {
        d->nested = true;
        if (!parseAll(content, content + len, &d->inner, depth + 1)) return false;
    } else if ((d->tag == 0x04 || d->tag == 0x03) && len > 2) {
        const size_t skip = d->tag == 0x03 ? 1 : 0;
        std::vector<std::unique_ptr<Der>> inner;
        if (parseAll(content + skip, content + len, &inner, depth + 1)) {
            d->nested = true;
            d->bitPrefix = skip != 0;
            d->prefix = content[0];
            d->inner = std::move(inner);
        }
    }
    if (!d->nested) d->bytes.assign(content, content + len);
    *out = std::move(d);
    return true;
}

bool parseAll(const uint8_t* p, const uint8_t* end, std::vector<std::unique_ptr<Der>>* out,
              int depth) {
    while (p < end) {
        std::unique_ptr<Der> d;
        if (!parseOne(p, end, &d, depth)) return false;
        out->push_back(std::move(d));
    }
    return true;
}

void write(const Der& d, std::vector<uint8_t>* out) {
    std::vector<uint8_t> content;
    if (d.nested) {
        if (d.bitPrefix) content.push_back(d.prefix);
        for (const auto& e : d.inner) write(*e, &content);
    } else {
        content = d.bytes;
    }
    out->push_back(d.tag);
    const size_t n = content.size();
    if (n < 0x80) {
        out->push_back(uint8_t(n));
    } else if (n < 0x100) {
        out->insert(out->end(), {0x81, uint8_t(n)});
    } else if (n < 0x10000) {
        out->insert(out->end(), {0x82, uint8_t(n >> 8), uint8_t(n)});
    } else {
        out->insert(out->end(), {0x83, uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)});
    }
    out->insert(out->end(), content.begin(), content.end());
}

// Every element with the list that holds it, in tree order.
void collect(std::vector<std::unique_ptr<Der>>& list,
             std::vector<std::pair<std::vector<std::unique_ptr<Der>>*, size_t>>* all) {
    for (size_t i = 0; i < list.size(); ++i) {
        all->push_back({&list, i});
        if (list[i]->nested) collect(list[i]->inner, all);
    }
}

// An integer's content changed as key checks care about: its length around 2048 bits, its
// top bit, its value small or at the 24-bit edge, one bit flipped.
void mutateInteger(std::vector<uint8_t>& v, std::minstd_rand& rng) {
    static const std::vector<std::vector<uint8_t>> kValues = {{0x00},
                                                              {0x01},
                                                              {0x03},
                                                              {0x01, 0x00, 0x01},
                                                              {0x00, 0xFF, 0xFF, 0xFF},
                                                              {0x01, 0x00, 0x00, 0x00},
                                                              {0x01, 0x00, 0x00, 0x01},
                                                              {0xFF},
                                                              {0x80}};
    switch (rng() % 6) {
        case 0:
            v = kValues[rng() % kValues.size()];
            break;
        case 1:
            v.insert(v.begin(), uint8_t(rng() % 2 ? 0x00 : 0xFF));
            break;
        case 2:
            if (v.size() > 1) v.erase(v.begin());
            break;
        case 3:
            if (!v.empty()) v[0] = uint8_t(rng() % 2 ? 0x80 : 0x7F);
            break;
        case 4:
            if (!v.empty()) v.back() ^= 1;
            break;
        default:
            if (!v.empty()) v[rng() % v.size()] ^= uint8_t(1u << (rng() % 8));
            break;
    }
}

}  // namespace

extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t maxSize);

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t maxSize,
                                          unsigned int seed) {
    std::minstd_rand rng(seed);
    std::vector<std::unique_ptr<Der>> top;
    // Text (PEM) and what does not read as DER: the fuzzer's own mutations, and one time in
    // eight for DER too.
    if (rng() % 8 == 0 || !parseAll(data, data + size, &top, 0) || top.empty()) {
        return LLVMFuzzerMutate(data, size, maxSize);
    }
    std::vector<std::pair<std::vector<std::unique_ptr<Der>>*, size_t>> all;
    collect(top, &all);
    auto [list, i] = all[rng() % all.size()];
    Der& d = *(*list)[i];
    switch (rng() % 7) {
        case 0:
        case 1:
            if (d.tag == 0x02) {
                mutateInteger(d.bytes, rng);
            } else if (!d.nested) {
                d.bytes.resize(d.bytes.size() + 16);
                d.bytes.resize(
                    LLVMFuzzerMutate(d.bytes.data(), d.bytes.size() - 16, d.bytes.size()));
            }
            break;
        case 2:
            if (list->size() > 1) list->erase(list->begin() + long(i));
            break;
        case 3: {
            std::vector<uint8_t> copy;
            write(d, &copy);
            const uint8_t* p = copy.data();
            std::unique_ptr<Der> twin;
            if (parseOne(p, copy.data() + copy.size(), &twin, 0)) {
                list->insert(list->begin() + long(i), std::move(twin));
            }
            break;
        }
        case 4:
            if (list->size() > 1) std::swap((*list)[i], (*list)[rng() % list->size()]);
            break;
        case 5: {
            static const uint8_t kTags[] = {0x02, 0x03, 0x04, 0x05, 0x06, 0x30, 0xA0, 0xA1};
            if (!d.nested) d.tag = kTags[rng() % sizeof kTags];
            break;
        }
        default:
            // An integer that is not the key's own: a small one in front of the element.
            if (d.tag == 0x02) {
                auto e = std::make_unique<Der>();
                e->tag = 0x02;
                e->bytes = {uint8_t(rng() % 3)};
                list->insert(list->begin() + long(i), std::move(e));
            } else if (d.tag == 0x02 || !d.nested) {
                mutateInteger(d.bytes, rng);
            }
            break;
    }
    std::vector<uint8_t> out;
    for (const auto& e : top) write(*e, &out);
    if (out.size() > maxSize) return LLVMFuzzerMutate(data, size, maxSize);
    std::memcpy(data, out.data(), out.size());
    return out.size();
}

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
