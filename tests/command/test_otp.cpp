/*
 * Exercises Command's OTP write, read, erase and batch calls against the simulated chip, and
 * checks each from the frames sent, the bytes left in the chip's store and the log. Every OtpTest
 * starts from a blank store, which a test may preload or inspect directly. Single calls are
 * compared with request headers built here; batches take a list of records and hand back a list of
 * the same length. The last test concerns the NVDS placement globals instead, and puts the reserve
 * it changes back to 0.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "fixture.h"

namespace {

// The chip's OTP store: 64 KB, blank 0xFF (the simulator's own size).
constexpr size_t kOtpBytes = 64 * 1024;

class OtpTest : public CommandTest {
  public:
    void SetUp() override {
        CommandTest::SetUp();
        std::memset(otp(), 0xFF, kOtpBytes);
    }
    // A pointer into the chip's own store, not a copy: what a test writes here is what the next
    // read request finds, and what Command writes shows up here.
    uint8_t* otp() { return chip().store("otp", kOtpBytes, 0xFF); }
};

OTPInfo otpRecord(int16_t op, int32_t addr, int32_t size, const std::string& write = "") {
    OTPInfo r;
    r.operation = op;
    r.startAddr = addr;
    r.size = size;
    r.writeValue = write;
    return r;
}

// Seven bytes: the operation (0 write, 1 read, 2 erase), the address and the length, both
// little-endian. header(1, 0x2345, 3) gives 01 45 23 00 00 03 00.
std::vector<uint8_t> header(uint8_t sub, uint32_t addr, uint16_t len) {
    return {sub,
            uint8_t(addr),
            uint8_t(addr >> 8),
            uint8_t(addr >> 16),
            uint8_t(addr >> 24),
            uint8_t(len),
            uint8_t(len >> 8)};
}

TEST_F(OtpTest, ReadAndWriteSendTheLowHalfOfTheAddressAndEraseAllOfIt) {
    const uint8_t data[3] = {0x12, 0x34, 0x56};
    EXPECT_TRUE(cmd->writeOTP(0x00012345, 3, data));
    uint32_t len = 3;
    uint8_t back[kOtpMaxTransfer] = {};
    EXPECT_TRUE(cmd->readOTP(0x00012345, &len, back));
    EXPECT_TRUE(cmd->eraseOTP(0x00012345, 3));
    ASSERT_EQ(link.sent.size(), 3u);
    // For address 0x00012345 the write and the read carry 0x2345, while the erase carries all 32
    // bits. A write also appends its data after the header.
    std::vector<uint8_t> write = header(0, 0x2345, 3);
    write.insert(write.end(), data, data + 3);
    EXPECT_EQ(link.sent[0].payload, write);
    EXPECT_EQ(link.sent[1].payload, header(1, 0x2345, 3));
    EXPECT_EQ(link.sent[2].payload, header(2, 0x00012345, 3));
    for (const auto& f : link.sent) EXPECT_EQ(f.type, CMD_OTP);
    EXPECT_EQ(len, 3u);
    EXPECT_EQ(std::memcmp(back, data, 3), 0);
    EXPECT_TRUE(log.has(containing("OTP read data:12:34:56")));
    EXPECT_EQ(otp()[0x2345], 0xFF);  // erased again
}

TEST_F(OtpTest, ReadLengthIsBoundedAndComesBackFromTheAnswer) {
    uint8_t back[kOtpMaxTransfer];
    uint32_t len = 2000;
    EXPECT_TRUE(cmd->readOTP(0, &len, back));
    // The 2000 asked for is lowered to 1024 before the request is built, so the length bytes are
    // 00 04, and len comes back as 1024.
    EXPECT_EQ(link.sent.back().payload, header(1, 0, 1024));
    EXPECT_EQ(len, 1024u);

    // The chip announces fewer bytes than asked for: that is the length.
    link.mutate = [](size_t, const SentFrame&, std::vector<uint8_t>& a) {
        // Six bytes of frame head come first, then the result at 6, the address at 7 to 10, the
        // length at 11 and 12, and the data from 13. The total is 6 + 12 + 2 checksum bytes. The
        // checksum has to be redone after the edits, or the answer would be rejected for that
        // reason instead.
        a[11] = 5;
        a[12] = 0;
        a[4] = 7 + 5;  // payload: result, address, length, 5 data bytes
        a.resize(6 + 12 + 2);
        Connection::fillChecksum(a.data(), static_cast<uint32_t>(a.size()));
    };
    len = 16;
    EXPECT_TRUE(cmd->readOTP(0x10, &len, back));
    EXPECT_EQ(len, 5u);

    // Announced over the limit: refused, and the caller sees the length.
    link.mutate = [](size_t, const SentFrame&, std::vector<uint8_t>& a) {
        // 0x0401 is one more than the largest transfer. The call fails, yet len is still
        // overwritten with 1025, so a caller must not take len as a count of valid bytes after a
        // failure.
        a[11] = 0x01;
        a[12] = 0x04;  // 1025
        Connection::fillChecksum(a.data(), static_cast<uint32_t>(a.size()));
    };
    len = 16;
    EXPECT_FALSE(cmd->readOTP(0x10, &len, back));
    EXPECT_EQ(len, 1025u);
    EXPECT_TRUE(log.has(containing("OTP read size invalid size:1025"), google::GLOG_ERROR));
}

// Answers that carry less than the read uses fail with the read's failure
// line, whatever the destination held.
TEST_F(OtpTest, ShortReadAnswersFail) {
    struct Case {
        const char* conf;
        const char* what;
    };
    // The first seven payload bytes are result, address and length, so a cut at 7 leaves no data
    // and a cut at 3 ends inside the address. The last case keeps the answer whole but reports
    // result 0.
    const Case cases[] = {
        {"truncate_0x31 = 7\n", "echo without data"},
        {"truncate_0x31 = 3\n", "no length field"},
        {"result_0x31 = 0\n", "refused"},
    };
    for (const Case& c : cases) {
        conf(c.conf);
        log.clear();
        uint8_t back[kOtpMaxTransfer];
        // A known fill shows whether a failed read touched the caller's buffer.
        std::memset(back, 0xAA, sizeof back);
        uint32_t len = 16;
        EXPECT_FALSE(cmd->readOTP(0x40, &len, back)) << c.what;
        EXPECT_TRUE(log.has(containing("OTP read failed! startaddr:64 size:1024"))) << c.what;
        EXPECT_EQ(back[0], 0xAA) << c.what;
    }
    conf("result_0x31 = 0\n");
    const uint8_t one = 0;
    EXPECT_FALSE(cmd->writeOTP(7, 1, &one));
    EXPECT_TRUE(log.has(containing("OTP write failed! startaddr:7 size:1")));
    EXPECT_FALSE(cmd->eraseOTP(7, 1));
    EXPECT_TRUE(log.has(containing("OTP Erases Failed!"), google::GLOG_ERROR));
}

TEST_F(OtpTest, BatchRunsEveryRecordInOrder) {
    std::memset(otp() + 0x100, 0x5A, 16);
    // Operation 7 matches none of the three. Its status is set beforehand so that a batch which
    // cleared it would be noticed.
    OTPInfo odd = otpRecord(7, 0x100, 4);
    odd.status = true;
    std::vector<OTPInfo> out;
    // The order matters: the first read must see 5A before the erase blanks it, and the last read
    // returns what the write before it stored. Hex digits are accepted in lower case and come back
    // in upper case.
    ASSERT_EQ(cmd->operateOTP(out, {otpRecord(1, 0x100, 16), otpRecord(2, 0x100, 16), odd,
                                    otpRecord(0, 0x200, 2, "a5c3"), otpRecord(1, 0x200, 2)}),
              0);
    ASSERT_EQ(out.size(), 5u);
    EXPECT_TRUE(out[0].status);
    EXPECT_EQ(out[0].readValue, "5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A");
    EXPECT_EQ(out[0].size, 16);
    EXPECT_TRUE(out[1].status);
    EXPECT_EQ(otp()[0x100], 0xFF);
    EXPECT_TRUE(out[2].status);  // unknown operation: kept as it came
    EXPECT_TRUE(out[3].status);
    EXPECT_EQ(out[4].readValue, "A5C3");
    // Five records but four frames, as the unknown operation sends nothing.
    EXPECT_EQ(link.count(CMD_OTP), 4u);
    EXPECT_TRUE(log.has(containing("operate OTP Start")));
    EXPECT_TRUE(log.has(containing("write: a5c3")));
    EXPECT_TRUE(log.has(containing("read: A5C3")));
}

// Records that do not fit one transfer are refused one by one, before any
// request; the batch goes on.
TEST_F(OtpTest, OutOfRangeRecordsSendNothing) {
    // 2050 hex digits are 1025 bytes, one too many, whether the size agrees (1025) or not (4). An
    // erase of 0x10000 bytes does not fit the 16-bit length field.
    const std::vector<OTPInfo> bad = {
        otpRecord(0, 0, 0, ""),
        otpRecord(0, 0, 1025, std::string(2050, 'F')),
        otpRecord(0, 0, 4, std::string(2050, 'F')),
        otpRecord(0, 0, -1, "00"),
        otpRecord(1, 0, 0),
        otpRecord(1, 0, -5),
        otpRecord(2, 0, -1),
        otpRecord(2, 0, 0x10000),
    };
    for (const OTPInfo& r : bad) {
        std::vector<OTPInfo> out;
        OTPInfo in = r;
        in.status = true;
        in.readValue = "DEADBEEF";  // a stale value the client left in the record
        log.clear();
        // The valid erase after the bad record proves that the batch goes on; its frame is the
        // single one expected below.
        ASSERT_EQ(cmd->operateOTP(out, {in, otpRecord(2, 0, 1)}), 0);
        ASSERT_EQ(out.size(), 2u);
        EXPECT_FALSE(out[0].status) << r;
        if (r.operation == 1) {
            EXPECT_EQ(out[0].readValue, "") << r;
        }
        EXPECT_TRUE(out[1].status) << r;
        EXPECT_TRUE(log.has(containing("OTP record refused"), google::GLOG_ERROR)) << r;
        ASSERT_EQ(link.sent.size(), 1u) << r;
        link.clear();
    }
    for (size_t i = 0; i < kOtpBytes; ++i) ASSERT_EQ(otp()[i], 0xFF) << i;

    // A read longer than one transfer is not refused: it is lowered.
    std::vector<OTPInfo> out;
    ASSERT_EQ(cmd->operateOTP(out, {otpRecord(1, 0, 5000)}), 0);
    EXPECT_TRUE(out[0].status);
    // The record reports the lowered size, 1024, with two digits for each byte read.
    EXPECT_EQ(out[0].size, 1024);
    EXPECT_EQ(out[0].readValue, std::string(2048, 'F'));
}

TEST_F(OtpTest, NoLinkNoBatch) {
    Command bare;
    std::vector<OTPInfo> out;
    EXPECT_EQ(bare.operateOTP(out, {otpRecord(1, 0, 4)}), -1);
    EXPECT_TRUE(out.empty());
    EXPECT_TRUE(log.has(containing("connect null")));
}

TEST_F(OtpTest, NvdsPlacementKeepsTheEndConsistent) {
    g_nvdsReserve = 4096;
    setNvdsSectors(2);
    Command::setNVDSStartAddr(0x010F0000);
    // The end is start + sectors * 4096 + reserve - 1: 0x010F0000 + 0x2000 + 0x1000 - 1. With one
    // sector it drops by 0x1000 and the start stays.
    EXPECT_EQ(g_nvdsEndAddr, 0x010F2FFFu);
    Command::setNVDSSectors(1);
    EXPECT_EQ(g_nvdsSectors, 1u);
    EXPECT_EQ(g_nvdsStartAddr, 0x010F0000u);
    EXPECT_EQ(g_nvdsEndAddr, 0x010F1FFFu);
    g_nvdsReserve = 0;
}

}  // namespace
