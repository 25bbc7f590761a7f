#include <glog/logging.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <string>
#include <utility>
#include <vector>

#include "cmdline.h"
#include "flashlayout.h"
#include "fw_encrypt_signature.h"
#include "imageconversion.h"
#include "producttypes.h"
#include "toolsupport.h"
#include "version.h"

namespace {

// The exit codes, as the README's table gives them. 0 and 1 also come from
// the option parser, which ends the process itself after --help (0) and
// after a wrong command line (1).
enum ExitCode : int {
    kExitOk = 0,
    kExitWrongCommandLine = 1,
    // Every failure without a code of its own: an input missing, the
    // product file, the image not loadable, the output folder, the
    // operation, signing or writing.
    kExitFailed = -1,
    kExitKeyNotLoaded = -2,  // a random, firmware key or key pair file that does not load
    kExitImageMissing = -3,
    kExitHexNotConverted = -4,
    kExitBinNotConverted = -5,
    kExitWrongSuffix = -6,
    kExitBadBaseAddr = -7,
    kExitConvertedImageMissing = -7,
    kExitFlashSizeNotANumber = -9,
    kExitProductTypeNotANumber = -10,
    kExitUnknownProductType = -11,
    kExitFlashSizeOutOfRange = -12,
    kExitOutputOverwritesInput = -13,  // an output path names an input or the other output
};

// Paths are the command line's bytes; Qt gets them decoded the way it
// encodes file names, so that any name round-trips.
QString qpath(const std::string& s) { return QFile::decodeName(QByteArray::fromStdString(s)); }
std::string spath(const QString& s) { return QFile::encodeName(s).toStdString(); }

int CheckFileExist(const std::string& path, const char* message) {
    if (QFileInfo::exists(qpath(path))) return kExitOk;
    LOG(ERROR) << message;
    return kExitFailed;
}

int CreateDirIfNotExist(const std::string& path) {
    const QString dir = QFileInfo(qpath(path)).path();
    if (dir.isEmpty() || QFileInfo::exists(dir)) return 0;
    LOG(INFO) << "path not exist, creating path: " << spath(dir);
    if (!QDir().mkpath(dir)) {
        LOG(ERROR) << "creating path : " << spath(dir) << "failed!";
        return -1;
    }
    return 0;
}

int ProcessProductJson(FwEncryptSignature& signer, const std::string& path) {
    if (CheckFileExist(path, "product json file does not exist!") != 0) return kExitFailed;
    std::string text;
    const zv::ReadResult read = zv::readRegularFile(path, zv::kMaxJsonFileSize, &text);
    if (read == zv::ReadResult::kCannotOpen) return kExitFailed;
    if (read == zv::ReadResult::kRefused) {
        LOG(ERROR) << "parse product json file failed";
        return kExitFailed;
    }
    return setProductIdFromJson(signer, text) ? kExitOk : kExitFailed;
}

int ProcessRandNumber(FwEncryptSignature& signer, const std::string& path) {
    if (CheckFileExist(path, "rand_number file not exist!") != 0) return kExitFailed;
    if (!signer.LoadRandom(path)) {
        LOG(ERROR) << "Load rand_number failed!";
        return kExitKeyNotLoaded;
    }
    return kExitOk;
}

int ProcessFirmwareKey(FwEncryptSignature& signer, const std::string& path) {
    if (CheckFileExist(path, "firmware_key file not exist!") != 0) return kExitFailed;
    if (!signer.LoadFirmwareKey(path)) {
        LOG(ERROR) << "LoadFirmwareKey failed!";
        return kExitKeyNotLoaded;
    }
    return kExitOk;
}

int ProcessSignatureKey(FwEncryptSignature& signer, const std::string& keyPath,
                        const std::string& pubKeyPath) {
    if (CheckFileExist(keyPath, "signature_key file not exist!") != 0) return kExitFailed;
    if (CheckFileExist(pubKeyPath, "signature_pub_key file not exist!") != 0) return kExitFailed;
    if (!signer.LoadSignatureKeyPair(keyPath, pubKeyPath)) {
        LOG(ERROR) << "LoadSignatureKeyPair failed!";
        return kExitKeyNotLoaded;
    }
    return kExitOk;
}

// The conversions make both images in memory and write only the afterbuild
// image that stays beside the input (durably); an input that already carries
// its tail is the image itself. conversion.path names the image's file.
int ConvertHexFile(const QString& input, ImageConversion& conversion) {
    const ConversionStep step = convertHexImage(input, conversion);
    logHexConversionFault(step, spath(input), "[sign] ");
    if (step == ConversionStep::kBinFailed) return -2;
    if (step != ConversionStep::kOk) return -1;
    // A flat image that already carried its tail is kept under the
    // intermediate's name: it is the image that is signed.
    if (!saveConvertedImage(conversion)) {
        LOG(ERROR) << "[sign] bin file afterbuild fail:" << spath(conversion.binInput);
        return -2;
    }
    return 0;
}

int ConvertBinFile(const QString& input, ImageConversion& conversion) {
    const ConversionStep step = convertBinImage(input, conversion);
    logBinConversionFault(step, spath(input), "[sign] ");
    if (step != ConversionStep::kOk) return -1;
    if (!saveConvertedImage(conversion)) {
        LOG(ERROR) << "[sign] bin file afterbuild fail:" << spath(input);
        return -1;
    }
    return 0;
}

// Refuses, before anything is written, outputs that would replace an input
// file or each other.
int CheckOutputPaths(const cmdline::parser& a, const std::string& output) {
    std::vector<std::pair<const char*, std::string>> inputs;
    for (const char* name : {"firmware_key", "signature_key", "signature_pub_key",
                             "product_json_path", "ori_firmware", "rand_number"}) {
        if (a.exist(name)) inputs.emplace_back(name, a.get<std::string>(name));
    }
    std::vector<std::pair<const char*, std::string>> outputs = {{"output", output}};
    if (a.exist("random_output")) {
        outputs.emplace_back("random_output",
                             spath(qpath(a.get<std::string>("random_output")).trimmed()));
    }
    for (size_t i = 0; i < outputs.size(); ++i) {
        const auto& out = outputs[i];
        if (out.second.empty()) continue;
        auto others = inputs;
        for (size_t j = 0; j < i; ++j) others.push_back(outputs[j]);
        for (const auto& in : others) {
            if (!in.second.empty() && zv::samePath(out.second, in.second)) {
                LOG(ERROR) << out.first << " would overwrite " << in.first << ": " << out.second;
                return kExitOutputOverwritesInput;
            }
        }
    }
    return kExitOk;
}

// The options of the command line, all of them strings but ivnonce.
void defineOptions(cmdline::parser& a) {
    a.add<std::string>("operation", 0, "operation: sign / encryptandsign", true, "");
    a.add<std::string>("firmware_key", 0, "path of firmware.key", true, "");
    a.add<std::string>("signature_key", 0, "path of sign.key", true, "");
    a.add<std::string>("signature_pub_key", 0, "path of sign_pub.key", true, "");
    a.add<std::string>("product_json_path", 0, "path of product.json", true, "");
    a.add<std::string>("rand_number", 'r', "path of 32 bytes random numbers", false, "");
    a.add<std::string>("ori_firmware", 'f',
                       "path of firmware before encrypted and signed and with infoheader(48bytes)",
                       true, "");
    a.add<std::string>("output", 'o', "path to save encrypted and signed firmware", true, "");
    a.add<std::string>("random_output", 'n', "path to save 32 bytes random numbers", false, "");
    a.add<int>("ivnonce", 'v', "using custom ivnonce", false, 0);
    a.add<std::string>("base_addr", 'a', "using custom base_addr, hex format(string)", true, "");
    a.add<std::string>("flash_size", 'z', "flash size of the chip(string) KBytes", true, "");
    a.add<std::string>("product_type", 't',
                       "type of the chip(string)(0:ZV810x, 1:ZV8374, 2:ZV846x, 4:ZV8373)", true,
                       "");
    a.add<std::string>("hex", 'h', "generate hex file", false, "");
    a.add("help", 0, "print this message");
}

// The product file, the random bytes when given, the firmware key and the
// signing key pair, in that order.
int loadInputs(FwEncryptSignature& signer, const cmdline::parser& a) {
    int ret = ProcessProductJson(signer, a.get<std::string>("product_json_path"));
    if (ret != kExitOk) return ret;
    if (a.exist("rand_number")) {
        ret = ProcessRandNumber(signer, a.get<std::string>("rand_number"));
        if (ret != kExitOk) return ret;
    }
    ret = ProcessFirmwareKey(signer, a.get<std::string>("firmware_key"));
    if (ret != kExitOk) return ret;
    return ProcessSignatureKey(signer, a.get<std::string>("signature_key"),
                               a.get<std::string>("signature_pub_key"));
}

// The base address (also the flash start), the flash layout and the product
// type, which the conversion's memory map follows.
int setChip(FwEncryptSignature& signer, const cmdline::parser& a) {
    const std::string baseText = a.get<std::string>("base_addr");
    if (!signer.SetBaseAddr(baseText)) {
        LOG(ERROR) << "failed to parse base addr!" << baseText;
        return kExitBadBaseAddr;
    }
    uint32_t flashSize = 0;
    if (!FwEncryptSignature::StrToUint(a.get<std::string>("flash_size"), &flashSize, 10)) {
        LOG(ERROR) << "failed to parse flash size!";
        return kExitFlashSizeNotANumber;
    }
    logFlashChoice(signer.baseAddr(), flashSize);
    if (!flashSizeAllowed(flashSize)) {
        LOG(ERROR) << "flash size out of range (0-50M)!, size:" << flashSize;
        return kExitFlashSizeOutOfRange;
    }
    uint32_t productType = 0;
    if (!FwEncryptSignature::StrToUint(a.get<std::string>("product_type"), &productType, 10)) {
        LOG(ERROR) << "failed to parse product type!";
        return kExitProductTypeNotANumber;
    }
    LOG(INFO) << "product type: " << productType;
    const zv::ProductType* type = zv::findProductType(productType);
    if (type == nullptr) {
        LOG(ERROR) << "product type error!";
        return kExitUnknownProductType;
    }
    chooseChip(*type, signer.baseAddr(), flashSize);
    return kExitOk;
}

// The afterbuild image of the hex or binary input, handed to the signer.
int loadImage(FwEncryptSignature& signer, const QString& image) {
    ImageConversion conversion;
    switch (imageKindOf(image)) {
        case ImageKind::kHex:
            if (ConvertHexFile(image, conversion) != 0) {
                LOG(ERROR) << "failed, hex to bin file!";
                return kExitHexNotConverted;
            }
            break;
        case ImageKind::kBin:
            if (ConvertBinFile(image, conversion) != 0) {
                LOG(ERROR) << "failed, bin to bin file!";
                return kExitBinNotConverted;
            }
            break;
        case ImageKind::kOther:
            LOG(ERROR) << "[sign] the suffix is wrong,it should be .bin/.hex";
            return kExitWrongSuffix;
    }
    const QString& converted = conversion.path;
    if (converted.isEmpty() || !QFileInfo::exists(converted)) {
        LOG(ERROR) << "[sign] file not exsit:" << spath(converted);
        LOG(ERROR) << "[sign] qstr firmware file not exsit:" << spath(converted);
        return kExitConvertedImageMissing;
    }
    // The signer signs the converted bytes as they are in memory: the file
    // beside the input is never read back.
    if (!signer.LoadFirmwareImage(spath(converted), std::move(conversion.image))) {
        return kExitFailed;
    }
    return kExitOk;
}

// The operation over the loaded image, then the secure image and, when
// asked for, the random bytes written.
int signAndSave(FwEncryptSignature& signer, const cmdline::parser& a, const QString& output) {
    const QString outDir = QFileInfo(output).path();
    if (!QFileInfo::exists(outDir)) {
        LOG(INFO) << "output path not exist, creating path: " << spath(outDir);
        if (!QDir().mkpath(outDir)) {
            LOG(ERROR) << "creating path : " << spath(outDir) << "failed!";
            return kExitFailed;
        }
    }
    const std::string operation = a.get<std::string>("operation");
    if (operation == "sign") {
        if (!signer.Sign()) {
            LOG(ERROR) << "Sign failed!";
            return kExitFailed;
        }
    } else if (operation == "encryptandsign") {
        if (!signer.EncryptAndSign()) {
            LOG(ERROR) << "EncryptAndSign failed!";
            return kExitFailed;
        }
    } else {
        LOG(ERROR) << " The value of operation is not sign or encryptandsign.";
        return kExitFailed;
    }
    if (!signer.SaveSecureFirmwareAs(spath(output))) {
        LOG(ERROR) << "SaveSecureFirmwareAs failed!";
        return kExitFailed;
    }
    if (a.exist("random_output")) {
        const std::string randomOut = spath(qpath(a.get<std::string>("random_output")).trimmed());
        if (CreateDirIfNotExist(randomOut) != 0) {
            LOG(ERROR) << "creat dir failed!";
            return kExitFailed;
        }
        if (!signer.SaveRandomAs(randomOut)) {
            LOG(ERROR) << "SaveRandomAs failed!";
            return kExitFailed;
        }
    }
    return kExitOk;
}

int run(int argc, char** argv) {
    zv::setupToolLog("log_fw_encrypt_sign", "ZV8xxx_encrypt_signature", google::GLOG_WARNING);
    LOG(INFO) << "encrypt sign version:" << ZV_VERSION_TEXT;

    cmdline::parser a;
    defineOptions(a);
    a.parse_and_check(argc, argv);

    if (a.exist("ivnonce")) LOG(WARNING) << "ivnonce is ignored: the counter nonce is always 0";
    if (a.exist("hex")) LOG(WARNING) << "hex is ignored: only a binary image is written";

    const QString output = qpath(a.get<std::string>("output")).trimmed();
    int ret = CheckOutputPaths(a, spath(output));
    if (ret != kExitOk) return ret;

    FwEncryptSignature signer;
    ret = loadInputs(signer, a);
    if (ret != kExitOk) return ret;

    const std::string image = a.get<std::string>("ori_firmware");
    const QString qimage = qpath(image);
    if (!QFileInfo::exists(qimage)) {
        LOG(ERROR) << "[sign] file not exsit:" << image;
        LOG(ERROR) << "[sign] qstr file not exsit:" << spath(qimage);
        return kExitImageMissing;
    }
    ret = setChip(signer, a);
    if (ret != kExitOk) return ret;
    ret = loadImage(signer, qimage);
    if (ret != kExitOk) return ret;
    return signAndSave(signer, a, output);
}

}  // namespace

int main(int argc, char** argv) {
    const int ret = run(argc, argv);
    google::ShutdownGoogleLogging();
    return ret;
}
