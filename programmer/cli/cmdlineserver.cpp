#include "cmdlineserver.h"

#include <glog/logging.h>

#include <QFile>
#include <QFileInfo>
#include <QString>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>

#include "cmdlinelines.h"
#include "flashlayout.h"
#include "producttypes.h"

namespace {

using zvcli::fail;
using zvcli::parseUnsigned;
using zvcli::say;

constexpr uint32_t kProbeSpeedKHz = 4000;

// A product type word, decimal, a number with a row; both settings that take
// it log it.
bool parseProductType(const std::string& text, uint32_t* type) {
    if (!parseUnsigned(text, 10, type)) {
        LOG(ERROR) << "error convert product type : " << text;
        return false;
    }
    LOG(INFO) << "product type: " << *type;
    if (zv::findProductType(*type) == nullptr) {
        LOG(ERROR) << "error product type : " << *type;
        return false;
    }
    return true;
}

}  // namespace

namespace {

using Row = cCmdLineServer::CommandRow;

// In the order help lists them.
const Row kCommands[] = {
    {"program", "program firmware file to internal flash",
     "program <firmware file path> <run immediately:y | n> <flash start address(hex)> <flash "
     "size> <product type> <S/N(optional)>",
     &cCmdLineServer::program},
    // Its syntax line is printed as it always has been: no prefix, no
    // closing bracket.
    {"erase", "erase the internal flash according to the address",
     "erase <start address(hex)> <end address(hex)><force erase when conflict with "
     "firmware/bootinfo:y | n> <flash start address(hex)> <flash size> <product type> "
     "<S/N(optional)>",
     &cCmdLineServer::erase,
     "erase <start address(hex)> <end address(hex)><force erase when conflict with "
     "firmware/bootinfo:y | n> <flash start address(hex)> <flash size> <product type> "
     "<S/N(optional)"},
    {"eraseall", "erase all the internal flash", "eraseall <product type> <S/N(optional)>",
     &cCmdLineServer::eraseall},
    {"download", "download data file to internal flash",
     "download <data file path> <start address(hex)> <force download when conflict with "
     "firmware/bootinfo:y | n> <flash start address(hex)> <flash size> <product type> "
     "<S/N(optional)>",
     &cCmdLineServer::download},
    // Its syntax line spells "file Path" as it always has.
    {"writeefuse", "write data file to efuse",
     "writeefuse <Encrypt Key Info file path> <Mode Control file Path> <product type> "
     "<S/N(optional)>",
     &cCmdLineServer::writeefuse,
     "correct syntax:writeefuse <Encrypt Key Info file Path> <Mode Control file Path> <product "
     "type> <S/N(optional)>"},
    {"reset", "reset the target", "reset <product type> <S/N(optional)>", &cCmdLineServer::reset},
    {"generate", "generate firmware file",
     "generate <input firmware file path> <output firmware file path> <flash start "
     "address(hex)> <flash size> <product type>",
     &cCmdLineServer::generate},
    {"device", "get the emulators connected via USB", "device <display count(optional)>",
     &cCmdLineServer::getdevice},
    {"load", "load firmware file to internal flash",
     "load <firmware file path> <erase type> <run immediately:y | n> <S/N(optional)>",
     &cCmdLineServer::load},
    {"dump", "dump internal flash data to file",
     "dump <start address(hex)> <size(hex)> <file path> <S/N(optional)>", &cCmdLineServer::dump},
    {"help", "show all available command", "help", &cCmdLineServer::help},
};

// A help line: the first cell padded to 14, the description to 52, then the
// syntax; every line ends in CR LF and is followed by an empty line.
void appendHelpLine(std::string& text, const char* word, const char* description,
                    const char* syntax) {
    constexpr size_t kWordCell = 14;
    constexpr size_t kDescriptionCell = 52;
    const auto cell = [&text](const char* value, size_t width) {
        const size_t n = std::strlen(value);
        text += value;
        if (n < width) text.append(width - n, ' ');
    };
    cell(word, kWordCell);
    cell(description, kDescriptionCell);
    text += syntax;
    text += "\r\n\r\n";
}

}  // namespace

void cCmdLineServer::CommandRow::saySyntaxError() const {
    say("syntax error!");
    if (ownSyntaxLine != nullptr) {
        say(ownSyntaxLine);
    } else {
        say(std::string("correct syntax:") + syntax);
    }
}

const cCmdLineServer::CommandRow* cCmdLineServer::findCommand(const std::string& word) {
    for (const Row& row : kCommands) {
        if (word == row.word) return &row;
    }
    return nullptr;
}

std::string cCmdLineServer::helpText() {
    std::string text;
    appendHelpLine(text, "command:", "description:", "syntax:");
    for (const Row& row : kCommands) appendHelpLine(text, row.word, row.description, row.syntax);
    return text;
}

cCmdLineServer::cCmdLineServer() : agency("BLE") {}
cCmdLineServer::~cCmdLineServer() = default;

int cCmdLineServer::run(int argc, char* argv[]) {
    LOG(INFO) << "Programmer start";
    std::vector<std::string> words;
    for (int i = 1; i < argc; ++i) {
        words.push_back(QString::fromLocal8Bit(argv[i]).toLocal8Bit().toStdString());
    }
    if (words.empty()) {
        std::cout << "there is no command,available command is as folows:" << std::endl
                  << helpText() << std::endl;
        return 0;
    }
    if (const Row* row = findCommand(words[0])) {
        const int result = (this->*row->handler)(words, *row);
        if (result == 0) LOG(INFO) << "Programmer finished";
        return result;
    }
    std::cout << "unknown command,available command is as folows:" << std::endl
              << helpText() << std::endl;
    return -1;
}

int cCmdLineServer::help(const std::vector<std::string>&, const CommandRow&) {
    std::cout << helpText() << std::endl;
    return 0;
}

int cCmdLineServer::setProductType(const std::string& text) {
    uint32_t type = 0;
    if (!parseProductType(text, &type)) return -1;
    const int32_t before = g_productType;
    g_productType = static_cast<int32_t>(type);
    if (g_productType != before) agency.updateAgency(g_productType);
    return 0;
}

int cCmdLineServer::setNVDSReserve(const std::string& text) {
    uint32_t type = 0;
    if (!parseProductType(text, &type)) return -1;
    g_nvdsReserve = zv::findProductType(type)->nvdsReserve;
    return 0;
}

int cCmdLineServer::parseFlashPara(const std::string& startText, const std::string& sizeText,
                                   uint32_t* start, uint32_t* sizeKB) {
    uint32_t s = 0;
    uint32_t kb = 0;
    if (!parseUnsigned(startText, 16, &s)) {
        LOG(ERROR) << "error convert flash start address : " << startText;
        return -1;
    }
    if (!parseUnsigned(sizeText, 10, &kb)) {
        LOG(ERROR) << "error convert flash size : " << sizeText;
        return -1;
    }
    if (!flashSizeAllowed(kb)) {
        LOG(ERROR) << "flash size out of range(0,50M) : " << kb;
        return -1;
    }
    *start = s;
    *sizeKB = kb;
    return 0;
}

uint32_t cCmdLineServer::parseSN(const std::string& text) {
    uint32_t sn = 0;
    if (!parseUnsigned(text, 10, &sn) || sn == 0) {
        LOG(ERROR) << "error SN : " << text;
        return 0;
    }
    return sn;
}

int cCmdLineServer::serialOf(const std::vector<std::string>& words, size_t index, uint32_t* sn) {
    *sn = 0;
    if (words.size() != index + 1) return 0;
    // Taken as no serial number, a given one would let the library pick
    // whichever probe it finds: the wrong board programmed or erased.
    const uint32_t given = parseSN(words[index]);
    if (given == 0) return -1;
    std::vector<JLinkEmuInfo> list;
    if (agency.getEmulators(list, 0) < 0) {
        LOG(ERROR) << "probe list not read, SN:" << given;
        return -1;
    }
    for (const JLinkEmuInfo& probe : list) {
        if (probe.serialNumber() == given) {
            *sn = given;
            return 0;
        }
    }
    LOG(ERROR) << "select jlink fail, Specific serial number not found on USB,SN:" << given;
    std::cout << "no probe with S/N " << given << " on USB" << std::endl;
    if (list.empty()) {
        say("did not find device");
    } else {
        listProbes(list, 0);
    }
    return -1;
}

int cCmdLineServer::connectDevice(uint32_t sn, bool close) {
    int serial = static_cast<int>(sn);
    int result = agency.connect(kProbeSpeedKHz, &serial, close);
    if (result != 0) {
        LOG(ERROR) << "connet failed:" << result;
        return result;
    }
    command.setConnection(&agency);
    switch (command.enterDfuProgram([this] { return agency.GoToDFU(); })) {
        case Command::DfuEntry::kReady:
            return 0;
        case Command::DfuEntry::kNoDfu:
            LOG(ERROR) << "failed to go to dfu";
            return -1;
        case Command::DfuEntry::kSpeedUnchanged:
            LOG(ERROR) << "modify speed failed.";
            return -1;
    }
    return -1;
}

int cCmdLineServer::binFileAfterbuild(const QString& input, ImageConversion& conversion) {
    const ConversionStep step = convertBinImage(input, conversion);
    logBinConversionFault(step, input.toLocal8Bit().constData(), "");
    return step == ConversionStep::kOk ? 0 : -1;
}

int cCmdLineServer::hexFileAfterbuild(const QString& input, ImageConversion& conversion) {
    const ConversionStep step = convertHexImage(input, conversion);
    logHexConversionFault(step, input.toLocal8Bit().constData(), "");
    switch (step) {
        case ConversionStep::kOk:
            return 0;
        case ConversionStep::kBinFailed:
            return -2;
        default:
            return -1;
    }
}

int cCmdLineServer::setLayout(const std::string& startText, const std::string& sizeText,
                              const std::string& typeText) {
    uint32_t type = 0;
    if (!parseProductType(typeText, &type)) return 1;
    uint32_t start = 0;
    uint32_t kb = 0;
    if (parseFlashPara(startText, sizeText, &start, &kb) != 0) return 2;
    logFlashChoice(start, kb);
    // Read a second time where the type was always taken, so that its log
    // line stands twice as before.
    if (!parseProductType(typeText, &type)) return 3;
    if (chooseChip(*zv::findProductType(type), start, kb) == ChipChoice::kOtherType) {
        agency.updateAgency(g_productType);
    }
    return 0;
}

int cCmdLineServer::layoutOrSay(const std::string& startText, const std::string& sizeText,
                                const std::string& typeText, const char* failed) {
    switch (setLayout(startText, sizeText, typeText)) {
        case 0:
            return 0;
        case 2:
            say("get flash info failed.");
            break;
        case 3:
            say("update agent failed.");
            break;
        default:
            break;
    }
    return fail(failed);
}

int cCmdLineServer::convertBySuffix(const QString& path, ImageConversion& conversion) {
    switch (imageKindOf(path)) {
        case ImageKind::kHex:
            if (hexFileAfterbuild(path, conversion) == 0) return 0;
            LOG(ERROR) << "error hex2bin";
            return -1;
        case ImageKind::kBin:
            if (binFileAfterbuild(path, conversion) == 0) return 0;
            LOG(ERROR) << "error bin 2 afterbuild bin";
            return -1;
        case ImageKind::kOther:
            break;
    }
    LOG(ERROR) << "error file type:"
               << QFileInfo(path).suffix().toLower().toLocal8Bit().constData();
    LOG(ERROR) << "hint: an image is a .hex or a .bin file, not " << path.toLocal8Bit().constData();
    return -1;
}

int cCmdLineServer::imageFileForChip(const ImageConversion& conversion, QString& image) {
    image = conversion.path;
    switch (conversion.file) {
        case ImageConversion::File::kInput:
            return 0;
        case ImageConversion::File::kResult:
            // The afterbuild image stays beside the input as the command's result.
            return saveConvertedImage(conversion) ? 0 : -1;
        case ImageConversion::File::kIntermediate:
            break;
    }
    // A hex file that already held its tail has no result of its own: the
    // chip's copy goes to a private folder that ends with the run.
    scratch = std::make_unique<QTemporaryDir>();
    if (scratch->isValid()) {
        image = scratch->filePath(QFileInfo(conversion.path).fileName());
        QFile file(image);
        const bool written = file.open(QIODevice::WriteOnly) &&
                             file.write(conversion.image) == conversion.image.size() &&
                             file.flush();
        file.close();
        if (written) return 0;
    }
    LOG(ERROR) << "cannot keep the image for the chip: " << image.toLocal8Bit().constData();
    return -1;
}

int cCmdLineServer::closeAgency() { return agency.close(); }

int cCmdLineServer::connectWithOptionalSN(const std::vector<std::string>& words, size_t index) {
    uint32_t sn = 0;
    if (serialOf(words, index, &sn) != 0) return -1;
    return connectDevice(sn, true);
}

int cCmdLineServer::succeed(const char* line) {
    if (closeAgency() != 0) return -1;
    say(line);
    return 0;
}

int cCmdLineServer::prepareFlashCommand(const std::vector<std::string>& words) {
    if (setLayout(words[4], words[5], words[6]) != 0) return -1;
    return connectWithOptionalSN(words, 7) != 0 ? -1 : 0;
}
