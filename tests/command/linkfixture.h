#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <QString>
#include <string>
#include <vector>

#include "clock.h"
#include "command.h"
#include "flashlayout.h"
#include "peers.h"
#include "tempdir.h"

// A Command on a real link (the serial boot program or the stand-in probe
// library) to a simulated chip of its own: a state folder with chip.conf,
// 1024 KB of flash at 0x01000000 with one NVDS sector as the programmer is
// told, and a clock that skips the waits. Base is the gtest fixture base.
template <class Base>
class LinkedChipTest : public Base {
  public:
    // The chip's folder, with "chip = <generation>" first when one is given.
    void makeChip(int productType, const std::string& generation = "") {
        zv::setClockForTests(&clock);
        state = tmp.file("chip");
        ::mkdir(state.c_str(), 0700);
        const std::string chipLine = generation.empty() ? "" : "chip = " + generation + "\n";
        writeFileText(state + "/chip.conf",
                      chipLine + "flash_base = 0x01000000\nflash_kb = 1024\n");
        ::setenv("ZV8XXX_SIM_STATE", state.c_str(), 1);
        g_productType = productType;
        setNvdsSectors(1);
        setFlashSize(0x01000000, 1024);
    }
    void forgetChip() {
        zv::setClockForTests(nullptr);
        ::unsetenv("ZV8XXX_SIM_STATE");
    }
    // A file of the test's folder with these bytes, by the name the commands take.
    QString file(const std::string& name, const std::vector<uint8_t>& bytes) {
        writeFileBytes(tmp.file(name), bytes);
        return QString::fromStdString(tmp.file(name));
    }

    SkipSleepClock clock;
    TempDir tmp;
    std::string state;
    Command cmd;
};
