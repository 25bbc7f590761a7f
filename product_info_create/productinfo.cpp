/*
 * Turns product arguments into the complete set of files for one product. ParseProductArgs reads
 * the arguments from JSON, FindExistingProductFile tells whether a run would meet files of an
 * earlier one, and CreateProductInfo checks the arguments and writes the set. The caller must look
 * for existing files first, since CreateProductInfo does not do so itself. Within a run the
 * firmware key and the public key digest are obtained first and then handed to the efuse image, so
 * the order of the steps matters.
 */
#include "productinfo.h"

#include <glog/logging.h>
#include <mbedtls/platform_util.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "efusebin.h"
#include "firmwarecipher.h"
#include "keymodule.h"
#include "toolsupport.h"

namespace fs = std::filesystem;

namespace {

// Room for either DER encoding of the RSA key; the mbedtls writers return a negative code when a
// buffer is too small.
constexpr size_t kDerBufferSize = 16000;

// The files of a run, in the order it writes them, and the ending of the batch
// copies ("2_Encrypt_key_info.bin" and on).
const char* const kProductFiles[] = {
    "firmware.key",        "sign_pub.key",     "sign.key",    "Encrypt_key_info.bin",
    "Public_key_hash.txt", "Mode_control.bin", "product.json"};
const std::string kBatchSuffix = "_Encrypt_key_info.bin";

// The number of a batch copy's name, or 0 when the name is none.
unsigned long long batchNumber(const std::string& name) {
    // The name must be longer than the suffix, so digits below has at least one character and
    // digits[0] can be read.
    if (name.size() <= kBatchSuffix.size() ||
        name.compare(name.size() - kBatchSuffix.size(), kBatchSuffix.size(), kBatchSuffix) != 0) {
        return 0;
    }
    const std::string digits = name.substr(0, name.size() - kBatchSuffix.size());
    // Decimal, no leading zero, and short enough for any unsigned count.
    if (digits.size() > 10 || digits[0] == '0' ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return 0;
    }
    // At most ten digits remain, so the conversion cannot overflow. A value such as 9999999999 is
    // beyond a 32-bit count, but the comparison with batch is made in the wider type.
    return std::stoull(digits);
}

// A name of a file that a run writes into its output folder.
bool isProductFileName(const std::string& name, unsigned int batch) {
    for (const char* file : kProductFiles) {
        if (name == file) return true;
    }
    // Copies are numbered from 2, so "1_Encrypt_key_info.bin" is no product file, and with a batch
    // of 0 no numbered name matches. With a batch of 5, "5_Encrypt_key_info.bin" matches and
    // "6_Encrypt_key_info.bin" does not.
    const unsigned long long n = batchNumber(name);
    return n >= 2 && n <= batch;
}

std::string join(const std::string& dir, const char* name) {
    return (fs::path(dir) / name).string();
}

// Reads up to 32 bytes of a regular file into key (the rest stays zero).
bool readFirmwareKey(const std::string& path, uint8_t key[32]) {
    std::error_code ec;
    const bool regular = fs::is_regular_file(path, ec);
    const uintmax_t size = regular ? fs::file_size(path, ec) : 0;
    std::ifstream in(path, std::ios::binary);
    if (!regular || ec || !in) return false;
    // A 40-byte file gives its first 32 bytes. A 20-byte file gives 20 and leaves the last 12 as
    // the caller set them, so the caller must pass a zeroed buffer.
    const auto want = static_cast<std::streamsize>(std::min<uintmax_t>(size, 32));
    in.read(reinterpret_cast<char*>(key), want);
    // Catches a read error, or a file that shrank after its size was taken.
    if (in.gcount() != want) return false;
    if (want < 32) LOG(WARNING) << "firmware key file shorter than 32 bytes";
    return true;
}

// Eight random words, drawn again until they form a usable P-256 key.
bool randomFirmwareKey(uint8_t key[32]) {
    // A P-256 private key must lie between 1 and the curve order less one, which 32 random bytes
    // can miss. A failing source ends the loop at once; a replaced source has to deliver a usable
    // key or fail, or the loop goes on.
    do {
        if (!FillRandomWords(key, 8)) return false;
    } while (!isValidP256PrivateKey(key));
    return true;
}

// The first key of a product file that is missing or of the wrong type, with the type it
// wants, and the keys nobody reads (a misspelt key is one of them); empty when all is well.
std::string keyProblem(const Json::Value& root) {
    struct Key {
        const char* name;
        bool required;
        bool (Json::Value::*is)() const;
        const char* wants;
    };
    // Only the type is tested here: a product_id of 70000 passes this table, and
    // CheckProductArguments holds the upper limit. root must be an object, which ParseProductArgs
    // makes sure of before the call.
    const Key keys[] = {
        {"product_name", true, &Json::Value::isString, "text in quotes"},
        {"product_id", false, &Json::Value::isInt, "an integer from 0 to 65535, without quotes"},
        {"security_enable", true, &Json::Value::isBool, "true or false, without quotes"},
        {"swd_enable", true, &Json::Value::isBool, "true or false, without quotes"},
    };
    std::string why;
    for (const Key& k : keys) {
        if (!root.isMember(k.name)) {
            if (k.required) {
                why = std::string("\"") + k.name + "\" is missing: it wants " + k.wants;
                break;
            }
        } else if (!(root[k.name].*k.is)()) {
            // toStyledString ends with a line break, which is cut off so that the hint stays on
            // one line.
            why = std::string("\"") + k.name + "\" is " + root[k.name].toStyledString();
            while (!why.empty() && why.back() == '\n') why.pop_back();
            why += ": it wants " + std::string(k.wants);
            break;
        }
    }
    // Unknown keys are no problem by themselves; they are only added to one already found. With
    // "swd_enabel" written for "swd_enable", the hint says that "swd_enable" is missing and then
    // lists "swd_enabel" as not known.
    if (why.empty()) return why;
    std::string unknown;
    for (const std::string& name : root.getMemberNames()) {
        if (std::none_of(std::begin(keys), std::end(keys),
                         [&name](const Key& k) { return name == k.name; })) {
            unknown += (unknown.empty() ? "" : ", ") + ("\"" + name + "\"");
        }
    }
    if (!unknown.empty()) why += " (keys not known: " + unknown + ")";
    return why;
}

}  // namespace

// The isObject test comes first because jsoncpp's isMember is meant for objects and fails an
// assertion on values such as numbers.
bool GetJsonString(const Json::Value& root, const std::string& key, std::string* value) {
    if (!root.isObject() || !root.isMember(key) || !root[key].isString()) return false;
    *value = root[key].asString();
    return true;
}

bool GetJsonInt(const Json::Value& root, const std::string& key, int32_t* value) {
    if (!root.isObject() || !root.isMember(key) || !root[key].isInt()) return false;
    *value = root[key].asInt();
    return true;
}

bool GetJsonBool(const Json::Value& root, const std::string& key, bool* value) {
    if (!root.isObject() || !root.isMember(key) || !root[key].isBool()) return false;
    *value = root[key].asBool();
    return true;
}

// On false, args may already hold some of the values, so the caller should not go on with it.
bool ParseProductArgs(const std::string& path, ProductArgs* args, std::string* problem) {
    std::string ignored;
    // Binding to a local string lets the code below set the reason without testing problem each
    // time.
    std::string& why = problem != nullptr ? *problem : ignored;
    std::string text;
    if (zv::readRegularFile(path, zv::kMaxJsonFileSize, &text) != zv::ReadResult::kOk) {
        why = path + " is no regular file that can be read";
        return false;
    }
    std::istringstream in(text);
    try {
        Json::CharReaderBuilder builder;
        Json::Value root;
        std::string errors;
        if (!Json::parseFromStream(builder, in, &root, &errors) || !root.isObject()) {
            why = path + " is no JSON object";
            return false;
        }
        // This only words the hint; the getters below decide the result.
        why = keyProblem(root);
        if (!root.isMember("product_name")) return false;
        // Each getter is called before "&& ok", so one bad value does not keep the later ones from
        // being stored. product_id may be absent and then keeps the value args came with, but a
        // present one of the wrong type fails the parse.
        bool ok = GetJsonString(root, "product_name", &args->product_name);
        if (root.isMember("product_id"))
            ok = GetJsonInt(root, "product_id", &args->product_id) && ok;
        ok = GetJsonBool(root, "security_enable", &args->security_enable) && ok;
        ok = GetJsonBool(root, "swd_enable", &args->swd_enable) && ok;
        return ok;
    } catch (const std::exception&) {
        return false;
    }
}

// Works on the final arguments, after the command line has replaced values from the JSON. With a
// random firmware key the path is not looked at.
bool CheckProductArguments(const ProductArgs& args) {
    if (args.product_name.empty()) {
        LOG(ERROR) << "empty product name!";
        return false;
    }
    if (args.product_id > 65535) {
        LOG(ERROR) << "invalid product id[" << args.product_id << "]!";
        return false;
    }
    if (args.random_firmware_key) return true;
    std::error_code ec;
    // A directory is no key file (it would read as 32 zero bytes).
    if (!fs::is_regular_file(args.firmware_key_path, ec)) {
        LOG(ERROR) << "firmware key file not exist!";
        return false;
    }
    // An empty file has to be refused here: readFirmwareKey would want 0 bytes, get 0 bytes and
    // report success.
    const uintmax_t size = fs::file_size(args.firmware_key_path, ec);
    if (ec || size == 0) {
        LOG(ERROR) << "firmware key is empty!";
        return false;
    }
    return true;
}

// Makes a new RSA key pair, writes the public and then the private half as DER, and takes the
// digest from a firmwareCipher context set up with the private encoding. digest is filled only
// when true is returned.
bool CreateSignatureKeyFile(const std::string& signKeyPath, const std::string& signPubKeyPath,
                            uint8_t digest[32]) {
    mbedtls_pk_context key;
    if (cert_manager_genkey(kKeyTypeRsa, &key) != 0) {
        mbedtls_pk_free(&key);
        return false;
    }
    std::vector<uint8_t> buf(kDerBufferSize, 0);
    int len = mbedtls_pk_write_pubkey_der(&key, buf.data(), buf.size());
    if (len <= 0) {
        mbedtls_pk_free(&key);
        LOG(ERROR) << "mbedtls_pk_write_pubkey_der failed!";
        return false;
    }
    // The library writes the encoding at the end of the buffer.
    if (!zv::writeWholeFile(signPubKeyPath, buf.data() + buf.size() - len, static_cast<size_t>(len),
                            false)) {
        mbedtls_pk_free(&key);
        return false;
    }
    mbedtls_platform_zeroize(buf.data(), buf.size());
    len = mbedtls_pk_write_key_der(&key, buf.data(), buf.size());
    // The key context is done with once the private encoding is in buf, so it is released before
    // the result is looked at.
    mbedtls_pk_free(&key);
    if (len <= 0) {
        mbedtls_platform_zeroize(buf.data(), buf.size());
        LOG(ERROR) << " mbedtls_pk_write_key_der failed!";
        return false;
    }
    // The encoding ends where the buffer ends: 1200 bytes would start at offset 14800. der points
    // into buf, so buf may be wiped only after firmwareCipher_init has used it.
    const uint8_t* der = buf.data() + buf.size() - len;
    bool ok = zv::writeWholeFile(signKeyPath, der, static_cast<size_t>(len), true);
    if (ok) {
        firmwareCipher_ctx* ctx = firmwareCipher_init(der, static_cast<size_t>(len));
        if (ctx == nullptr) {
            LOG(ERROR) << "firmwareCipher_init failed!";
            ok = false;
        } else {
            std::memcpy(digest, ctx->digest, 32);
            firmwareCipher_free(ctx);
        }
    }
    mbedtls_platform_zeroize(buf.data(), buf.size());
    return ok;
}

// Looks for the fixed names first, then goes through the folder for batch copies.
std::string FindExistingProductFile(const std::string& outputDir, unsigned int batch) {
    std::error_code ec;
    for (const char* file : kProductFiles) {
        const std::string path = join(outputDir, file);
        // symlink_status does not follow links, so a link whose target is gone is found as well.
        if (fs::exists(fs::symlink_status(path, ec))) return path;
    }
    std::vector<std::string> copies;
    for (fs::directory_iterator it(outputDir, ec), end; !ec && it != end; it.increment(ec)) {
        if (isProductFileName(it->path().filename().string(), batch)) {
            copies.push_back(it->path().string());
        }
    }
    // Directory order is unspecified; sorting makes the reported path the same on each run. The
    // order is by text, so "10_" comes before "2_".
    std::sort(copies.begin(), copies.end());
    return copies.empty() ? std::string() : copies.front();
}

// Stops at the first step that fails and removes nothing written before it, so
// FindExistingProductFile will then refuse the same folder for another run.
bool CreateProductInfo(ProductArgs args, const std::string& outputDir) {
    if (!CheckProductArguments(args)) {
        LOG(ERROR) << "CheckProductArguments failed!";
        return false;
    }
    Json::Value product(Json::objectValue);
    product["product_name"] = args.product_name;
    product["product_id"] = args.product_id;

    // The destructor wipes the firmware key on every return below. The zeroed start also supplies
    // the padding for a short key file.
    struct Secrets {
        uint8_t fwKey[32] = {};
        uint8_t digest[32] = {};
        ~Secrets() { mbedtls_platform_zeroize(fwKey, sizeof fwKey); }
    } s;
    if (args.random_firmware_key) {
        if (!randomFirmwareKey(s.fwKey)) return false;
    } else {
        if (!readFirmwareKey(args.firmware_key_path, s.fwKey)) {
            LOG(ERROR) << "open firmware key file failed!";
            LOG(INFO) << "fw_key_path: [" << args.firmware_key_path << "]";
            return false;
        }
        // It could never encrypt an image, and an efuse burnt with it is lost.
        if (!isValidP256PrivateKey(s.fwKey)) {
            LOG(ERROR) << "firmware key is not a valid P-256 private key!";
            LOG(INFO) << "fw_key_path: [" << args.firmware_key_path << "]";
            return false;
        }
    }

    // Written for a supplied key too, so firmware.key holds exactly the 32 bytes that go into the
    // efuse image, padding included.
    const std::string fwKeyPath = join(outputDir, "firmware.key");
    if (!CreateFirmwareKeyFile(fwKeyPath, s.fwKey)) {
        LOG(ERROR) << "failed to create firmware key file!";
        LOG(INFO) << "firmware_key_file: [" << fwKeyPath << "]";
        return false;
    }
    const std::string signKeyPath = join(outputDir, "sign.key");
    const std::string signPubKeyPath = join(outputDir, "sign_pub.key");
    // Must come before CreateEfuseBin, which stores the digest filled in here.
    if (!CreateSignatureKeyFile(signKeyPath, signPubKeyPath, s.digest)) {
        LOG(ERROR) << "failed to create signature key file!";
        LOG(INFO) << "signature_key_file : [" << signKeyPath << "]";
        LOG(INFO) << "signature_pubic_key_file: [" << signPubKeyPath << "]";
        return false;
    }
    const std::string efusePath = join(outputDir, "Encrypt_key_info.bin");
    if (!CreateEfuseBin(efusePath, join(outputDir, "Public_key_hash.txt"), args, s.fwKey,
                        s.digest)) {
        LOG(ERROR) << "failed to create efuse bin file!";
        LOG(INFO) << "efuse_bin_file: [" << efusePath << "]";
        return false;
    }
    const std::string modePath = join(outputDir, "Mode_control.bin");
    if (!CreateTestBinFile(modePath, args)) {
        LOG(ERROR) << "failed to create test bin file!";
        LOG(INFO) << "test_bin_file: [" << modePath << "]";
        return false;
    }
    std::ostringstream json;
    json << product;
    const std::string text = json.str();
    return zv::writeWholeFile(join(outputDir, "product.json"), text.data(), text.size(), false);
}
