/*
 * Builds a secure image in memory from a plain one and writes it out as a padded body region
 * followed by a 904-byte tail. Loading an image checks it, sizes the buffers and fills the fixed
 * fields at the front of the tail; run() then adds the key trailer, hashes body and tail, signs
 * the digest and marks which body region is valid. Saving reads only that mark. The product id is
 * copied into the tail during the image load and the length is checked against the flash range
 * globals, so both must be set before it; keys, random bytes and base address are read later, in
 * run().
 */
#include "fw_encrypt_signature.h"

#include <glog/logging.h>
#include <json/json.h>
#include <mbedtls/platform_util.h>
#include <mbedtls/sha256.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <new>
#include <sstream>
#include <system_error>
#include <thread>

#include "firmwarecipher.h"
#include "flashlayout.h"
#include "imagetail.h"
#include "keymodule.h"
#include "randomsource.h"
#include "toolsupport.h"

namespace fs = std::filesystem;

namespace {

// Words of body the cipher finishes before the hasher takes them (256 KiB).
constexpr size_t kPieceWords = 64 * 1024;

constexpr uint16_t kSecureVersion = 8;
// The tail is laid out as the 48 bytes of the plain tail, the marker at 48, the version at 52, the
// product id at 54, then the trailer at 56, the key block at 128 and the signature at 648. The
// signature has the remaining 904 - 648 = 256 bytes.
constexpr uint32_t kTrailerOffset = 56;  // EciesTrailer in the secure tail
constexpr uint32_t kBlockOffset = 128;   // RsaPubKeyBlock in the secure tail
constexpr uint32_t kSigOffset = 648;     // stored signature in the secure tail
// Stored signature bytes that land 48 bytes before the end of the file.
constexpr uint32_t kSigAtPlainTail = 904 - 48 - 648;

void putLe16(uint16_t v, uint8_t* p) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

// Writes the low byte first whatever the host's byte order: 0x01020304 becomes 04 03 02 01.
void putLe32(uint32_t v, uint8_t* p) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Each byte is widened before its shift, because a byte of 0x80 or more shifted by 24 would not
// fit a signed int.
uint32_t getLe32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// Size of a regular file, or -1.
int64_t regularFileSize(const std::string& path) {
    // The error_code overloads report failure without throwing, so a missing path, a directory or
    // an unreadable entry ends as -1.
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return -1;
    const uintmax_t size = fs::file_size(path, ec);
    return ec ? -1 : static_cast<int64_t>(size);
}

// Reads exactly length bytes of a regular file whose size is length.
bool readExactly(const std::string& path, void* out, uint64_t length) {
    // The size is checked afresh here, so a file that changed length since the caller measured it
    // is refused rather than cut short.
    if (regularFileSize(path) != static_cast<int64_t>(length)) return false;
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    in.read(static_cast<char*>(out), static_cast<std::streamsize>(length));
    return static_cast<uint64_t>(in.gcount()) == length;
}

// Reads into a local string first, so *out keeps its old content on every failure. The limit is
// tested before the allocation: 65536 bytes pass, 65537 do not.
bool readSmallFile(const std::string& path, std::string* out) {
    const int64_t size = regularFileSize(path);
    if (size < 0 || static_cast<uint64_t>(size) > FwEncryptSignature::kMaxKeyFileSize) {
        return false;
    }
    std::string bytes(static_cast<size_t>(size), '\0');
    if (!readExactly(path, bytes.data(), bytes.size())) return false;
    out->swap(bytes);
    // After the swap, bytes holds what the caller had in *out before, possibly an older key, so
    // that is what gets wiped here.
    mbedtls_platform_zeroize(bytes.data(), bytes.size());
    return true;
}

// A usable ephemeral scalar: 1 <= r < q.
bool drawRandom(uint8_t out[32]) {
    // Draws again until the value lies in range. The P-256 order is so close to 2^256 that a retry
    // is needed about once in 2^32 draws; the limit of 64 keeps a broken source, such as one that
    // returns only zeros, from looping forever.
    for (int i = 0; i < 64; ++i) {
        if (!zv::randomBytes(out, 32)) return false;
        if (isValidP256PrivateKey(out)) return true;
    }
    return false;
}

void wipe(std::string& s) {
    // Zeroing comes before clear(), which only sets the length to 0 and would leave the characters
    // in the buffer. mbedtls_platform_zeroize is used since a plain memset of memory about to be
    // dropped may be optimized away.
    mbedtls_platform_zeroize(s.data(), s.size());
    s.clear();
}

}  // namespace

FwEncryptSignature::FwEncryptSignature() : sign_(rsaSignPssDigest) {
    // A constructor has no result to return, so a failed draw is only remembered: run() refuses to
    // work until LoadRandom supplies the bytes.
    randomOk_ = drawRandom(random_);
    if (!randomOk_) LOG(ERROR) << "random source failed!";
}

FwEncryptSignature::~FwEncryptSignature() {
    mbedtls_platform_zeroize(firmwareKey_, sizeof firmwareKey_);
    mbedtls_platform_zeroize(random_, sizeof random_);
    wipe(privateKey_);
}

bool FwEncryptSignature::LoadFirmware(const std::string& path) {
    LOG(INFO) << "firmware_path: " << path;
    const int64_t size = regularFileSize(path);
    std::ifstream in(path, std::ios::binary);
    if (size < 0 || !in) {
        LOG(ERROR) << "open firmware file failed!";
        return false;
    }
    // Checked before the buffer is taken, which also makes the narrowing to int below lossless.
    if (!lengthFits(static_cast<uint64_t>(size))) return false;
    QByteArray data;
    try {
        data.resize(static_cast<int>(size));
    } catch (const std::bad_alloc&) {
        LOG(ERROR) << "malloc conten fail!";
        return false;
    }
    in.read(data.data(), static_cast<std::streamsize>(size));
    // Catches a file that became shorter after its size was taken; the signer's earlier image is
    // still untouched at this point.
    if (in.gcount() != size) {
        LOG(ERROR) << "open firmware file failed!";
        return false;
    }
    return loadImage(std::move(data));
}

bool FwEncryptSignature::LoadFirmwareImage(const std::string& path, QByteArray image) {
    LOG(INFO) << "firmware_path: " << path;
    return lengthFits(static_cast<uint64_t>(image.size())) && loadImage(std::move(image));
}

bool FwEncryptSignature::lengthFits(uint64_t length) {
    if (length < kTailSize) {
        LOG(ERROR) << "firmware is too short!";
        return false;
    }
    // 64-bit until the flash bounds the length; a QByteArray holds less than 2 GiB.
    const uint64_t flashSize = static_cast<uint64_t>(g_flashEndAddr) - g_flashStartAddr + 1;
    // The secure tail is 904 - 48 = 856 bytes longer than the plain tail it replaces. The second
    // limit stays under the largest int, so the length fits a QByteArray and rounding the body up
    // to 16 cannot overflow 32 bits.
    if (flashSize < length + 856 || length > 0x7FFFF000) {
        LOG(ERROR) << "firmware size(after encrypted/signed) is larger than flash size!";
        return false;
    }
    return true;
}

// Everything that can fail, the tail check and the allocation, happens before the first member
// changes. A refused image therefore leaves the earlier one, and its result, usable.
bool FwEncryptSignature::loadImage(QByteArray data) {
    const uint64_t length = static_cast<uint64_t>(data.size());
    const auto* bytes = reinterpret_cast<const uint8_t*>(data.constData());
    // The one tail rule of every image reader: a secure image is told apart first, so that its
    // signature bytes are never taken for a plain tail and signed once more.
    const ImageTail found = parseImageTail(bytes, static_cast<size_t>(length));
    if (found.kind != ImageTailKind::kPlain) {
        if (found.secure()) LOG(ERROR) << "firmware is already a secure image";
        LOG(ERROR) << "firmware can not recognize, info not correct!";
        return false;
    }
    const uint8_t* tail = bytes + length - kTailSize;
    const uint32_t bodyLength = static_cast<uint32_t>(length - kTailSize);
    // Rounds up to a multiple of 16: a body of 21 bytes gives 36 & ~15 = 32, and one of 16 stays
    // 16.
    const uint32_t padded = (bodyLength + 15u) & ~15u;
    const size_t outputSize = static_cast<size_t>(padded) + kCipherExtraSize;
    zv::ImageBuffer output = zv::allocateImageBuffer(outputSize);
    if (!output) {
        LOG(ERROR) << "malloc fail!";
        return false;
    }
    // Only now the new image replaces an earlier one, with its own buffers.
    std::memcpy(imageTail_, tail, kTailSize);
    // The tail pointer looks into data, so the tail has been copied out before data gives up its
    // buffer.
    firmware_ = std::move(data);
    output_ = std::move(output);
    // The old result describes the old buffers; keeping it would let a save write the new image's
    // bytes as if they were finished.
    result_ = Result::kNone;
    bodyLength_ = bodyLength;
    bodyRegionLength_ = padded;
    // Clears the trailer, key block and signature of an earlier image before the fixed fields are
    // written.
    std::memset(secureTail_, 0, sizeof secureTail_);
    std::memcpy(secureTail_, imageTail_, kTailSize);
    putLe32(kSecureMarker, secureTail_ + 48);
    putLe16(kSecureVersion, secureTail_ + 52);
    // The id is taken at this moment. A later SetProductId changes productId_ but not this tail
    // until an image is loaded again.
    putLe16(productId_, secureTail_ + 54);
    return true;
}

bool FwEncryptSignature::LoadFirmwareKey(const std::string& path) {
    LOG(INFO) << "firmware_key_path: " << path;
    const int64_t size = regularFileSize(path);
    std::ifstream in;
    if (size >= 0) in.open(path, std::ios::binary);
    std::cout << "1" << std::endl;
    if (size < 0 || !in) {
        LOG(ERROR) << "open firmware key file failed!";
        return false;
    }
    std::cout << "2" << std::endl;
    if (size != 32) {
        LOG(ERROR) << "invalid fwkey size!";
        return false;
    }
    std::cout << "3" << std::endl;
    std::cout << "4" << std::endl;
    // Reads straight into the member, so the earlier key is lost even when the read falls short;
    // the wipe below then removes the partial key. Whether the bytes form a valid P-256 key is
    // decided in run().
    in.read(reinterpret_cast<char*>(firmwareKey_), 32);
    const bool ok = in.gcount() == 32;
    std::cout << "5" << std::endl;
    in.close();
    std::cout << "6" << std::endl;
    if (!ok) {
        mbedtls_platform_zeroize(firmwareKey_, sizeof firmwareKey_);
        LOG(ERROR) << "open firmware key file failed!";
    }
    return ok;
}

// The tail has 16 bits for the id, so a larger value is refused and the old id kept.
bool FwEncryptSignature::SetProductId(uint32_t id) {
    if (id > 0xFFFF) return false;
    productId_ = static_cast<uint16_t>(id);
    return true;
}

bool FwEncryptSignature::LoadRandom(const std::string& path) {
    LOG(INFO) << "r_file_path: " << path;
    const int64_t size = regularFileSize(path);
    if (size < 0) {
        LOG(ERROR) << "open random numbers file failed!";
        return false;
    }
    // A local buffer keeps the bytes drawn in the constructor intact when the file is refused.
    uint8_t bytes[32];
    if (size != 32 || !readExactly(path, bytes, 32)) {
        LOG(ERROR) << "invalid random size! should be 32 bytes";
        return false;
    }
    std::memcpy(random_, bytes, 32);
    mbedtls_platform_zeroize(bytes, sizeof bytes);
    // Also lifts the block left by a failed draw in the constructor.
    randomOk_ = true;
    LOG(WARNING) << "a given random must not be used for a different image: the same random "
                    "gives the same keystream";
    return true;
}

// Both files are read before either member changes, so a failure never leaves the private key of
// one pair beside the public key of another. The contents are not parsed here: a malformed private
// key shows up when run() hands it to firmwareCipher_init.
bool FwEncryptSignature::LoadSignatureKeyPair(const std::string& signKeyPath,
                                              const std::string& signPubKeyPath) {
    LOG(INFO) << "sign_key_path: " << signKeyPath;
    LOG(INFO) << "sign_pub_key_path: " << signPubKeyPath;
    std::string priv, pub;
    if (!readSmallFile(signKeyPath, &priv)) {
        LOG(ERROR) << "sign_key_path open failed!";
        return false;
    }
    if (!readSmallFile(signPubKeyPath, &pub)) {
        wipe(priv);
        LOG(ERROR) << "sign_pub_key_path open failed!";
        return false;
    }
    wipe(privateKey_);
    privateKey_.swap(priv);
    publicKey_.swap(pub);
    LOG(INFO) << "succeed LoadSignatureKeyPair";
    return true;
}

bool FwEncryptSignature::StrToUint(const std::string& text, uint32_t* out, int base) {
    LOG(INFO) << "inStr:" << text;
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    // The sign is handled here because strtoull negates in 64 bits: it would turn "-1" into a
    // value above 0xFFFFFFFF, which the range test would then refuse.
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
        negative = text[i] == '-';
        ++i;
    }
    uint64_t magnitude = 0;
    bool range = false;
    // After a sign the digits must follow at once (no second blank run).
    if (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i])) && text[i] != '-' &&
        text[i] != '+') {
        // strtoull sets errno on overflow but does not reset it on success, so an old ERANGE would
        // otherwise look like a new one.
        errno = 0;
        const char* start = text.c_str() + i;
        char* end = nullptr;
        const unsigned long long v = std::strtoull(start, &end, base);
        range = errno == ERANGE || v > 0xFFFFFFFFull;
        // Text without digits gives 0, and whatever follows the digits is ignored: "12abc" in base
        // 10 gives 12. A blank or second sign after the first, as in "- 5", skips the conversion
        // and gives 0 too.
        magnitude = end == start ? 0 : v;
    }
    if (range) {
        LOG(ERROR) << "invalid load_addr !" << text;
        return false;
    }
    // Subtracting in 64 bits and keeping the low 32 gives the result modulo 2^32: "-1" becomes
    // 0xFFFFFFFF. On the failure path above, *out is left alone.
    const uint32_t value = static_cast<uint32_t>(negative ? 0u - magnitude : magnitude);
    LOG(INFO) << "out:" << value;
    *out = value;
    return true;
}

// The text is hexadecimal with or without a 0x prefix: "1000000" gives 0x01000000. The address is
// used when the body is encrypted, so it must be set before EncryptAndSign.
bool FwEncryptSignature::SetBaseAddr(const std::string& text) {
    uint32_t v = 0;
    if (!StrToUint(text, &v, 16)) return false;
    baseAddr_ = v;
    return true;
}

// Shared path of both operations. They differ in the body region and the trailer; the tail hash,
// the signature and the final copy are the same. Success is recorded last, so a failure on the way
// leaves nothing to save.
bool FwEncryptSignature::run(bool encrypt) {
    // A loaded image has at least its 48-byte tail, so empty means that no load has succeeded.
    if (firmware_.isEmpty()) {
        LOG(ERROR) << "no firmware loaded!";
        return false;
    }
    if (!randomOk_) {
        LOG(ERROR) << "random source failed!";
        return false;
    }
    // Drops the earlier result now, since the steps below overwrite the trailer it depends on.
    result_ = Result::kNone;
    // Signing alone needs no public point, only the same verdict on the key.
    uint8_t pubX[32], pubY[32];
    const bool keyOk = encrypt ? CalcFirmwarePubKey(firmwareKey_, pubX, pubY) == 0
                               : isValidP256PrivateKey(firmwareKey_);
    if (!keyOk) {
        LOG(ERROR) << "CalcFirmwarePubKey failed!";
        return false;
    }
    // Owns the parsed key, so each return below frees it. Its public key block is hashed and later
    // copied into the tail, and its key makes the signature.
    std::unique_ptr<firmwareCipher_ctx, void (*)(firmwareCipher_ctx*)> ctx(
        firmwareCipher_init(reinterpret_cast<const uint8_t*>(privateKey_.data()),
                            privateKey_.size()),
        firmwareCipher_free);
    if (!ctx) {
        LOG(ERROR) << "firmwareCipher_init failed!";
        return false;
    }
    uint8_t* trailer = secureTail_ + kTrailerOffset;
    // The signature covers the body region and the tail up to the signature:
    // hashed piece by piece where they lie.
    uint8_t digest[32];
    mbedtls_sha256_context sha;
    mbedtls_sha256_init(&sha);
    // The 0 selects SHA-256; 1 would select SHA-224.
    int ret = mbedtls_sha256_starts_ret(&sha, 0);
    const Result made = encrypt ? Result::kEncrypted : Result::kSigned;
    if (ret != 0) {
        mbedtls_sha256_free(&sha);
        LOG(ERROR) << "RSA signed failed error code " << ret;
        return false;
    }
    if (encrypt) {
        // The body region is hashed as the cipher makes it.
        ret = encryptAndHash(pubX, pubY, &sha);
        // encryptAndHash flips the sign of a hash error, so a code of -5 arrives as 5 and is
        // logged as -5 again.
        if (ret > 0) {  // the hash failed, not the cipher
            mbedtls_sha256_free(&sha);
            LOG(ERROR) << "RSA signed failed error code " << -ret;
            return false;
        }
    } else {
        // The trailer carries R as for an encrypted image; the body stays plain.
        ret = eciesTrailer(bodyLength_, random_, &nonce_, trailer);
        // Overwrites the last 8 bytes of the trailer, tail bytes 120 to 127, right before the key
        // block. It must happen before the tail is hashed, or the signature would not match the
        // saved bytes.
        if (ret == 0) std::memcpy(trailer + 64, "SIGN\0\0\0\0", 8);
        if (ret == 0) {
            // Takes made rather than result_, which is still kNone until the signature exists.
            for (const zv::ByteRange& piece : bodyRegion(made)) {
                const int hret = mbedtls_sha256_update_ret(
                    &sha, static_cast<const uint8_t*>(piece.data), piece.length);
                if (hret != 0) {
                    mbedtls_sha256_free(&sha);
                    LOG(ERROR) << "RSA signed failed error code " << hret;
                    return false;
                }
            }
        }
    }
    if (ret != 0) {
        mbedtls_sha256_free(&sha);
        LOG(ERROR) << "firmwareCipher_ecies failed!";
        LOG(INFO) << "error code: " << ret;
        return false;
    }
    // The front of the tail must be final from here on. The key block is hashed next from ctx,
    // because it is copied into the tail only after signing; the two sources must hold the same
    // bytes.
    ret = mbedtls_sha256_update_ret(&sha, secureTail_, kCipherExtraSize);
    if (ret == 0) {
        ret = mbedtls_sha256_update_ret(&sha, reinterpret_cast<const uint8_t*>(&ctx->block),
                                        kRsaPubKeyBlockSize);
    }
    if (ret == 0) ret = mbedtls_sha256_finish_ret(&sha, digest);
    mbedtls_sha256_free(&sha);
    if (ret != 0) {
        LOG(ERROR) << "RSA signed failed error code " << ret;
        return false;
    }

    // A stored signature with 'V','K' 48 bytes before the end of the file
    // would make every reader take the image for a plain one; a fresh salt
    // gives another signature.
    uint8_t sig[kRsaSignatureSize];
    bool signed_ = false;
    // Signature byte 208 lands at tail offset 648 + 208 = 856, which is 48 bytes before the end. A
    // random signature has both letters there about once in 65536 tries, so a second attempt is
    // rare and the limit only stops a signing function that keeps giving the same answer.
    for (int attempt = 0; attempt < kMaxSignAttempts && !signed_; ++attempt) {
        uint32_t sigLength = 0;
        const int sret = sign_(ctx.get(), digest, sig, &sigLength);
        if (sret != 0 || sigLength != kRsaSignatureSize) {
            LOG(ERROR) << "RSA signed failed error code " << sret;
            return false;
        }
        signed_ = !(sig[kSigAtPlainTail] == 'V' && sig[kSigAtPlainTail + 1] == 'K');
    }
    if (!signed_) {
        LOG(ERROR) << "RSA signed failed error code " << 0;
        return false;
    }
    std::memcpy(secureTail_ + kBlockOffset, &ctx->block, kRsaPubKeyBlockSize);
    std::memcpy(secureTail_ + kSigOffset, sig, kRsaSignatureSize);
    // Set only after the key block and signature are in place, because this is what allows saving.
    result_ = made;
    return true;
}

// Encrypts on the calling thread while a second one hashes what is finished. The cipher writes
// only at or beyond ready and the hasher reads only below it, so the buffer itself needs no lock.
int FwEncryptSignature::encryptAndHash(const uint8_t pubX[32], const uint8_t pubY[32],
                                       void* shaContext) {
    auto* sha = static_cast<mbedtls_sha256_context*>(shaContext);
    Present128Key ks;
    int ret = eciesKeystream(bodyLength_, random_, pubX, pubY, &nonce_, &ks,
                             secureTail_ + kTrailerOffset);
    if (ret != 0) return ret;
    // Unsigned, so it wraps modulo 2^32 if the base is the larger one. With 0x01002000 in the tail
    // and a base of 0x01000000 the counter starts at 0x2000.
    const uint32_t counterBase = getLe32(imageTail_ + 12) - baseAddr_;
    const auto* in = reinterpret_cast<const uint8_t*>(firmware_.constData());
    uint8_t* out = output_.get();
    const size_t n = bodyRegionLength_;
    // Whole words are encrypted. For a 21-byte body that is 6 words, so the last one also takes 3
    // bytes of the image tail that follows the body; the read stays inside firmware_.
    const size_t words = (static_cast<size_t>(bodyLength_) + 3u) / 4u;

    // The hasher takes each piece once the cipher has finished it, so the
    // two passes overlap; ready only grows, under the lock.
    std::mutex lock;
    std::condition_variable more;
    size_t ready = 0;
    int hashRet = 0;
    // After a hash error the position still advances without hashing, so the hasher's loop reaches
    // its end and the join returns. hashRet needs no lock, as the calling thread reads it only
    // after the join.
    auto hashUpTo = [&](size_t& hashed, size_t end) {
        if (hashRet == 0) hashRet = mbedtls_sha256_update_ret(sha, out + hashed, end - hashed);
        hashed = end;
    };
    // No return may be added between here and the join: destroying a thread that is still joinable
    // ends the process.
    std::thread hasher;
    try {
        hasher = std::thread([&] {
            for (size_t hashed = 0; hashed < n;) {
                size_t end;
                {
                    std::unique_lock<std::mutex> guard(lock);
                    // The condition is tested under the lock, so a piece announced before the wait
                    // began is not missed, and one wake-up may cover several pieces.
                    more.wait(guard, [&] { return ready > hashed; });
                    end = ready;
                }
                hashUpTo(hashed, end);
            }
        });
    } catch (const std::system_error&) {
        // No second thread: the same hash after the cipher.
    }
    // A body of 600000 bytes has 150000 words and goes in pieces of 65536, 65536 and 18928. An
    // empty body skips this loop, and the hasher's loop too, since n is then 0.
    for (size_t word = 0; word < words;) {
        const size_t count = std::min(kPieceWords, words - word);
        // The counter argument advances by bytes, not words: the second piece starts 262144 above
        // the first, which keeps the keystream continuous across pieces.
        present128CtrXorWords(&ks, counterBase + static_cast<uint32_t>(4u * word), in + 4u * word,
                              out + 4u * word, count);
        word += count;
        size_t done = 4u * word;
        if (word == words) {
            // Past the last encrypted word the body region is zero.
            std::memset(out + done, 0, n - done);
            // The last announcement includes the zero padding and equals n, which is what lets the
            // hasher finish.
            done = n;
        }
        {
            std::lock_guard<std::mutex> guard(lock);
            ready = done;
        }
        more.notify_one();
    }
    present128_clear(&ks);
    if (hasher.joinable()) {
        hasher.join();
    } else {
        // Reached when the thread could not be started; the whole region is hashed in one call and
        // gives the same digest, as SHA-256 does not depend on how its input is split.
        size_t hashed = 0;
        hashUpTo(hashed, n);
    }
    // A failed hash comes back positive, told apart from the cipher's codes.
    return hashRet == 0 ? 0 : -hashRet;
}

bool FwEncryptSignature::EncryptAndSign() { return run(true); }

bool FwEncryptSignature::Sign() { return run(false); }

// Returns views, not copies: they point into the signer's buffers and are good only until another
// image is loaded.
std::vector<zv::ByteRange> FwEncryptSignature::bodyRegion(Result kind) const {
    // Static, so the returned range outlives the call. Sixteen bytes are enough because the
    // padding is at most 15.
    static const uint8_t kZeros[16] = {};
    switch (kind) {
        case Result::kEncrypted:
            return {{output_.get(), bodyRegionLength_}};
        case Result::kSigned:
            return {{firmware_.constData(), bodyLength_},
                    {kZeros, bodyRegionLength_ - bodyLength_}};
        case Result::kNone:
            break;
    }
    return {};
}

std::vector<uint8_t> FwEncryptSignature::output() const {
    std::vector<uint8_t> region;
    for (const zv::ByteRange& piece : bodyRegion(result_)) {
        const auto* p = static_cast<const uint8_t*>(piece.data);
        region.insert(region.end(), p, p + piece.length);
    }
    return region;
}

bool FwEncryptSignature::SaveSecureFirmwareAs(const std::string& path) {
    std::vector<zv::ByteRange> pieces = bodyRegion(result_);
    // bodyRegion gives an empty list only for kNone, so without a successful operation nothing is
    // written.
    if (pieces.empty()) {
        LOG(ERROR) << "failed to open file: " << path;
        return false;
    }
    // The tail follows the body region as a second write.
    pieces.push_back({secureTail_, kSecureTailSize});
    return zv::writeWholeFile(path, pieces, false);
}

bool FwEncryptSignature::SaveRandomAs(const std::string& path) {
    LOG(WARNING) << "random output holds the image's decryption secret; keep it private";
    return zv::writeWholeFile(path, random_, sizeof random_, true);
}

// The signer is changed by the very last step, so any earlier failure leaves its id as it was.
bool setProductIdFromJson(FwEncryptSignature& signer, const std::string& text) {
    std::istringstream in(text);
    Json::CharReaderBuilder builder;
    builder["allowComments"] = true;
    Json::Value root;
    std::string errors;
    bool parsed = false;
    // jsoncpp reports ordinary syntax errors through the return value but throws on some input,
    // such as nesting that is too deep; both end in the same message.
    try {
        parsed = Json::parseFromStream(builder, in, &root, &errors);
    } catch (const std::exception&) {
        parsed = false;
    }
    if (!parsed) {
        LOG(ERROR) << "parse product json file failed";
        return false;
    }
    int32_t id = 0;
    bool ok = root.isObject();
    if (ok) {
        // A misspelt key is read as absent: say so rather than sign with id 0 in silence.
        for (const std::string& key : root.getMemberNames()) {
            if (key == "product_id" || key == "product_name" || key == "security_enable" ||
                key == "swd_enable") {
                continue;
            }
            LOG(WARNING) << "product json: unknown key \"" << key << "\" ignored (known: "
                         << "product_id, product_name, security_enable, swd_enable)";
        }
        try {
            // An absent or null product_id converts to 0 and is accepted; text, or a number that
            // does not fit an int, throws and is refused.
            id = root["product_id"].asInt();
        } catch (const std::exception&) {
            ok = false;
        }
    }
    // A negative id becomes a large unsigned value, -1 giving 0xFFFFFFFF, so the 16-bit check in
    // SetProductId refuses it as well.
    if (!ok || !signer.SetProductId(static_cast<uint32_t>(id))) {
        LOG(ERROR) << "product_id is wrong!";
        return false;
    }
    return true;
}
