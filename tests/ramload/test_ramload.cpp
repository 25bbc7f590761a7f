// RAM programs and efuse access through the probe, against the simulated
// chip: what reached the chip is read from its trace and its memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "nvds.h"
#include "probefixture.h"

namespace {

// The chip's facts, from the simulator's documentation: where a RAM program
// can go (clear of the DFU program, its mailbox and its ready word), the
// mailbox, the ready word, and the calls that prepare the chip before the
// download (the go-to-DFU preparation as far as a RAM program needs it).
struct Gen {
    const char* chip;
    int type;
    uint32_t ramLoad;
    uint32_t mailbox;
    uint32_t ready;
    std::vector<std::string> preparation;
    std::vector<uint32_t> sleeps;
    bool pcThumbBitCleared;
    bool clearsReadyWord;
    bool fetchesKey;
};

const Gen kTolvar{
    "tolvar",
    0,
    0x30020000,
    0x30006000,
    0x30006010,
    {"JLINKARM_Reset() = 0", "JLINKARM_SetBP(1, 0x0002F831) = 0",
     "JLINKARM_Go() runs the boot program to its breakpoint 0x0002F831", "JLINKARM_Halt() = 0",
     "JLINKARM_WriteU32(0xE000E180, 0xFFFFFFFF) = 0",
     "JLINKARM_WriteU32(0xE000E100, 0x00000000) = 0",
     "JLINKARM_WriteU32(0xA000C558, 0xA0010001) = 0", "JLINKARM_ReadMemU32(0x00045004, 1) = 1"},
    {500},
    true,
    false,
    true};
const Gen kTolvarII{
    "tolvar2",
    4,
    0x20030000,
    0x20002B80,
    0x20002B90,
    {"JLINKARM_Reset() = 0", "JLINKARM_Go() runs the boot program on", "JLINKARM_Halt() = 0"},
    {200},
    false,
    true,
    true};
const Gen kNessa{
    "nessa",
    1,
    0x20050000,
    0x30006000,
    0x20006010,
    {"JLINKARM_Reset() = 0", "JLINKARM_Go() runs the boot program on", "JLINKARM_Halt() = 0",
     "JLINKARM_WriteU32(0x4000A704, 0x00000000) = 0",
     "JLINKARM_WriteU32(0x4000A700, 0x01000000) = 0", "JLINKARM_ReadMemU32(0x00045004, 1) = 1"},
    {500},
    false,
    false,
    true};
const Gen kOmbrin{
    "ombrin",
    2,
    0x2000A000,
    0x20002420,
    0x20002430,
    {"JLINKARM_Reset() = 0", "JLINKARM_Go() runs the boot program on", "JLINKARM_Halt() = 0"},
    {200},
    false,
    false,
    false};

void PrintTo(const Gen& g, std::ostream* os) { *os << g.chip; }

std::string hex8(uint32_t v) {
    char b[16];
    std::snprintf(b, sizeof b, "0x%08X", v);
    return b;
}

// As the programmer logs a number in hexadecimal.
std::string lowerHex(uint32_t v) {
    char b[16];
    std::snprintf(b, sizeof b, "%x", v);
    return b;
}

// A RAM program: its vector table (stack pointer, Thumb reset vector), then
// bytes that differ from one offset to the next.
std::vector<uint8_t> ramImage(uint32_t load, size_t size = 2048) {
    std::vector<uint8_t> image(size);
    for (size_t i = 0; i < size; ++i) image[i] = uint8_t(i * 13 + 5);
    const uint32_t words[2] = {load + 0x1000, load + 0x41};
    std::memcpy(image.data(), words, sizeof words);
    return image;
}

// The probe calls that act on the chip, without the guards' queries and
// with the data of memory accesses cut off.
std::vector<std::string> actions(const std::vector<std::string>& trace) {
    static const char* const kKept[] = {
        "JLINKARM_Reset",    "JLINKARM_SetBP",    "JLINKARM_ClrBP",      "JLINKARM_Go",
        "JLINKARM_Halt(",    "JLINKARM_WriteU32", "JLINKARM_ReadMemU32", "JLINK_DownloadFile",
        "JLINKARM_ReadMem(", "JLINKARM_WriteReg", "JLINKARM_WriteMem"};
    std::vector<std::string> out;
    for (const std::string& line : trace) {
        for (const char* k : kKept) {
            if (line.rfind(k, 0) == 0) {
                out.push_back(line.substr(0, line.find(" data ")));
                break;
            }
        }
    }
    return out;
}

class ProbeTest : public zvtest::ProbeFixture {
  protected:
    // A fresh chip of the generation, connected and in DFU.
    void ready(const Gen& g, zvtest::ChipConf conf = {}) {
        delete agency;
        agency = nullptr;
        makeReady(g.chip, g.type, conf);
    }

    cjLinkOperate& probe() { return *agency->probe(); }
    std::string writeImage(const std::vector<uint8_t>& bytes) {
        const std::string path = dir.file("prog_ram.bin");
        writeFileBytes(path, bytes);
        return path;
    }
    std::vector<uint8_t> memory(uint32_t addr, size_t n) {
        std::vector<uint8_t> out(n);
        zvsim::ChipState::instance().read(addr, out.data(), n);
        return out;
    }

    TempDir dir;
};

// ---- RAM programs ----------------------------------------------------------

class EveryGeneration : public ProbeTest, public ::testing::WithParamInterface<Gen> {};

TEST_P(EveryGeneration, LoadsVerifiesAndStartsFromTheVectorTable) {
    const Gen& g = GetParam();
    ready(g);
    const std::vector<uint8_t> image = ramImage(g.ramLoad);
    const std::string path = writeImage(image);
    const uint32_t msp = g.ramLoad + 0x1000;
    const uint32_t vector = g.ramLoad + 0x41;
    const std::string download =
        "JLINK_DownloadFile(\"" + path + "\", " + hex8(g.ramLoad) + ") = 0";
    const std::string verify = "JLINKARM_ReadMem(" + hex8(g.ramLoad) + ", 2048) = 0";

    // Without run: loaded and verified, nothing started, nothing written to
    // the core.
    {
        LogCapture log;
        ASSERT_EQ(agency->downloadRamBin(QString::fromStdString(path), g.ramLoad, false), 0);
        EXPECT_TRUE(log.has(containing("download ram bin" + path), google::GLOG_INFO));
        EXPECT_TRUE(log.has(containing("load to ram finish"), google::GLOG_INFO));
        std::vector<std::string> expected = g.preparation;
        expected.push_back(download);
        expected.push_back(verify);
        EXPECT_EQ(actions(chip->trace()), expected);
        EXPECT_EQ(sleepLengths(), g.sleeps);
        EXPECT_EQ(memory(g.ramLoad, image.size()), image);
        EXPECT_EQ(JLINKARM_IsHalted(), 1);
    }

    // With run: the vector table read back and the core started from it.
    chip->clearTrace();
    zvsim::probeWrite32(g.ready, zvsim::kDfuReady);  // as a DFU program leaves it
    const uint32_t ramStarts = core().ramStarts;
    LogCapture log;
    ASSERT_EQ(agency->downloadRamBin(QString::fromStdString(path), g.ramLoad, true), 0);
    const uint32_t pc = g.pcThumbBitCleared ? vector & ~1u : vector;
    std::vector<std::string> expected = g.preparation;
    for (const std::string& line :
         {download, verify, "JLINKARM_WriteU32(0xE000ED08, " + hex8(g.ramLoad) + ") = 0",
          "JLINKARM_ReadMemU32(" + hex8(g.ramLoad + 4) + ", 1) = 1",
          "JLINKARM_ReadMemU32(" + hex8(g.ramLoad) + ", 1) = 1"}) {
        expected.push_back(line);
    }
    if (g.clearsReadyWord)
        expected.push_back("JLINKARM_WriteU32(" + hex8(g.ready) + ", 0x00000000) = 0");
    expected.push_back("JLINKARM_WriteReg(15, " + hex8(pc) + ") = 0");
    expected.push_back("JLINKARM_WriteReg(17, " + hex8(msp) + ") = 0");
    char started[160];
    std::snprintf(
        started, sizeof started,
        "JLINKARM_Go() starts the RAM program at 0x%08X (pc 0x%08X, msp 0x%08X, vtor 0x%08X)",
        g.ramLoad, pc, msp, g.ramLoad);
    expected.push_back(started);
    EXPECT_EQ(actions(chip->trace()), expected);
    EXPECT_EQ(core().ramStarts, ramStarts + 1);
    EXPECT_EQ(memory(g.ready, 4) == std::vector<uint8_t>(4, 0), g.clearsReadyWord);
    EXPECT_TRUE(log.has(containing("set start "), google::GLOG_INFO));
    EXPECT_TRUE(log.has(containing("pc:0x" + lowerHex(vector)), google::GLOG_INFO));
    EXPECT_TRUE(log.has(containing("msp:0x" + lowerHex(msp)), google::GLOG_INFO));
    EXPECT_TRUE(log.has(containing("load to ram finish"), google::GLOG_INFO));
}

INSTANTIATE_TEST_SUITE_P(RamLoad, EveryGeneration,
                         ::testing::Values(kTolvar, kTolvarII, kNessa, kOmbrin),
                         [](const ::testing::TestParamInfo<Gen>& i) {
                             return std::string(i.param.chip);
                         });

TEST_F(ProbeTest, RamLoadFailuresStartNothing) {
    using Knobs = std::vector<std::pair<std::string, std::string>>;
    const struct {
        const Gen* g;
        Knobs knobs;          // set once the DFU program runs
        int32_t faultOffset;  // with a memory fault: where, from the load address
        const char* message;
        bool downloads;  // the download is tried
    } cases[] = {
        {&kTolvar, {{"mem_fail_ops", "write"}}, 0x10, "Failed to DownloadFile to 0x30020000", true},
        {&kNessa, {{"mem_fail_ops", "write"}}, 0x10, "Failed to DownloadFile to 0x20050000", true},
        {&kTolvarII,
         {{"mem_fail_ops", "write"}},
         0x10,
         "Failed to DownloadFile to: 0x20030000",
         true},
        {&kOmbrin, {{"download_fail", "1"}}, -1, "Failed to DownloadFile to: 0x2000a000", true},
        // The memory does not keep what the download wrote.
        {&kNessa, {{"mem_fail_ops", "lost"}}, 0x400, "verify fail20050000", true},
        {&kTolvarII, {{"mem_fail_ops", "lost"}}, 0x7FF, "verify fail20030000", true},
        // The vector table cannot be read back.
        {&kOmbrin, {{"mem_fail_ops", "read32"}, {"mem_fail_len", "4"}}, 4, "read pc Failed!", true},
        {&kTolvar,
         {{"mem_fail_ops", "read32"}, {"mem_fail_len", "4"}},
         0,
         "read msp Failed!",
         true},
        // No program-counter register known for the core.
        {&kTolvarII, {{"device_family", "99"}}, -1, "Resume Failed!", true},
        // The generations that check the chip.
        {&kTolvar, {{"version_45004", "0x1234"}}, -1, "Invalid chip version.", false},
        {&kNessa, {{"version_45004", "0x691E2A4B"}}, -1, "Invalid chip version. 0x691e2a4b", false},
    };
    for (const auto& c : cases) {
        ready(*c.g);
        const std::string path = writeImage(ramImage(c.g->ramLoad));
        for (const auto& kv : c.knobs) chip->set(kv.first, kv.second);
        if (c.faultOffset >= 0) {
            chip->set("mem_fail_addr", hex8(c.g->ramLoad + uint32_t(c.faultOffset)));
        }
        const uint32_t ramStarts = core().ramStarts;
        LogCapture log;
        EXPECT_EQ(agency->downloadRamBin(QString::fromStdString(path), c.g->ramLoad, true), -1)
            << c.message;
        EXPECT_TRUE(log.has(containing(c.message), google::GLOG_ERROR)) << c.message;
        EXPECT_FALSE(log.has(containing("load to ram finish"), google::GLOG_INFO)) << c.message;
        EXPECT_EQ(core().ramStarts, ramStarts) << c.message;
        EXPECT_TRUE(chip->calls("JLINKARM_Go() starts").empty()) << c.message;
        EXPECT_EQ(chip->calls("JLINK_DownloadFile").size(), c.downloads ? 1u : 0u) << c.message;
    }
}

// ---- efuse over the mailbox ------------------------------------------------

uint8_t* efuse() { return zvsim::ChipState::instance().store("efuse", 512, 0); }

TEST_F(ProbeTest, EfuseReadOverTheMailbox) {
    ready(kTolvarII);
    for (int i = 0; i < 512; ++i) efuse()[i] = uint8_t(i * 3);
    uint8_t buf[16];
    ASSERT_EQ(probe().readEfuseViaCmd(0x100, 8, buf), 0);
    EXPECT_EQ(std::vector<uint8_t>(buf, buf + 8),
              std::vector<uint8_t>(efuse() + 0x100, efuse() + 0x108));
    ASSERT_EQ(probe().readEfuse(0x40, 4, buf), 0);  // the same read
    EXPECT_EQ(std::vector<uint8_t>(buf, buf + 4),
              std::vector<uint8_t>(efuse() + 0x40, efuse() + 0x44));

    // Counts that are no whole words, negative or past one answer, and no
    // destination: refused before any request.
    chip->clearTrace();
    const struct {
        int count;
        uint8_t* dest;
    } refused[] = {{6, buf}, {-8, buf}, {1028, buf}, {4, nullptr}};
    for (const auto& r : refused) {
        EXPECT_EQ(probe().readEfuseViaCmd(0, r.count, r.dest), -2) << r.count;
    }
    EXPECT_TRUE(chip->trace().empty());

    // A count of 0 is a request for no bytes.
    ASSERT_EQ(probe().readEfuseViaCmd(0x10, 0, buf), 0);
    const auto request = chip->calls("JLINKARM_WriteMem(" + hex8(kTolvarII.mailbox + 0x20));
    ASSERT_EQ(request.size(), 1u);
    EXPECT_NE(request[0].find(" data 564B290005000110000000"), std::string::npos) << request[0];

    // Answers that do not echo the request, or carry less than it asked for,
    // and offsets that do not fit the field: failed, the destination kept.
    const struct {
        const char* key;  // nullptr: the chip answers as it should
        const char* value;
        int offset;
    } bad[] = {{"efuse_echo_offset_delta", "2", 0x150},
               {"efuse_echo_len_delta", "4", 0x150},
               {"truncate_0x29", "6", 0x150},
               {"truncate_0x29", "9", 0x150},
               {"result_0x29", "0", 0x150},
               {nullptr, nullptr, 0x10000},
               {nullptr, nullptr, -4}};
    for (const auto& b : bad) {
        ready(kTolvarII);
        if (b.key != nullptr) chip->set(b.key, b.value);
        std::memset(buf, 0xEE, sizeof buf);
        EXPECT_EQ(probe().readEfuseViaCmd(b.offset, 4, buf), -1) << (b.key ? b.key : "offset");
        EXPECT_EQ(std::vector<uint8_t>(buf, buf + 4), std::vector<uint8_t>(4, 0xEE));
    }
}

// A chip whose DFU program answers one NVDS request late: the answer that
// comes during the next read is the earlier read's, and is never taken.
TEST_F(ProbeTest, LateAnswerOverTheMailboxIsNeverTakenForTheNextRead) {
    ready(kTolvarII);
    const uint8_t a = 0xAA;
    const uint8_t b = 0xBB;
    ASSERT_EQ(nvdsWrite(probe(), 0x21, 1, &a), 0);
    ASSERT_EQ(nvdsWrite(probe(), 0x22, 1, &b), 0);
    chip->set("late_0x28", "1");
    LogCapture log;
    uint16_t n = 0;
    uint8_t value[8] = {0xEE};
    EXPECT_EQ(nvdsRead(probe(), 0x21, &n, value), -1);
    EXPECT_EQ(nvdsRead(probe(), 0x22, &n, value), -1);
    EXPECT_TRUE(log.has(containing("answer for another NVDS read refused: tag 0x21, asked 0x22"),
                        google::GLOG_ERROR));
    EXPECT_EQ(value[0], 0xEE);
}

// ---- the data-key fetch before NVDS records -------------------------------

using zvtest::nvdsRecord;

const std::vector<NVDSInfo> kBatch = {nvdsRecord(0, 0x21, 2, "AABB"), nvdsRecord(1, 0x21),
                                      nvdsRecord(2, 0x21)};

// The key-fetch calls and the requests through the mailbox, in order: E for
// an efuse request, N for an NVDS request.
std::vector<std::string> keyFetchView(const std::vector<std::string>& trace, uint32_t mailbox) {
    const std::string request = "JLINKARM_WriteMem(" + hex8(mailbox + 0x20);
    std::vector<std::string> out;
    for (const std::string& line : trace) {
        if (line.rfind(request, 0) == 0) {
            const size_t data = line.find(" data 564B");
            if (data == std::string::npos) continue;
            const std::string type = line.substr(data + 10, 2);
            out.push_back(type == "29" ? "E" : type == "28" ? "N" : "other " + type);
        } else if (line.find("(0xA000D4") != std::string::npos ||
                   line.find("(0xA001720C") != std::string::npos) {
            out.push_back(line);
        }
    }
    return out;
}

class KeyFetch : public ProbeTest, public ::testing::WithParamInterface<Gen> {};

TEST_P(KeyFetch, SecureChipFetchesTheKeyBeforeEveryRecord) {
    const Gen& g = GetParam();
    ready(g, {{"key_word", "0x11223344"}, {"key_busy_reads", "3"}});
    efuse()[0x152] = 0x10;  // an encryption mode
    std::vector<NVDSInfo> results;
    LogCapture log;
    ASSERT_EQ(agency->jlinkNVDS(results, kBatch), 0);
    ASSERT_EQ(results.size(), 3u);
    for (const auto& r : results) EXPECT_TRUE(r.status);
    EXPECT_EQ(results[1].value, "AABB");

    std::vector<std::string> one = {"E",
                                    "JLINKARM_WriteU32(0xA000D458, 0x00000000) = 0",
                                    "JLINKARM_ReadMemU32(0xA001720C, 1) = 1",
                                    "JLINKARM_WriteU32(0xA000D46C, 0x11223344) = 0",
                                    "JLINKARM_WriteU32(0xA000D468, 0xA0017060) = 0",
                                    "JLINKARM_WriteU32(0xA000D464, 0x00000003) = 0"};
    for (int i = 0; i < 4; ++i) one.push_back("JLINKARM_ReadMemU32(0xA000D464, 1) = 1");
    one.push_back("JLINKARM_WriteU32(0xA000D470, 0x00000001) = 0");
    one.push_back("N");
    std::vector<std::string> expected;
    for (int i = 0; i < 3; ++i) expected.insert(expected.end(), one.begin(), one.end());
    EXPECT_EQ(keyFetchView(chip->trace(), g.mailbox), expected);
    EXPECT_EQ(log.count(containing("fetch_Data_key_after_write succeed"), google::GLOG_INFO), 3);
    EXPECT_EQ(log.count(containing("read encMode value is 16"), google::GLOG_INFO), 3);
}

TEST_P(KeyFetch, TheKeyFetchFailsTheBatchWithinItsBound) {
    const Gen& g = GetParam();
    const struct {
        const char* key;
        const char* value;
        const char* message;
    } cases[] = {
        {"key_busy_reads", "never", "fetch_Data_key_after_write access memory failed"},
        {"mem_fail_addr", "0xA001720C", "fetch_Data_key_after_write access memory failed"},
        {"mem_fail_addr", "0xA000D470", "fetch_Data_key_after_write access memory failed"},
        {"result_0x29", "0", "read Efuse Data Failed!"},
    };
    for (const auto& c : cases) {
        ready(g, {{c.key, c.value}});
        efuse()[0x153] = 0x01;
        std::vector<NVDSInfo> results;
        LogCapture log;
        EXPECT_EQ(agency->jlinkNVDS(results, kBatch), -1) << c.key;
        EXPECT_TRUE(results.empty()) << c.key;
        EXPECT_TRUE(log.has(containing(c.message), google::GLOG_ERROR)) << c.key;
        EXPECT_TRUE(log.has(containing("NVDS fetch_Data_key failed"), google::GLOG_ERROR)) << c.key;
        EXPECT_FALSE(log.has(containing("fetch_Data_key_after_write succeed"), google::GLOG_INFO))
            << c.key;
        const auto view = keyFetchView(chip->trace(), g.mailbox);
        EXPECT_EQ(std::count(view.begin(), view.end(), "N"), 0) << c.key;
        // A busy bit that never clears is given about half a second.
        EXPECT_LE(clock.total, 1000u) << c.key;
        if (c.value == std::string("never")) {
            EXPECT_GE(clock.total, 400u);
            EXPECT_LT(chip->calls("JLINKARM_ReadMemU32(0xA000D464").size(), 2000u);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(RamLoad, KeyFetch, ::testing::Values(kTolvar, kTolvarII, kNessa),
                         [](const ::testing::TestParamInfo<Gen>& i) {
                             return std::string(i.param.chip);
                         });

TEST_F(ProbeTest, NoKeyFetchWithoutSecureModeOrOnOmbrin) {
    const struct {
        const Gen* g;
        uint8_t mode[4];
        bool efuseRead;
    } cases[] = {
        {&kTolvarII, {0, 0, 0, 0}, true},
        // Only the low 16 bits count.
        {&kNessa, {0, 0, 0xFF, 0xFF}, true},
        // Ombrin does not even read the efuse.
        {&kOmbrin, {0x10, 0, 0, 0}, false},
    };
    for (const auto& c : cases) {
        ready(*c.g);
        std::memcpy(efuse() + 0x152, c.mode, 4);
        std::vector<NVDSInfo> results;
        ASSERT_EQ(agency->jlinkNVDS(results, kBatch), 0) << c.g->chip;
        ASSERT_EQ(results.size(), 3u);
        const auto view = keyFetchView(chip->trace(), c.g->mailbox);
        const std::vector<std::string> withRead = {"E", "N", "E", "N", "E", "N"};
        const std::vector<std::string> without = {"N", "N", "N"};
        EXPECT_EQ(view, c.efuseRead ? withRead : without) << c.g->chip;
    }
}

// ---- the efuse controller's registers --------------------------------------

struct Ctl {
    const Gen* g;
    uint32_t controlWord0;
    uint32_t controlWord1;
};

void PrintTo(const Ctl& c, std::ostream* os) { *os << c.g->chip; }

class EfuseRegisters : public ProbeTest, public ::testing::WithParamInterface<Ctl> {};

TEST_P(EfuseRegisters, WriteWithBoundedWaitsAndNoReadClock) {
    const Ctl& c = GetParam();
    const uint32_t words[3] = {0x11111111, 0x22220000, 0x80000003};

    // A status bit that sets at the tenth read of a wait passes.
    ready(*c.g, {{"efusectl_reads", "9"}});
    ASSERT_EQ(probe().writeEfuseByReg(0x20, 12, words), 0);
    EXPECT_EQ(std::vector<uint8_t>(efuse() + 0x20, efuse() + 0x2C),
              std::vector<uint8_t>(reinterpret_cast<const uint8_t*>(words),
                                   reinterpret_cast<const uint8_t*>(words) + 12));
    EXPECT_EQ(zvsim::ChipState::instance().read32(c.controlWord0), 0x10000050u);
    EXPECT_EQ(zvsim::ChipState::instance().read32(c.controlWord1), 0x2801u);
    EXPECT_EQ(zvsim::ChipState::instance().read32(0xA000E260), 0x2800u);
    for (const auto& setup :
         {std::make_pair(0xA000E254u, 0x00130010u), std::make_pair(0xA000E258u, 0x00150016u),
          std::make_pair(0xA000E25Cu, 0x00090012u)}) {
        EXPECT_EQ(zvsim::ChipState::instance().read32(setup.first), setup.second);
    }

    // At the eleventh it fails.
    ready(*c.g, {{"efusectl_reads", "10"}});
    EXPECT_EQ(probe().writeEfuseByReg(0x40, 4, words), -1);
    EXPECT_EQ(std::vector<uint8_t>(efuse() + 0x40, efuse() + 0x44), std::vector<uint8_t>(4, 0));

    // Counts and sources refused before any access.
    chip->clearTrace();
    const struct {
        int count;
        const uint32_t* src;
    } refused[] = {{5, words}, {-4, words}, {1028, words}, {4, nullptr}};
    for (const auto& r : refused) {
        EXPECT_EQ(probe().writeEfuseByReg(0, r.count, r.src), -2) << r.count;
    }
    uint32_t out[4] = {};
    EXPECT_EQ(probe().readEfuseByReg(0, 6, out), -2);
    // The read clock cannot be opened in any class: the read ends there.
    LogCapture log;
    EXPECT_EQ(probe().readEfuseByReg(0, 8, out), -1);
    EXPECT_TRUE(log.has(containing("Open Efuse Read Clock Failed!"), google::GLOG_ERROR));
    EXPECT_TRUE(chip->trace().empty());
}

INSTANTIATE_TEST_SUITE_P(RamLoad, EfuseRegisters,
                         ::testing::Values(Ctl{&kTolvarII, 0x40016400, 0x40016404},
                                           Ctl{&kOmbrin, 0xA0016400, 0xA0016404}),
                         [](const ::testing::TestParamInfo<Ctl>& i) {
                             return std::string(i.param.g->chip);
                         });

TEST_F(ProbeTest, NoEfuseRegistersOnTolvarAndNessa) {
    for (const Gen* g : {&kTolvar, &kNessa}) {
        ready(*g);
        const uint32_t words[1] = {1};
        uint32_t out[1] = {};
        EXPECT_EQ(probe().writeEfuseByReg(0, 4, words), -1);
        EXPECT_EQ(probe().readEfuseByReg(0, 4, out), -1);
        EXPECT_EQ(probe().openEfuseReadClock(), -1);
        EXPECT_EQ(probe().closeEfuseReadClock(), -1);
        EXPECT_TRUE(chip->trace().empty()) << g->chip;
    }
}

}  // namespace
