// The service methods for efuse, NVDS, flash, OTP, the settings, the image
// conversions and the end of the service.
#include <glog/logging.h>

#include <QFile>
#include <QFileInfo>
#include <QString>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "command.h"
#include "efusewriter.h"
#include "filefactory.h"
#include "flashlayout.h"
#include "imageconversion.h"
#include "jlinkagency.h"
#include "producttypes.h"
#include "servicehandler.h"
#include "usart.h"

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

}  // namespace

bool TolvarServicesHandler::writableOutput(const char* method, const std::string& path) const {
    // The file system would see the path only up to the byte, so the check
    // would look at another path than the one written.
    if (path.find('\0') != std::string::npos) {
        LOG(ERROR) << method << " refused: the path holds a NUL byte";
        return false;
    }
    const std::string folder = protectedFolders.holding(path);
    if (folder.empty()) return true;
    LOG(ERROR) << method << " refused: " << path << " would be written in " << folder
               << ", whose files the service never replaces";
    return false;
}

bool TolvarServicesHandler::efuseDownloadAcceptable(const std::string& path, int efuseType,
                                                    int area) const {
    if (command->connection() == nullptr) {
        LOG(ERROR) << "no connect info";
        return false;
    }
    if (command->efuseWriter() == nullptr) {
        LOG(ERROR) << "oper null";
        return false;
    }
    if (area != kEfuseAreaMain && area != kEfuseAreaBackup && area != kEfuseAreaBoth) {
        LOG(ERROR) << "unsupported efuse type/area: type " << efuseType << " area " << area;
        return false;
    }
    const QFileInfo info(QString::fromStdString(path));
    if (!info.exists()) {
        LOG(ERROR) << "download efuse not exsit";
        LOG(ERROR) << "hint: no file at " << path;
        return false;
    }
    if (info.suffix() != "bin") {
        LOG(ERROR) << "the suffix of download efuse is wrong,it should be .bin";
        return false;
    }
    if (!info.isFile()) {
        LOG(ERROR) << "open download efuse failed";
        return false;
    }
    const qint64 size =
        efuseType == kEfuseTypeModeControl ? kEfuseModeControlSize : kEfuseKeyInfoSize;
    if (info.size() != size) {
        LOG(ERROR) << "input efuse data size invalid!";
        return false;
    }
    return true;
}

bool TolvarServicesHandler::downloadEfuse(const std::string& path, EfuseType::type efuseType,
                                          EfuseArea::type area) {
    if (command == nullptr) return false;
    const int type = static_cast<int>(efuseType);
    if (efuseType == EfuseType::testmode) {
        // The mode-control image goes in after a whole erase of the flash:
        // a request the download would refuse must not cost the flash.
        if (!efuseDownloadAcceptable(path, type, static_cast<int>(area)) ||
            command->checkEfuseDownload(QString::fromStdString(path), type,
                                        static_cast<int>(area)) != 0) {
            LOG(ERROR) << "jlinkDownloadEfuse failed";
            return false;
        }
        if (command->eraseAllFlash(0) != 0) {
            LOG(ERROR) << "eraseAllFlash failed";
            return false;
        }
    }
    if (command->downloadEfuse(QString::fromStdString(path), type, static_cast<int>(area)) != 0) {
        LOG(ERROR) << "jlinkDownloadEfuse failed";
        return false;
    }
    return true;
}

void TolvarServicesHandler::dumpEfuse(std::string& _return) {
    _return.clear();
    if (command == nullptr) return;
    uint8_t buffer[kEfuseSize] = {};
    const int n = zv::productTypeOrNone(g_productType).efuseDumpSize;
    if (command->readEfuse(0, n, buffer) != 0) {
        LOG(ERROR) << "DumpEfuse failed";
        return;
    }
    // Binary: zero bytes are data.
    _return.assign(reinterpret_cast<const char*>(buffer), static_cast<size_t>(n));
}

bool TolvarServicesHandler::writeEfuse(int32_t offset, int32_t size, const std::string& data) {
    if (command == nullptr) return false;
    // Efuse bits cannot be cleared: a write is sent only when it names
    // exactly the bytes it carries, all inside the efuse.
    if (size < 1 || size > kEfuseSize || data.size() != static_cast<size_t>(size) || offset < 0 ||
        offset > kEfuseSize - size) {
        LOG(ERROR) << "writeEfuse refused: offset " << offset << " size " << size << " data "
                   << data.size() << " bytes (the efuse holds " << kEfuseSize << ")";
        LOG(ERROR) << "writeEfuse failed";
        return false;
    }
    if (command->writeEfuse(offset, size, reinterpret_cast<const uint8_t*>(data.data())) != 0) {
        LOG(ERROR) << "writeEfuse failed";
        return false;
    }
    return true;
}

void TolvarServicesHandler::nvds(std::vector<NVDSInfo>& _return,
                                 const std::vector<NVDSInfo>& infos) {
    _return.clear();
    if (connType == ConnType::UART) {
        usart->usartNVDS(_return, infos);
    } else if (connType == ConnType::SWD) {
        agency->jlinkNVDS(_return, infos);
    }
}

bool TolvarServicesHandler::downloadFlash(const std::string& path, int32_t addr,
                                          FlashType::type flash) {
    return command != nullptr && command->downloadFlash(QString::fromStdString(path),
                                                        static_cast<uint32_t>(addr), flash) == 0;
}

bool TolvarServicesHandler::dumpFlash(int32_t addr, int32_t size, FlashType::type flash,
                                      const std::string& path) {
    if (command == nullptr) return false;
    if (!writableOutput("dumpFlash", path)) return false;
    // The dump replaces a file, never a device, FIFO or directory.
    const QFileInfo out(QString::fromStdString(path));
    if (out.exists() && !out.isFile()) {
        LOG(ERROR) << "dump file is not a regular file: " << path;
        return false;
    }
    return command->dumpFlashToFile(static_cast<uint32_t>(addr), static_cast<uint32_t>(size), flash,
                                    QString::fromStdString(path)) == 0;
}

bool TolvarServicesHandler::eraseAllFlash(FlashType::type flash) {
    return command != nullptr && command->eraseAllFlash(flash) == 0;
}

bool TolvarServicesHandler::erasePageFlash(int32_t startPage, int32_t endPage,
                                           FlashType::type flash) {
    return command != nullptr &&
           command->erasePageFlash(static_cast<uint32_t>(startPage), static_cast<uint32_t>(endPage),
                                   flash) == 0;
}

bool TolvarServicesHandler::configExternalFlash(const ExternalFlash& config) {
    LOG(INFO) << "start config exflash";
    return command != nullptr && command->cofigExternalFlash(config) == 0;
}

void TolvarServicesHandler::getFlashId(std::string& _return, FlashType::type flash) {
    _return.clear();
    if (command == nullptr) return;
    uint32_t size = 0;
    command->getFlashId(_return, size, flash);
}

void TolvarServicesHandler::setFlashSize(int64_t startAddr, int32_t size, int16_t productType) {
    if (startAddr < 0) {
        LOG(ERROR) << "start addr error!,start addr:" << startAddr;
        return;
    }
    // The start is taken to 32 bits; a flash that would end past the top of
    // the address space would wrap its end below its start.
    const auto start = static_cast<uint32_t>(startAddr);
    if (size < 1 || uint32_t(size) > zv::kMaxFlashKB ||
        uint64_t(start) + uint64_t(size) * 1024 > 0x100000000u) {
        LOG(ERROR) << "size error!,size:" << size;
        return;
    }
    LOG(INFO) << "called setFlashSize: startaddr:" << startAddr << " size:" << size;
    LOG(INFO) << "product type: " << productType;
    const zv::ProductType* type = zv::findProductType(productType);
    if (type == nullptr) {
        LOG(ERROR) << "product type error!";
        return;
    }
    const int32_t before = g_productType;
    g_productType = productType;
    g_nvdsReserve = type->nvdsReserve;
    ::setFlashSize(start, static_cast<uint32_t>(size));
    if (g_productType != before) agency->updateAgency(g_productType);
}

void TolvarServicesHandler::setNVDSStartAddr(int32_t addr) {
    Command::setNVDSStartAddr(static_cast<uint32_t>(addr));
}

void TolvarServicesHandler::setNVDSSectors(int32_t sectors) {
    Command::setNVDSSectors(static_cast<uint32_t>(sectors));
}

void TolvarServicesHandler::otpOperate(std::vector<OTPInfo>& _return,
                                       const std::vector<OTPInfo>& infos) {
    _return.clear();
    if (command == nullptr) {
        LOG(ERROR) << "Operate null";
        return;
    }
    command->operateOTP(_return, infos);
}

void TolvarServicesHandler::quit() {
    LOG(INFO) << "quit!" << std::endl;
    // The probe and the port are released; the process then ends here, on
    // the server thread, without static destructors that would race the
    // main thread's event loop.
    agency->close();
    usart->close();
    google::FlushLogFiles(google::GLOG_INFO);
    std::fflush(stdout);
    std::_Exit(0);
}

void TolvarServicesHandler::binFileToBinFile(std::string& _return, const std::string& path) {
    _return.clear();
    LOG(INFO) << "old bin:" << path;
    const QString input = QString::fromStdString(path);
    if (!regularInput(input, kMaxBinaryInput, "bin file")) {
        LOG(ERROR) << "bin file afterbuild fail:" << path;
        return;
    }
    for (const QString& output : conversionOutputs(input, false)) {
        if (!writableOutput("binFileToBinFile", output.toStdString())) return;
    }
    QString output;
    if (convertWith(fileFactory::kBinConverter, input, output)) _return = output.toStdString();
}

void TolvarServicesHandler::hexFileToBinFile(std::string& _return, const std::string& path) {
    _return.clear();
    const QString input = QString::fromStdString(path);
    if (!regularInput(input, kMaxHexInput, "hex file")) {
        LOG(ERROR) << "hex to bin fail:" << path;
        return;
    }
    for (const QString& output : conversionOutputs(input, true)) {
        if (!writableOutput("hexFileToBinFile", output.toStdString())) return;
    }
    // Both images are made in memory; only the result is written.
    ImageConversion conversion;
    switch (convertHexImage(input, conversion)) {
        case ConversionStep::kOk:
            break;
        case ConversionStep::kNoHexConverter:
            LOG(ERROR) << "get hex factory fail";
            return;
        case ConversionStep::kHexFailed:
            LOG(ERROR) << "hex to bin fail:" << path;
            return;
        case ConversionStep::kNoBinConverter:
            LOG(ERROR) << "get bin factory fail";
            return;
        case ConversionStep::kBinFailed:
            LOG(ERROR) << "bin file afterbuild fail:" << path << g_suffixTempBin;
            return;
    }
    // A flat image that already carries its tail is the result under the
    // intermediate's name, as it always was.
    if (!saveConvertedImage(conversion)) {
        LOG(ERROR) << "bin file afterbuild fail:" << conversion.binInput.toStdString();
        return;
    }
    _return = conversion.path.toStdString();
}
