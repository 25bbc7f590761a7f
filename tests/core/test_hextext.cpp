#include <gtest/gtest.h>

#include "hextext.h"

TEST(HexTextTest, BytesToText) {
    const uint8_t b[] = {0x0A, 0xFF};
    EXPECT_EQ(CommandHexText::bytesToHex(b, 2), "0AFF");
    EXPECT_EQ(CommandHexText::bytesToHexColon(b, 2), "0A:FF");
    const uint8_t z[] = {0x00};
    EXPECT_EQ(CommandHexText::bytesToHex(z, 1), "00");
    EXPECT_EQ(CommandHexText::bytesToHexColon(z, 1), "00");
    EXPECT_EQ(CommandHexText::bytesToHex(b, 0), "");
    EXPECT_EQ(CommandHexText::bytesToHexColon(b, 0), "");
}

TEST(HexTextTest, TextToBytesIgnoresOddTailAndReadsJunkAsZero) {
    uint8_t out[3] = {0xEE, 0xEE, 0xEE};
    CommandHexText::hexStringToBytes("0aF", out);
    EXPECT_EQ(out[0], 0x0A);
    EXPECT_EQ(out[1], 0xEE);
    CommandHexText::hexStringToBytes("zz", out);
    EXPECT_EQ(out[0], 0x00);
    CommandHexText::hexStringToBytes("a5B6c7", out);
    EXPECT_EQ(out[0], 0xA5);
    EXPECT_EQ(out[1], 0xB6);
    EXPECT_EQ(out[2], 0xC7);
}
