#include "jlinkgenerations.h"

#include <cstdio>

#include "generationprobe.h"
#include "jlinknessa.h"
#include "jlinkombrin.h"
#include "jlinktolvar.h"
#include "jlinktolvar2.h"

namespace zvjlink {

namespace {

// Where the boot ROMs keep their chip-version words: Ombrin's, and that of
// the other generations.
constexpr uint32_t kOmbrinRomVersionAddr = 0x00000204;
constexpr uint32_t kRomVersionAddr = 0x00045004;

// A Tolvar register and the value it must hold before the DFU program can
// run, written once the boot code stands at its breakpoint.
constexpr uint32_t kTolvarSetupRegister = 0xA000C558;
constexpr uint32_t kTolvarSetupValue = 0xA0010001;

// The memory-power registers of the generations that need them.
const MemoryPower kPeripheralMemoryPower = {0x4000A488, 0x4000A48C, 0x4000A490,
                                            "Write MEM_PWR_APPLY fail"};

template <class Probe>
cjLinkOperate* makeProbe() {
    return new Probe;
}

// A row for the product type: its number and name, the class of its probe.
Generation forProduct(int number, cjLinkOperate* (*make)()) {
    Generation g;
    g.product = zv::findProductType(number);
    g.name = g.product->generation;
    g.productType = number;
    g.makeProbe = make;
    return g;
}

// What the product type's row decides once the row's own addresses are set:
// the end of the RAM the DFU program loads into, and the efuse controller
// where the chip's efuse is reached by register.
Generation withProductFacts(Generation g) {
    g.ramEnd = zv::ramEndAt(*g.product, g.loadAddr);
    const zv::EfuseController& efuse = g.product->efuse;
    if (efuse.data != 0) g.efuseController = {efuse.base, efuse.base + 4, efuse.data};
    return g;
}

const char* const kRamDownloadFailure = "Failed to DownloadFile to 0x";
const char* const kRamDownloadFailureColon = "Failed to DownloadFile to: 0x";

const char* const kSelectedNotFound = "selected specific serial number not found on USB,SN:";
const char* const kFindNotFound = "find serial number specific serial number not found on USB,SN:";
const char* const kTimeout = "Checking DFU timeout!";
const char* const kTimeoutHardware = "Checking DFU timeout! there maybe has hardware default.";
// Polled every millisecond for about six seconds; the second one's time-out
// line suspects the hardware.
const ReadyWait kSixSecondWait = {0, 6000, 1, kTimeout};
const ReadyWait kSixSecondWaitHardwareLine = {0, 6000, 1, kTimeoutHardware};

Generation makeTolvar() {
    Generation g = forProduct(0, &makeProbe<cjLinkTolvar>);
    g.resetFirst = true;
    g.resetHoldMs = cjLinkOperate::kResetHoldMs;
    g.open = {kSelectedNotFound, true, "jlink open failed", false, nullptr};

    g.versionAddr = kRomVersionAddr;
    g.version = 0x00000B88;
    g.knownVersions = {0x00000B88};

    g.dfuLine = "enter tolvar dfu ";
    g.entryLine = "gotodfu: enter c4";
    g.logsAppDir = true;
    g.dfuImage = "tolvarconfig/dfu_jlink_c4.bin";
    // The boot code runs to its breakpoint; then its interrupts are quieted.
    g.dfuPreparation = {Step::kResetCore, Step::kRunToBreakpoint, Step::kHaltedWrites,
                        Step::kCheckVersion};
    g.pauseMs = 500;
    g.breakpoint = 0x2F831;
    g.haltedWrites = {
        {kNvicIcer0, 0xFFFFFFFF}, {kNvicIser0, 0}, {kTolvarSetupRegister, kTolvarSetupValue}};

    g.loadAddr = 0x30010000;
    g.mailboxBase = 0x30006000;
    g.readyWord = 0x30006010;
    g.downloadFailure = "Failed to DownloadFile to: ";
    g.ready = kSixSecondWait;

    // As for the DFU program, but the breakpoint stays set.
    g.ramPreparation = {Step::kResetCore, Step::kRunToBreakKept, Step::kHaltedWrites,
                        Step::kCheckVersion};
    g.ramDownloadFailure = kRamDownloadFailure;
    g.ramPcClearsThumbBit = true;
    g.fetchesDataKey = true;
    return withProductFacts(g);
}

// No reset step in its connect; reset() is the base one.
Generation makeTolvarII() {
    Generation g = forProduct(4, &makeProbe<cjLinkTolvarII>);
    g.resetHoldMs = cjLinkOperate::kResetHoldMs;
    g.open = {kFindNotFound, false, nullptr, false, nullptr};

    g.versionAddr = kRomVersionAddr;
    g.version = 0xCA0F33C7;
    g.knownVersions = {0xCA0F33C7};

    g.dfuLine = "enter tolvar2 dfu ";
    g.entryLine = "gotodfu: enter";
    g.logsAppDir = true;
    g.dfuImage = "tolvar2config/tolvar2_dfu_jlink.bin";
    // Its presence selects the reset through the core.
    g.typeFile = "tolvar2config/tolvar2_type.json";
    g.dfuPreparation = {Step::kTypeFileReset, Step::kCheckVersion, Step::kMemoryPower};
    g.pauseMs = 200;
    g.memoryPower = kPeripheralMemoryPower;

    g.loadAddr = 0x20020000;
    g.mailboxBase = 0x20002B80;
    g.readyWord = 0x20002B90;
    g.downloadFailure = "Failed to DownloadFile to: 0x";
    g.resumeFailureWaits = true;
    g.ready = kSixSecondWaitHardwareLine;

    // A RAM program loads into a chip of any generation: no version check.
    g.ramPreparation = {Step::kResetGoHalt};
    g.ramDownloadFailure = kRamDownloadFailureColon;
    // The DFU program's ready word and answer header: a RAM program must
    // not find them stale.
    g.ramStartClearsReadyWord = true;
    g.fetchesDataKey = true;
    return withProductFacts(g);
}

Generation makeNessa() {
    Generation g = forProduct(1, &makeProbe<cjLinkNessa>);
    g.resetFirst = true;
    g.retried = true;
    g.resetHoldMs = 160;
    g.open = {kFindNotFound, false, "already open", true, &GenerationProbe::errorOutHandler};

    g.versionAddr = kRomVersionAddr;
    g.version = 0xF83A64D9;
    g.knownVersions = {0x691E2A4B, 0xF83A64D9};
    g.versionLine = "chip_version:0x";
    g.versionFailure = "Invalid chip version. 0x";
    g.versionInHex = true;

    g.dfuLine = "enter nessa dfu ";
    g.entryLine = "gotodfu: enter nessa";
    g.dfuImage = "nessaconfig/dfu_jlink_nessa_b1.bin";
    // The debug unlock and the memory power come before the boot code runs.
    g.dfuPreparation = {Step::kCheckedResetHalt, Step::kUnlock, Step::kMemoryPower,
                        Step::kRunToBreakpoint, Step::kCheckVersion};
    g.pauseMs = 500;
    g.breakpoint = 0x3FFB5;
    g.unlockKeyRegister = 0x4000A704;
    g.unlockRegister = 0x4000A700;
    g.unlockValue = 0x01000000;
    g.unlockKey = &cjLinkNessa::currentUnlockKey;
    g.memoryPower = {0xA000A488, 0xA000A48C, 0xA000A490, "read MEM_PWR_APPLY fail"};

    g.loadAddr = 0x20040000;
    g.mailboxBase = 0x30006000;
    g.readyWord = 0x20006010;
    g.downloadFailure = "Failed to DownloadFile ";
    g.downloadFailureNamesPath = true;
    // Two seconds first, then 600 polls 10 ms apart.
    g.ready = {2000, 600, 10, kTimeout,
               "hint: a Nessa runs its DFU program only after the debug unlock; check that "
               "ZV8XXX_NESSA_UNLOCK_KEY holds the chip's unlock key"};

    // The boot code runs on (no breakpoint); no memory power here.
    g.ramPreparation = {Step::kResetGoHalt, Step::kUnlock, Step::kCheckVersion};
    g.ramDownloadFailure = kRamDownloadFailure;
    g.fetchesDataKey = true;
    return withProductFacts(g);
}

Generation makeOmbrin() {
    Generation g = forProduct(2, &makeProbe<cjLinkOmbrin>);
    g.resetFirst = true;
    g.retried = true;
    g.resetHoldMs = 160;
    g.open = {kSelectedNotFound, false, nullptr, false, &GenerationProbe::errorOutHandler};

    g.versionAddr = kOmbrinRomVersionAddr;
    g.version = 0x00354083;
    g.knownVersions = {0x00354083, 0x39765147, 0x39765148};
    g.versionInHex = true;

    g.dfuLine = "enter ombrin dfu ";
    g.entryLine = "gotodfu: enter";
    g.logsAppDir = true;
    g.dfuImage = "ombrinconfig/dfu_jlink_down.bin";
    g.typeFile = "ombrinconfig/ombrin_type.json";  // only logged
    g.dfuPreparation = {Step::kResetGoHalt, Step::kCheckVersion, Step::kMemoryPower};
    g.pauseMs = 200;
    g.memoryPower = kPeripheralMemoryPower;

    g.loadAddr = 0x20008000;
    g.mailboxBase = 0x20002420;
    g.readyWord = 0x20002430;
    g.downloadFailure = "Failed to DownloadFile to: 0x";
    // Whatever fails in the start, the DFU program may still report ready.
    g.checksVector = true;
    g.startFailureWaits = true;
    g.resumeFailureWaits = true;
    g.ready = kSixSecondWaitHardwareLine;

    // A RAM program loads into a chip of any generation: no version check.
    g.ramPreparation = {Step::kResetGoHalt};
    g.ramDownloadFailure = kRamDownloadFailureColon;
    // Its chips fetch no data key.
    return withProductFacts(g);
}

}  // namespace

// Built on first use, so that no other static object can see a row unmade.
const Generation& tolvar() {
    static const Generation g = makeTolvar();
    return g;
}

const Generation& tolvarII() {
    static const Generation g = makeTolvarII();
    return g;
}

const Generation& nessa() {
    static const Generation g = makeNessa();
    return g;
}

const Generation& ombrin() {
    static const Generation g = makeOmbrin();
    return g;
}

// Ombrin's word at 0x204 is read first, then the one at 0x45004 of the
// others.
const std::vector<const Generation*>& generations() {
    static const std::vector<const Generation*> all = {&ombrin(), &tolvar(), &nessa(), &tolvarII()};
    return all;
}

const Generation* generationOf(int productType) {
    for (const Generation* g : generations()) {
        if (g->productType == productType) return g;
    }
    return nullptr;
}

std::string versionHint(uint32_t addr, uint32_t word) {
    char text[200];
    for (const Generation* g : generations()) {
        if (g->versionAddr != addr) continue;
        for (const uint32_t known : g->knownVersions) {
            if (known != word) continue;
            std::snprintf(text, sizeof text,
                          "hint: the chip-version word 0x%08X is a %s's: give product type %d",
                          word, g->name, g->productType);
            return text;
        }
    }
    std::snprintf(text, sizeof text,
                  "hint: the chip-version word 0x%08X at 0x%X belongs to no ZV8xxx generation: "
                  "is the probe on a chip of this family, and is the chip powered?",
                  word, addr);
    return text;
}

}  // namespace zvjlink
