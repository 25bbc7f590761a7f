#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "jlinknessa.h"
#include "jlinkombrin.h"
#include "jlinktolvar.h"
#include "jlinktolvar2.h"
#include "probefixture.h"

namespace {

struct Gen {
    const char* chip;
    int type;
    uint32_t base;
    uint32_t ready;
    uint32_t load;
    std::vector<uint32_t> connectSleeps;
    std::vector<uint32_t> dfuSleeps;
};

const Gen kTolvar{"tolvar", 0, 0x30006000, 0x30006010, 0x30010000, {800, 80, 800}, {500}};
const Gen kTolvarII{"tolvar2", 4, 0x20002B80, 0x20002B90, 0x20020000, {}, {}};
const Gen kNessa{"nessa", 1, 0x30006000, 0x20006010, 0x20040000, {160, 80, 800}, {500, 2000}};
const Gen kOmbrin{"ombrin", 2, 0x20002420, 0x20002430, 0x20008000, {160, 80, 800}, {200}};

std::string hex8(uint32_t v) {
    char b[16];
    std::snprintf(b, sizeof b, "0x%08X", v);
    return b;
}

class DfuTest : public zvtest::ProbeFixture {
  protected:
    void make(const Gen& g, zvtest::ChipConf conf, const QString& appDir = ZV_BIN_DIR) {
        ProbeFixture::make(g.chip, g.type, conf, appDir);
    }
    void make(const Gen& g) { make(g, {}); }
    // Connected and in DFU, with the trace and the sleeps cleared.
    void ready(const Gen& g) { makeReady(g.chip, g.type, {}); }
    int getInfo(uint8_t* info17 = nullptr) {
        uint8_t local[17];
        return agency->sendAndReceive(CMD_GET_INFO, nullptr, 0, info17 ? info17 : local, 17, 0);
    }
};

class EveryGeneration : public DfuTest, public ::testing::WithParamInterface<Gen> {};

TEST_P(EveryGeneration, ConnectsGoesToDfuAndExchangesFrames) {
    const Gen& g = GetParam();
    make(g);
    LogCapture log;
    ASSERT_EQ(connect(), 0);
    EXPECT_EQ(sleepLengths(), g.connectSleeps);
    clock.sleeps.clear();
    ASSERT_EQ(agency->GoToDFU(), 0);
    EXPECT_EQ(sleepLengths(), g.dfuSleeps);  // ready at the first poll
    EXPECT_TRUE(log.has(containing("GoToDFU success!"), google::GLOG_INFO));
    EXPECT_EQ(word(g.ready), 0u);
    EXPECT_EQ(core().dfuStarts, 1u);
    EXPECT_EQ(core().vtorMismatches, 0u);
    // Started from the image's vector table.
    EXPECT_FALSE(chip->calls("JLINK_DownloadFile(\"" ZV_BIN_DIR).empty());
    EXPECT_EQ(chip->calls("JLINKARM_WriteU32(0xE000ED08").at(0),
              "JLINKARM_WriteU32(0xE000ED08, " + hex8(g.load) + ") = 0");
    EXPECT_EQ(chip->calls("JLINKARM_WriteReg(15").at(0),
              "JLINKARM_WriteReg(15, " + hex8(g.load + 0x81) + ") = 0");

    chip->clearTrace();
    clock.sleeps.clear();
    uint8_t info[17] = {};
    ASSERT_EQ(getInfo(info), 0);
    EXPECT_EQ(info[0], 1);
    EXPECT_EQ(info[1], 0xD0);  // the DFU program answered
    const auto t = chip->trace();
    const std::vector<std::string> expected = {
        "JLINKARM_WriteMem(" + hex8(g.base + 0x10) + ", 6) = 0",
        "JLINKARM_WriteMem(" + hex8(g.base + 0x20) + ", 8) = 0",
        "JLINKARM_WriteMem(" + hex8(g.base + 0x04) + ", 4) = 0",
        "JLINKARM_WriteMem(" + hex8(g.base) + ", 4) = 0",
    };
    size_t at = 0;
    for (const auto& line : t) {
        if (line.rfind("JLINKARM_WriteMem", 0) == 0 && at < expected.size()) {
            EXPECT_EQ(line.substr(0, expected[at].size()), expected[at]);
            ++at;
        }
    }
    EXPECT_EQ(at, expected.size());
    const auto reads = chip->calls("JLINKARM_ReadMem(");
    ASSERT_EQ(reads.size(), 2u);  // one header poll, one answer read
    EXPECT_EQ(reads[0].rfind("JLINKARM_ReadMem(" + hex8(g.base + 0x10) + ", 6) = 0 data", 0), 0u);
    EXPECT_EQ(reads[1].rfind("JLINKARM_ReadMem(" + hex8(g.base + 0x20) + ", 25) = 0 data", 0), 0u);
    EXPECT_TRUE(clock.sleeps.size() == 0);
    uint8_t header[6];
    ASSERT_EQ(JLINKARM_ReadMem(g.base + 0x10, 6, header), 0);
    EXPECT_EQ(std::vector<uint8_t>(header, header + 6), std::vector<uint8_t>(6, 0));

    // Registers through the DFU program.
    uint8_t set[9] = {0, 0x00, 0x01, 0x00, 0x40, 0x78, 0x56, 0x34, 0x12};
    uint8_t ok[1];
    ASSERT_EQ(agency->sendAndReceive(CMD_REGISTER, set, 9, ok, 1, 0), 0);
    uint8_t get[5] = {1, 0x00, 0x01, 0x00, 0x40};
    uint8_t value[5] = {};
    ASSERT_EQ(agency->sendAndReceive(CMD_REGISTER, get, 5, value, 5, 0), 0);
    EXPECT_EQ(zvGetU32(value + 1), 0x12345678u);
    // Types the DFU program does not serve yet are refused.
    uint8_t erase[3] = {16, 0, 0};
    EXPECT_EQ(agency->sendAndReceive(0x77, erase, 3, ok, 1, 0), -1);

    EXPECT_TRUE(agency->probe()->isTargetAlive());
    EXPECT_EQ(agency->close(), 0);
    EXPECT_FALSE(agency->probe()->isTargetAlive());
}

INSTANTIATE_TEST_SUITE_P(Dfu, EveryGeneration,
                         ::testing::Values(kTolvar, kTolvarII, kNessa, kOmbrin),
                         [](const ::testing::TestParamInfo<Gen>& i) {
                             return std::string(i.param.chip);
                         });

// A stale ready value in RAM is cleared before the start on every generation,
// so a DFU program that never reports ready times out.
TEST_P(EveryGeneration, StaleReadyValueDoesNotPassForAStart) {
    const Gen& g = GetParam();
    make(g, {{"dfu_ready", "never"}});
    ASSERT_EQ(connect(), 0);
    zvsim::probeWrite32(g.ready, zvsim::kDfuReady);
    LogCapture log;
    EXPECT_EQ(agency->GoToDFU(), -1);
    EXPECT_TRUE(log.has(containing("Checking DFU timeout!"), google::GLOG_ERROR));
}

TEST_F(DfuTest, WrongChipVersions) {
    const struct {
        const Gen* g;
        const char* key;
        const char* value;
        const char* message;
    } cases[] = {
        {&kTolvar, "version_45004", "0x1234", "Invalid chip version."},
        {&kTolvarII, "version_45004", "0x00000B88", "Invalid chip version."},
        {&kNessa, "version_45004", "0x691E2A4B", "Invalid chip version. 0x691e2a4b"},
        {&kOmbrin, "version_204", "0x39765147", "Invalid chip version.39765147"},
    };
    for (const auto& c : cases) {
        delete agency;
        make(*c.g, {{c.key, c.value}});
        ASSERT_EQ(connect(), 0) << c.g->chip;
        LogCapture log;
        EXPECT_EQ(agency->GoToDFU(), -1) << c.g->chip;
        EXPECT_TRUE(log.has(containing(c.message), google::GLOG_ERROR)) << c.g->chip;
        EXPECT_TRUE(chip->calls("JLINK_DownloadFile").empty());
    }
}

TEST_F(DfuTest, PreparationFailures) {
    const struct {
        const Gen* g;
        const char* key;
        const char* value;
        const char* ops;
        const char* message;
    } cases[] = {
        {&kTolvarII, "mem_fail_addr", "0xE000EDFC", "write", "Write 0xE000EDFC fail"},
        {&kTolvarII, "mem_fail_addr", "0xE000ED0C", "write", "Write 0xE000ED0C fail"},
        {&kTolvarII, "mem_fail_addr", "0x4000A488", "write", "Write MEM_PWR_WKUP fail"},
        {&kOmbrin, "mem_fail_addr", "0x4000A48C", "write", "Write MEM_PWR_WKUP_1 fail"},
        {&kOmbrin, "mem_fail_addr", "0x4000A490", "read", "Write MEM_PWR_APPLY fail"},
        {&kNessa, "mem_fail_addr", "0xA000A490", "read", "read MEM_PWR_APPLY fail"},
        {&kNessa, "mem_fail_addr", "0xA000A490", "write", "Write MEM_PWR_APPLY fail"},
        {&kNessa, "reset_fail", "1", "both", "reset fail:-1"},
        {&kNessa, "halt_fail_first", "1000", "both", "halt fail:1"},
    };
    for (const auto& c : cases) {
        delete agency;
        make(*c.g);
        ASSERT_EQ(connect(), 0) << c.message;
        chip->set(c.key, c.value);
        chip->set("mem_fail_ops", c.ops);
        LogCapture log;
        EXPECT_EQ(agency->GoToDFU(), -1) << c.message;
        EXPECT_TRUE(log.has(containing(c.message), google::GLOG_ERROR)) << c.message;
        EXPECT_TRUE(chip->calls("JLINK_DownloadFile").empty()) << c.message;
    }
}

TEST_F(DfuTest, MissingImageFailsAtOnceOnTolvarAndAfterTheWaitOnOmbrin) {
    TempDir empty;
    make(kTolvar, {}, QString::fromStdString(empty.path()));
    ASSERT_EQ(connect(), 0);
    {
        LogCapture log;
        clock.count = 0;
        EXPECT_EQ(agency->GoToDFU(), -1);
        EXPECT_TRUE(log.has(containing("Failed to DownloadFile to: 30010000"), google::GLOG_ERROR));
        // The place the file was looked for, for whoever has to put it there.
        EXPECT_TRUE(log.has(
            containing("DFU image not found: " + empty.file("tolvarconfig/dfu_jlink_c4.bin")),
            google::GLOG_ERROR));
        EXPECT_EQ(clock.count, 1u);  // the breakpoint run only
    }
    delete agency;
    make(kOmbrin, {}, QString::fromStdString(empty.path()));
    ASSERT_EQ(connect(), 0);
    zvsim::probeWrite32(kOmbrin.ready, zvsim::kDfuReady);  // stale
    clock.recordPositions(false);
    clock.count = 0;
    LogCapture log;
    EXPECT_EQ(agency->GoToDFU(), -1);
    EXPECT_TRUE(log.has(containing("Failed to DownloadFile to: 0x20008000"), google::GLOG_ERROR));
    EXPECT_TRUE(
        log.has(containing("DFU image not found: " + empty.file("ombrinconfig/dfu_jlink_down.bin")),
                google::GLOG_ERROR));
    EXPECT_TRUE(log.has(containing("Checking DFU timeout! there maybe has hardware default."),
                        google::GLOG_ERROR));
    EXPECT_EQ(clock.count, 1u + 6000u);
    EXPECT_TRUE(chip->calls("JLINKARM_Go() starts").empty());
}

// What the probe library is handed as the DFU image: a regular, non-empty
// file that fits the RAM from the load address (the chip's RAM ranges, as
// sim/README.md lists them), or nothing; Ombrin still waits for its ready
// word after such a failure.
TEST_F(DfuTest, DfuImagesThatCannotBeLoadedAreNotHandedToTheLibrary) {
    const struct {
        const Gen* g;
        const char* image;
        uint32_t ramEnd;
        const char* downloadFailure;
    } generations[] = {
        {&kTolvar, "tolvarconfig/dfu_jlink_c4.bin", 0x30040000,
         "Failed to DownloadFile to: 30010000"},
        {&kTolvarII, "tolvar2config/tolvar2_dfu_jlink.bin", 0x20040000,
         "Failed to DownloadFile to: 0x20020000"},
        {&kNessa, "nessaconfig/dfu_jlink_nessa_b1.bin", 0x20080000, "Failed to DownloadFile "},
        {&kOmbrin, "ombrinconfig/dfu_jlink_down.bin", 0x20010000,
         "Failed to DownloadFile to: 0x20008000"},
    };
    enum Kind { kDirectory, kDevice, kEmpty, kOneTooMany, kExactFit };
    const struct {
        Kind kind;
        const char* line;  // nullptr: the library gets the file
    } cases[] = {
        {kDirectory, "DFU image is not a regular file: "},
        {kDevice, "DFU image is not a regular file: "},
        {kEmpty, "DFU image is empty: "},
        {kOneTooMany, "DFU image too large: "},
        {kExactFit, nullptr},
    };
    for (const auto& gen : generations) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(gen.g->chip) + " case " + std::to_string(c.kind));
            TempDir dir;
            const std::string image = dir.file(gen.image);
            ::mkdir(image.substr(0, image.rfind('/')).c_str(), 0755);
            const size_t room = gen.ramEnd - gen.g->load;
            switch (c.kind) {
                case kDirectory:
                    ::mkdir(image.c_str(), 0755);
                    break;
                case kDevice:
                    ASSERT_EQ(::symlink("/dev/zero", image.c_str()), 0);
                    break;
                case kEmpty:
                    writeFileBytes(image, {});
                    break;
                case kOneTooMany:
                case kExactFit:
                    writeFileBytes(image, std::vector<uint8_t>(room + (c.kind == kOneTooMany), 0));
                    break;
            }
            delete agency;
            make(*gen.g, {}, QString::fromStdString(dir.path()));
            ASSERT_EQ(connect(), 0);
            clock.recordPositions(false);
            clock.count = 0;
            LogCapture log;
            EXPECT_EQ(agency->GoToDFU(), -1);
            const bool waits = gen.g == &kOmbrin;
            if (c.line == nullptr) {
                EXPECT_EQ(chip->calls("JLINK_DownloadFile").size(), 1u);
                continue;  // loaded, but no DFU program: the ready wait times out
            }
            EXPECT_TRUE(log.has(containing(c.line), google::GLOG_ERROR));
            EXPECT_TRUE(log.has(containing(gen.downloadFailure), google::GLOG_ERROR));
            EXPECT_TRUE(chip->calls("JLINK_DownloadFile").empty());
            EXPECT_EQ(log.has(containing("Checking DFU timeout!"), google::GLOG_ERROR), waits);
            EXPECT_TRUE(chip->calls("JLINKARM_WriteReg").empty());
        }
    }
}

TEST_F(DfuTest, OmbrinImageWithoutResetVector) {
    TempDir dir;
    ::mkdir(dir.file("ombrinconfig").c_str(), 0755);
    std::vector<uint8_t> image(64, 0xFF);
    writeFileBytes(dir.file("ombrinconfig/dfu_jlink_down.bin"), image);
    make(kOmbrin, {}, QString::fromStdString(dir.path()));
    ASSERT_EQ(connect(), 0);
    clock.recordPositions(false);
    LogCapture log;
    EXPECT_EQ(agency->GoToDFU(), -1);
    EXPECT_TRUE(log.has(containing("read pc Failed!ffffffff"), google::GLOG_ERROR));
    EXPECT_TRUE(chip->calls("JLINKARM_WriteReg").empty());
    EXPECT_TRUE(log.has(containing("Checking DFU timeout! there maybe has hardware default."),
                        google::GLOG_ERROR));
}

TEST_F(DfuTest, ResumeFailureEndsTolvarAndNessaButOthersWait) {
    const struct {
        const Gen* g;
        uint64_t sleeps;  // in go-to-DFU, the ready wait after the failure included
    } cases[] = {{&kTolvar, 1}, {&kNessa, 1}, {&kTolvarII, 6000}, {&kOmbrin, 1 + 6000}};
    for (const auto& c : cases) {
        delete agency;
        make(*c.g);
        ASSERT_EQ(connect(), 0);
        chip->set("device_family", "99");  // PC register unknown: not started
        clock.recordPositions(false);
        LogCapture log;
        const uint64_t before = clock.count;
        EXPECT_EQ(agency->GoToDFU(), -1) << c.g->chip;
        EXPECT_TRUE(log.has(containing("Resume Failed!"), google::GLOG_ERROR)) << c.g->chip;
        EXPECT_EQ(clock.count - before, c.sleeps) << c.g->chip;
        EXPECT_EQ(core().dfuStarts, 0u);
    }
}

TEST_F(DfuTest, ReadyWaits) {
    make(kTolvar, {{"dfu_ready", "never"}});
    ASSERT_EQ(connect(), 0);
    clock.recordPositions(false);
    clock.count = 0;
    LogCapture log;
    EXPECT_EQ(agency->GoToDFU(), -1);
    EXPECT_EQ(clock.count, 1u + 6000u);
    EXPECT_TRUE(log.has(containing("Checking DFU timeout!"), google::GLOG_ERROR));

    // Nessa waits 2 s first, then polls 600 times 10 ms apart.
    delete agency;
    make(kNessa, {{"dfu_ready", "never"}});
    ASSERT_EQ(connect(), 0);
    clock.sleeps.clear();
    EXPECT_EQ(agency->GoToDFU(), -1);
    const auto s = sleepLengths();
    ASSERT_EQ(s.size(), 2u + 600u);
    EXPECT_EQ(s[1], 2000u);
    EXPECT_EQ(s[2], 10u);
    EXPECT_EQ(s.back(), 10u);
}

TEST_F(DfuTest, NessaAndOmbrinRetryTheTargetConnect) {
    make(kNessa, {{"connect_fail_first", "2"}});
    LogCapture log;
    EXPECT_EQ(connect(), 0);
    EXPECT_TRUE(log.has(containing("jlink connect cnt:3"), google::GLOG_INFO));
    EXPECT_TRUE(log.has(containing("jlink connect ret:0"), google::GLOG_INFO));
    const std::vector<uint32_t> pulses = {160, 80, 800, 160, 80, 200, 160, 80, 200};
    EXPECT_EQ(sleepLengths(), pulses);
    EXPECT_TRUE(log.has(containing("jlink sdevice:0"), google::GLOG_INFO));

    delete agency;
    make(kOmbrin, {{"connect_fail_first", "1000"}, {"trace", "0"}});
    clock.recordPositions(false);
    clock.count = 0;
    EXPECT_EQ(connect(), -1);
    EXPECT_TRUE(log.has(containing("jlink connect ret:-1"), google::GLOG_INFO));
    EXPECT_EQ(clock.count, 200u * 3);

    // A failed selection is not retried.
    delete agency;
    make(kNessa);
    int sn = 4711;
    clock.count = 0;
    EXPECT_EQ(agency->connect(4000, &sn, true), -1);
    EXPECT_TRUE(log.has(containing("reset failed,input SN:4711"), google::GLOG_ERROR));
    EXPECT_EQ(clock.count, 0u);
}

TEST_F(DfuTest, TolvarIIResetsThroughTheCoreOnlyWithItsTypeFile) {
    TempDir dir;
    ::mkdir(dir.file("tolvar2config").c_str(), 0755);
    writeFileBytes(dir.file("tolvar2config/tolvar2_dfu_jlink.bin"),
                   readFileBytes(std::string(ZV_BIN_DIR) + "/tolvar2config/tolvar2_dfu_jlink.bin"));
    make(kTolvarII, {}, QString::fromStdString(dir.path()));
    ASSERT_EQ(connect(), 0);
    EXPECT_EQ(agency->GoToDFU(), 0);
    EXPECT_TRUE(chip->calls("JLINKARM_WriteU32(0xE000EDFC").empty());
    EXPECT_TRUE(chip->calls("JLINKARM_WriteU32(0xE000ED0C").empty());
    EXPECT_EQ(sleepLengths(), std::vector<uint32_t>{200});

    // The chip the type file is for starts its DFU program only after that
    // reset.
    delete agency;
    make(kTolvarII, {{"vector_catch_start", "1"}});
    ASSERT_EQ(connect(), 0);
    LogCapture log;
    EXPECT_EQ(agency->GoToDFU(), 0);
    EXPECT_TRUE(log.has(containing("sepecail reset"), google::GLOG_INFO));
    EXPECT_EQ(chip->calls("JLINKARM_WriteU32(0xE000ED0C").at(0),
              "JLINKARM_WriteU32(0xE000ED0C, 0x05FA0001) = 0");
}

TEST_F(DfuTest, NessaUnlockKey) {
    make(kNessa, {{"unlock_key", "0x5AA5C33C"}, {"dfu_ready", "now"}});
    ASSERT_EQ(connect(), 0);
    clock.recordPositions(false);
    EXPECT_EQ(agency->GoToDFU(), -1);  // the placeholder key does not unlock
    const uint32_t saved = cjLinkNessa::unlockKey;
    cjLinkNessa::unlockKey = 0x5AA5C33C;
    EXPECT_EQ(agency->GoToDFU(), 0);
    cjLinkNessa::unlockKey = saved;
    // The setting overrides the default; a value that is no number does not.
    setenv(cjLinkNessa::kUnlockKeyEnv, "0x5AA5C33C", 1);
    EXPECT_EQ(agency->GoToDFU(), 0);
    setenv(cjLinkNessa::kUnlockKeyEnv, "0x5AA5C33CX", 1);
    EXPECT_EQ(cjLinkNessa::currentUnlockKey(), saved);
    unsetenv(cjLinkNessa::kUnlockKeyEnv);
}

TEST_F(DfuTest, AgencyReplacesTheProbeObjectWhenTheTypeChanges) {
    make(kTolvar);
    EXPECT_EQ(typeid(*agency->probe()), typeid(cjLinkTolvar));
    ASSERT_EQ(connect(), 0);
    ASSERT_EQ(JLINKARM_IsOpen(), 1);
    g_productType = 4;
    agency->updateAgency(4);
    EXPECT_EQ(typeid(*agency->probe()), typeid(cjLinkTolvarII));
    EXPECT_EQ(JLINKARM_IsOpen(), 0);  // the old object closed the probe
    for (const auto& c :
         {std::make_pair(1, &typeid(cjLinkNessa)), std::make_pair(2, &typeid(cjLinkOmbrin)),
          std::make_pair(3, &typeid(cjLinkOperate))}) {
        g_productType = c.first;
        agency->updateAgency(c.first);
        EXPECT_EQ(typeid(*agency->probe()), *c.second);
    }
}

// ---- the mailbox transport -------------------------------------------------

TEST_F(DfuTest, RequestLimitsAndLengthWord) {
    ready(kTolvar);
    std::vector<uint8_t> frame(1040, 0);
    LogCapture log;
    EXPECT_EQ(agency->sendReq(frame.data(), 1040), -2);
    EXPECT_TRUE(chip->trace().empty());
    EXPECT_FALSE(log.has(containing("sendReq: "), google::GLOG_INFO));

    chip->set("dfu_answer", "never");
    EXPECT_EQ(agency->sendReq(frame.data(), 1039), 0);
    EXPECT_EQ(chip->calls("JLINKARM_WriteMem(0x30006020, 1039)").size(), 1u);
    EXPECT_EQ(agency->sendReq(frame.data(), 300), 0);
    uint8_t lengthWord[4];
    ASSERT_EQ(JLINKARM_ReadMem(0x30006004, 4, lengthWord), 0);
    EXPECT_EQ(std::vector<uint8_t>(lengthWord, lengthWord + 4),
              (std::vector<uint8_t>{0x2C, 0x01, 0x00, 0x00}));
}

TEST_F(DfuTest, ReceiveTimeouts) {
    ready(kTolvar);
    chip->set("dfu_answer", "never");
    chip->set("trace", "0");
    clock.recordPositions(false);
    LogCapture log;
    EXPECT_EQ(getInfo(), -1);
    EXPECT_EQ(clock.count, 6000u);
    EXPECT_EQ(log.count(containing("[receiveRsp] timeout"), google::GLOG_ERROR), 1);
    EXPECT_TRUE(log.has(containing("receiveRsp failed!"), google::GLOG_ERROR));

    uint8_t erase[3] = {17, 0, 0};
    clock.count = 0;
    uint8_t ok[1];
    EXPECT_EQ(agency->sendAndReceive(CMD_ERASE_FLASH, erase, 3, ok, 1, 1), -1);
    EXPECT_EQ(clock.count, 120000u);
    EXPECT_TRUE(log.has(containing("receiveRsp4ExFlash failed!"), google::GLOG_ERROR));
}

// Reads that take time (each reading of the clock moves it on) do not
// stretch the waits: they end once their time has passed, after fewer polls.
TEST_F(DfuTest, ReceiveTimeOutsAreTime) {
    ready(kTolvar);
    chip->set("dfu_answer", "never");
    chip->set("trace", "0");
    clock.recordPositions(false);
    clock.moveOnEachReading(500);
    const struct {
        uint8_t external;
        uint64_t ms;
    } waits[] = {{0, 6000}, {1, 120000}};
    for (const auto& w : waits) {
        clock.count = 0;
        LogCapture log;
        uint8_t erase[3] = {17, 0, 0};
        uint8_t ok[1];
        const uint64_t t0 = clock.nowMs();
        EXPECT_EQ(agency->sendAndReceive(CMD_ERASE_FLASH, erase, 3, ok, 1, w.external), -1);
        const uint64_t waited = clock.nowMs() - t0;
        EXPECT_GE(waited, w.ms) << w.ms;
        EXPECT_LT(waited, w.ms + 5) << w.ms;
        EXPECT_LT(clock.count, w.ms * 3 / 4) << w.ms;
        EXPECT_EQ(log.count(containing("[receiveRsp] timeout"), google::GLOG_ERROR), 1) << w.ms;
    }
}

// An answer that comes a little after the request is read without a sleep:
// the chip answers after 200 polls of the header, which the first 4 ms of
// the wait make at once (400 reads at 10 us each here).
TEST_F(DfuTest, EarlyAnswerIsReadWithoutSleeping) {
    ready(kOmbrin);
    chip->set("dfu_answer", "delay");
    chip->set("dfu_answer_delay", "200");
    chip->set("trace", "0");
    clock.recordPositions(false);
    clock.moveOnEachReading(10);
    EXPECT_EQ(getInfo(), 0);
    // None at all unless the machine holds the chip's thread back; polling
    // once per sleep would take 200.
    EXPECT_LT(clock.count, 50u);
}

TEST_F(DfuTest, BrokenAnswersFail) {
    ready(kTolvar);
    const struct {
        const char* fault;
        const char* message;
    } cases[] = {
        {"checksum", "checkRspFrameFormat failed!"},
        {"type", "checkRspFrameFormat failed!"},
        {"result", "rspFrame result failed!"},
        {"len0", "[receiveRsp] ReadMemory error: -2"},
        {"len1040", "[receiveRsp] ReadMemory error: -2"},
        {"len2000", "[receiveRsp] ReadMemory error: -2"},
        {"len65535", "[receiveRsp] ReadMemory error: -2"},
        {"len7", "checkRspFrameFormat failed!"},
    };
    for (const auto& c : cases) {
        chip->set("dfu_answer_fault", c.fault);
        LogCapture log;
        EXPECT_EQ(getInfo(), -1) << c.fault;
        EXPECT_TRUE(log.has(containing(c.message), google::GLOG_ERROR)) << c.fault;
    }
    chip->set("dfu_answer_fault", "len0");
    LogCapture log;
    uint8_t erase[3] = {17, 0, 0};
    uint8_t ok[1];
    EXPECT_EQ(agency->sendAndReceive(CMD_ERASE_FLASH, erase, 3, ok, 1, 1), -1);
    EXPECT_TRUE(log.has(containing("[receiveRsp] ReadMemory error!"), google::GLOG_ERROR));
    chip->set("dfu_answer_fault", "none");
    EXPECT_EQ(getInfo(), 0);
}

TEST_F(DfuTest, ProbeFailuresInTheMailbox) {
    ready(kNessa);
    const struct {
        const char* addr;
        const char* ops;
        const char* message;
    } cases[] = {
        {"0x30006010", "write", "writeMemory header failed: -1"},
        {"0x30006020", "write", "writeMemory data_addr failed: -1"},
        {"0x30006004", "write", "writeMemory len failed: -1"},
        {"0x30006000", "write", "writeMemory data failed: -1"},
        {"0x30006010", "read", "[receiveRsp] read patten error: -1"},
        {"0x30006020", "read", "[receiveRsp] ReadMemory error: -1"},
    };
    for (const auto& c : cases) {
        chip->set("mem_fail_addr", c.addr);
        chip->set("mem_fail_ops", c.ops);
        LogCapture log;
        clock.count = 0;
        EXPECT_EQ(getInfo(), -1) << c.message;
        EXPECT_TRUE(log.has(containing(c.message), google::GLOG_ERROR)) << c.message;
        EXPECT_EQ(clock.count, 0u) << c.message;  // nothing is retried
    }
}

TEST_F(DfuTest, LateAnswerIsNotTakenForTheNextOne) {
    ready(kTolvar);
    chip->set("dfu_answer", "delay");
    chip->set("dfu_answer_delay", "6001");
    chip->set("trace", "0");
    clock.recordPositions(false);
    EXPECT_EQ(getInfo(), -1);  // times out after 6000 polls
    // The answer arrives after the time-out and sits in the mailbox.
    uint8_t header[6] = {};
    for (int i = 0; i < 2000 && header[0] != 0x56; ++i) {
        ASSERT_EQ(JLINKARM_ReadMem(0x30006010, 6, header), 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(header[0], 0x56);
    chip->set("dfu_answer", "now");
    // The next request gets its own answer, not the stale one.
    uint8_t set[9] = {0, 0x00, 0x02, 0x00, 0x40, 0xEF, 0xBE, 0xAD, 0xDE};
    uint8_t ok[1];
    ASSERT_EQ(agency->sendAndReceive(CMD_REGISTER, set, 9, ok, 1, 0), 0);
    uint8_t get[5] = {1, 0x00, 0x02, 0x00, 0x40};
    uint8_t value[5] = {};
    ASSERT_EQ(agency->sendAndReceive(CMD_REGISTER, get, 5, value, 5, 0), 0);
    EXPECT_EQ(zvGetU32(value + 1), 0xDEADBEEFu);
}

TEST_F(DfuTest, DelayedAnswerFromTheBackgroundThread) {
    ready(kOmbrin);
    chip->set("dfu_answer", "delay");
    chip->set("dfu_answer_delay", "40");
    clock.recordPositions(false);
    EXPECT_EQ(getInfo(), 0);
    // The answer is due after 40 polls or 40 real ms, whichever comes first:
    // on a loaded machine that can be after fewer polls, but never at once.
    EXPECT_GT(clock.count, 0u);
    EXPECT_LT(clock.count, 6000u);
}

TEST_F(DfuTest, ResetRequestIsNeverAnsweredAndStopsTheDfuProgram) {
    ready(kTolvarII);
    EXPECT_EQ(agency->sendAndReceive(CMD_RESET, nullptr, 0, nullptr, 0, 0), 0);
    EXPECT_EQ(core().dfuRunning, 0u);
    chip->set("trace", "0");
    clock.recordPositions(false);
    EXPECT_EQ(getInfo(), -1);
}

// The real clock: the specified waits as they pass, once.
TEST(DfuRealClock, ExchangeAndReceiveTimeOut) {
    zvtest::SimChip chip({{"chip", "tolvar2"}});
    zvjlink::setAppDirForTests(ZV_BIN_DIR);
    g_productType = 4;
    {
        cjLinkAgency agency("BLE");
        int sn = 0;
        ASSERT_EQ(agency.connect(4000, &sn, true), 0);
        ASSERT_EQ(agency.GoToDFU(), 0);
        chip.set("dfu_answer", "delay");
        chip.set("dfu_answer_delay", "30");
        uint8_t info[17];
        EXPECT_EQ(agency.sendAndReceive(CMD_GET_INFO, nullptr, 0, info, 17, 0), 0);
        chip.set("dfu_answer", "never");
        chip.set("trace", "0");
        const auto t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(agency.sendAndReceive(CMD_GET_INFO, nullptr, 0, info, 17, 0), -1);
        EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::seconds(6));
    }
    zvjlink::setAppDirForTests(QString());
    g_productType = 5;
}

}  // namespace

// One process after another meets the same chip: what a run left in memory
// and flash, and a DFU program it started, are there for the next run.
TEST(JLinkPersistence, TheNextProcessMeetsTheSameChip) {
    zvtest::SimChip chip({{"chip", "tolvar2"}});
    const std::string self = QCoreApplication::applicationFilePath().toStdString();
    const std::string cmd = "'" + self +
                            "' --gtest_filter=JLinkPersistence.DISABLED_FirstRun "
                            "--gtest_also_run_disabled_tests >/dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0);

    zvjlink::setAppDirForTests(ZV_BIN_DIR);
    g_productType = 4;
    {
        cjLinkAgency agency("BLE");
        int sn = 0;
        ASSERT_EQ(agency.connect(4000, &sn, false), 0);  // no reset on this generation
        uint32_t words[2] = {};
        ASSERT_EQ(JLINKARM_ReadMemU32(0x20030000, 1, words, nullptr), 1);
        EXPECT_EQ(words[0], 0xC0FFEE01u);
        ASSERT_EQ(JLINKARM_ReadMemU32(0x01000100, 1, words + 1, nullptr), 1);
        EXPECT_EQ(words[1], 0x12345678u);
        uint8_t info[17];
        EXPECT_EQ(agency.sendAndReceive(CMD_GET_INFO, nullptr, 0, info, 17, 0), 0);
    }
    zvjlink::setAppDirForTests(QString());
    g_productType = 5;
}

TEST(JLinkPersistence, DISABLED_FirstRun) {
    zvjlink::setAppDirForTests(ZV_BIN_DIR);
    g_productType = 4;
    zvtest::RecordingClock clock;
    cjLinkAgency agency("BLE");
    int sn = 0;
    ASSERT_EQ(agency.connect(4000, &sn, false), 0);
    ASSERT_EQ(agency.GoToDFU(), 0);
    uint8_t info[17];
    ASSERT_EQ(agency.sendAndReceive(CMD_GET_INFO, nullptr, 0, info, 17, 0), 0);
    uint8_t get[5] = {1, 0x04, 0xC5, 0x00, 0xA0};
    uint8_t value[5];
    ASSERT_EQ(agency.sendAndReceive(CMD_REGISTER, get, 5, value, 5, 0), 0);
    ASSERT_EQ(JLINKARM_WriteU32(0x20030000, 0xC0FFEE01), 0);
    ASSERT_EQ(JLINKARM_WriteU32(0x01000100, 0x12345678), 0);
}
