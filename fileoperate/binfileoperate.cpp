#include "binfileoperate.h"

#include <glog/logging.h>

#include <QFileInfo>
#include <cstring>
#include <iomanip>
#include <sstream>
#include <utility>

#include "fileio_p.h"
#include "flashlayout.h"
#include "imagetail.h"

namespace {

ImageTail tailOf(const QByteArray& bytes) {
    return parseImageTail(reinterpret_cast<const uint8_t*>(bytes.constData()),
                          size_t(bytes.size()));
}

uint32_t byteSum(const QByteArray& bytes) {
    uint32_t sum = 0;
    const auto* p = reinterpret_cast<const uint8_t*>(bytes.constData());
    for (int i = 0, n = bytes.size(); i < n; ++i) sum += p[i];
    return sum;
}

// Appends the UTF-8 form of one code point.
int utf8Encode(char32_t cp, uint8_t out[4]) {
    if (cp < 0x80) {
        out[0] = uint8_t(cp);
        return 1;
    }
    if (cp < 0x800) {
        out[0] = uint8_t(0xC0 | cp >> 6);
        out[1] = uint8_t(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp < 0x10000) {
        out[0] = uint8_t(0xE0 | cp >> 12);
        out[1] = uint8_t(0x80 | (cp >> 6 & 0x3F));
        out[2] = uint8_t(0x80 | (cp & 0x3F));
        return 3;
    }
    out[0] = uint8_t(0xF0 | cp >> 18);
    out[1] = uint8_t(0x80 | (cp >> 12 & 0x3F));
    out[2] = uint8_t(0x80 | (cp >> 6 & 0x3F));
    out[3] = uint8_t(0x80 | (cp & 0x3F));
    return 4;
}

// What an image without its application information lacked, for whoever
// made it: where the block was looked for and what is there instead.
void logAppInfoMissing(const QByteArray& bytes, const QString& path) {
    std::ostringstream line;
    line << "no application information in " << qUtf8Printable(path) << ": looked for "
         << sizeof(AppInfo) << " bytes at offset " << kAppInfoOffset
         << " beginning with the magic 0x" << std::hex << std::uppercase << kAppInfoMagic
         << " (file bytes 58 58 56 5A)";
    if (bytes.size() <= int(kAppInfoOffset + sizeof(AppInfo))) {
        line << std::dec << ", but the image has only " << bytes.size() << " bytes";
    } else {
        line << ", found" << std::setfill('0');
        for (uint32_t i = 0; i < 4; ++i) {
            line << ' ' << std::setw(2) << int(uint8_t(bytes[int(kAppInfoOffset + i)]));
        }
    }
    LOG(ERROR) << line.str();
}

}  // namespace

kvBinFileOperate::kvBinFileOperate(const MemoryMap& map) : map_(map) {}

kvBinFileOperate::~kvBinFileOperate() = default;

bool kvBinFileOperate::isBinFile(const QString& path) { return checkFileSuffix(path, "bin"); }

bool kvBinFileOperate::getBinFile(const QString& path, QByteArray& bytes) {
    switch (zvfile::readWholeFile(path, bytes)) {
        case zvfile::ReadStatus::Ok:
            return true;
        case zvfile::ReadStatus::CannotOpen:
            LOG(ERROR) << "open bin file fail " << qUtf8Printable(path);
            return false;
        case zvfile::ReadStatus::ReadError:
            break;
    }
    LOG(ERROR) << "read bin file fail " << qUtf8Printable(path);
    return false;
}

bool kvBinFileOperate::writeBinFile(const QString& path, const QByteArray& bytes) {
    switch (zvfile::writeWholeFile(path, bytes)) {
        case zvfile::WriteStatus::Ok:
            return true;
        case zvfile::WriteStatus::CannotOpen:
            LOG(ERROR) << "open bin file fail " << qUtf8Printable(path);
            return false;
        case zvfile::WriteStatus::WriteError:
            break;
    }
    LOG(ERROR) << "write bin file fail " << qUtf8Printable(path);
    return false;
}

bool kvBinFileOperate::getAppInfo(const QByteArray& bytes, AppInfo* app) {
    if (app == nullptr) {
        LOG(ERROR) << "appinfo null";
        return false;
    }
    if (bytes.size() <= int(kAppInfoOffset + sizeof(AppInfo))) {
        LOG(ERROR) << "bin len is too short";
        return false;
    }
    std::memcpy(app, bytes.constData() + kAppInfoOffset, sizeof(AppInfo));
    return true;
}

bool kvBinFileOperate::checkAppInfo(const AppInfo* app) {
    if (app == nullptr) {
        LOG(ERROR) << "appinfo null ptr";
        return false;
    }
    if (app->magic != kAppInfoMagic) {
        LOG(ERROR) << "app pattern is error";
        return false;
    }
    const uint32_t sum =
        app->magic + app->info_word1 + app->info_word2 + app->load_addr + app->run_addr;
    if (app->check_sum != sum) {
        LOG(ERROR) << "app checksum is error";
        return false;
    }
    return true;
}

bool kvBinFileOperate::extractImgInfo(const QByteArray& bytes, ImgInfo* img) {
    if (img == nullptr) {
        LOG(ERROR) << "imginfo null";
        return false;
    }
    const ImageTail tail = tailOf(bytes);
    if (tail.found()) {
        *img = tail.imgInfo();
        return true;
    }
    if (bytes.size() < int(kAfterbuildTailSize)) {
        LOG(ERROR) << "data len too short";
    } else if (bytes.size() < int(kSecureTailSize)) {
        LOG(ERROR) << "data len too short, maybe original";
    } else {
        LOG(INFO) << "not security mode";
    }
    return false;
}

bool kvBinFileOperate::checkImgInfoPattern(const ImgInfo* img) {
    if (img == nullptr) {
        LOG(ERROR) << "imginfo null";
        return false;
    }
    if (img->pattern != kImgInfoPattern) {
        LOG(ERROR) << "imginfo pattern error";
        return false;
    }
    return true;
}

bool kvBinFileOperate::tailTypeOf(const QByteArray& bytes, int& type) {
    ImgInfo img;
    if (!extractImgInfo(bytes, &img)) {
        type = 0;
        return true;
    }
    if (!checkImgInfoPattern(&img)) {
        LOG(INFO) << "imageinfo err";
        return false;
    }
    type = 1;
    return true;
}

bool kvBinFileOperate::hasImgInfo(const QString& path, int& type) {
    QByteArray bytes;
    if (!getBinFile(path, bytes)) {
        LOG(ERROR) << "get bin file fail " << qUtf8Printable(path);
        return false;
    }
    return tailTypeOf(bytes, type);
}

bool kvBinFileOperate::loadAddressOf(const QByteArray& bytes, const QString& path,
                                     uint32_t& address) {
    ImgInfo img;
    if (extractImgInfo(bytes, &img)) {
        if (!checkImgInfoPattern(&img)) {
            LOG(INFO) << "imageinfo err";
            return false;
        }
        address = img.load_addr;
    } else {
        AppInfo app;
        if (!getAppInfo(bytes, &app)) {
            LOG(ERROR) << "get app info fail " << qUtf8Printable(path);
            logAppInfoMissing(bytes, path);
            return false;
        }
        if (app.magic != kAppInfoMagic) {
            LOG(ERROR) << "get app info pattern fail " << qUtf8Printable(path);
            logAppInfoMissing(bytes, path);
            return false;
        }
        address = app.load_addr;
    }
    LOG(INFO) << "addr:" << address;
    return true;
}

bool kvBinFileOperate::getBinLoadAddress(const QString& path, uint32_t& address) {
    address = 0;
    QByteArray bytes;
    if (!getBinFile(path, bytes)) {
        LOG(ERROR) << "get bin file fail " << qUtf8Printable(path);
        return false;
    }
    return loadAddressOf(bytes, path, address);
}

bool kvBinFileOperate::appInfoToImgInfo(const AppInfo* app, ImgInfo* img, uint32_t size,
                                        uint32_t sum, uint16_t version) {
    if (app == nullptr || img == nullptr) return false;
    img->pattern = kImgInfoPattern;
    img->version = version;
    img->bin_size = size;
    img->check_sum = sum;
    img->load_addr = app->load_addr;
    img->run_addr = app->run_addr;
    img->spi_access_mode = kSpiAccessMode;
    img->boot_config = kBootConfigBase | uint32_t(app->boot_flag0 & 1) << 8 |
                       uint32_t(app->boot_flag1 & 1) << 9 | uint32_t(app->boot_flag2 & 3) << 10;
    std::memcpy(img->comments, app->comments, sizeof img->comments);
    return true;
}

void kvBinFileOperate::commentsFromName(const QString& name, uint8_t comments[12]) {
    std::memset(comments, 0, 12);
    int used = 0;
    int chars = 0;
    // By code point: a character outside the basic plane is one character of four bytes.
    for (uint cp : name.toUcs4()) {
        if (chars == 12) break;
        uint8_t utf8[4];
        const int len = utf8Encode(char32_t(cp), utf8);
        if (used + len > 12) break;
        std::memcpy(comments + used, utf8, size_t(len));
        used += len;
        ++chars;
    }
}

QString kvBinFileOperate::commentsBaseName(const QString& path) {
    return QFileInfo(path).baseName();
}

bool kvBinFileOperate::appendAfterbuildTail(const QString& name, QByteArray& bytes,
                                            const AppInfo* app, int padOnly, int withTail) {
    if (bytes.size() % 16 != 0) bytes.append(16 - bytes.size() % 16, '\0');
    const uint32_t sum = byteSum(bytes);
    if (padOnly) return true;
    if (app == nullptr) {
        LOG(ERROR) << "appinfo null";
        return false;
    }
    if (withTail != 1) return true;
    AfterbuildTail tail;
    std::memset(&tail, 0, sizeof tail);
    if (!appInfoToImgInfo(app, &tail.img_info, uint32_t(bytes.size()), sum, kImgInfoVersion)) {
        LOG(ERROR) << "appinfo to imginfo fail";
        return false;
    }
    static const uint8_t kZero[12] = {};
    if (std::memcmp(tail.img_info.comments, kZero, sizeof kZero) == 0) {
        commentsFromName(name, tail.img_info.comments);
    }
    std::memcpy(tail.app_info_word2, &app->info_word2, sizeof tail.app_info_word2);
    bytes.append(reinterpret_cast<const char*>(&tail), sizeof tail);
    return true;
}

bool kvBinFileOperate::afterbuildImage(const QString& inputPath, QByteArray& data, int padOnly,
                                       int withTail) {
    AppInfo app;
    const AppInfo* appUsed = nullptr;
    const bool tailed = padOnly == 0 && withTail == 1;
    if (tailed) {
        if (!getAppInfo(data, &app)) {
            LOG(ERROR) << "get app info fail " << qUtf8Printable(inputPath);
            return false;
        }
        if (!checkAppInfo(&app)) {
            LOG(ERROR) << "check app info fail " << qUtf8Printable(inputPath);
            return false;
        }
        appUsed = &app;
    }
    if (!appendAfterbuildTail(commentsBaseName(inputPath), data, appUsed, padOnly, withTail)) {
        LOG(ERROR) << "to afterbuild bin fail " << qUtf8Printable(inputPath);
        return false;
    }
    // Body bytes that put a secure marker and its pattern where a secure tail would lie make
    // every reader take the image for a secure one, with a record that is not the tail's.
    if (tailed && tailOf(data).kind != ImageTailKind::kPlain) {
        LOG(ERROR) << "afterbuild tail hidden by secure tail bytes " << qUtf8Printable(inputPath);
        return false;
    }
    return true;
}

bool kvBinFileOperate::binToAfterbuildBin(const QString& inputPath, const QString& outputPath,
                                          int padOnly, int withTail) {
    if (!isBinFile(inputPath)) {
        LOG(ERROR) << "file error" << qUtf8Printable(inputPath);
        return false;
    }
    QByteArray data;
    if (!getBinFile(inputPath, data)) {
        LOG(ERROR) << "get bin file fail " << qUtf8Printable(inputPath);
        return false;
    }
    return afterbuildImage(inputPath, data, padOnly, withTail) && writeBinFile(outputPath, data);
}

bool kvBinFileOperate::hasBinSuffix(const QString& path) {
    if (!suffixMatches(path, "bin")) {
        LOG(ERROR) << "file error" << qUtf8Printable(path);
        return false;
    }
    return true;
}

bool kvBinFileOperate::convertImage(const QString& inputPath, QByteArray bytes,
                                    ConvertResult& result, BinConversion& out) {
    if (buildConversion(inputPath, std::move(bytes), result, out)) return true;
    // A hex file's flat image is a name its user never gave: say whose it is.
    if (inputPath.endsWith(g_suffixTempBin)) {
        QString hex = inputPath;
        hex.chop(int(std::strlen(g_suffixTempBin)));
        LOG(ERROR) << "hint: " << qUtf8Printable(inputPath) << " is the flat image of "
                   << qUtf8Printable(hex) << " from its first data address (offset 0)";
    }
    return false;
}

bool kvBinFileOperate::buildConversion(const QString& inputPath, QByteArray bytes,
                                       ConvertResult& result, BinConversion& out) {
    out = BinConversion();
    QString stem = inputPath;
    if (stem.endsWith(g_suffixTempBin)) {
        stem.chop(int(std::strlen(g_suffixTempBin)));
    } else if (stem.endsWith(g_suffixBin)) {
        stem.chop(int(std::strlen(g_suffixBin)));
    }
    if (stem.endsWith(g_suffixHex)) stem.chop(int(std::strlen(g_suffixHex)));

    // Each step below logs as if it had read the file itself.
    uint32_t address = 0;
    if (!loadAddressOf(bytes, inputPath, address)) {
        LOG(ERROR) << "get bin file load address fail " << qUtf8Printable(inputPath);
        return false;
    }
    result.loadAddr = address;

    if (map_.isInFlash(address)) {
        result.kind = kConvertKindFlash;
        int type = 0;
        if (!tailTypeOf(bytes, type)) {
            LOG(ERROR) << "bin info check fail";
            return false;
        }
        if (type == 1) {
            LOG(INFO) << "afterbuild bin format file";
            out.outPath = inputPath;
            out.output = std::move(bytes);
            out.passThrough = true;
            return true;
        }
        if (!hasBinSuffix(inputPath) || !afterbuildImage(inputPath, bytes, 0, 1)) {
            LOG(ERROR) << "bin to bin fail:" << qUtf8Printable(inputPath);
            return false;
        }
        out.outPath = stem + g_suffixFwBin;
        out.output = std::move(bytes);
        return true;
    }

    if (map_.isInRamRange(address)) {
        result.kind = kConvertKindRam;
        if (!hasBinSuffix(inputPath)) return false;
        out.outPath = stem + g_suffixRamBin;
        out.output = std::move(bytes);
        return true;
    }

    result.kind = kConvertKindOutOfRange;
    LOG(ERROR) << "file err to bin fail:" << qUtf8Printable(inputPath);
    LOG(ERROR) << "load addr 0x:" << std::hex << address;
    LOG(ERROR) << "hint: load_addr " << hexAddress(address)
               << " lies outside the layout in force: " << map_.describe();
    return false;
}

bool kvBinFileOperate::convertInputFile(const QString& inputPath, ConvertResult& result,
                                        BinConversion& out) {
    out = BinConversion();
    QByteArray bytes;
    if (!getBinFile(inputPath, bytes)) {
        LOG(ERROR) << "get bin file fail " << qUtf8Printable(inputPath);
        LOG(ERROR) << "get bin file load address fail " << qUtf8Printable(inputPath);
        return false;
    }
    return convertImage(inputPath, std::move(bytes), result, out);
}

bool kvBinFileOperate::convertFile(QString& outPath, ConvertResult& result, QString inputPath) {
    outPath.clear();
    BinConversion conversion;
    if (!convertInputFile(inputPath, result, conversion)) return false;
    if (!conversion.passThrough && !writeBinFile(conversion.outPath, conversion.output)) {
        if (result.kind == kConvertKindFlash) {
            LOG(ERROR) << "bin to bin fail:" << qUtf8Printable(inputPath);
        }
        return false;
    }
    outPath = conversion.outPath;
    return true;
}
