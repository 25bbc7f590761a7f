#pragma once

#include <QByteArray>
#include <QString>
#include <string>

#include "imagerecords.h"

// An image file converted in memory for a command: the hex converter's flat image and the binary
// converter's afterbuild (or RAM) image are made without writing either on the way, and the
// caller decides what, if anything, goes to disk.
struct ImageConversion {
    // Where the image's bytes are, or belong.
    enum class File {
        kInput,         // the input itself is the image: it already carries its tail
        kResult,        // the converters' result beside the input, stem + "_fw.bin" or
                        // "_ram.bin"; not written yet
        kIntermediate,  // a hex file whose flat image already carries its tail: the hex
                        // converter's name for it, the input + "_temp.bin"; not written
    };
    ConvertResult result;
    QByteArray image;
    QString path;
    File file = File::kInput;
    QString binInput;  // the name the binary step took its input under
};

// What an input is taken for: by its suffix, in any case, "hex" or "bin".
enum class ImageKind { kHex, kBin, kOther };
ImageKind imageKindOf(const QString& path);

enum class ConversionStep { kOk, kNoHexConverter, kHexFailed, kNoBinConverter, kBinFailed };

// A hex file through both converters, with the memory map of the current product type. The
// steps log as the converters' convertFile do ("hex to bin fail:" and the reason, the binary
// converter's lines); the caller adds its own lines by the step that failed.
ConversionStep convertHexImage(const QString& input, ImageConversion& out);
// A binary file through the binary converter, the same way.
ConversionStep convertBinImage(const QString& input, ImageConversion& out);
// The lines of a failed step (none for kOk), as every front end logs them: prefix before each
// line (the signing tool's "[sign] "), shown the input as the front end names it. The binary
// step's line for a missing converter has never had the prefix.
void logHexConversionFault(ConversionStep step, const std::string& shown, const char* prefix);
void logBinConversionFault(ConversionStep step, const std::string& shown, const char* prefix);
// Writes the image under its path, whole and durably; a kInput image is there already. A failure
// logs as the binary converter's write does.
bool saveConvertedImage(const ImageConversion& conversion);
