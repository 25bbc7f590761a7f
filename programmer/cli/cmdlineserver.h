#pragma once

#include <QString>
#include <QTemporaryDir>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "command.h"
#include "imageconversion.h"
#include "imagerecords.h"
#include "jlinkagency.h"
#include "usart.h"

// Command-line mode: one run executes the one command named by the first word.
class cCmdLineServer {
  public:
    cCmdLineServer();
    ~cCmdLineServer();

    int run(int argc, char* argv[]);

    struct CommandRow;
    using Handler = int (cCmdLineServer::*)(const std::vector<std::string>& words,
                                            const CommandRow& row);
    // One row per command: its word, the description and syntax of its help
    // line, and its handler.
    struct CommandRow {
        const char* word;
        const char* description;
        const char* syntax;
        Handler handler;
        // What a syntax error prints after "syntax error!": nullptr for
        // "correct syntax:" and the help line's syntax, else a line of the
        // command's own.
        const char* ownSyntaxLine = nullptr;

        void saySyntaxError() const;
    };
    // The row of a command word; nullptr for a word that names no command.
    static const CommandRow* findCommand(const std::string& word);
    // The header line and one line per command, as help prints them.
    static std::string helpText();

    // One handler per command; words[0] is the command word, row its row.
    // The chip commands (cmdlinechip.cpp).
    int program(const std::vector<std::string>& words, const CommandRow& row);
    int erase(const std::vector<std::string>& words, const CommandRow& row);
    int eraseall(const std::vector<std::string>& words, const CommandRow& row);
    int download(const std::vector<std::string>& words, const CommandRow& row);
    int writeefuse(const std::vector<std::string>& words, const CommandRow& row);
    int reset(const std::vector<std::string>& words, const CommandRow& row);
    int load(const std::vector<std::string>& words, const CommandRow& row);
    int dump(const std::vector<std::string>& words, const CommandRow& row);
    // The tool commands (cmdlinetools.cpp), and help.
    int generate(const std::vector<std::string>& words, const CommandRow& row);
    int getdevice(const std::vector<std::string>& words, const CommandRow& row);
    int help(const std::vector<std::string>& words, const CommandRow& row);

    int setProductType(const std::string& text);
    int setNVDSReserve(const std::string& text);
    int parseFlashPara(const std::string& startText, const std::string& sizeText, uint32_t* start,
                       uint32_t* sizeKB);
    // 0 when the text is no serial number, or is 0 (which stands for any
    // probe), after the ERROR line.
    uint32_t parseSN(const std::string& text);
    int connectDevice(uint32_t sn, bool close);
    // The afterbuild image of a binary file, made in memory: 0, or -1 after
    // the ERROR line.
    int binFileAfterbuild(const QString& input, ImageConversion& conversion);
    // The same for a hex file, whose flat image is never written: 0, -1 (no
    // converter, or the hex step failed) or -2 (the binary step failed),
    // after the ERROR line.
    int hexFileAfterbuild(const QString& input, ImageConversion& conversion);

  private:
    // The common steps of the commands that take a flash layout: NVDS reserve,
    // flash parameters and layout, product type. Returns 0, or the step that
    // failed: 1 reserve, 2 flash parameters, 3 product type.
    int setLayout(const std::string& startText, const std::string& sizeText,
                  const std::string& typeText);
    // setLayout with the lines of program and generate: 0, or -1 after the
    // command's failure line.
    int layoutOrSay(const std::string& startText, const std::string& sizeText,
                    const std::string& typeText, const char* failed);
    // The afterbuild image of a hex or binary file, by its suffix, in memory:
    // 0, or -1 after the ERROR line.
    int convertBySuffix(const QString& path, ImageConversion& conversion);
    // The file that program and load hand to the chip: the input itself, the
    // afterbuild image written beside the input (the command's result), or,
    // for a hex file that already held its tail, a copy in a private folder
    // removed at the end of the run. 0, or -1 after the ERROR line.
    int imageFileForChip(const ImageConversion& conversion, QString& image);
    // Starts the programmed image from its tail's record: 0 or -1.
    int runImage(const QString& image);
    // The chip-information sequence of load and dump, through the generic
    // probe: 0 with the chip type, or -1 after the command's failure line.
    int readChipType(uint32_t sn, int* chipType, const char* failed);
    // The chip type as the product type, then the connect without close:
    // 0, or -1 after the command's failure line.
    int connectAsChipType(uint32_t sn, int chipType, const char* failed);
    // load's whole-flash erase with its wait: 0 to go on, or -1 after the
    // lines.
    int eraseChipForLoad(const std::string& flashId, bool known, int32_t eraseTime);
    int closeAgency();
    // The serial number of words[index] when the command has that word, else
    // 0 (any probe). A given one must name a probe on USB: 0, or -1 after the
    // reason (and the list of the probes when it names none of them).
    int serialOf(const std::vector<std::string>& words, size_t index, uint32_t* sn);
    // The probe list as the device command prints it, its first count rows
    // (0: all).
    void listProbes(const std::vector<JLinkEmuInfo>& list, uint32_t count);
    // The connect, with the serial number of words[index] when the command
    // has that word (serialOf).
    int connectWithOptionalSN(const std::vector<std::string>& words, size_t index);
    // The end of a command that went through: the probe is closed, then the
    // success line.
    int succeed(const char* line);
    // download and erase: layout from words 4 to 6, the serial number from
    // word 7 when given, then the connect.
    int prepareFlashCommand(const std::vector<std::string>& words);
    // Reads the chip's slots; 0 when [start, end] touches no image, boot
    // information or NVDS area.
    int checkRangeFree(uint64_t start, uint64_t end);

    // Destroyed in reverse order: the private folder, the serial link, the
    // agency, the command.
    Command command;
    cjLinkAgency agency;
    CUsart usart;
    std::unique_ptr<QTemporaryDir> scratch;
};
