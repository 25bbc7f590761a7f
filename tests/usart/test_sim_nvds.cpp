// The simulated chip's NVDS area, through the frames both chip programs answer.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "chipstate.h"
#include "simframe.h"
#include "tempdir.h"

namespace {

// A chip of its own for this process.
class FreshChip : public ::testing::Environment {
  public:
    void SetUp() override {
        dir_ = std::make_unique<TempDir>();
        ::setenv("ZV8XXX_SIM_STATE", dir_->path().c_str(), 1);
    }
    void TearDown() override { dir_.reset(); }

  private:
    std::unique_ptr<TempDir> dir_;
};
::testing::Environment* const g_chip = ::testing::AddGlobalTestEnvironment(new FreshChip);

using Bytes = std::vector<uint8_t>;

Bytes hex(const std::string& text) {
    Bytes out;
    std::string h;
    for (char c : text) {
        if (c != ' ') h += c;
    }
    for (size_t i = 0; i + 1 < h.size(); i += 2)
        out.push_back(uint8_t(std::stoi(h.substr(i, 2), nullptr, 16)));
    return out;
}

Bytes ask(const Bytes& frame, zvsim::Responder who = zvsim::Responder::DfuProgram) {
    return zvsim::handleFrame(frame.data(), frame.size(), who);
}

Bytes nvds(const Bytes& payload) { return ask(zvsim::buildFrame(0x28, payload)); }

Bytes config(uint32_t start, uint16_t size) {
    Bytes p{3};
    zvsim::wr32(p, start);
    zvsim::wr16(p, size);
    return p;
}
Bytes write(uint16_t tag, const Bytes& data) {
    Bytes p{0};
    zvsim::wr16(p, tag);
    zvsim::wr16(p, uint16_t(data.size()));
    p.insert(p.end(), data.begin(), data.end());
    return p;
}
Bytes read(uint16_t tag, uint16_t room = 1024) {
    Bytes p{1};
    zvsim::wr16(p, tag);
    zvsim::wr16(p, room);
    return p;
}
Bytes erase(uint16_t tag) {
    Bytes p{2};
    zvsim::wr16(p, tag);
    return p;
}

uint8_t result(const Bytes& answer) { return answer.size() > 6 ? answer[6] : 0xEE; }
const Bytes kOk = zvsim::buildAnswer(0x28, 1);
const Bytes kRefused = zvsim::buildAnswer(0x28, 0);

TEST(SimNvds, AnswersTheFramesOfTheSerialAndProbeLinks) {
    // Frames as the programmer sends them, and the chip's answers, byte for byte.
    EXPECT_EQ(ask(hex("564B280007000300C00F0100101201")), kOk);
    EXPECT_EQ(ask(hex("564B280007000010000200AABBA601")), kOk);
    EXPECT_EQ(ask(hex("564B2800050001100000044200"), zvsim::Responder::BootProgram),
              hex("564B28000800010110000200AABBA901"));
    EXPECT_EQ(ask(hex("564B2800050001100000044200")), hex("564B28000800010110000200AABBA901"));
    EXPECT_EQ(ask(hex("564B280003000210003D00")), kOk);
    EXPECT_EQ(ask(hex("564B2800050001100000044200")), kRefused);
    EXPECT_EQ(nvds(erase(0x10)), kRefused);  // nothing left to erase

    // The values live in internal flash, where the configured area starts.
    zvsim::ChipState& chip = zvsim::ChipState::instance();
    ASSERT_EQ(nvds(write(0x0123, {1, 2, 3})), kOk);
    const uint8_t* area = chip.flash() + (0x010FC000 - chip.flashBase());
    const uint8_t record[] = {0x23, 0x01, 0x03, 0x00, 1, 2, 3};
    // After the erased record of tag 0x10 (4 + 2, padded to 8).
    EXPECT_EQ(std::memcmp(area + 8, record, sizeof(record)), 0);
}

TEST(SimNvds, RewritesCompactAFullAreaAndKeepValuesThatDoNotFit) {
    ASSERT_EQ(result(nvds(config(0x01010000, 64))), 1);
    const Bytes a(40, 0xA1), b(40, 0xB2), c(20, 0xC3);
    ASSERT_EQ(result(nvds(write(1, a))), 1);
    ASSERT_EQ(result(nvds(write(1, b))), 1);  // only fits once the old one is compacted away
    Bytes answer = nvds(read(1));
    ASSERT_EQ(result(answer), 1);
    EXPECT_EQ(Bytes(answer.begin() + 12, answer.end() - 2), b);
    EXPECT_EQ(result(nvds(write(2, c))), 0);  // no room, even compacted
    answer = nvds(read(1));
    EXPECT_EQ(Bytes(answer.begin() + 12, answer.end() - 2), b);
    EXPECT_EQ(result(nvds(read(2))), 0);
}

TEST(SimNvds, RefusesWhatAChipCannotDo) {
    ASSERT_EQ(result(nvds(config(0x01020000, 4096))), 1);
    ASSERT_EQ(result(nvds(write(5, Bytes(8, 0x55)))), 1);
    Bytes shortWrite = write(6, {1, 2, 3});
    shortWrite.pop_back();
    const struct {
        const char* name;
        Bytes payload;
    } cases[] = {
        {"value over 1024", write(6, Bytes(1025, 0))},
        {"length past the data", shortWrite},
        {"free tag", write(0xFFFF, {1})},
        {"deleted tag", write(0x0000, {1})},
        {"area outside flash", config(0x00007000, 4096)},
        {"empty area", config(0x01020000, 0)},
        {"room below the value", read(5, 4)},
        {"unknown operation", {9, 5, 0}},
        {"no operation", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(nvds(c.payload), kRefused) << c.name;
    EXPECT_EQ(result(nvds(read(5))), 1);  // the area survived the refusals
}

TEST(SimNvds, UnconfiguredAreaIsTheLastSectorOfFlash) {
    zvsim::ChipState& chip = zvsim::ChipState::instance();
    std::memset(chip.store("nvds_config", 8, 0xFF), 0xFF, 8);  // as a new chip
    ASSERT_EQ(result(nvds(write(0x42, {0x99}))), 1);
    const uint8_t* area = chip.flash() + chip.flashSize() - 4096;
    EXPECT_EQ(area[0], 0x42);
    EXPECT_EQ(area[4], 0x99);
}

}  // namespace
