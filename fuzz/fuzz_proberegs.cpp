// Register reads over the probe, over a fake chip memory, against a reading of their own: the
// efuse read by register (the data words of the controller, from the offset asked), the wait
// for the DFU program's ready word (taken at the first poll that reads the ready value, and
// cleared then), and the start of a RAM program (the program counter and stack pointer read
// from its vector table; a vector that could not be read starts nothing).
//
// Input: the operation, the generation (bit 7: the chip-version word as the memory has it, not
// the row's), the probe read that fails (its number among the reads,
// 255: none), a byte n (the ready word's reads before it shows; the efuse offset), a byte c
// (the efuse count, a quarter of it, with bit 7 a count not of whole words), then the memory's
// words in the order they are first read (a word not given reads as its address's low bytes).
#include <QString>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <vector>

#include "clock.h"
#include "fuzzsupport.h"
#include "generationprobe.h"
#include "jlinkgenerations.h"
#include "jlinkmailbox.h"
#include "steppedclock.h"

namespace {

enum Op : uint8_t { kEfuseByReg, kReadyWait, kRamStart, kOpCount };

constexpr uint32_t kRamProgram = 0x20000000;
constexpr int kNone = 255;

struct Write {
    uint32_t addr, value;
};

class FakeChip : public GenerationProbe {
  public:
    FakeChip(const zvjlink::Generation& g, const uint8_t* words, size_t n)
        : GenerationProbe(g), words_(words), left_(n) {}

    int failRead = kNone;
    int reads = 0;
    std::map<uint32_t, uint32_t> memory;
    std::vector<Write> writes;
    std::vector<uint32_t> readAddrs;  // every read that succeeded, in order
    // The ready word: how many reads of it come before it reads ready (kNone: never).
    uint32_t readyWord = 0;
    int readyAfter = kNone;
    int readyReads = 0;
    std::vector<std::pair<uint32_t, uint32_t>> started;  // setPcMsp's pc and msp

    uint32_t wordAt(uint32_t addr) {
        auto it = memory.find(addr);
        if (it != memory.end()) return it->second;
        uint32_t v = addr & 0xFFFF;
        if (left_ >= 4) {
            std::memcpy(&v, words_, 4);
            words_ += 4;
            left_ -= 4;
        }
        memory[addr] = v;
        return v;
    }

    int readMemU32(uint32_t addr, uint32_t count, uint32_t* dest) override {
        ZV_FUZZ_CHECK(count == 1 && dest != nullptr);
        if (reads++ == failRead) return -1;
        if (addr == readyWord && readyWord != 0) {
            const bool ready = readyAfter != kNone && readyReads++ >= readyAfter;
            *dest = ready ? zvjlink::kDfuReady : zvjlink::kDfuReady ^ 1u;
        } else {
            *dest = wordAt(addr);
        }
        readAddrs.push_back(addr);
        return 0;
    }
    int writeU32(uint32_t addr, uint32_t value) override {
        writes.push_back({addr, value});
        memory[addr] = value;
        return 0;
    }
    int writeMem(uint32_t, uint32_t, const uint8_t*) override { return 0; }
    int readMem(uint32_t, uint32_t count, uint8_t* dest) override {
        std::memset(dest, 0, count);
        return 0;
    }
    int openEfuseReadClock() override { return 0; }
    int closeEfuseReadClock() override { return 0; }
    int resetCore() override { return 0; }
    int halt() override { return 0; }
    int go() override { return 0; }
    int setBreakpoint(uint8_t, uint32_t) override { return 0; }
    int jlinkDownload(const char*, uint32_t) override { return 0; }
    int verifyBin(const QString&, uint32_t) override { return 0; }
    int setPcMsp(uint32_t pc, uint32_t msp) override {
        started.push_back({pc, msp});
        return 0;
    }

  private:
    const uint8_t* words_;
    size_t left_;
};

// The number of the first read of addr among the successful reads, or -1.
int readNumber(const FakeChip& chip, uint32_t addr) {
    for (size_t i = 0; i < chip.readAddrs.size(); ++i) {
        if (chip.readAddrs[i] == addr) return int(i);
    }
    return -1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zvfuzz::initLogging();
    static zvfuzz::SteppedClock clock;
    zv::setClockForTests(&clock);
    if (size < 5) return 0;
    const Op op = Op(data[0] % kOpCount);
    const std::vector<const zvjlink::Generation*>& all = zvjlink::generations();
    const zvjlink::Generation& g = *all[data[1] % all.size()];
    FakeChip chip(g, data + 5, size - 5);
    chip.failRead = data[2];
    // The row's chip version, so that a RAM start gets past its check, unless bit 7 says not.
    if ((data[1] & 0x80) == 0 && g.versionAddr != 0) chip.memory[g.versionAddr] = g.version;
    const uint8_t n = data[3];
    const uint8_t c = data[4];

    switch (op) {
        case kEfuseByReg: {
            const zvjlink::EfuseController& ctl = g.efuseController;
            const int count = 4 * (c & 0x7F) + ((c & 0x80) != 0 ? 1 + n % 3 : 0);
            const int offset = 4 * n;
            // Exactly as large as the words asked for (one word for none, which stays as it is).
            std::vector<uint32_t> dest(size_t(count < 4 ? 1 : count / 4), 0xA5A5A5A5);
            const int r = chip.readEfuseByReg(offset, count, dest.data());
            if (ctl.controlWord0 == 0) {
                ZV_FUZZ_CHECK(r != 0 && chip.reads == 0 && chip.writes.empty());
                break;
            }
            const bool countOk = count % 4 == 0 && count <= zv::kMaxEfuseTransfer;
            if (!countOk) {
                ZV_FUZZ_CHECK(r != 0 && chip.reads == 0 && chip.writes.empty());
                break;
            }
            // One read of the control word, then one per data word.
            const int wanted = 1 + count / 4;
            ZV_FUZZ_CHECK((r == 0) == (chip.failRead >= wanted));
            if (r != 0) break;
            ZV_FUZZ_CHECK(chip.readAddrs.size() == size_t(wanted));
            ZV_FUZZ_CHECK(chip.readAddrs[0] == ctl.controlWord1);
            if (count < 4) ZV_FUZZ_CHECK(dest[0] == 0xA5A5A5A5);
            for (size_t i = 0; i < size_t(count / 4); ++i) {
                const uint32_t addr = ctl.data + uint32_t(offset) + 4u * uint32_t(i);
                ZV_FUZZ_CHECK(chip.readAddrs[1 + i] == addr && dest[i] == chip.memory[addr]);
            }
            break;
        }
        case kReadyWait: {
            chip.readyWord = g.readyWord;
            chip.readyAfter = n;
            const int r = zvjlink::waitDfuReady(chip, g.readyWord, g.ready);
            // The poll that reads ready, counting a failed read as a poll that did not.
            int poll = -1;
            for (uint32_t i = 0, ok = 0; n != kNone && i < g.ready.polls; ++i) {
                if (int(i) == chip.failRead) continue;
                if (int(ok++) >= n) {
                    poll = int(i);
                    break;
                }
            }
            ZV_FUZZ_CHECK((r == 0) == (poll >= 0));
            ZV_FUZZ_CHECK(chip.reads == (poll >= 0 ? poll + 1 : int(g.ready.polls)));
            if (r == 0) {
                ZV_FUZZ_CHECK(chip.writes.size() == 1 && chip.writes[0].addr == g.readyWord &&
                              chip.writes[0].value == 0);
            } else {
                ZV_FUZZ_CHECK(chip.writes.empty());
            }
            break;
        }
        case kRamStart: {
            const int r =
                chip.downloadRamBin(QStringLiteral("/nonexistent/ram.bin"), kRamProgram, true);
            const int pcRead = readNumber(chip, kRamProgram + 4);
            const int mspRead = readNumber(chip, kRamProgram);
            ZV_FUZZ_CHECK(chip.started.size() <= 1);
            if (!chip.started.empty()) {
                // Both words read, and the core started from them.
                ZV_FUZZ_CHECK(pcRead >= 0 && mspRead >= 0);
                const uint32_t pc = chip.memory[kRamProgram + 4];
                ZV_FUZZ_CHECK(chip.started[0].first == (g.ramPcClearsThumbBit ? pc & ~1u : pc));
                ZV_FUZZ_CHECK(chip.started[0].second == chip.memory[kRamProgram]);
            }
            ZV_FUZZ_CHECK(r != 0 || chip.started.size() == 1);
            // A preparation that reads nothing has only the vector's two reads to fail.
            if (g.ramPreparation.size() == 1 &&
                g.ramPreparation[0] == zvjlink::Step::kResetGoHalt) {
                ZV_FUZZ_CHECK((r == 0) == (chip.failRead >= 2));
            }
            break;
        }
        case kOpCount:
            break;
    }
    return 0;
}
