#include "cmdlineserver.h"

#include <glog/logging.h>

#include <QString>
#include <cstring>
#include <iostream>
#include <utility>

// Header line and one line per command: first cell padded to 14, description
// to 52, then the syntax; every line ends in CR LF and is followed by an
// empty line.
const char* const cCmdLineServer::helpText =
    "command:      description:                                        syntax:\r\n\r\n"
    "program       program firmware file to internal flash             program <firmware file path> <run immediately:y | n> <flash start address(hex)> <flash size> <product type> <S/N(optional)>\r\n\r\n"
    "erase         erase the internal flash according to the address   erase <start address(hex)> <end address(hex)><force erase when conflict with firmware/bootinfo:y | n> <flash start address(hex)> <flash size> <product type> <S/N(optional)>\r\n\r\n"
    "eraseall      erase all the internal flash                        eraseall <product type> <S/N(optional)>\r\n\r\n"
    "download      download data file to internal flash                download <data file path> <start address(hex)> <force download when conflict with firmware/bootinfo:y | n> <flash start address(hex)> <flash size> <product type> <S/N(optional)>\r\n\r\n"
    "writeefuse    write data file to efuse                            writeefuse <Encrypt Key Info file path> <Mode Control file Path> <product type> <S/N(optional)>\r\n\r\n"
    "reset         reset the target                                    reset <product type> <S/N(optional)>\r\n\r\n"
    "generate      generate firmware file                              generate <input firmware file path> <output firmware file path> <flash start address(hex)> <flash size> <product type>\r\n\r\n"
    "device        get the emulators connected via USB                 device <display count(optional)>\r\n\r\n"
    "load          load firmware file to internal flash                load <firmware file path> <erase type> <run immediately:y | n> <S/N(optional)>\r\n\r\n"
    "dump          dump internal flash data to file                    dump <start address(hex)> <size(hex)> <file path> <S/N(optional)>\r\n\r\n"
    "help          show all available command                          help\r\n\r\n";

cCmdLineServer::cCmdLineServer() = default;
cCmdLineServer::~cCmdLineServer() = default;

int cCmdLineServer::run(int argc, char* argv[]) {
    LOG(INFO) << "Programmer start";
    std::vector<std::string> words;
    for (int i = 1; i < argc; ++i) {
        words.push_back(QString::fromLocal8Bit(argv[i]).toLocal8Bit().toStdString());
    }
    if (words.empty()) {
        std::cout << "there is no command,available command is as folows:" << std::endl
                  << helpText << std::endl;
        return 0;
    }

    // Commands not built yet answer like an unknown word.
    static const std::pair<const char*, Handler> kCommands[] = {
        {"help", &cCmdLineServer::help},
    };
    for (const auto& entry : kCommands) {
        if (words[0] == entry.first) {
            const int result = (this->*entry.second)(words);
            if (result == 0) LOG(INFO) << "Programmer finished";
            return result;
        }
    }
    std::cout << "unknown command,available command is as folows:" << std::endl
              << helpText << std::endl;
    return -1;
}

int cCmdLineServer::help(const std::vector<std::string>&) {
    std::cout << helpText << std::endl;
    return 0;
}
