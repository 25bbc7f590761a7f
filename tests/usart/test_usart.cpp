// The serial link against the simulated boot program, canned peers and an
// outside peer, each on a pseudo-terminal of its own.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QSerialPortInfo>
#include <algorithm>
#include <chrono>
#include <thread>

#include "peers.h"
#include "tempdir.h"
#include "usart.h"

namespace {

constexpr int kBaud = 921600;
constexpr int kParity = 0;  // none
constexpr int kData = 8;
constexpr int kStop = 1;
constexpr int kFlow = 0;  // none

const std::string kHandshakeReq = "564B000006005A5638313078C701";
const std::string kRecoveryReq = "564B2E0000002E00";

void listPorts(const std::vector<std::string>& ports) {
    std::string text;
    for (const auto& p : ports) text += (text.empty() ? "" : ":") + p;
    ::setenv(CUsart::kExtraPortsEnv, text.c_str(), 1);
}

int connectTo(CUsart& u, const std::string& name) {
    return u.connect(name, kBaud, kParity, kData, kStop, kFlow);
}

int countOf(const std::vector<std::string>& lines, const std::string& line) {
    return static_cast<int>(std::count(lines.begin(), lines.end(), line));
}

class UsartTest : public ::testing::Test {
  protected:
    void SetUp() override { ::unsetenv(CUsart::kExtraPortsEnv); }
    // A state directory and a link name of their own for every peer.
    std::string chip(const std::string& name) {
        const std::string d = tmp.file(name);
        ::mkdir(d.c_str(), 0700);
        return d;
    }
    std::string link(const std::string& name) { return tmp.file("tty" + name); }

    TempDir tmp;
};

TEST(UsartFrames, HelpersBuildAndRecogniseFrames) {
    EXPECT_EQ(CUsart::intToBytes(0x12345678, 3), QByteArray::fromHex("785634"));
    QByteArray f = QByteArray::fromHex("564B2E000000");
    CUsart::appendChecksum(f, 8);
    EXPECT_EQ(f, QByteArray::fromHex(kRecoveryReq.c_str()));

    struct Case {
        const char* hex;
        bool complete;
    } cases[] = {
        {"564B2E0001000130", false},      // a byte short
        {"564B2E000100013000", true},     // result 1, sum 0x30
        {"564B2E000100013100", false},    // wrong checksum
        {"564B2E00010001300000", false},  // a trailing byte
        {"00564B2E000100013000", false},  // a leading byte
        {"564B010000000100", false},      // 8 bytes are never a frame
        {"574B2E000100013000", false},    // no preamble
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CUsart::isFrameComplete(QByteArray::fromHex(c.hex)), c.complete) << c.hex;
    }
}

// The happy path: handshake, recovery, frames both ways, and the limits of a
// frame on the way out.
TEST_F(UsartTest, ConnectRunsHandshakeAndRecoveryThenCarriesFrames) {
    SkipSleepClock clk;
    ScopedClock sc(&clk);
    SimBoot sim(chip("chip"), link("A"));
    ASSERT_FALSE(sim.device().empty());
    listPorts({sim.link()});
    LogCapture log;
    TestUsart u;
    ASSERT_EQ(connectTo(u, sim.link()), 0);
    EXPECT_TRUE(u.isOpen());
    EXPECT_EQ(u.portName(), sim.link());
    // A pseudo-terminal has no request-to-send line; connect goes on.
    EXPECT_TRUE(log.has(startingWith("RTS to low is error.")));
    EXPECT_TRUE(log.has(startingWith("RTS to high is error.")));
    EXPECT_TRUE(log.has(startingWith(
        "[sendReq]: " + QByteArray::fromHex(kHandshakeReq.c_str()).toHex().toStdString())));
    EXPECT_TRUE(log.has(startingWith("[rcvRsp]: 564b00000600015a5638313078c801")));
    EXPECT_TRUE(log.has(startingWith("recovery")));
    EXPECT_EQ(sim.trace().back(), kRecoveryReq);
    EXPECT_EQ(countOf(sim.trace(), kRecoveryReq), 1);

    uint8_t info[17] = {0};
    ASSERT_EQ(u.sendAndReceive(CMD_GET_INFO, nullptr, 0, info, sizeof(info), 0), 0);
    EXPECT_EQ(info[0], 1);
    EXPECT_EQ(info[1], 0xB0);  // the boot program answered
    EXPECT_TRUE(log.has(startingWith("sendReq: 56:4B:01:00:00:00:01:00")));
    EXPECT_TRUE(log.has(startingWith("Read Result: 56:4B:01:00:11:00:01:B0")));

    // The largest frame goes out whole; one byte more is refused unsent.
    std::vector<uint8_t> big = makeFrame(CMD_PROGRAM_FLASH, std::vector<uint8_t>(1031, 0xFF));
    ASSERT_EQ(big.size(), 1039u);
    EXPECT_EQ(u.sendReq(big.data(), 1039), 0);
    uint8_t answer[cmdFrame::kBufferSize];
    int got = 0;
    EXPECT_EQ(u.receiveRsp(answer, &got), 0);  // the chip answers it, whatever it says
    big.push_back(0);
    EXPECT_EQ(u.sendReq(big.data(), 1040), -2);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const auto trace = sim.trace();
    ASSERT_GE(trace.size(), 4u);
    EXPECT_EQ(trace[trace.size() - 2], "564B010000000100");
    EXPECT_EQ(trace.back().size(), 2u * 1039);

    // A second connect closes the port first; close ends the link and sends fail.
    EXPECT_EQ(connectTo(u, sim.link()), 0);
    EXPECT_TRUE(log.has(startingWith("close uart: " + sim.link())));
    EXPECT_EQ(u.close(), 0);
    EXPECT_FALSE(u.isOpen());
    EXPECT_EQ(u.sendAndReceive(CMD_GET_INFO, nullptr, 0, info, sizeof(info), 0), -1);
    EXPECT_TRUE(log.has(startingWith("sendReq failed!")));
}

TEST_F(UsartTest, ClosedOrUnlistedPortsFailWithoutTouchingTheLine) {
    LogCapture log;
    TestUsart u;
    uint8_t frame[8] = {0x56, 0x4B, 0x01, 0, 0, 0, 0x01, 0};
    uint8_t answer[cmdFrame::kBufferSize];
    int got = 0;
    EXPECT_EQ(u.sendReq(frame, 8), -1);
    EXPECT_EQ(u.receiveRsp(answer, &got), -1);
    EXPECT_EQ(u.sendAndReceive(CMD_RESET, nullptr, 0, nullptr, 0, 0), -1);

    // A pseudo-terminal that is not in the list is not opened, by link or
    // by device path; a listed path that is missing fails to open.
    SimBoot sim(chip("chip"), link("A"));
    listPorts({tmp.file("missing")});
    EXPECT_EQ(connectTo(u, sim.link()), -1);
    EXPECT_EQ(connectTo(u, sim.device()), -1);
    EXPECT_EQ(connectTo(u, tmp.file("missing")), -1);
    EXPECT_EQ(log.count(startingWith("open fail:")), 3);
    EXPECT_FALSE(u.isOpen());

    // Settings the serial-port library cannot use (the defaults of an RPC
    // record that carries none) fail the open too.
    listPorts({sim.link()});
    EXPECT_EQ(u.connect(sim.link(), 0, 0, 0, 0, 0), -1);
    EXPECT_EQ(log.count(startingWith("open fail:")), 4);
    EXPECT_FALSE(u.isOpen());
    EXPECT_TRUE(sim.trace().empty());
}

TEST_F(UsartTest, PortsAreNamedAsListedOrByDevicePath) {
    SkipSleepClock clk;
    ScopedClock sc(&clk);
    SimBoot sim(chip("chip"), link("A"));
    ASSERT_EQ(sim.device().rfind("/dev/", 0), 0u);
    const std::string bare = sim.device().substr(5);  // e.g. pts/3, opened under /dev
    listPorts({"", bare, sim.link(), ""});
    TestUsart u;
    EXPECT_EQ(u.getPortNames(), (std::vector<std::string>{bare, sim.link()}));
    EXPECT_EQ(connectTo(u, bare), 0);
    EXPECT_EQ(connectTo(u, sim.device()), 0);
    EXPECT_EQ(connectTo(u, sim.link()), 0);
    EXPECT_EQ(countOf(sim.trace(), kRecoveryReq), 3);

    // The platform's own ports come first, the listed ones after them.
    CUsart real;
    std::vector<std::string> expected;
    for (const auto& info : QSerialPortInfo::availablePorts()) {
        expected.push_back(info.portName().toStdString());
    }
    expected.push_back(bare);
    expected.push_back(sim.link());
    EXPECT_EQ(real.getPortNames(), expected);
}

// Answers that come in pieces, after stray bytes, or late still connect.
TEST_F(UsartTest, SlowSplitOrPrefixedAnswersAreCollected) {
    struct Case {
        const char* name;
        std::vector<std::string> options;
        bool realSleeps;  // late answers need the real pause before recovery
    } cases[] = {
        {"stray", {"--stray", "3"}, false},
        {"split", {"--split", "4", "--gap-ms", "5"}, false},
        {"late", {"--delay-ms", "30"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SkipSleepClock clk;
        ScopedClock sc(c.realSleeps ? nullptr : &clk);
        SimBoot sim(chip(c.name), link(c.name), c.options);
        listPorts({sim.link()});
        TestUsart u;
        ASSERT_EQ(connectTo(u, sim.link()), 0);
        uint8_t info[17] = {0};
        EXPECT_EQ(u.sendAndReceive(CMD_GET_INFO, nullptr, 0, info, sizeof(info), 0), 0);
        EXPECT_EQ(info[1], 0xB0);
        const auto trace = sim.trace();
        if (std::string(c.name) == "late") {
            // The first attempt saw nothing; its answer served the second.
            EXPECT_GE(countOf(trace, kHandshakeReq), 2);
        } else {
            EXPECT_EQ(countOf(trace, kHandshakeReq), 1);
        }
        EXPECT_EQ(countOf(trace, kRecoveryReq), 1);
    }
}

// A slow or busy adapter hands over an answer one to three bytes at a
// time: the whole answer wait is there for it, whatever the number of pieces.
TEST_F(UsartTest, AnswerInSmallPiecesHasTheWholeWait) {
    struct Case {
        const char* split;
        const char* gapMs;
    } cases[] = {{"1", "1"}, {"3", "2"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("split ") + c.split);
        const std::string name = std::string("dribble") + c.split;
        SimBoot sim(chip(name), link(name), {"--split", c.split, "--gap-ms", c.gapMs});
        listPorts({sim.link()});
        TestUsart u;
        ASSERT_EQ(connectTo(u, sim.link()), 0);
        // The largest flash read: 1039 answer bytes, several hundred pieces.
        const uint8_t req[7] = {0, 0x00, 0x00, 0x00, 0x01, 0x00, 0x04};
        std::vector<uint8_t> answer(7 + 1024, 0);
        EXPECT_EQ(u.sendAndReceive(CMD_READ_FLASH, req, sizeof req, answer.data(),
                                   static_cast<uint32_t>(answer.size()), 0),
                  0);
        EXPECT_EQ(answer[0], 1);
        EXPECT_EQ(answer[5] | (answer[6] << 8), 0x400);
        EXPECT_EQ(answer[7], 0xFF);  // erased flash
        EXPECT_EQ(answer.back(), 0xFF);
    }
}

// A chip that answers one NVDS request late: the answer that comes during
// the next read is the earlier read's, and is never taken for it.
TEST_F(UsartTest, LateAnswerIsNeverTakenForTheNextRead) {
    SlowFakeClock clk;  // the unanswered read waits 6 fake seconds
    ScopedClock sc(&clk);
    const std::string dir = chip("late");
    SimBoot sim(dir, link("late"));
    listPorts({sim.link()});
    LogCapture log;
    TestUsart u;
    ASSERT_EQ(connectTo(u, sim.link()), 0);
    const uint8_t a = 0xAA;
    const uint8_t b = 0xBB;
    ASSERT_EQ(u.NVDS_write(0x21, 1, &a), 0);
    ASSERT_EQ(u.NVDS_write(0x22, 1, &b), 0);
    writeFileText(dir + "/chip.conf", "late_0x28 = 1\n");
    uint16_t n = 0;
    uint8_t value[8] = {0xEE};
    EXPECT_EQ(u.NVDS_read(0x21, &n, value), -1);
    EXPECT_EQ(u.NVDS_read(0x22, &n, value), -1);
    EXPECT_TRUE(
        log.has(startingWith("answer for another NVDS read refused: tag 0x21, asked 0x22")));
    EXPECT_EQ(value[0], 0xEE);
}

TEST_F(UsartTest, BrokenHandshakeOrRecoveryFailsAndLeavesThePortOpen) {
    struct Case {
        const char* name;
        std::vector<std::string> options;
        const char* message;
        bool recoverySent;
    } cases[] = {
        {"family", {"--family", "ZV811x"}, "rsp check fail:", false},
        {"len7", {"--handshake-len", "7"}, "check fail:", false},
        {"badsum", {"--handshake-badsum"}, "check fail:", false},
        {"result", {"--handshake-result", "0"}, "rsp fail:", false},
        {"norecovery", {"--ignore-type", "46"}, "recovery failed!", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SlowFakeClock clk;  // the unanswered recovery waits 6 fake seconds
        ScopedClock sc(&clk);
        SimBoot sim(chip(c.name), link(c.name), c.options);
        listPorts({sim.link()});
        LogCapture log;
        TestUsart u;
        EXPECT_EQ(connectTo(u, sim.link()), -1);
        EXPECT_TRUE(log.has(startingWith(c.message)));
        EXPECT_TRUE(u.isOpen());  // a later information request may still use it
        EXPECT_EQ(countOf(sim.trace(), kRecoveryReq), c.recoverySent ? 1 : 0);
        if (c.recoverySent) {
            EXPECT_TRUE(log.has(startingWith("[receiveRsp] timeout")));
        }
        if (std::string(c.message) == "check fail:") {
            EXPECT_FALSE(log.has(startingWith("rsp check fail:")));
        }
    }
}

TEST_F(UsartTest, SilentPeerCostsAllHandshakeAttempts) {
    SlowFakeClock clk;
    ScopedClock sc(&clk);
    SimBoot sim(chip("chip"), link("A"), {"--silent"});
    listPorts({sim.link()});
    LogCapture log;
    TestUsart u;
    const uint64_t start = clk.nowMs();
    EXPECT_EQ(connectTo(u, sim.link()), -1);
    // Reset pulse 2 x 100 ms, then 100 attempts of one 20 ms wait each.
    EXPECT_EQ(clk.nowMs() - start, 200u + 100u * 20u);
    EXPECT_TRUE(log.has(startingWith("invalid port:" + sim.link())));
    EXPECT_EQ(log.count(startingWith("[sendReq]: ")), 100);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(countOf(sim.trace(), kHandshakeReq), 100);
}

// The same with the real clock: the waits are real waits.
TEST_F(UsartTest, SilentPeerTimesOutInRealTime) {
    SimBoot sim(chip("chip"), link("A"), {"--silent"});
    listPorts({sim.link()});
    TestUsart u;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(connectTo(u, sim.link()), -1);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - start)
                        .count();
    EXPECT_GE(ms, 2200);
}

// A peer that never stops sending must not hold the handshake or a receive.
TEST_F(UsartTest, GarbageStreamEndsHandshakeAndReceive) {
    SkipSleepClock clk;
    ScopedClock sc(&clk);
    SimBoot sim(chip("chip"), link("A"), {"--garbage"});
    listPorts({sim.link()});
    LogCapture log;
    TestUsart u;
    EXPECT_EQ(connectTo(u, sim.link()), -1);
    EXPECT_TRUE(log.has(startingWith("invalid port data invalid:" + sim.link())));
    EXPECT_EQ(log.count(startingWith("[sendReq]: ")), 1);
    ASSERT_TRUE(u.isOpen());
    uint8_t info[17];
    EXPECT_EQ(u.sendAndReceive(CMD_GET_INFO, nullptr, 0, info, sizeof(info), 0), -1);
    EXPECT_TRUE(log.has(startingWith("[receiveRsp] frame too long")));
}

// Answers no chip gives, from a peer inside the test.
TEST_F(UsartTest, AnswersThatCannotBeFramesFail) {
    struct Case {
        const char* name;
        std::vector<uint8_t> answer;
        const char* message;
    } cases[] = {
        {"too long", fromHex("564B01004C04010000"), "[receiveRsp] frame too long"},
        {"bad sum", fromHex("564B01000100010400"), "[receiveRsp] timeout"},
        {"trailing", fromHex("564B0100010001030000"), "[receiveRsp] timeout"},
        {"leading", fromHex("00564B01000100010300"), "[receiveRsp] timeout"},
        {"empty", fromHex("564B010000000100"), "[receiveRsp] timeout"},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        SlowFakeClock clk;
        ScopedClock sc(&clk);
        const std::vector<uint8_t> reply = c.answer;
        CannedPeer peer(link("canned"), [&](const std::vector<uint8_t>&) { return reply; });
        listPorts({link("canned")});
        LogCapture log;
        TestUsart u;
        ASSERT_EQ(connectTo(u, link("canned")), 0);
        uint8_t info[17];
        EXPECT_EQ(u.sendAndReceive(CMD_GET_INFO, nullptr, 0, info, sizeof(info), 0), -1);
        EXPECT_TRUE(log.has(startingWith(c.message)));
        EXPECT_TRUE(log.has(startingWith("receiveRsp failed!")));
    }
}

TEST_F(UsartTest, NvdsReadRefusesAnInnerLengthPastItsBuffer) {
    SkipSleepClock clk;
    ScopedClock sc(&clk);
    std::vector<uint8_t> payload{1, 1, 0x10, 0x00, 0x01, 0x04};  // length 1025
    payload.resize(payload.size() + 16, 0xAB);
    const std::vector<uint8_t> reply = makeFrame(CMD_NVDS, payload);
    CannedPeer peer(link("canned"), [&](const std::vector<uint8_t>&) { return reply; });
    listPorts({link("canned")});
    LogCapture log;
    TestUsart u;
    ASSERT_EQ(connectTo(u, link("canned")), 0);
    uint16_t length = 0;
    std::vector<uint8_t> dest(1024, 0);
    EXPECT_EQ(u.NVDS_read(0x10, &length, dest.data()), -1);
    EXPECT_EQ(length, 1025);
    EXPECT_TRUE(log.has(startingWith("NVDS_read size invalid")));
    EXPECT_EQ(dest[0], 0);
}

NVDSInfo record(int op, int tag, int size = 0, const std::string& value = "") {
    NVDSInfo r;
    r.operation = op;
    r.tagID = tag;
    r.size = size;
    r.value = value;
    return r;
}

// A batch over the serial link, with the exact frames on the wire, records
// from outside checked first, and the result seen by another program that
// reaches the same chip.
TEST_F(UsartTest, NvdsBatchRunsOverTheLinkOnTheSharedChip) {
    SkipSleepClock clk;
    ScopedClock sc(&clk);
    const std::string state = chip("chip");
    SimBoot sim(state, link("A"));
    listPorts({sim.link()});
    LogCapture log;
    TestUsart u;
    ASSERT_EQ(connectTo(u, sim.link()), 0);

    NVDSInfo config = record(3, 7);
    config.start_addr = 0x010FC000;
    config.page_size = 4096;
    NVDSInfo untouched = record(7, 9, 3, "EE");
    untouched.status = true;
    const std::vector<NVDSInfo> in{
        config,
        record(0, 0x10, 2, "AABB"),
        record(1, 0x10),
        record(0, 0x11, -1, "00"),
        record(0, 0x11, 1025, "00"),
        record(0, 0x11, 4, std::string(2050, 'A')),
        untouched,
        record(2, 0x10),
        record(1, 0x10),
        record(0, 0x22, 3, "C0FFEE"),
    };
    std::vector<NVDSInfo> out;
    EXPECT_EQ(u.usartNVDS(out, in), 0);
    ASSERT_EQ(out.size(), in.size());
    const bool status[] = {true, true, true, false, false, false, true, true, false, true};
    for (size_t i = 0; i < out.size(); ++i) EXPECT_EQ(out[i].status, status[i]) << i;
    EXPECT_EQ(out[2].value, "AABB");
    EXPECT_EQ(out[2].size, 2);
    EXPECT_EQ(out[6], untouched);
    EXPECT_EQ(log.count(startingWith("NVDS write record too long, tagid:17")), 3);
    EXPECT_TRUE(log.has(startingWith("usartNVDS")));
    EXPECT_TRUE(log.has(startingWith("NVDS_erase")));
    EXPECT_TRUE(log.has(startingWith("NVDS_read failed!")));

    const std::vector<std::string> wire{
        kHandshakeReq,
        kRecoveryReq,
        "564B280007000300C00F0100101201",
        "564B280007000010000200AABBA601",
        "564B2800050001100000044200",
        "564B280003000210003D00",
        "564B2800050001100000044200",
    };
    auto trace = sim.trace();
    ASSERT_GE(trace.size(), wire.size() + 1);
    trace.resize(wire.size());
    EXPECT_EQ(trace, wire);

    // Another boot program on the same chip state reads what this one wrote.
    SimBoot other(state, link("B"));
    listPorts({other.link()});
    TestUsart v;
    ASSERT_EQ(connectTo(v, other.link()), 0);
    std::vector<NVDSInfo> again;
    EXPECT_EQ(v.usartNVDS(again, {record(1, 0x22)}), 0);
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0].value, "C0FFEE");

    // A configuration the chip refuses ends the batch.
    NVDSInfo bad = record(3, 5);
    bad.start_addr = 0x7000;  // not in flash
    bad.page_size = 4096;
    again.clear();
    EXPECT_EQ(v.usartNVDS(again, {bad, record(1, 0x22)}), -1);
    ASSERT_EQ(again.size(), 1u);
    EXPECT_FALSE(again[0].status);
    EXPECT_EQ(again[0].tagID, 0xFFFF);
    EXPECT_TRUE(log.has(startingWith("NVDS config failed,tagid:5")));
}

TEST_F(UsartTest, AutoDetectFindsTheChipAmongOtherPorts) {
    SkipSleepClock clk;
    ScopedClock sc(&clk);
    SimBoot garbage(chip("garbage"), link("garbage"), {"--garbage"});
    SimBoot good(chip("good"), link("good"));
    SimBoot other(chip("other"), link("other"), {"--family", "ZV811x"});
    listPorts({tmp.file("missing"), garbage.link(), good.link(), other.link()});
    LogCapture log;
    TestUsart u;
    const uint64_t start = clk.nowMs();
    std::vector<std::string> found{"stale"};
    u.autoDetectUartPort(found, kBaud, kParity, kData, kStop, kFlow);
    EXPECT_EQ(found, std::vector<std::string>{good.link()});
    // Every port is tried once, over the whole run of passes.
    EXPECT_GE(clk.nowMs() - start, 1000u * 10u);
    EXPECT_EQ(log.count(startingWith("uart port invalid: ")), 3);
    EXPECT_TRUE(log.has(startingWith("uart port: " + good.link())));
    EXPECT_TRUE(log.has(startingWith("disconnect port: " + good.link())));
    EXPECT_TRUE(log.has(startingWith("auto detect uart port finish")));
    EXPECT_EQ(log.count(startingWith("uart port: ")), 1);
    EXPECT_EQ(countOf(good.trace(), kRecoveryReq), 1);
    EXPECT_EQ(good.trace().back(), kRecoveryReq);
    EXPECT_EQ(countOf(other.trace(), kRecoveryReq), 0);
}

bool waitForPath(const std::string& path) {
    for (int i = 0; i < 500; ++i) {
        if (::access(path.c_str(), F_OK) == 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// An outside peer: socat makes the pair and records the wire, a Python
// program written from the frame rules answers.
TEST_F(UsartTest, OutsidePeerOverSocatAgreesOnTheWire) {
    const std::string a = link("prog");
    const std::string b = link("peer");
    const std::string wire = tmp.file("wire.log");
    ChildProcess socat({"/bin/sh", "-c",
                        std::string("exec ") + ZV_SOCAT + " -d -d -x pty,raw,echo=0,link=" + a +
                            " pty,raw,echo=0,link=" + b + " 2>" + wire});
    ASSERT_TRUE(waitForPath(a) && waitForPath(b));
    ChildProcess peer({ZV_PYTHON, ZV_PYPEER, b});
    ASSERT_EQ(peer.readLine(), "ready");
    listPorts({a});
    TestUsart u;
    ASSERT_EQ(connectTo(u, a), 0);
    uint8_t info[17] = {0};
    ASSERT_EQ(u.sendAndReceive(CMD_GET_INFO, nullptr, 0, info, sizeof(info), 0), 0);
    EXPECT_EQ(info[0], 1);
    EXPECT_EQ(info[16], 0x10);
    uint16_t length = 0;
    uint8_t value[1024] = {0};
    ASSERT_EQ(u.NVDS_read(0x10, &length, value), 0);
    EXPECT_EQ(length, 2);
    EXPECT_EQ(value[0], 0xAA);
    EXPECT_EQ(value[1], 0xBB);
    EXPECT_EQ(peer.wait(10000), 0);  // it saw exactly the frames it expected
    u.close();
    const std::string recorded = readFileText(wire);
    EXPECT_NE(recorded.find("56 4b 00 00 06 00 5a 56 38 31 30 78 c7 01"), std::string::npos);
    EXPECT_NE(recorded.find("56 4b 2e 00 00 00 2e 00"), std::string::npos);
}

}  // namespace
