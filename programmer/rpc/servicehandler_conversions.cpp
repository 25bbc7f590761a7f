// The service methods that make the afterbuild image of a binary or hex
// file.
#include <glog/logging.h>

#include <QFileInfo>
#include <QString>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "filefactory.h"
#include "flashlayout.h"
#include "imageconversion.h"
#include "producttypes.h"
#include "servicehandler.h"

namespace {

// No binary image is larger than the largest flash and a secure tail.
constexpr qint64 kMaxBinaryInput = qint64(zv::kMaxFlashKB) * 1024 + kSecureTailSize;
// Intel hex spends under 16 characters per data byte even with one byte a
// record.
constexpr qint64 kMaxHexInput = 16 * kMaxBinaryInput;

// Files the client names are read only when they are regular files: a FIFO
// or a device would block or never end.
bool regularInput(const QString& path, qint64 maxSize, const char* what) {
    const QFileInfo info(path);
    if (!info.isFile()) {
        LOG(ERROR) << what << " is not a regular file: " << path.toStdString();
        return false;
    }
    if (info.size() > maxSize) {
        LOG(ERROR) << what << " too large: " << info.size() << " bytes (at most " << maxSize << ")";
        return false;
    }
    return true;
}

// One conversion by the factory's converter of that kind; false after the
// method's line.
bool convertWith(int kind, const QString& input, QString& output) {
    const bool hex = kind == fileFactory::kHexConverter;
    std::unique_ptr<iFileOperate> converter(fileFactory::createFileOperate(kind));
    if (!converter) {
        LOG(ERROR) << (hex ? "get hex factory fail" : "get bin factory fail");
        return false;
    }
    ConvertResult result;
    if (!converter->convertFile(output, result, input)) {
        LOG(ERROR) << (hex ? "hex to bin fail:" : "bin file afterbuild fail:")
                   << input.toStdString();
        output.clear();
        return false;
    }
    return true;
}

// The files a conversion of input may write, all beside it: the hex
// converter's intermediate, then the binary converter's flash or RAM image,
// named after the input without its suffixes.
std::vector<QString> conversionOutputs(const QString& input, bool hex) {
    std::vector<QString> outputs;
    QString stem = input;
    if (hex) {
        outputs.push_back(input + g_suffixTempBin);
    } else if (stem.endsWith(g_suffixTempBin)) {
        stem.chop(int(std::strlen(g_suffixTempBin)));
    } else if (stem.endsWith(g_suffixBin)) {
        stem.chop(int(std::strlen(g_suffixBin)));
    }
    if (stem.endsWith(g_suffixHex)) stem.chop(int(std::strlen(g_suffixHex)));
    outputs.push_back(stem + g_suffixFwBin);
    outputs.push_back(stem + g_suffixRamBin);
    return outputs;
}

// The guards of both conversions: a regular input no larger than its kind
// can be (else the conversion's failure line), then every file the
// conversion may write, each through writable.
bool conversionAcceptable(const QString& input, const std::string& path, bool hex,
                          const std::function<bool(const std::string&)>& writable) {
    if (!regularInput(input, hex ? kMaxHexInput : kMaxBinaryInput, hex ? "hex file" : "bin file")) {
        LOG(ERROR) << (hex ? "hex to bin fail:" : "bin file afterbuild fail:") << path;
        return false;
    }
    for (const QString& output : conversionOutputs(input, hex)) {
        if (!writable(output.toStdString())) return false;
    }
    return true;
}

}  // namespace

void TolvarServicesHandler::binFileToBinFile(std::string& _return, const std::string& path) {
    _return.clear();
    LOG(INFO) << "old bin:" << path;
    const QString input = QString::fromStdString(path);
    if (!conversionAcceptable(input, path, false, [this](const std::string& output) {
            return writableOutput("binFileToBinFile", output);
        })) {
        return;
    }
    QString output;
    if (convertWith(fileFactory::kBinConverter, input, output)) _return = output.toStdString();
}

void TolvarServicesHandler::hexFileToBinFile(std::string& _return, const std::string& path) {
    _return.clear();
    const QString input = QString::fromStdString(path);
    if (!conversionAcceptable(input, path, true, [this](const std::string& output) {
            return writableOutput("hexFileToBinFile", output);
        })) {
        return;
    }
    // Both images are made in memory; only the result is written.
    ImageConversion conversion;
    const ConversionStep step = convertHexImage(input, conversion);
    logHexConversionFault(step, path, "");
    if (step != ConversionStep::kOk) return;
    // A flat image that already carries its tail is the result under the
    // intermediate's name, as it always was.
    if (!saveConvertedImage(conversion)) {
        LOG(ERROR) << "bin file afterbuild fail:" << conversion.binInput.toStdString();
        return;
    }
    _return = conversion.path.toStdString();
}
