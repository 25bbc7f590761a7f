#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "chipstate.h"
#include "clock.h"
#include "command.h"
#include "flashlayout.h"
#include "simlink.h"
#include "tempdir.h"

// A Command on an in-process link to a blank simulated chip of the given
// product type, with the fake clock installed.
class CommandTest : public ::testing::Test {
  public:
    void SetUp() override { setUpChip(0); }
    void TearDown() override { zv::setClockForTests(nullptr); }

    void setUpChip(int productType, const std::string& conf = "", uint32_t flashBase = 0x01000000,
                   uint32_t flashKb = 1024) {
        zv::setClockForTests(&clock);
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
        std::snprintf(base, sizeof base, "flash_base = 0x%08X\nflash_kb = %u\n", g_flashStartAddr,
                      (g_flashEndAddr - g_flashStartAddr + 1) / 1024);
        writeChipConf(base + text);
    }
    zvsim::ChipState& chip() { return zvsim::ChipState::instance(); }
    uint8_t* efuse() { return chip().store("efuse", 512, 0); }

    zv::FakeClock clock;
    SimLink link;
    LogCapture log;
    TempDir dir;
    std::unique_ptr<Command> cmd;
};
