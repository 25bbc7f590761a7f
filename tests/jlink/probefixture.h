#pragma once

// A chip-generation probe object, through the agency, on a fresh simulated
// chip of its generation, with the fake clock that records the waits.
#include <gtest/gtest.h>

#include <QString>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "chipstate.h"
#include "dfuprogram.h"
#include "flashlayout.h"
#include "jlinkagency.h"
#include "jlinkmailbox.h"
#include "simchip.h"

namespace zvtest {

using ChipConf = std::initializer_list<std::pair<const std::string, std::string>>;

class ProbeFixture : public ::testing::Test {
  protected:
    ~ProbeFixture() override {
        delete agency;
        zvjlink::setAppDirForTests(QString());
        g_productType = 5;
    }

    // A fresh chip of the generation and an agency for its product type (the
    // agency made before is the caller's to delete).
    void make(const char* chipName, int productType, ChipConf conf,
              const QString& appDir = ZV_BIN_DIR) {
        chip.reset(new SimChip(conf));
        chip->set("chip", chipName);
        clock.watch(chip.get());
        zvjlink::setAppDirForTests(appDir);
        g_productType = productType;
        agency = new cjLinkAgency("BLE");
    }
    int connect() {
        int sn = 0;
        return agency->connect(4000, &sn, true);
    }
    // Connected and in DFU, with the trace and the clock's record cleared.
    void makeReady(const char* chipName, int productType, ChipConf conf) {
        make(chipName, productType, conf);
        ASSERT_EQ(connect(), 0);
        ASSERT_EQ(agency->GoToDFU(), 0);
        chip->clearTrace();
        clock.sleeps.clear();
        clock.count = 0;
        clock.total = 0;
    }

    uint32_t word(uint32_t addr) {
        uint32_t v = 0;
        EXPECT_EQ(JLINKARM_ReadMemU32(addr, 1, &v, nullptr), 1);
        return v;
    }
    static zvsim::CoreState& core() {
        return *reinterpret_cast<zvsim::CoreState*>(
            zvsim::ChipState::instance().store("core", sizeof(zvsim::CoreState), 0));
    }
    std::vector<uint32_t> sleepLengths() const {
        std::vector<uint32_t> v;
        for (const auto& s : clock.sleeps) v.push_back(s.first);
        return v;
    }

    RecordingClock clock;
    std::unique_ptr<SimChip> chip;
    cjLinkAgency* agency = nullptr;
};

// An NVDS request record.
inline NVDSInfo nvdsRecord(int op, int tag, int size = 0, const std::string& value = "") {
    NVDSInfo r;
    r.operation = op;
    r.tagID = tag;
    r.size = size;
    r.value = value;
    return r;
}

}  // namespace zvtest
