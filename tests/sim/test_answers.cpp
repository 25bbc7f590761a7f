// Answers of the chip model: answers cut short by the truncation knob, and
// the OTP area.
#include <algorithm>
#include <cstdio>

#include "standin.h"

namespace simtest {
namespace {

Bytes le16(uint16_t v) {
    Bytes b;
    zvsim::wr16(b, v);
    return b;
}

class Answers : public SimTest {};

// Each read answer, cut to the bytes before its data: a well-formed frame
// whose length field and checksum match what it carries and whose echo fields
// are those of the whole answer.
TEST_F(Answers, TruncatedAnswersKeepTheirEchoAndLoseTheirData) {
    const uint32_t flash = 0x01000000;
    // An NVDS record and OTP data to read back.
    ASSERT_EQ(payloadOf(ask(0x28, cat({{0}, le16(7), le16(4), {1, 2, 3, 4}})), 0x28), Bytes{1});
    ASSERT_EQ(payloadOf(ask(0x31, cat({{0}, le32(0x10), le16(2), {0x12, 0x34}})), 0x31), Bytes{1});
    const struct {
        const char* what;
        uint16_t type;
        Bytes request;
        size_t k;  // the bytes before the data
    } cases[] = {
        {"efuse read", 0x29, cat({{1}, le16(0x150), le16(16)}), 6},
        {"flash read", 0x21, cat({{0}, le32(flash + 0x2000), le16(200)}), 7},
        {"register read", 0x2C, cat({{1}, le32(0xA000C504)}), 1},
        {"NVDS read", 0x28, cat({{1}, le16(7), le16(1024)}), 6},
        {"OTP read", 0x31, cat({{1}, le32(0x10), le16(2)}), 7},
        {"flash identifier", 0x2B, {0}, 1},
        {"chip information", 0x01, {}, 1},
        {"system area", 0x27, cat({{0}, le32(flash), le16(24), Bytes(24, 0)}), 8},
    };
    char key[32];
    for (const auto& c : cases) {
        for (auto who : {zvsim::Responder::BootProgram, zvsim::Responder::DfuProgram}) {
            std::snprintf(key, sizeof key, "truncate_0x%02X", c.type);
            set(key, "");
            const Bytes whole = payloadOf(ask(c.type, c.request, who), c.type);
            ASSERT_GT(whole.size(), c.k) << c.what;
            ASSERT_EQ(whole[0], 1) << c.what;
            set(key, std::to_string(c.k));
            const Bytes answer = ask(c.type, c.request, who);
            EXPECT_EQ(payloadOf(answer, c.type), Bytes(whole.begin(), whole.begin() + c.k))
                << c.what;
            EXPECT_EQ(answer.size(), c.k + 8) << c.what;
            // A knob beyond the answer leaves it whole.
            set(key, std::to_string(whole.size()));
            EXPECT_EQ(payloadOf(ask(c.type, c.request, who), c.type), whole) << c.what;
            set(key, "");
        }
    }
}

TEST_F(Answers, TheDfuProgramSendsTheTruncatedAnswerThroughItsMailbox) {
    startTolvarDfu();
    set("truncate_0x29", "6");
    const uint32_t base = kTolvarMailbox;
    sendRequest(base, zvsim::buildFrame(0x29, cat({{1}, le16(0x152), le16(4)})));
    uint8_t header[6];
    ASSERT_EQ(JLINKARM_ReadMem(base + 0x10, 6, header), 0);
    EXPECT_EQ(Bytes(header, header + 6), (Bytes{0x56, 0x52, 0x4F, 0x4B, 14, 0}));
    Bytes answer(14);
    ASSERT_EQ(JLINKARM_ReadMem(base + 0x20, 14, answer.data()), 0);
    EXPECT_EQ(payloadOf(answer, 0x29), (Bytes{1, 1, 0x52, 0x01, 4, 0}));
}

// ---- OTP -------------------------------------------------------------------

class Otp : public SimTest {
  protected:
    Bytes otp(uint8_t sub, uint32_t addr, uint16_t len, const Bytes& data = {}) {
        return payloadOf(ask(0x31, cat({{sub}, le32(addr), le16(len), data})), 0x31);
    }
    Bytes read(uint32_t addr, uint16_t len) {
        const Bytes p = otp(1, addr, len);
        EXPECT_EQ(p.size(), 7u + len);
        EXPECT_EQ(Bytes(p.begin(), p.begin() + 7), cat({{1}, le32(addr), le16(len)}));
        return Bytes(p.begin() + 7, p.end());
    }
};

TEST_F(Otp, BlankWriteReadAndErase) {
    EXPECT_EQ(read(0x0000, 16), Bytes(16, 0xFF));
    EXPECT_EQ(read(0xFFF0, 16), Bytes(16, 0xFF));  // the store's last bytes
    EXPECT_EQ(otp(0, 0x2345, 4, {0xF0, 0x0F, 0xA5, 0xFF}), Bytes{1});
    EXPECT_EQ(read(0x2344, 6), (Bytes{0xFF, 0xF0, 0x0F, 0xA5, 0xFF, 0xFF}));
    // Programming clears bits only.
    EXPECT_EQ(otp(0, 0x2345, 2, {0x0F, 0xF0}), Bytes{1});
    EXPECT_EQ(read(0x2345, 2), (Bytes{0x00, 0x00}));
    // The erase decodes the low 16 bits of its full address.
    EXPECT_EQ(otp(2, 0x00012345, 2), Bytes{1});
    EXPECT_EQ(read(0x2344, 6), (Bytes{0xFF, 0xFF, 0xFF, 0xA5, 0xFF, 0xFF}));
    // Reads and writes of up to 1024 bytes.
    EXPECT_EQ(otp(0, 0x400, 1024, Bytes(1024, 0x5A)), Bytes{1});
    EXPECT_EQ(read(0x400, 1024), Bytes(1024, 0x5A));
    // The trace keeps each request's raw address field.
    const auto lines = traceLines("otp.trace");
    EXPECT_NE(std::find(lines.begin(), lines.end(), "erase 0x00012345 2 = 1"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "write 0x00002345 4 = 1"), lines.end());
}

TEST_F(Otp, RefusedRequests) {
    const struct {
        const char* what;
        Bytes payload;
    } cases[] = {
        {"read over 1024", cat({{1}, le32(0), le16(1025)})},
        {"read past the end", cat({{1}, le32(0xFFF0), le16(17)})},
        {"write past the end", cat({{0}, le32(0xFFFF), le16(2), {0, 0}})},
        {"write shorter than its length", cat({{0}, le32(0), le16(4), {0, 0}})},
        {"write over 1024", cat({{0}, le32(0), le16(1025), Bytes(1025, 0)})},
        {"erase past the end", cat({{2}, le32(0x0001FFFF), le16(2)})},
        {"unknown operation", cat({{3}, le32(0), le16(1)})},
        {"no length", cat({{1}, le32(0)})},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(payloadOf(ask(0x31, c.payload), 0x31), Bytes{0}) << c.what;
    }
    EXPECT_EQ(read(0xFFFE, 2), (Bytes{0xFF, 0xFF}));  // nothing was written
}

}  // namespace
}  // namespace simtest
