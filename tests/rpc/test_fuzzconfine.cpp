// The RPC fuzz harness's handler keeps every path argument inside its own
// folder, or a fuzz run would read and write the host's files. Each method of
// the interface that takes a path is called, on a connected simulated chip,
// with a path into another folder that holds the file it would want; the
// other folder must stay as it was, and a read must find nothing to read.
#include <glog/logging.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QDir>
#include <QFile>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "efuse_images.h"
#include "images.h"
#include "rpcservice.h"
#include "tempdir.h"

namespace {

using zvfuzz::FuzzHandler;

std::map<std::string, std::string> folderContents(const std::string& dir) {
    std::map<std::string, std::string> out;
    for (const QString& name : QDir(QString::fromStdString(dir)).entryList(QDir::Files)) {
        std::ifstream in(dir + "/" + name.toStdString(), std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        out[name.toStdString()] = bytes.str();
    }
    return out;
}

// The interface's methods with a path among their arguments: a string named
// path, or the commit events that carry one.
std::set<std::string> pathMethods() {
    std::ifstream in(ZV_THRIFT_FILE);
    std::ostringstream text;
    text << in.rdbuf();
    const std::string all = text.str();
    const std::string service = all.substr(all.find("service TolvarServices"));
    std::set<std::string> out;
    const std::regex method(R"((\w+)\s*\(([^)]*)\))");
    for (std::sregex_iterator m(service.begin(), service.end(), method), end; m != end; ++m) {
        const std::string args = (*m)[2];
        if (std::regex_search(args, std::regex(R"(string\s+path\b|CommitEvent)"))) {
            out.insert((*m)[1]);
        }
    }
    return out;
}

struct Call {
    const char* method;
    const char* file;  // the file the call names, present in the other folder
    std::function<bool(FuzzHandler&, const std::string&)> run;  // true: it succeeded
};

class FuzzConfinement : public ::testing::Test {
  protected:
    void SetUp() override {
        inside = tmp.file("inside");
        outside = tmp.file("outside");
        const std::string state = tmp.file("chip");
        for (const auto& d : {inside, outside, state}) ASSERT_TRUE(QDir().mkpath(d.c_str()));
        writeFileText(state + "/chip.conf",
                      "chip = tolvar2\nflash_base = 0x00200000\nflash_kb = 1024\n");
        ::setenv("ZV8XXX_SIM_STATE", state.c_str(), 1);
    }
    void TearDown() override { ::unsetenv("ZV8XXX_SIM_STATE"); }

    TempDir tmp;
    std::string inside, outside;
};

TEST_F(FuzzConfinement, EveryPathArgumentStaysInTheHarnessFolder) {
    // Files the calls would accept: an afterbuild image, plain bytes for the
    // flash, a key efuse image, an Intel hex record pair and a binary for the
    // conversions.
    ImageSpec image;
    image.load = 0x00204000;
    writeFileBytes(outside + "/app_fw.bin", makeImage(image));
    image.load = 0x00210000;
    writeFileBytes(outside + "/add_fw.bin", makeImage(image));
    writeFileBytes(outside + "/data.bin", std::vector<uint8_t>(256, 0x5A));
    writeFileBytes(outside + "/Encrypt_key_info.bin", keyInfoImage(7));
    writeFileText(outside + "/app.hex",
                  ":020000040020DA\n:10000000000102030405060708090A0B0C0D0E0F78\n:00000001FF\n");
    writeFileBytes(outside + "/app.bin", std::vector<uint8_t>(1024, 0x33));

    const Call calls[] = {
        {"downloadFirmware", "app_fw.bin",
         [](FuzzHandler& h, const std::string& p) { return h.downloadFirmware(p); }},
        {"commitFirmware", "add_fw.bin",
         [](FuzzHandler& h, const std::string& p) {
             CommitEvent e;
             e.index = 0;
             e.action = "add";
             e.path = p;
             std::vector<CommitEvent> back;
             h.commitFirmware(back, {e});
             return !back.empty() && back[0].result;
         }},
        {"downloadEfuse", "Encrypt_key_info.bin",
         [](FuzzHandler& h, const std::string& p) {
             return h.downloadEfuse(p, EfuseType::smt, EfuseArea::both);
         }},
        {"downloadFlash", "data.bin",
         [](FuzzHandler& h, const std::string& p) {
             return h.downloadFlash(p, 0x00240000, FlashType::internal);
         }},
        {"dumpFlash", "dump.bin",
         [](FuzzHandler& h, const std::string& p) {
             return h.dumpFlash(0x00200000, 256, FlashType::internal, p);
         }},
        {"hexFileToBinFile", "app.hex",
         [](FuzzHandler& h, const std::string& p) {
             std::string out;
             h.hexFileToBinFile(out, p);
             return !out.empty();
         }},
        {"binFileToBinFile", "app.bin",
         [](FuzzHandler& h, const std::string& p) {
             std::string out;
             h.binFileToBinFile(out, p);
             return !out.empty();
         }},
    };

    std::set<std::string> covered;
    for (const auto& c : calls) covered.insert(c.method);
    EXPECT_EQ(covered, pathMethods()) << "a method that takes a path has no row here";

    FuzzHandler handler(QString::fromStdString(inside), true);
    handler.setFlashSize(0x00200000, 1024, 4);
    ConnPara para;
    para.speed = 4000;
    ASSERT_TRUE(handler.connect(ConnType::SWD, para));
    const auto before = folderContents(outside);
    for (const auto& c : calls) {
        for (const std::string& path :
             {outside + "/" + c.file,
              QDir::current()
                  .relativeFilePath(QString::fromStdString(outside + "/" + c.file))
                  .toStdString()}) {
            const bool ok = c.run(handler, path);
            EXPECT_EQ(folderContents(outside), before) << c.method << " " << path;
            // What it read, it read in its own folder, where no such file is.
            if (std::string(c.method) != "dumpFlash") {
                EXPECT_FALSE(ok) << c.method << " " << path;
            }
        }
    }
    // The dump went to the harness's folder.
    EXPECT_TRUE(QFile::exists(QString::fromStdString(inside + "/dump.bin")));
}

}  // namespace
