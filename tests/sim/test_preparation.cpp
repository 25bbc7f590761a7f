// What each generation's chip needs before its DFU program runs: the
// preparation steps, driven through the stand-in library's entry points, in
// the order and with the constants of each generation's go-to-DFU sequence.
// The whole sequence starts the DFU program; each constant altered in turn
// keeps it from starting, and the trace says why.
#include <algorithm>

#include "standin.h"

namespace simtest {
namespace {

enum Kind { kPulse, kReset, kGo, kHalt, kSetBP, kClrBP, kWrite, kOr, kDownload, kStart };

struct Step {
    Kind kind;
    uint32_t a = 0;  // address, breakpoint index
    uint32_t b = 0;  // value, breakpoint address
    bool operator==(const Step& o) const { return kind == o.kind && a == o.a && b == o.b; }
};

Step pulse() { return {kPulse}; }
Step reset() { return {kReset}; }
Step go() { return {kGo}; }
Step halt() { return {kHalt}; }
Step setBP(uint32_t addr) { return {kSetBP, 1, addr}; }
Step clrBP() { return {kClrBP, 1}; }
Step write(uint32_t addr, uint32_t value) { return {kWrite, addr, value}; }
Step orBits(uint32_t addr, uint32_t bits) { return {kOr, addr, bits}; }
Step download() { return {kDownload}; }
// VTOR := load address, PC and MSP from the image's vector table, ready word
// cleared (b = 1), then Go.
Step start(bool clearReady) { return {kStart, 0, clearReady ? 1u : 0u}; }

struct Recipe {
    const char* name;
    const char* chip;
    std::map<std::string, std::string> conf;
    const char* image;
    uint32_t load;
    uint32_t ready;
    std::vector<Step> steps;
};

// Memory power on the generation's registers R1, R2, R3.
std::vector<Step> memoryPower(uint32_t r1) {
    return {write(r1, 0x002AAAAA), write(r1 + 4, 0x00000220), orBits(r1 + 8, 1)};
}

std::vector<Step> join(std::initializer_list<std::vector<Step>> parts) {
    std::vector<Step> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

const uint32_t kNessaKey = 0x5AA5C33C;

const Recipe kRecipes[] = {
    {"tolvar",
     "tolvar",
     {},
     "/tolvarconfig/dfu_jlink_c4.bin",
     0x30010000,
     0x30006010,
     {pulse(), reset(), setBP(0x2F831), go(), clrBP(), halt(), write(0xE000E180, 0xFFFFFFFF),
      write(0xE000E100, 0), write(0xA000C558, 0xA0010001), download(), start(false)}},
    {"tolvar2",
     "tolvar2",
     {},
     "/tolvar2config/tolvar2_dfu_jlink.bin",
     0x20020000,
     0x20002B90,
     join({{reset(), go(), halt()}, memoryPower(0x4000A488), {download(), start(true)}})},
    {"tolvar2 with the vector-catch reset",
     "tolvar2",
     {{"vector_catch_start", "1"}},
     "/tolvar2config/tolvar2_dfu_jlink.bin",
     0x20020000,
     0x20002B90,
     join({{halt(), write(0xE000EDFC, 1), write(0xE000ED0C, 0x05FA0001), halt()},
           memoryPower(0x4000A488),
           {download(), start(true)}})},
    {"nessa",
     "nessa",
     {{"unlock_key", "0x5AA5C33C"}},
     "/nessaconfig/dfu_jlink_nessa_b1.bin",
     0x20040000,
     0x20006010,
     join({{pulse(), reset(), halt(), write(0x4000A704, kNessaKey), write(0x4000A700, 0x01000000)},
           memoryPower(0xA000A488),
           {setBP(0x3FFB5), go(), clrBP(), halt(), download(), start(false)}})},
    {"ombrin",
     "ombrin",
     {},
     "/ombrinconfig/dfu_jlink_down.bin",
     0x20008000,
     0x20002430,
     join({{pulse(), reset(), go(), halt()}, memoryPower(0x4000A488), {download(), start(true)}})},
};

const Recipe& recipe(const std::string& name) {
    for (const auto& r : kRecipes) {
        if (name == r.name) return r;
    }
    throw std::runtime_error("no recipe " + name);
}

class Preparation : public SimTest {
  protected:
    void run(const Recipe& r, const std::vector<Step>& steps) {
        set("chip", r.chip);
        for (const auto& kv : r.conf) set(kv.first, kv.second);
        attach();
        for (const Step& s : steps) {
            switch (s.kind) {
                case kPulse:
                    JLINKARM_ClrRESET();
                    JLINKARM_SetRESET();
                    break;
                case kReset:
                    JLINKARM_Reset();
                    break;
                case kGo:
                    JLINKARM_Go();
                    break;
                case kHalt:
                    JLINKARM_Halt();
                    break;
                case kSetBP:
                    JLINKARM_SetBP(s.a, s.b);
                    break;
                case kClrBP:
                    JLINKARM_ClrBP(s.a);
                    break;
                case kWrite:
                    JLINKARM_WriteU32(s.a, s.b);
                    break;
                case kOr: {
                    uint32_t v = 0;
                    JLINKARM_ReadMemU32(s.a, 1, &v, nullptr);
                    JLINKARM_WriteU32(s.a, v | s.b);
                    break;
                }
                case kDownload:
                    JLINK_DownloadFile((std::string(ZV_BIN_DIR) + r.image).c_str(), r.load);
                    break;
                case kStart: {
                    JLINKARM_WriteU32(0xE000ED08, r.load);
                    uint32_t vectors[2] = {};
                    JLINKARM_ReadMemU32(r.load, 2, vectors, nullptr);
                    if (s.b) JLINKARM_WriteU32(r.ready, 0);
                    JLINKARM_WriteReg(15, vectors[1]);
                    JLINKARM_WriteReg(17, vectors[0]);
                    JLINKARM_Go();
                    break;
                }
            }
        }
    }
};

TEST_F(Preparation, EachGenerationsSequenceStartsItsDfuProgram) {
    for (const auto& r : kRecipes) {
        SCOPED_TRACE(r.name);
        fresh();
        run(r, r.steps);
        EXPECT_EQ(core().dfuStarts, 1u);
        EXPECT_EQ(word(r.ready), zvsim::kDfuReady);
        EXPECT_NE(trace().find("JLINKARM_Go() starts the DFU program"), std::string::npos);
    }
}

// A step of the sequence replaced by others (none: left out).
struct Edit {
    Step from;
    std::vector<Step> to;
};

struct Alteration {
    const char* recipe;
    std::vector<Edit> edits;
    const char* why;  // in the trace
};

const Alteration kAlterations[] = {
    // Tolvar: the boot program's stop, the NVIC and 0xA000C558 writes.
    {"tolvar",
     {{setBP(0x2F831), {setBP(0x2F841)}}},
     "did not halt at its breakpoint 0x0002F831 after the core reset"},
    {"tolvar", {{setBP(0x2F831), {}}}, "did not halt at its breakpoint 0x0002F831"},
    {"tolvar",
     {{write(0xE000E180, 0xFFFFFFFF), {write(0xE000E180, 0x7FFFFFFF)}}},
     "0xE000E180 was written 0x7FFFFFFF, not 0xFFFFFFFF"},
    {"tolvar",
     {{write(0xE000E180, 0xFFFFFFFF), {write(0xE000E184, 0xFFFFFFFF)}}},
     "0xE000E180 := 0xFFFFFFFF is missing since the core reset"},
    {"tolvar",
     {{write(0xE000E100, 0), {write(0xE000E100, 1)}}},
     "0xE000E100 was written 0x00000001, not 0x00000000"},
    {"tolvar", {{write(0xE000E100, 0), {}}}, "0xE000E100 := 0x00000000 is missing"},
    {"tolvar",
     {{write(0xA000C558, 0xA0010001), {write(0xA000C558, 0xA0010000)}}},
     "0xA000C558 was written 0xA0010000, not 0xA0010001"},
    {"tolvar",
     {{write(0xA000C558, 0xA0010001), {write(0xA000C55C, 0xA0010001)}}},
     "0xA000C558 := 0xA0010001 is missing"},
    // The writes count only after the core reset.
    {"tolvar",
     {{reset(),
       {write(0xE000E180, 0xFFFFFFFF), write(0xE000E100, 0), write(0xA000C558, 0xA0010001),
        reset()}},
      {write(0xE000E180, 0xFFFFFFFF), {}},
      {write(0xE000E100, 0), {}},
      {write(0xA000C558, 0xA0010001), {}}},
     "0xE000E180 := 0xFFFFFFFF is missing since the core reset"},
    // Memory power: each value, the register block and the order.
    {"tolvar2",
     {{write(0x4000A488, 0x002AAAAA), {write(0x4000A488, 0x002AAAAB)}}},
     "RAM not powered"},
    {"tolvar2",
     {{write(0x4000A48C, 0x00000220), {write(0x4000A48C, 0x00000221)}}},
     "RAM not powered"},
    {"tolvar2", {{orBits(0x4000A490, 1), {orBits(0x4000A490, 2)}}}, "RAM not powered"},
    {"tolvar2",
     {{write(0x4000A488, 0x002AAAAA), {write(0xA000A488, 0x002AAAAA)}}},
     "RAM not powered"},
    {"tolvar2", {{write(0x4000A488, 0x002AAAAA), {}}}, "RAM not powered"},
    {"ombrin",
     {{write(0x4000A488, 0x002AAAAA), {write(0x4000A48C, 0x00000220)}},
      {write(0x4000A48C, 0x00000220), {write(0x4000A488, 0x002AAAAA)}}},
     "RAM not powered"},
    {"ombrin",
     {{write(0x4000A488, 0x002AAAAA), {write(0x4000A488, 0x00AAAAAA)}}},
     "RAM not powered"},
    {"ombrin", {{orBits(0x4000A490, 1), {}}}, "RAM not powered"},
    {"nessa",
     {{write(0xA000A488, 0x002AAAAA), {write(0x4000A488, 0x002AAAAA)}}},
     "RAM not powered"},
    {"nessa",
     {{write(0xA000A48C, 0x00000220), {write(0xA000A48C, 0x00000202)}}},
     "RAM not powered"},
    // TolvarII's vector-catch reset, and no boot run after it.
    {"tolvar2 with the vector-catch reset",
     {{write(0xE000EDFC, 1), {write(0xE000EDFC, 0)}}},
     "no vector-catch reset"},
    {"tolvar2 with the vector-catch reset",
     {{write(0xE000EDFC, 1), {write(0xE000EDF8, 1)}}},
     "no vector-catch reset"},
    {"tolvar2 with the vector-catch reset",
     {{write(0xE000ED0C, 0x05FA0001), {write(0xE000ED0C, 0x05FB0001)}}},
     "no vector-catch reset"},
    {"tolvar2 with the vector-catch reset",
     {{write(0xE000ED0C, 0x05FA0001), {write(0xE000ED0C, 0x05FA0004)}}},
     "no vector-catch reset"},
    {"tolvar2 with the vector-catch reset",
     {{write(0xE000ED0C, 0x05FA0001), {write(0xE000ED0C, 0x05FA0001), go()}}},
     "no vector-catch reset"},
    // Nessa: the unlock, its order, and the boot program's stop.
    {"nessa",
     {{write(0x4000A704, kNessaKey), {write(0x4000A704, kNessaKey + 1)}}},
     "the chip is locked"},
    {"nessa",
     {{write(0x4000A700, 0x01000000), {write(0x4000A700, 0x00000001)}}},
     "the chip is locked"},
    {"nessa", {{write(0x4000A704, kNessaKey), {}}}, "the chip is locked"},
    {"nessa",
     {{write(0x4000A704, kNessaKey), {write(0x4000A700, 0x01000000)}},
      {write(0x4000A700, 0x01000000), {write(0x4000A704, kNessaKey)}}},
     "the chip is locked"},
    {"nessa",
     {{setBP(0x3FFB5), {setBP(0x2F831)}}},
     "did not halt at its breakpoint 0x0003FFB5 after the core reset"},
    {"nessa", {{clrBP(), {clrBP(), go()}}}, "did not halt at its breakpoint 0x0003FFB5"},
};

TEST_F(Preparation, EachConstantAlteredKeepsTheDfuProgramFromStarting) {
    for (const auto& a : kAlterations) {
        SCOPED_TRACE(std::string(a.recipe) + ": " + a.why);
        fresh();
        const Recipe& r = recipe(a.recipe);
        std::vector<Step> steps;
        std::vector<bool> used(a.edits.size(), false);
        for (const Step& s : r.steps) {
            size_t e = 0;
            while (e < a.edits.size() && (used[e] || !(a.edits[e].from == s))) ++e;
            if (e == a.edits.size()) {
                steps.push_back(s);
                continue;
            }
            used[e] = true;
            steps.insert(steps.end(), a.edits[e].to.begin(), a.edits[e].to.end());
        }
        ASSERT_EQ(std::count(used.begin(), used.end(), true), long(used.size()));
        run(r, steps);
        EXPECT_EQ(core().dfuStarts, 0u);
        EXPECT_NE(word(r.ready), zvsim::kDfuReady);
        EXPECT_NE(trace().find(a.why), std::string::npos) << trace();
    }
}

}  // namespace
}  // namespace simtest
