#pragma once

#include <gtest/gtest.h>

#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "chipstate.h"
#include "clock.h"
#include "command.h"
#include "flashlayout.h"
#include "simlink.h"
#include "tempdir.h"

// The default chip's flash layout (1024 KB at 0x01000000, one NVDS sector),
// written out: expectations taken from the programmer's own computed layout
// would pass with a wrong one.
constexpr uint32_t kFlashStart = 0x01000000;
constexpr uint32_t kFlashEnd = 0x010FFFFF;
constexpr uint32_t kBootInfoEnd = 0x01001FFF;
constexpr uint32_t kFwStart = 0x01002000;
constexpr uint32_t kNvdsStart = 0x010FF000;

// A Command on an in-process link to a blank simulated chip of the given
// product type, with the fake clock installed.
class CommandTest : public ::testing::Test {
  public:
    void SetUp() override { setUpChip(0); }
    void TearDown() override { zv::setClockForTests(nullptr); }

    void setUpChip(int productType, const std::string& conf = "", uint32_t start = kFlashStart,
                   uint32_t kb = 1024) {
        zv::setClockForTests(&clock);
        flashBase = start;
        flashKb = kb;
        g_productType = productType;
        setNvdsSectors(1);
        setFlashSize(flashBase, flashKb);
        char base[64];
        std::snprintf(base, sizeof base, "flash_base = 0x%08X\nflash_kb = %u\n", flashBase,
                      flashKb);
        resetChip(base + conf);
        cmd = std::make_unique<Command>();
        cmd->setConnection(&link);
        link.clear();
        log.clear();
    }
    void conf(const std::string& text) {
        char base[64];
        std::snprintf(base, sizeof base, "flash_base = 0x%08X\nflash_kb = %u\n", flashBase,
                      flashKb);
        writeChipConf(base + text);
    }
    zvsim::ChipState& chip() { return zvsim::ChipState::instance(); }
    uint8_t* efuse() { return chip().store("efuse", 512, 0); }
    // The chip's flash bytes at a bus address.
    std::vector<uint8_t> flashAt(uint32_t addr, size_t n) {
        const uint8_t* p = chip().flash() + (addr - flashBase);
        return std::vector<uint8_t>(p, p + n);
    }
    // A file of the test's folder with these bytes, by the name the commands take.
    QString write(const std::string& name, const std::vector<uint8_t>& bytes) {
        writeFileBytes(dir.file(name), bytes);
        return QString::fromStdString(dir.file(name));
    }
    // Runs f with its standard output swallowed.
    int quiet(const std::function<int()>& f) {
        ::testing::internal::CaptureStdout();
        const int r = f();
        ::testing::internal::GetCapturedStdout();
        return r;
    }

    uint32_t flashBase = kFlashStart;  // the chip's flash, as setUpChip made it
    uint32_t flashKb = 1024;

    zv::FakeClock clock;
    SimLink link;
    LogCapture log;
    TempDir dir;
    std::unique_ptr<Command> cmd;
};
