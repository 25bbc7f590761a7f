#pragma once

#include <cstdint>
#include <string>
#include <vector>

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

    // The signing step (rsa_sign_pss unless a test replaces it).
    using SignFunction = int (*)(firmwareCipher_ctx*, const uint8_t*, uint32_t, uint8_t*,
                                 uint32_t*);
    void setSignFunctionForTests(SignFunction f) { sign_ = f; }

    uint32_t baseAddr() const { return baseAddr_; }
    uint16_t productId() const { return productId_; }
    const uint8_t* secureTail() const { return secureTail_; }
    uint32_t bodyRegionLength() const { return bodyRegionLength_; }
    const std::vector<uint8_t>& output() const { return output_; }

  private:
    bool run(bool encrypt);

    uint8_t firmwareKey_[32] = {};
    std::vector<uint8_t> firmware_;
    uint32_t bodyLength_ = 0;
    uint8_t imageTail_[kTailSize] = {};
    std::vector<uint8_t> output_;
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
