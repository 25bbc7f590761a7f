// The chip as a probe sees it: RAM power, RAM programs, the data-key fetch
// and efuse-controller registers, the probe list, file downloads, and late
// answers of the DFU program.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "standin.h"

namespace simtest {
namespace {

class Probe : public SimTest {
  protected:
    void powerMemory(uint32_t r1) {
        ASSERT_EQ(JLINKARM_WriteU32(r1, 0x002AAAAA), 0);
        ASSERT_EQ(JLINKARM_WriteU32(r1 + 4, 0x00000220), 0);
        ASSERT_EQ(JLINKARM_WriteU32(r1 + 8, word(r1 + 8) | 1), 0);
    }
    bool ramTakesWrites(uint32_t addr) {
        const uint8_t b[4] = {1, 2, 3, 4};
        return JLINKARM_WriteU32(addr, 0x11223344) == 0 && JLINKARM_WriteMem(addr, 4, b) == 0;
    }
    std::string file(const std::string& name, const Bytes& bytes) {
        writeFileBytes(dir().file(name), bytes);
        return dir().file(name);
    }
};

// Memory power belongs to the chip: a core reset keeps it, the nRESET pulse
// takes it away.
TEST_F(Probe, RamTakesWritesOnlyOncePowered) {
    set("chip", "ombrin");
    attach();
    EXPECT_FALSE(ramTakesWrites(0x20000100));
    const std::string image = file("ram.bin", Bytes(64, 0xA5));
    EXPECT_LT(JLINK_DownloadFile(image.c_str(), 0x20001000), 0);
    EXPECT_NE(trace().find("JLINKARM_WriteU32(0x20000100, 0x11223344) = -1 RAM not powered"),
              std::string::npos);
    EXPECT_NE(trace().find("= -3 RAM not powered"), std::string::npos);
    EXPECT_TRUE(ramTakesWrites(0x40000000));  // registers are not RAM
    powerMemory(0x4000A488);
    EXPECT_TRUE(ramTakesWrites(0x20000100));
    EXPECT_TRUE(ramTakesWrites(0x0010FFFC));  // the second range as well
    EXPECT_EQ(JLINK_DownloadFile(image.c_str(), 0x20001000), 0);
    ASSERT_EQ(JLINKARM_Reset(), 0);
    EXPECT_TRUE(ramTakesWrites(0x20000100));
    JLINKARM_ClrRESET();
    JLINKARM_SetRESET();
    EXPECT_FALSE(ramTakesWrites(0x20000100));
    EXPECT_EQ(word(0x4000A490) & 1, 0u);  // the sequence starts over

    // "ram_powered" powers it from the start; Tolvar has no memory power.
    set("ram_powered", "1");
    EXPECT_TRUE(ramTakesWrites(0x20000100));
    fresh();
    set("chip", "tolvar");
    attach();
    EXPECT_TRUE(ramTakesWrites(0x30000100));
}

// The boot program after a reset: it halts at the generation's breakpoint
// when one is set there, else it runs on.
TEST_F(Probe, BootProgramHaltsOnlyAtItsBreakpoint) {
    set("chip", "nessa");
    attach();
    ASSERT_EQ(JLINKARM_Reset(), 0);
    JLINKARM_Go();
    EXPECT_EQ(JLINKARM_IsHalted(), 0);
    EXPECT_EQ(core().bootState, zvsim::kBootRanOn);
    ASSERT_EQ(JLINKARM_Reset(), 0);
    ASSERT_EQ(JLINKARM_SetBP(3, 0x3FFB4), 0);  // the Thumb bit does not matter
    JLINKARM_Go();
    EXPECT_EQ(JLINKARM_IsHalted(), 1);
    EXPECT_EQ(core().bootState, zvsim::kBootStopped);
    EXPECT_NE(trace().find("JLINKARM_Go() runs the boot program to its breakpoint 0x0003FFB5"),
              std::string::npos);
    JLINKARM_Go();  // resumed from the stop, it runs on
    EXPECT_EQ(JLINKARM_IsHalted(), 0);
    EXPECT_EQ(core().bootState, zvsim::kBootRanOn);
    // A reset that does not halt runs the boot program at once.
    JLINKARM_ResetNoHalt();
    EXPECT_EQ(JLINKARM_IsHalted(), 1);
    EXPECT_EQ(core().bootState, zvsim::kBootStopped);
}

// A RAM program: downloaded, read back for the verify, and started from its
// vector table with VTOR, PC and MSP set.
TEST_F(Probe, RamProgramDownloadVerifyAndStart) {
    set("chip", "tolvar2");
    set("ram_powered", "1");
    attach();
    const uint32_t load = 0x20010000;
    Bytes image = cat({le32(0x20018000), le32(load + 0x101), Bytes(300, 0)});
    for (size_t i = 8; i < image.size(); ++i) image[i] = uint8_t(i * 7);
    ASSERT_EQ(JLINK_DownloadFile(file("prog.bin", image).c_str(), load), 0);
    Bytes back(image.size());
    ASSERT_EQ(JLINKARM_ReadMem(load, uint32_t(back.size()), back.data()), 0);
    EXPECT_EQ(back, image);

    const struct {
        uint32_t pc;
        uint32_t msp;
        bool starts;
    } cases[] = {
        {load + 0x100, 0x20018000, true},   // the Thumb bit cleared
        {load + 0x101, 0x20018000, true},   // as in the table
        {load + 0x101, 0x20017FF0, false},  // another stack
        {load + 0x105, 0x20018000, false},  // another entry
    };
    for (const auto& c : cases) {
        ASSERT_EQ(JLINKARM_Halt(), 0);
        clearTrace();
        const uint32_t before = core().ramStarts;
        ASSERT_EQ(JLINKARM_WriteU32(0xE000ED08, load), 0);
        ASSERT_EQ(JLINKARM_WriteReg(15, c.pc), 0);
        ASSERT_EQ(JLINKARM_WriteReg(17, c.msp), 0);
        JLINKARM_Go();
        char line[160];
        std::snprintf(line, sizeof line,
                      "JLINKARM_Go() starts the RAM program at 0x%08X (pc 0x%08X, msp 0x20018000, "
                      "vtor 0x%08X)",
                      load, c.pc, load);
        EXPECT_EQ(trace().find(line) != std::string::npos, c.starts) << trace();
        EXPECT_EQ(core().ramStarts - before, c.starts ? 1u : 0u);
        EXPECT_EQ(core().dfuStarts, 0u);
    }
    // A vector table at the DFU load address is no DFU program without the
    // DFU image's marker.
    Bytes fake = cat({le32(0x20040000), le32(0x20020081), Bytes(248, 0)});
    ASSERT_EQ(JLINK_DownloadFile(file("fake.bin", fake).c_str(), 0x20020000), 0);
    ASSERT_EQ(JLINKARM_Halt(), 0);
    ASSERT_EQ(JLINKARM_WriteReg(15, 0x20020081), 0);
    ASSERT_EQ(JLINKARM_WriteReg(17, 0x20040000), 0);
    JLINKARM_Go();
    EXPECT_EQ(core().dfuStarts, 0u);
    EXPECT_NE(trace().find("starts the RAM program at 0x20020000"), std::string::npos);
}

// The data-key fetch: 0xA001720C holds the configured word; 3 written to
// 0xA000D464 sets its busy bit 0, which clears after k more reads.
TEST_F(Probe, KeyFetchRegisters) {
    set("key_word", "0x1C5E0A7B");
    attach();
    EXPECT_EQ(word(0xA001720C), 0x1C5E0A7Bu);
    const struct {
        const char* reads;
        int busy;  // reads that see bit 0 set; -1: all of them
    } cases[] = {{"0", 0}, {"3", 3}, {"never", -1}, {"-1", -1}};
    for (const auto& c : cases) {
        set("key_busy_reads", c.reads);
        ASSERT_EQ(JLINKARM_WriteU32(0xA000D458, 0), 0);
        ASSERT_EQ(JLINKARM_WriteU32(0xA000D46C, 0x1C5E0A7B), 0);
        ASSERT_EQ(JLINKARM_WriteU32(0xA000D468, 0xA0017060), 0);
        ASSERT_EQ(JLINKARM_WriteU32(0xA000D464, 3), 0);
        int busy = 0;
        for (int i = 0; i < 50 && (word(0xA000D464) & 1) != 0; ++i) ++busy;
        EXPECT_EQ(busy, c.busy < 0 ? 50 : c.busy) << c.reads;
        ASSERT_EQ(JLINKARM_WriteU32(0xA000D470, 1), 0);
        EXPECT_EQ(word(0xA000D46C), 0x1C5E0A7Bu);
        EXPECT_EQ(word(0xA000D468), 0xA0017060u);
        EXPECT_EQ(word(0xA000D470), 1u);
    }
    // Another value starts nothing.
    set("key_busy_reads", "never");
    ASSERT_EQ(JLINKARM_WriteU32(0xA000D464, 0), 0);
    ASSERT_EQ(JLINKARM_WriteU32(0xA000D464, 1), 0);
    EXPECT_EQ(word(0xA000D464), 1u);
    EXPECT_EQ(word(0xA000D464), 1u);
}

// The efuse controller of TolvarII and Ombrin, programmed word by word: the
// words land in the efuse (bits only set) while the step register holds
// 0x2805, and each status bit sets after k further reads of its register.
TEST_F(Probe, EfuseControllerProgramsWordsAndReportsItsSteps) {
    const struct {
        const char* chip;
        uint32_t control;  // control word 0
        uint32_t data;     // efuse offset 0
    } generations[] = {{"tolvar2", 0x40016400, 0x40016000}, {"ombrin", 0xA0016400, 0xA0016000}};
    const struct {
        const char* reads;
        int setAt;  // the read that first sees the bit; 0: none within 20
    } waits[] = {{"0", 1}, {"9", 10}, {"10", 11}, {"never", 0}};
    for (const auto& g : generations) {
        for (const auto& w : waits) {
            SCOPED_TRACE(std::string(g.chip) + " " + w.reads);
            fresh();
            set("chip", g.chip);
            set("efusectl_reads", w.reads);
            attach();
            auto readsUntil = [this](uint32_t addr, uint32_t bit) {
                for (int i = 1; i <= 20; ++i) {
                    if (word(addr) & bit) return i;
                }
                return 0;
            };
            // A word written outside programming is no efuse write.
            ASSERT_EQ(JLINKARM_WriteU32(g.data + 0x150, 0xFFFFFFFF), 0);
            ASSERT_EQ(JLINKARM_WriteU32(g.control, 0x10000050), 0);
            ASSERT_EQ(JLINKARM_WriteU32(g.control + 4, 0), 0);
            for (const auto& r : {std::make_pair(0xA000E254u, 0x00130010u),
                                  std::make_pair(0xA000E258u, 0x00150016u),
                                  std::make_pair(0xA000E25Cu, 0x00090012u)}) {
                ASSERT_EQ(JLINKARM_WriteU32(r.first, r.second & 0xFFFF), 0);
                ASSERT_EQ(JLINKARM_WriteU32(r.first, r.second), 0);
            }
            for (uint32_t step : {0x2800u, 0x2801u, 0x2805u})
                ASSERT_EQ(JLINKARM_WriteU32(0xA000E260, step), 0);
            EXPECT_EQ(readsUntil(0xA000E264, 1u << 0), w.setAt);
            ASSERT_EQ(JLINKARM_WriteU32(g.data + 0x60, 0x000000F0), 0);
            EXPECT_EQ(readsUntil(0xA0016410, 1u << 6), w.setAt);
            ASSERT_EQ(JLINKARM_WriteU32(g.data + 0x60, 0x0000000F), 0);
            EXPECT_EQ(readsUntil(0xA0016410, 1u << 6), w.setAt);
            ASSERT_EQ(JLINKARM_WriteU32(0xA000E260, 0x2815), 0);
            EXPECT_EQ(readsUntil(0xA000E264, 1u << 4), w.setAt);
            ASSERT_EQ(JLINKARM_WriteU32(0xA000E260, 0x2800), 0);
            ASSERT_EQ(JLINKARM_WriteU32(g.control + 4, 0x2801), 0);
            // The efuse as the chip's programs read it.
            const Bytes p = payloadOf(ask(0x29, cat({{1}, {0x60, 0x00}, {0x04, 0x00}})), 0x29);
            EXPECT_EQ(Bytes(p.begin() + 6, p.end()), (Bytes{0xFF, 0, 0, 0}));
            const Bytes q = payloadOf(ask(0x29, cat({{1}, {0x50, 0x01}, {0x04, 0x00}})), 0x29);
            EXPECT_EQ(Bytes(q.begin() + 6, q.end()), Bytes(4, 0));
        }
    }
}

// Several probes with their names; a name may fill its field to the end of
// the record without a terminating zero.
TEST_F(Probe, ProbeListWithNames) {
    constexpr size_t kRecord = 264;
    constexpr size_t kName = 50;
    set("probe_serials", "11, 22, 59001234");
    set("probe_names", "Probe A, Probe B");
    std::vector<uint8_t> records(4 * kRecord, 0xEE);
    ASSERT_EQ(JLINKARM_EMU_GetList(1, records.data(), 4), 3);
    const struct {
        uint32_t sn;
        const char* name;
    } expected[] = {{11, "Probe A"}, {22, "Probe B"}, {59001234, "Probe B"}};
    for (size_t i = 0; i < 3; ++i) {
        const uint8_t* rec = &records[i * kRecord];
        EXPECT_EQ(zvsim::rd32(rec), expected[i].sn);
        EXPECT_STREQ(reinterpret_cast<const char*>(rec + kName), expected[i].name);
    }
    EXPECT_EQ(records[3 * kRecord], 0xEE);  // the fourth record is left alone

    set("probe_name_unterminated", "1");
    ASSERT_EQ(JLINKARM_EMU_GetList(1, records.data(), 1), 3);
    const std::string field(reinterpret_cast<const char*>(&records[kName]), kRecord - kName);
    EXPECT_EQ(field.find('\0'), std::string::npos);
    EXPECT_EQ(field.compare(0, 14, "Probe AProbe A"), 0);
    EXPECT_EQ(records[kRecord], 22);  // the next record starts at its place
}

// A download that the library could not write fails instead of reading
// without bound.
TEST_F(Probe, DownloadsThatCannotFitFail) {
    set("chip", "tolvar");
    attach();
    const uint32_t top = 0x30040000;  // the end of the RAM range at 0x30000000
    ::mkdir(dir().file("adir").c_str(), 0700);
    ASSERT_EQ(::mkfifo(dir().file("fifo").c_str(), 0600), 0);
    const struct {
        std::string path;
        uint32_t addr;
        const char* note;
    } cases[] = {
        {dir().file("adir"), 0x30000000, "not a regular file"},
        {dir().file("fifo"), 0x30000000, "not a regular file"},
        {"/dev/zero", 0x30000000, "not a regular file"},
        {file("big.bin", Bytes(0x101, 1)), top - 0x100, "does not fit the memory there"},
        {file("empty.bin", {}), 0x30000000, "does not fit the memory there"},
        {dir().file("missing.bin"), 0x30000000, ""},
    };
    for (const auto& c : cases) {
        clearTrace();
        EXPECT_LT(JLINK_DownloadFile(c.path.c_str(), c.addr), 0) << c.path;
        EXPECT_NE(trace().find(c.note), std::string::npos) << trace();
    }
    EXPECT_EQ(JLINK_DownloadFile(file("fits.bin", Bytes(0x100, 1)).c_str(), top - 0x100), 0);
    EXPECT_EQ(word(top - 4), 0x01010101u);
}

// Two memory faults that leave the other accesses alone: word reads only
// ("read32"), and a download whose bytes in the range are not kept ("lost").
TEST_F(Probe, WordReadAndLostDownloadFaults) {
    set("chip", "tolvar");
    attach();
    const uint32_t at = 0x30000100;
    ASSERT_EQ(JLINKARM_WriteU32(at, 0x11223344), 0);
    set("mem_fail_addr", "0x30000100");
    set("mem_fail_len", "4");
    set("mem_fail_ops", "read32");
    uint32_t w = 0;
    EXPECT_LT(JLINKARM_ReadMemU32(at, 1, &w, nullptr), 0);
    EXPECT_EQ(JLINKARM_ReadMemU32(at + 4, 1, &w, nullptr), 1);
    uint8_t b[4] = {};
    EXPECT_EQ(JLINKARM_ReadMem(at, 4, b), 0);
    EXPECT_EQ(b[0], 0x44);
    EXPECT_EQ(JLINKARM_WriteU32(at, 0x55667788), 0);

    set("mem_fail_ops", "lost");
    Bytes image(16);
    for (size_t i = 0; i < image.size(); ++i) image[i] = uint8_t(0xA0 + i);
    EXPECT_EQ(JLINK_DownloadFile(file("lost.bin", image).c_str(), at - 4), 0);
    Bytes back(16);
    ASSERT_EQ(JLINKARM_ReadMem(at - 4, 16, back.data()), 0);
    Bytes expected = image;
    for (int i = 0; i < 4; ++i) expected[4 + i] = uint8_t(0x88 - 0x11 * i);  // kept
    EXPECT_EQ(back, expected);
}

// The DFU program's late answer in microseconds, on the real clock only: a
// programmer's polls do not bring it forward, as they do the delay in ms.
TEST_F(Probe, AnswerDelayInMicroseconds) {
    startTolvarDfu();
    set("trace", "0");
    set("dfu_answer", "delay");
    const uint32_t base = kTolvarMailbox;
    auto send = [&] { sendRequest(base, zvsim::buildFrame(0x01, {})); };
    auto answered = [&] {
        uint8_t header[6];
        EXPECT_EQ(JLINKARM_ReadMem(base + 0x10, 6, header), 0);
        return header[0] == 0x56;
    };
    auto arrives = [&] {  // well within a delay of 2 s, long for the worker
        for (int i = 0; i < 500; ++i) {
            if (answered()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    };
    // 3000 header polls: enough for a delay of 2000 ms counted in polls, and
    // not for 3 s of real time.
    set("dfu_answer_delay", "2000");
    send();
    bool seen = false;
    for (int i = 0; i < 3000 && !seen; ++i) seen = answered();
    EXPECT_TRUE(seen || arrives());
    set("dfu_answer_delay_us", "300");
    send();
    EXPECT_TRUE(arrives());
    set("dfu_answer_delay_us", "3000000");
    send();
    seen = false;
    for (int i = 0; i < 3000 && !seen; ++i) seen = answered();
    EXPECT_FALSE(seen);
}

// A small file system of its own, mounted for the test (root only).
class SmallDisk {
  public:
    explicit SmallDisk(const TempDir& dir) : image_(dir.file("disk.img")), mount_(dir.file("mnt")) {
        ::mkdir(mount_.c_str(), 0700);
        // Room for the 50 MB flash store and a little more.
        const std::string make = "truncate -s 64M " + image_ + " && mkfs.ext4 -q -m 0 " + image_ +
                                 " && mount -o loop " + image_ + " " + mount_;
        mounted_ = ::geteuid() == 0 && std::system((make + " 2>/dev/null").c_str()) == 0;
    }
    ~SmallDisk() {
        if (mounted_ && std::system(("umount " + mount_).c_str()) != 0) {
            std::system(("umount -l " + mount_).c_str());
        }
    }
    bool mounted() const { return mounted_; }
    const std::string& path() const { return mount_; }

    // Writes a file until the disk takes no more.
    void fill() const {
        const int fd = ::open((mount_ + "/fill").c_str(), O_WRONLY | O_CREAT, 0600);
        std::vector<char> block(65536, 1);
        for (size_t size = block.size(); size != 0; size /= 2) {
            while (::write(fd, block.data(), size) == ssize_t(size)) {
            }
        }
        ::fsync(fd);
        ::close(fd);
    }

  private:
    std::string image_;
    std::string mount_;
    bool mounted_ = false;
};

// A full disk makes writes into the chip's sparse memory fail with their
// result and a line, and a new store fail with an error naming it, instead
// of a SIGBUS that would kill the process. The chip runs in a child, so
// that a signal shows as the child's end.
TEST_F(Probe, FullDiskFailsWritesInsteadOfRaisingSigbus) {
    SmallDisk disk(dir());
    if (!disk.mounted()) GTEST_SKIP() << "needs root to mount a small file system";
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const std::string state = disk.path() + "/chip";
        ::mkdir(state.c_str(), 0700);
        writeFileText(state + "/chip.conf", "chip = tolvar\n");
        ::setenv("ZV8XXX_SIM_STATE", state.c_str(), 1);
        if (JLINKARM_Open() != nullptr || JLINKARM_Connect() != 0) ::_exit(10);
        if (JLINKARM_WriteU32(0x30000000, 0x11) != 0) ::_exit(11);
        disk.fill();
        const Bytes data(256, 0x5A);
        if (JLINKARM_WriteMem(0x30020000, uint32_t(data.size()), data.data()) >= 0) ::_exit(12);
        if (JLINKARM_WriteU32(0x00800000, 1) >= 0) ::_exit(13);
        if (JLINK_DownloadFile(ZV_BIN_DIR "/tolvarconfig/dfu_jlink_c4.bin", 0x30010000) >= 0) {
            ::_exit(14);
        }
        // What had its room keeps working.
        if (JLINKARM_WriteU32(0x30000000, 0x22) != 0) ::_exit(15);
        uint32_t v = 0;
        if (JLINKARM_ReadMemU32(0x30000000, 1, &v, nullptr) != 1 || v != 0x22) ::_exit(16);
        try {
            zvsim::ChipState::instance().store("extra", 1 << 20, 0);
            ::_exit(17);
        } catch (const std::runtime_error& e) {
            if (std::string(e.what()).find("no room on disk for " + state + "/extra.img") ==
                std::string::npos) {
                ::_exit(18);
            }
        }
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_FALSE(WIFSIGNALED(status)) << "the chip died of signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace simtest
