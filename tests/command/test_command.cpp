/*
 * Runs Command against the simulated chip and checks return values, recorded request frames,
 * registers and log lines. Failures come from two sides: settings written with conf change what
 * the chip model answers, while the link's hooks alter an answer or refuse a send. Output
 * variables are often preset to a marker, so a failed read that still stores something is noticed.
 */
#include <gtest/gtest.h>

#include "efusewriter.h"
#include "fixture.h"

namespace {

TEST_F(CommandTest, SetConnectionMakesTheWriterOfTheProductType) {
    struct Case {
        int type;
        bool (*is)(cCmdOperateBase*);
    };
    const Case cases[] = {
        {0, [](cCmdOperateBase* w) { return dynamic_cast<cCmdOperateTovlar*>(w) != nullptr; }},
        {1, [](cCmdOperateBase* w) { return dynamic_cast<cCmdOperateNessa*>(w) != nullptr; }},
        {2, [](cCmdOperateBase* w) { return dynamic_cast<cCmdOperateOmbrin*>(w) != nullptr; }},
        {4, [](cCmdOperateBase* w) { return dynamic_cast<cCmdOperateTovlarII*>(w) != nullptr; }},
    };
    for (const Case& c : cases) {
        // setConnection picks the writer from this global, so it has to be set before the call;
        // changing it afterwards would leave the earlier writer in place.
        g_productType = c.type;
        cmd->setConnection(&link);
        EXPECT_TRUE(c.is(cmd->efuseWriter())) << c.type;
        EXPECT_EQ(cmd->connection(), &link);
    }
    // The first pass starts with the writer of type 4 still installed, so a null writer shows that
    // an unknown type removes the old one.
    for (int type : {3, 5, -1}) {
        g_productType = type;
        cmd->setConnection(&link);
        EXPECT_EQ(cmd->efuseWriter(), nullptr);
        uint8_t buf[4];
        log.clear();
        EXPECT_EQ(cmd->readEfuse(0x150, 4, buf), -1);
        EXPECT_EQ(cmd->writeEfuse(0x150, 4, buf), -1);
        EXPECT_EQ(cmd->downloadEfuse("x.bin", 0, 0), -1);
        EXPECT_TRUE(log.has(containing("oper null"), google::GLOG_ERROR));
    }
    // No frame was sent in the whole test, so neither choosing a writer nor refusing an efuse call
    // touches the chip.
    EXPECT_TRUE(link.sent.empty());
}

TEST_F(CommandTest, NoLinkFailsEveryOperationWithoutAFrame) {
    Command bare;
    ChipInfo info;
    uint32_t v = 0;
    EXPECT_EQ(bare.getInfo(info), -1);
    EXPECT_EQ(bare.getRegisterValue(0xA000C504, &v), -1);
    EXPECT_EQ(bare.setRegisterValue(0xA000C504, 1), -1);
    EXPECT_EQ(bare.modifySpeed(), -1);
    // Checked before resetChip is called, so the message found afterwards can only come from that
    // call.
    EXPECT_FALSE(log.has(containing("no connect info, reset failed!")));
    EXPECT_EQ(bare.resetChip(), -1);
    EXPECT_TRUE(log.has(containing("no connect info, reset failed!"), google::GLOG_ERROR));
    // A writer exists, the link does not: the writer refuses.
    bare.setConnection(nullptr);
    uint8_t buf[4];
    EXPECT_EQ(bare.readEfuse(0x150, 4, buf), -1);
    EXPECT_EQ(bare.downloadEfuse(QString::fromStdString(dir.file("k.bin")), 0, 0), -1);
}

TEST_F(CommandTest, GetInfoAcceptsResultOneAndFourOnly) {
    ChipInfo info;
    EXPECT_EQ(cmd->getInfo(info), 0);
    ASSERT_EQ(link.sent.size(), 1u);
    EXPECT_EQ(link.sent[0].type, CMD_GET_INFO);
    EXPECT_TRUE(link.sent[0].payload.empty());
    conf("get_info_result = 4\n");
    EXPECT_EQ(cmd->getInfo(info), 0);
    conf("get_info_result = 2\n");
    EXPECT_EQ(cmd->getInfo(info), -1);
    EXPECT_TRUE(log.has(containing("getInfo failed!"), google::GLOG_ERROR));
}

TEST_F(CommandTest, ResetSucceedsWithoutAnAnswer) {
    EXPECT_EQ(cmd->resetChip(), 0);
    ASSERT_EQ(link.sent.size(), 1u);
    EXPECT_EQ(link.sent[0].type, CMD_RESET);
    EXPECT_TRUE(link.sent[0].payload.empty());
    // The link now refuses the frame itself, which is the failure a reset does report, in contrast
    // to a missing answer.
    link.failSend = true;
    EXPECT_EQ(cmd->resetChip(), -1);
    EXPECT_TRUE(log.has(containing("reset chip failed!"), google::GLOG_ERROR));
}

TEST_F(CommandTest, RegistersRoundTripThroughTheChip) {
    EXPECT_EQ(cmd->setRegisterValue(0x20001000, 0xCAFEF00D), 0);
    EXPECT_EQ(chip().read32(0x20001000), 0xCAFEF00Du);
    uint32_t v = 0;
    EXPECT_EQ(cmd->getRegisterValue(0x20001000, &v), 0);
    EXPECT_EQ(v, 0xCAFEF00Du);
    // A read is the direction byte 1 followed by the address, low byte first: 0x20001000 becomes
    // 00 10 00 20. A write starts with 0 and appends the value in the same order.
    const std::vector<uint8_t> get{1, 0x00, 0x10, 0x00, 0x20};
    EXPECT_EQ(link.sent.back().payload, get);
    const std::vector<uint8_t> set{0, 0x00, 0x10, 0x00, 0x20, 0x0D, 0xF0, 0xFE, 0xCA};
    EXPECT_EQ(link.sent.front().payload, set);

    conf("result_0x2C = 0\n");
    v = 7;
    EXPECT_EQ(cmd->getRegisterValue(0x20001000, &v), -1);
    // The marker 7 must remain, since callers may still use their old value after a failed read.
    EXPECT_EQ(v, 7u);
    EXPECT_TRUE(log.has(containing("getRegisterValue Failed!"), google::GLOG_ERROR));
    EXPECT_EQ(cmd->setRegisterValue(0x20001000, 1), -1);
    EXPECT_TRUE(log.has(containing("setRegisterValue Failed!"), google::GLOG_ERROR));
}

TEST_F(CommandTest, ModifySpeedSetsBit19AndClears18And20) {
    // Bits 18 and 20 together are 0x00140000 and bit 19 is 0x00080000. From 0xFFFFFFFF, clearing
    // the first two gives 0xFFEBFFFF, with bit 19 already set; from 0 only bit 19 appears. All
    // other bits have to keep their value.
    const struct {
        uint32_t before, after;
    } cases[] = {{0x00140000, 0x00080000}, {0xFFFFFFFF, 0xFFEBFFFF}, {0, 0x00080000}};
    for (const auto& c : cases) {
        chip().write32(0xA000C504, c.before);
        EXPECT_EQ(cmd->modifySpeed(), 0);
        EXPECT_EQ(chip().read32(0xA000C504), c.after) << std::hex << c.before;
    }
    conf("result_0x2C = 0\n");
    EXPECT_EQ(cmd->modifySpeed(), -1);
    EXPECT_TRUE(log.has(containing("getRegisterValue failed."), google::GLOG_ERROR));
}

// Answers broken in each way the frame check knows fail the operation.
TEST_F(CommandTest, BrokenAnswersFailTheTransaction) {
    const std::vector<std::function<void(std::vector<uint8_t>&)>> breakers = {
        [](std::vector<uint8_t>& a) { a[0] = 0x55; },              // preamble
        [](std::vector<uint8_t>& a) { a[2] ^= 1; },                // type
        [](std::vector<uint8_t>& a) { a[a.size() - 1] ^= 0x40; },  // checksum
        [](std::vector<uint8_t>& a) {
            // The length field is stored low byte first: 0xD1 + 0x07 * 256 = 2001. The answer
            // itself keeps its real size, so the field claims far more than arrived.
            a[4] = 0xD1;
            a[5] = 0x07;
        },                                             // length 2001
        [](std::vector<uint8_t>& a) { a.resize(7); },  // cut short
        [](std::vector<uint8_t>& a) { a.clear(); },    // silence
    };
    for (size_t i = 0; i < breakers.size(); ++i) {
        // The hook refers to the loop variable, so it is set anew in each pass and must not be
        // called once the loop has ended.
        link.mutate = [&](size_t, const SentFrame&, std::vector<uint8_t>& a) { breakers[i](a); };
        uint32_t v = 0x1234;
        EXPECT_EQ(cmd->getRegisterValue(0xA000C504, &v), -1) << i;
        EXPECT_EQ(v, 0x1234u);
        ChipInfo info;
        EXPECT_EQ(cmd->getInfo(info), -1) << i;
    }
}

}  // namespace
