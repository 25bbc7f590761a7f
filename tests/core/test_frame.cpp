/*
 * Tests the frame format and the request-and-answer transaction in Connection without any device.
 * A scripted link stands in for the transport: it stores the frames sent and plays back queued
 * answers, so sendAndReceive runs its real checks on them. The tests cover checksums, the
 * handshake's special length, rejected answers, the choice between normal and long wait, and the
 * size limits at both ends.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <vector>

#include "connection.h"

namespace {

// Builds a valid frame: preamble 56 4B, type, payload length, payload, checksum, with numbers
// little-endian and eight bytes around the payload. The checksum is filled in last because it
// covers what was written before it.
std::vector<uint8_t> frame(uint16_t type, const std::vector<uint8_t>& payload) {
    std::vector<uint8_t> f(payload.size() + 8, 0);
    f[0] = 0x56;
    f[1] = 0x4B;
    zvPutU16(&f[2], type);
    zvPutU16(&f[4], static_cast<uint16_t>(payload.size()));
    std::copy(payload.begin(), payload.end(), f.begin() + 6);
    Connection::fillChecksum(f.data(), static_cast<uint32_t>(f.size()));
    return f;
}

// A link that records what was sent and plays back scripted answers.
class ScriptedLink : public Connection {
public:
    std::vector<std::vector<uint8_t>> sent;
    std::deque<std::vector<uint8_t>> answers;
    int sendResult = 0;
    int normalWaits = 0;
    int longWaits = 0;

    // The frame is recorded even when sendResult reports a failure. It is copied, so the caller
    // may reuse its buffer.
    int sendReq(uint8_t* f, uint16_t length) override {
        sent.emplace_back(f, f + length);
        return sendResult;
    }
    // The two receive calls share the answer queue and differ in their counter, which is how a
    // test sees which wait was chosen.
    int receiveRsp(uint8_t* buf, int* received) override {
        ++normalWaits;
        return deliver(buf, received);
    }
    int receiveRsp4ExFlash(uint8_t* buf, int* received) override {
        ++longWaits;
        return deliver(buf, received);
    }

private:
    // Each answer is used once, in order. An empty queue acts as a link that got no answer, and
    // longer answers are cut to the receive buffer's size.
    int deliver(uint8_t* buf, int* received) {
        if (answers.empty()) return -1;
        auto a = answers.front();
        answers.pop_front();
        const size_t n = std::min(a.size(), cmdFrame::kBufferSize);
        std::memcpy(buf, a.data(), n);
        *received = static_cast<int>(n);
        return 0;
    }
};

TEST(FrameTest, RequestsWithoutPayloadAreEightBytesSummingToTheirType) {
    ScriptedLink link;
    link.answers.push_back(frame(CMD_GET_INFO, std::vector<uint8_t>(17, 0)));
    // The result byte must be 1 for success. Changing it makes the checksum stale, so it is redone
    // over all 25 bytes, 17 + 8.
    link.answers.back()[6] = 1;
    Connection::fillChecksum(link.answers.back().data(), 25);
    uint8_t dest[17] = {};
    EXPECT_EQ(link.sendAndReceive(CMD_GET_INFO, nullptr, 0, dest, sizeof dest, 0), 0);
    // The preamble is not part of the checksum: with no payload and length 0, the sum is the type
    // itself.
    EXPECT_EQ(link.sent[0], (std::vector<uint8_t>{0x56, 0x4B, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00}));
    EXPECT_EQ(frame(CMD_RECOVERY, {}),
              (std::vector<uint8_t>{0x56, 0x4B, 0x2E, 0x00, 0x00, 0x00, 0x2E, 0x00}));
}

TEST(FrameTest, ChecksumWrapsAndCoversOddLengths) {
    // 1031 bytes of 0xFF, type 0x24: 0x24 + 0x07 + 0x04 + 1031 * 255 = 0x40328.
    auto f = frame(CMD_PROGRAM_FLASH, std::vector<uint8_t>(1031, 0xFF));
    EXPECT_EQ(f.size(), 1039u);
    // The checksum follows the payload at 6 + 1031 and keeps the low 16 bits of the sum.
    EXPECT_EQ(zvGetU16(&f[1037]), 0x0328);
    EXPECT_EQ(Connection::verifyChecksum(f.data(), 1039), 0);
    auto odd = frame(0x28, {0x03, 0x00, 0xC0, 0x0F, 0x01, 0x00, 0x10});
    // 0x28 + 0x07 + 0x03 + 0xC0 + 0x0F + 0x01 + 0x10 = 0x112, stored as 12 01.
    EXPECT_EQ(odd, (std::vector<uint8_t>{0x56, 0x4B, 0x28, 0x00, 0x07, 0x00, 0x03, 0x00, 0xC0,
                                         0x0F, 0x01, 0x00, 0x10, 0x12, 0x01}));
    odd[6] ^= 1;
    EXPECT_EQ(Connection::verifyChecksum(odd.data(), static_cast<uint32_t>(odd.size())), -1);
}

TEST(FrameTest, HandshakeAnswerPassesOnlyTheHandshakeCheck) {
    // The length field says 6 although seven payload bytes follow. The ordinary check looks for
    // the checksum at offset 12 and fails; the handshake check looks one byte further, at 13,
    // where C8 01 matches the sum 0x1C8.
    const std::vector<uint8_t> hs{0x56, 0x4B, 0x00, 0x00, 0x06, 0x00, 0x01, 0x5A,
                                  0x56, 0x38, 0x31, 0x30, 0x78, 0xC8, 0x01};
    EXPECT_EQ(Connection::checkHandshakeRspFormat(hs.data(), CMD_HANDSHAKE, hs.size()), 0);
    EXPECT_EQ(Connection::checkRspFrameFormat(hs.data(), CMD_HANDSHAKE, hs.size()), -1);
    // The same answer cut short: the checksum lies past what arrived.
    EXPECT_EQ(Connection::checkHandshakeRspFormat(hs.data(), CMD_HANDSHAKE, 14), -1);
    auto fixedLen = hs;
    // With 7 in the field the handshake check would expect the checksum at offset 14, which runs
    // past the 15 bytes received.
    fixedLen[4] = 7;  // a "corrected" length field no longer fits
    EXPECT_EQ(Connection::checkHandshakeRspFormat(fixedLen.data(), CMD_HANDSHAKE, 15), -1);
}

struct AnswerCase {
    const char* name;
    uint16_t reqType;
    std::vector<uint8_t> answer;
    int expected;
};

// Changes the length alone and leaves the checksum as it was.
std::vector<uint8_t> withLenField(std::vector<uint8_t> f, uint16_t len) {
    zvPutU16(&f[4], len);
    return f;
}

class AnswerTable : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(AnswerTable, TransactionJudgesTheAnswer) {
    const AnswerCase& c = GetParam();
    ScriptedLink link;
    link.answers.push_back(c.answer);
    uint8_t dest[32];
    // A fill that none of the answers contains, so a single written byte would show.
    std::memset(dest, 0xEE, sizeof dest);
    EXPECT_EQ(link.sendAndReceive(c.reqType, nullptr, 0, dest, sizeof dest, 0), c.expected) << c.name;
    if (c.expected != 0) {
        EXPECT_EQ(dest[0], 0xEE) << "destination untouched on failure";
    }
}

// Result 1 means success, and 4 is accepted for CMD_GET_INFO but not for CMD_REGISTER. The other
// rows each give a reason to refuse: result 0, wrong type, damaged preamble or checksum, or a
// length that is zero, too large or beyond the received bytes.
INSTANTIATE_TEST_SUITE_P(
    Cases, AnswerTable,
    ::testing::Values(
        AnswerCase{"success", CMD_REGISTER, frame(CMD_REGISTER, {1, 2, 3, 4, 5}), 0},
        AnswerCase{"info result 4", CMD_GET_INFO, frame(CMD_GET_INFO, {4, 0, 0}), 0},
        AnswerCase{"result 4 elsewhere", CMD_REGISTER, frame(CMD_REGISTER, {4}), -1},
        AnswerCase{"result 0", CMD_GET_INFO, frame(CMD_GET_INFO, {0}), -1},
        AnswerCase{"other type", CMD_GET_INFO, frame(CMD_REGISTER, {1}), -1},
        AnswerCase{"bad preamble", CMD_GET_INFO,
                   [] {
                       auto f = frame(CMD_GET_INFO, {1});
                       f[0] = 0x55;
                       return f;
                   }(),
                   -1},
        AnswerCase{"bad checksum", CMD_GET_INFO,
                   [] {
                       auto f = frame(CMD_GET_INFO, {1});
                       f.back() ^= 0x40;
                       return f;
                   }(),
                   -1},
        AnswerCase{"length 0", CMD_GET_INFO, frame(CMD_GET_INFO, {}), -1},
        AnswerCase{"length 2001", CMD_GET_INFO, withLenField(frame(CMD_GET_INFO, {1}), 2001), -1},
        AnswerCase{"length past what arrived", CMD_GET_INFO,
                   withLenField(frame(CMD_GET_INFO, {1, 2, 3}), 40), -1},
        AnswerCase{"length past the buffer", CMD_GET_INFO,
                   withLenField(frame(CMD_GET_INFO, std::vector<uint8_t>(1031, 1)), 1500), -1}),
    [](const auto& info) {
        std::string n = info.param.name;
        // Test names may not contain spaces, so "length 0" becomes length_0. The cast matters
        // because isalnum is undefined for negative char values.
        for (auto& ch : n) {
            if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
        }
        return n;
    });

TEST(FrameTest, ResetIsNeverAwaited) {
    ScriptedLink link;
    // No answer is queued, so any wait would return -1 and the calls could not succeed.
    uint8_t boot[24] = {};
    uint8_t dest = 0x77;
    EXPECT_EQ(link.sendAndReceive(CMD_RESET, nullptr, 0, &dest, 1, 0), 0);
    EXPECT_EQ(link.sendAndReceive(CMD_RESET, boot, 24, &dest, 1, 0), 0);
    EXPECT_EQ(link.normalWaits + link.longWaits, 0);
    EXPECT_EQ(dest, 0x77);
    EXPECT_EQ(link.sent[1].size(), 32u);
}

TEST(FrameTest, OnlyWholeExternalEraseTakesTheLongWait) {
    ScriptedLink link;
    // One answer for each request. The last request is a read, and the erase answer it gets has
    // the wrong type, so it fails; what counts is that it used the normal wait.
    for (int i = 0; i < 3; ++i) link.answers.push_back(frame(CMD_ERASE_FLASH, {1}));
    uint8_t dest[1];
    const uint8_t whole[] = {0x00};
    // The long wait needs the erase command, the single byte 0 and a last argument of 1 together.
    // The next two calls each change one of these and get the normal wait.
    EXPECT_EQ(link.sendAndReceive(CMD_ERASE_FLASH, whole, 1, dest, 1, 1), 0);
    EXPECT_EQ(link.longWaits, 1);
    EXPECT_EQ(link.sendAndReceive(CMD_ERASE_FLASH, whole, 1, dest, 1, 0), 0);
    EXPECT_EQ(link.sendAndReceive(CMD_READ_FLASH, whole, 1, dest, 1, 1), -1);  // no answer left
    EXPECT_EQ(link.longWaits, 1);
    EXPECT_EQ(link.normalWaits, 2);
}

TEST(FrameTest, LongAnswersAreCutToTheDestinationAndOversizedRequestsRefused) {
    ScriptedLink link;
    link.answers.push_back(frame(CMD_READ_FLASH, {1, 9, 8, 7, 6}));
    // Two of the five payload bytes fit. The call still returns 0, so a caller is not told that
    // the rest was dropped.
    uint8_t dest[2] = {0, 0};
    EXPECT_EQ(link.sendAndReceive(CMD_READ_FLASH, nullptr, 0, dest, 2, 0), 0);
    EXPECT_EQ(dest[0], 1);
    EXPECT_EQ(dest[1], 9);

    // One byte more than the 1031-byte payload used in the checksum test.
    std::vector<uint8_t> big(1032, 0);
    EXPECT_EQ(link.sendAndReceive(CMD_PROGRAM_FLASH, big.data(), 1032, dest, 1, 0), -1);
    EXPECT_EQ(link.sent.size(), 1u) << "nothing is sent for an oversized request";

    link.sendResult = 5;
    EXPECT_EQ(link.sendAndReceive(CMD_GET_INFO, nullptr, 0, dest, 1, 0), -1);
}

}  // namespace
