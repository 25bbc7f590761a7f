#include <gtest/gtest.h>

#include "framelog.h"

using zv::FrameDirection;
using zv::frameLogText;

TEST(FrameLogTest, OrdinaryFramesAreLoggedWhole) {
    const uint8_t f[] = {0x56, 0x4B, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00};
    EXPECT_EQ(frameLogText(f, sizeof f, FrameDirection::Request), "56:4B:01:00:00:00:01:00");
    EXPECT_EQ(frameLogText(f, 1, FrameDirection::Answer), "56");
}

TEST(FrameLogTest, EfuseDataNeverReachesTheLog) {
    // write request: op 0, offset 0x10, count 4, key bytes DEADBEEF, checksum
    const uint8_t req[] = {0x56, 0x4B, 0x29, 0x00, 0x09, 0x00, 0x00, 0x10, 0x00,
                           0x04, 0x00, 0xDE, 0xAD, 0xBE, 0xEF, 0x00, 0x00};
    const std::string r = frameLogText(req, sizeof req, FrameDirection::Request);
    EXPECT_EQ(r.find("DE:AD:BE:EF"), std::string::npos);
    EXPECT_EQ(r, "56:4B:29:00:09:00:00:10:00:04:00 <6 bytes redacted>");
    EXPECT_NE(r.find("redacted"), std::string::npos);
    // read answer: result, op 1, offset, count, data
    const uint8_t ans[] = {0x56, 0x4B, 0x29, 0x00, 0x08, 0x00, 0x01, 0x01, 0x10,
                           0x00, 0x02, 0x00, 0xCA, 0xFE, 0x00, 0x00};
    const std::string a = frameLogText(ans, sizeof ans, FrameDirection::Answer);
    EXPECT_EQ(a.find("CA:FE"), std::string::npos);
    EXPECT_EQ(a, "56:4B:29:00:08:00:01:01:10:00:02:00 <4 bytes redacted>");
}
