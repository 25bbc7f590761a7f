/*
 * Runs a firmware image through the converters in memory and leaves the disk write to a separate
 * call. Both conversions reset the caller's ImageConversion, build a memory map and pass the
 * binary converter's output through takeResult, which marks it as a new result until a
 * pass-through overrides that. The returned step selects the log line for a failure.
 */
#include "imageconversion.h"

#include <glog/logging.h>

#include <QFileInfo>
#include <utility>

#include "binfileoperate.h"
#include "filefactory.h"
#include "flashlayout.h"
#include "hexfileoperate.h"

namespace {

void takeResult(BinConversion& conversion, const QString& binInput, ImageConversion& out) {
    out.binInput = binInput;
    out.path = conversion.outPath;
    // Moved, not copied, so conversion.output must not be read after this; the passThrough flag
    // stays usable.
    out.image = std::move(conversion.output);
    out.file = ImageConversion::File::kResult;
}

}  // namespace

ImageKind imageKindOf(const QString& path) {
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (suffix == "hex") return ImageKind::kHex;
    if (suffix == "bin") return ImageKind::kBin;
    return ImageKind::kOther;
}

ConversionStep convertHexImage(const QString& input, ImageConversion& out) {
    out = ImageConversion();
    MemoryMap map;
    if (!fileFactory::initMemoryMap(map)) return ConversionStep::kNoHexConverter;
    kvHexFileOperate hex(map);
    QByteArray flat;
    const QString err = hex.hexFileToImage(input, flat);
    if (!err.isEmpty()) {
        LOG(ERROR) << "hex to bin fail:" << qUtf8Printable(err);
        return ConversionStep::kHexFailed;
    }
    kvBinFileOperate bin(map);
    BinConversion conversion;
    // Only a name, since flat already holds the bytes: a.hex gives a.hex_temp.bin, and a
    // pass-through keeps that as the output path.
    const QString intermediate = input + g_suffixTempBin;
    if (!bin.convertImage(intermediate, flat, out.result, conversion)) {
        return ConversionStep::kBinFailed;
    }
    takeResult(conversion, intermediate, out);
    // Overrides the kResult that takeResult sets, so it has to follow that call.
    if (conversion.passThrough) out.file = ImageConversion::File::kIntermediate;
    return ConversionStep::kOk;
}

ConversionStep convertBinImage(const QString& input, ImageConversion& out) {
    out = ImageConversion();
    MemoryMap map;
    if (!fileFactory::initMemoryMap(map)) return ConversionStep::kNoBinConverter;
    kvBinFileOperate bin(map);
    BinConversion conversion;
    if (!bin.convertInputFile(input, out.result, conversion)) return ConversionStep::kBinFailed;
    takeResult(conversion, input, out);
    if (conversion.passThrough) out.file = ImageConversion::File::kInput;
    return ConversionStep::kOk;
}

void logHexConversionFault(ConversionStep step, const std::string& shown, const char* prefix) {
    switch (step) {
        case ConversionStep::kOk:
            return;
        case ConversionStep::kNoHexConverter:
            LOG(ERROR) << prefix << "get hex factory fail";
            return;
        case ConversionStep::kHexFailed:
            LOG(ERROR) << prefix << "hex to bin fail:" << shown;
            return;
        case ConversionStep::kNoBinConverter:
            LOG(ERROR) << prefix << "get bin factory fail";
            return;
        case ConversionStep::kBinFailed:
            // shown is the hex file's name; the suffix turns it into the name the binary step
            // worked under.
            LOG(ERROR) << prefix << "bin file afterbuild fail:" << shown << g_suffixTempBin;
            return;
    }
}

void logBinConversionFault(ConversionStep step, const std::string& shown, const char* prefix) {
    if (step == ConversionStep::kOk) return;
    if (step == ConversionStep::kNoBinConverter) {
        LOG(ERROR) << "get bin factory fail";
        return;
    }
    LOG(ERROR) << prefix << "bin file afterbuild fail:" << shown;
}

// Call only after a conversion returned kOk: a failed one leaves file at its preset kInput, and
// this would return true with nothing written.
bool saveConvertedImage(const ImageConversion& conversion) {
    if (conversion.file == ImageConversion::File::kInput) return true;
    if (kvBinFileOperate::writeBinFile(conversion.path, conversion.image)) return true;
    // After a hex conversion binInput is the intermediate name. A failed write of a RAM image adds
    // no line here.
    if (conversion.result.kind == kConvertKindFlash) {
        LOG(ERROR) << "bin to bin fail:" << qUtf8Printable(conversion.binInput);
    }
    return false;
}
