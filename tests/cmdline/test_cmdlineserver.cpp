// The command-line object's common steps in-process, where the process-wide
// values they set and the agency's probe object can be looked at directly.
#include <glog/logging.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cmdlineserver.h"
#include "flashlayout.h"
#include "logcapture.h"

namespace {

// Every test starts from the values a fresh process has.
class CmdLineSteps : public ::testing::Test {
  protected:
    void SetUp() override {
        g_productType = kProductTypeNone;
        g_nvdsReserve = 0;
        setFlashSize(0x01000000, 1024);
    }
    void TearDown() override { SetUp(); }
};

TEST_F(CmdLineSteps, ProductTypeRecreatesTheProbeObjectOnlyWhenItChanges) {
    cCmdLineServer server;
    LogCapture log;
    // The first product type of a run replaces the object made for "none".
    ASSERT_EQ(server.setProductType("3"), 0);
    EXPECT_EQ(g_productType, 3);
    EXPECT_EQ(log.count(startingWith("update Agency,product type: ")), 1);
    EXPECT_EQ(server.setProductType("3"), 0);
    EXPECT_EQ(log.count(startingWith("update Agency,product type: ")), 1);
    EXPECT_EQ(server.setProductType("0"), 0);
    EXPECT_EQ(log.count(startingWith("update Agency,product type: ")), 2);

    // Refused texts change nothing, the probe object included.
    for (const char* bad : {"5", "x", "-1", "", "4294967296"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(server.setProductType(bad), -1);
        EXPECT_EQ(g_productType, 0);
    }
    EXPECT_EQ(log.count(startingWith("update Agency,product type: ")), 2);
    EXPECT_TRUE(log.has(exactLine("error product type : 5")));
    EXPECT_TRUE(log.has(exactLine("error convert product type : x")));
}

TEST_F(CmdLineSteps, NvdsReserveFollowsTheTypeAndLeavesTheTypeAlone) {
    cCmdLineServer server;
    LogCapture log;
    struct Case {
        const char* text;
        int result;
        uint32_t reserve;
    };
    const Case cases[] = {
        {"3", 0, 4096}, {"0", 0, 0}, {"4", 0, 4096}, {"5", -1, 4096}, {"x", -1, 4096}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(server.setNVDSReserve(c.text), c.result);
        EXPECT_EQ(g_nvdsReserve, c.reserve);
        EXPECT_EQ(g_productType, kProductTypeNone);
    }
    EXPECT_EQ(log.count(startingWith("update Agency")), 0);
    EXPECT_TRUE(log.has(exactLine("error product type : 5")));
    EXPECT_TRUE(log.has(exactLine("error convert product type : x")));
}

TEST_F(CmdLineSteps, FlashParametersAreCheckedInOrderAndOnlyStoredWhenAllHold) {
    cCmdLineServer server;
    LogCapture log;
    struct Case {
        const char* start;
        const char* size;
        int result;
        const char* error;
    };
    const Case cases[] = {
        {"00200000", "51200", 0, nullptr},
        {"0x01000000", "1", 0, nullptr},
        {"00200000", "0", -1, "flash size out of range(0,50M) : 0"},
        {"00200000", "51201", -1, "flash size out of range(0,50M) : 51201"},
        {"0020000g", "0", -1, "error convert flash start address : 0020000g"},
        {"00200000", "1k", -1, "error convert flash size : 1k"},
        {"00200000", "-1", -1, "error convert flash size : -1"},
        {"100000000", "1024", -1, "error convert flash start address : 100000000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.start) + " " + c.size);
        uint32_t start = 7;
        uint32_t kb = 7;
        EXPECT_EQ(server.parseFlashPara(c.start, c.size, &start, &kb), c.result);
        if (c.result == 0) {
            EXPECT_EQ(start, std::stoul(c.start, nullptr, 16));
            EXPECT_EQ(kb, std::stoul(c.size));
        } else {
            EXPECT_EQ(start, 7u);
            EXPECT_EQ(kb, 7u);
            EXPECT_TRUE(log.has(exactLine(c.error)));
        }
    }
}

TEST_F(CmdLineSteps, SerialNumberIsReadOrSaidUnreadable) {
    cCmdLineServer server;
    LogCapture log;
    EXPECT_EQ(server.parseSN("59001234"), 59001234u);
    EXPECT_EQ(server.parseSN("4294967295"), 4294967295u);
    EXPECT_EQ(log.count(startingWith("error SN : ")), 0);
    // 0 is what stands for any probe, so no probe's number.
    for (const char* bad : {"-5", "12ab", "0x1A", "0", "4294967296", ""}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(server.parseSN(bad), 0u);
        EXPECT_TRUE(log.has(exactLine(std::string("error SN : ") + bad)));
    }
}

}  // namespace
