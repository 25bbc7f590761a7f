// The tool commands of the command line: generate (no chip) and device (the
// probe list).
#include <glog/logging.h>

#include <QFile>
#include <QFileInfo>
#include <QString>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <string>

#include "cmdlinelines.h"
#include "cmdlineoutput.h"
#include "cmdlineserver.h"
#include "durablefile.h"

namespace {

using zvcli::fail;
using zvcli::kGenerateOutput;
using zvcli::parseUnsigned;
using zvcli::resolveOutput;
using zvcli::say;

}  // namespace

int cCmdLineServer::generate(const std::vector<std::string>& words, const CommandRow& row) {
    const char* const failed = "generate failed.";
    if (words.size() != 6) {
        row.saySyntaxError();
        return fail(failed);
    }
    const QString input = QString::fromLocal8Bit(words[1].c_str());
    if (words[2].empty()) {
        // An empty output names no file; it is not taken for the root folder.
        say("output firmware file path error!");
        return fail(failed);
    }
    QString output;
    if (resolveOutput(QString::fromLocal8Bit(words[2].c_str()), kGenerateOutput, input, output) !=
        0) {
        return -1;
    }
    if (!QFileInfo::exists(input)) {
        say("file not exsit:" + words[1]);
        return fail(failed);
    }
    if (layoutOrSay(words[3], words[4], words[5], failed) != 0) return -1;
    // The image is made in memory and written once, under the output's name
    // only when whole: no intermediate lands beside the input.
    ImageConversion conversion;
    if (convertBySuffix(input, conversion) != 0) return fail(failed);
    const std::string target = QFile::encodeName(output).toStdString();
    if (zv::writeFileDurably(target, conversion.image.constData(),
                             size_t(conversion.image.size())) != zv::WriteStatus::kOk) {
        const int err = errno;
        LOG(ERROR) << "cannot write " << target << ": " << std::strerror(err);
        say("generate failed. copy file fail");
        return -1;
    }
    say("generate success.");
    return 0;
}

int cCmdLineServer::getdevice(const std::vector<std::string>& words, const CommandRow& row) {
    const char* const failed = "getdevice failed.";
    if (words.size() != 1 && words.size() != 2) {
        row.saySyntaxError();
        return fail(failed);
    }
    uint32_t count = 0;
    if (words.size() == 2 && !parseUnsigned(words[1], 10, &count)) {
        LOG(ERROR) << "error convert cout fail, cout : " << words[1]
                   << " , there will get all the device";
        count = 0;
    }
    std::vector<JLinkEmuInfo> list;
    if (agency.getEmulators(list, static_cast<int>(count)) < 0) return fail(failed);
    if (list.empty()) return fail("did not find device");
    listProbes(list, count);
    say("getdevice success.");
    return 0;
}

void cCmdLineServer::listProbes(const std::vector<JLinkEmuInfo>& list, uint32_t count) {
    const std::string dashes(63, '-');
    say(dashes);
    std::cout << "get device count: " << list.size() << std::endl;
    say("get device list:");
    say(dashes);
    say("No.\tProduct\t\t\tS/N\t");
    for (size_t i = 0; i < list.size() && (count == 0 || i < count); ++i) {
        const std::string name = list[i].productName();
        const uint32_t serial = list[i].serialNumber();
        std::cout << i << '\t' << name << '\t' << serial << std::endl;
        LOG(INFO) << "No." << i << " product:" << name << " S/N:" << serial;
    }
    say(dashes);
}
