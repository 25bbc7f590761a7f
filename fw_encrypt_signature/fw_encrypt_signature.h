#pragma once

#include <QByteArray>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "toolsupport.h"

struct firmwareCipher_ctx;

// The signer of the signing tool: it takes the product id, the random bytes,
// the firmware key, the signing key files and an afterbuild image, builds the
// secure image (body region + 904-byte secure tail) and saves it.
class FwEncryptSignature {
  public:
    static constexpr uint32_t kTailSize = 48;
    static constexpr uint32_t kSecureTailSize = 904;
    static constexpr uint64_t kMaxKeyFileSize = 64 * 1024;
    static constexpr int kMaxSignAttempts = 8;

    FwEncryptSignature();
    ~FwEncryptSignature();
    FwEncryptSignature(const FwEncryptSignature&) = delete;
    FwEncryptSignature& operator=(const FwEncryptSignature&) = delete;

    bool LoadFirmware(const std::string& path);
    // LoadFirmware on an image already in memory (path names it in the log):
    // the signer keeps these bytes and signs them, without reading a file.
    bool LoadFirmwareImage(const std::string& path, QByteArray image);
    bool LoadFirmwareKey(const std::string& path);
    bool SetProductId(uint32_t id);
    bool LoadRandom(const std::string& path);
    bool LoadSignatureKeyPair(const std::string& signKeyPath, const std::string& signPubKeyPath);
    bool SetBaseAddr(const std::string& text);
    // The C library's unsigned conversion as a 32-bit unsigned long does it:
    // no digits give 0, a minus sign negates modulo 2^32, a value above
    // 0xFFFFFFFF fails.
    static bool StrToUint(const std::string& text, uint32_t* out, int base);

    bool EncryptAndSign();
    bool Sign();
    bool SaveSecureFirmwareAs(const std::string& path);
    bool SaveRandomAs(const std::string& path);

    // The signing step over the image's SHA-256 digest (rsaSignPssDigest
    // unless a test replaces it).
    using SignFunction = int (*)(firmwareCipher_ctx*, const uint8_t*, uint8_t*, uint32_t*);
    void setSignFunctionForTests(SignFunction f) { sign_ = f; }

    uint32_t baseAddr() const { return baseAddr_; }
    uint16_t productId() const { return productId_; }
    const uint8_t* secureTail() const { return secureTail_; }
    uint32_t bodyRegionLength() const { return bodyRegionLength_; }
    // A copy of the body region that SaveSecureFirmwareAs writes before the
    // secure tail; empty before an operation succeeded.
    std::vector<uint8_t> output() const;

  private:
    // Which body region an operation made, if any.
    enum class Result { kNone, kSigned, kEncrypted };

    // LoadFirmware's length checks, before any buffer is taken.
    static bool lengthFits(uint64_t length);
    // The rest of LoadFirmware on the image's bytes.
    bool loadImage(QByteArray data);
    bool run(bool encrypt);
    // The keystream over the body into output_, piece by piece, while a
    // second thread hashes each finished piece into sha: 0 or the code.
    int encryptAndHash(const uint8_t pubX[32], const uint8_t pubY[32], void* sha);
    // The body region of that kind as it lies in memory: the encrypted body,
    // or the plain body and its zero padding.
    std::vector<zv::ByteRange> bodyRegion(Result kind) const;

    uint8_t firmwareKey_[32] = {};
    // The input image, read once; Sign takes its body region from here.
    QByteArray firmware_;
    uint32_t bodyLength_ = 0;
    uint8_t imageTail_[kTailSize] = {};
    // The cipher output (n + 128 bytes); only EncryptAndSign writes to it,
    // so for Sign its pages are never touched. It holds nothing secret (the
    // encrypted body, the header and R), so it is freed without wiping.
    zv::ImageBuffer output_;
    Result result_ = Result::kNone;  // of the last successful operation
    uint32_t bodyRegionLength_ = 0;
    uint8_t secureTail_[kSecureTailSize] = {};
    uint16_t productId_ = 0;
    std::string publicKey_;
    std::string privateKey_;
    uint8_t random_[32] = {};
    bool randomOk_ = false;
    uint32_t nonce_ = 0;
    uint32_t baseAddr_ = 0x01000000;
    SignFunction sign_;
};

// The product file's text (the product tool's product.json), JSON with comments: its
// "product_id" becomes the signer's product id. false after the tool's line when the text
// does not parse or holds no usable id; the signer's id is then unchanged.
bool setProductIdFromJson(FwEncryptSignature& signer, const std::string& text);
