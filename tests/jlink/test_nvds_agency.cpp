#include <gtest/gtest.h>

#include <deque>
#include <typeinfo>

#include "flashlayout.h"
#include "jlinkagency.h"
#include "probefixture.h"

namespace {

// A probe whose mailbox is a queue of canned answers.
class FakeProbe : public cjLinkOperate {
  public:
    int sendReq(uint8_t* frame, uint16_t length) override {
        sent.emplace_back(frame, frame + length);
        return 0;
    }
    int receiveRsp(uint8_t* buf, int* received) override {
        if (answers.empty()) return -1;
        const auto a = answers.front();
        answers.pop_front();
        std::copy(a.begin(), a.end(), buf);
        *received = static_cast<int>(a.size());
        return 0;
    }
    bool isTargetAlive() override { return alive; }
    bool fetch_Data_key_after_write() override {
        ++fetches;
        return fetches <= fetchOk;
    }
    // An answer frame of the type with the given payload.
    void answer(uint16_t type, std::vector<uint8_t> payload) {
        std::vector<uint8_t> f = {0x56,
                                  0x4B,
                                  uint8_t(type),
                                  uint8_t(type >> 8),
                                  uint8_t(payload.size()),
                                  uint8_t(payload.size() >> 8)};
        f.insert(f.end(), payload.begin(), payload.end());
        uint16_t sum = 0;
        for (size_t i = 2; i < f.size(); ++i) sum = uint16_t(sum + f[i]);
        f.push_back(uint8_t(sum));
        f.push_back(uint8_t(sum >> 8));
        answers.push_back(f);
    }

    std::vector<std::vector<uint8_t>> sent;
    std::deque<std::vector<uint8_t>> answers;
    bool alive = true;
    int fetches = 0;
    int fetchOk = 1000;
};

using zvtest::nvdsRecord;

TEST(JLinkNvds, FramesOfTheFourRequests) {
    FakeProbe p;
    p.answer(CMD_NVDS, {1});
    p.answer(CMD_NVDS, {1});
    p.answer(CMD_NVDS, {1, 1, 0x10, 0x00, 0x02, 0x00, 0xAA, 0xBB});
    p.answer(CMD_NVDS, {1});
    NVDSInfo config = nvdsRecord(3, 0);
    config.start_addr = 0x010FC000;
    config.page_size = 4096;
    std::vector<NVDSInfo> results;
    ASSERT_EQ(p.jlinkNVDS(results, {config, nvdsRecord(0, 0x10, 2, "AABB"), nvdsRecord(1, 0x10),
                                    nvdsRecord(2, 0x10)}),
              0);
    // The frames as worked out by hand from the frame rules.
    const std::vector<std::vector<uint8_t>> expected = {
        {0x56, 0x4B, 0x28, 0x00, 0x07, 0x00, 0x03, 0x00, 0xC0, 0x0F, 0x01, 0x00, 0x10, 0x12, 0x01},
        {0x56, 0x4B, 0x28, 0x00, 0x07, 0x00, 0x00, 0x10, 0x00, 0x02, 0x00, 0xAA, 0xBB, 0xA6, 0x01},
        {0x56, 0x4B, 0x28, 0x00, 0x05, 0x00, 0x01, 0x10, 0x00, 0x00, 0x04, 0x42, 0x00},
        {0x56, 0x4B, 0x28, 0x00, 0x03, 0x00, 0x02, 0x10, 0x00, 0x3D, 0x00}};
    EXPECT_EQ(p.sent, expected);
    ASSERT_EQ(results.size(), 4u);
    for (const auto& r : results) EXPECT_TRUE(r.status);
    EXPECT_EQ(results[2].value, "AABB");
    EXPECT_EQ(results[2].size, 2);
    EXPECT_EQ(p.fetches, 4);
}

TEST(JLinkNvds, BatchRules) {
    LogCapture log;
    FakeProbe p;
    std::vector<NVDSInfo> results;
    // An unknown operation passes unchanged; an over-long read fails alone.
    NVDSInfo odd = nvdsRecord(7, 0x22);
    odd.status = true;
    p.answer(CMD_NVDS, {1, 1, 0x10, 0x00, 0x01, 0x04});  // says 1025 bytes
    p.answer(CMD_NVDS, {1});
    ASSERT_EQ(p.jlinkNVDS(results, {odd, nvdsRecord(1, 0x10), nvdsRecord(2, 0x11)}), 0);
    ASSERT_EQ(results.size(), 3u);
    EXPECT_TRUE(results[0].status);
    EXPECT_EQ(results[0].tagID, 0x22);
    EXPECT_FALSE(results[1].status);
    EXPECT_TRUE(log.has(containing("NVDS_read size invalid"), google::GLOG_ERROR));
    EXPECT_TRUE(results[2].status);
    EXPECT_EQ(p.sent.size(), 2u);

    // Write records that do not fit the record buffer, and tags beyond 16
    // bits, are refused unsent, without even the key fetch.
    p.sent.clear();
    results.clear();
    p.fetches = 0;
    ASSERT_EQ(p.jlinkNVDS(results, {nvdsRecord(0, 1, 1025, "00"), nvdsRecord(0, 2, -1, "00"),
                                    nvdsRecord(0, 3, 4, std::string(2050, 'A')),
                                    nvdsRecord(0, 0x10010, 1, "00"), nvdsRecord(1, 0x10010),
                                    nvdsRecord(2, -1)}),
              0);
    EXPECT_TRUE(p.sent.empty());
    EXPECT_EQ(p.fetches, 0);
    ASSERT_EQ(results.size(), 6u);
    for (const auto& r : results) EXPECT_FALSE(r.status);
    EXPECT_TRUE(log.has(containing("NVDS tag out of range, tagid:65552"), google::GLOG_ERROR));

    // A failed config ends the batch with its tag set to 0xFFFF.
    results.clear();
    p.answer(CMD_NVDS, {0});
    ASSERT_EQ(p.jlinkNVDS(results, {nvdsRecord(3, 5), nvdsRecord(2, 6)}), -1);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].tagID, 0xFFFF);
    EXPECT_FALSE(results[0].status);
    // So does one whose size does not fit its 16 bits, unsent.
    for (int32_t size : {0x10000, 0x11000, -1}) {
        results.clear();
        p.sent.clear();
        p.fetches = 0;
        NVDSInfo wide = nvdsRecord(3, 5);
        wide.page_size = size;
        ASSERT_EQ(p.jlinkNVDS(results, {wide, nvdsRecord(2, 6)}), -1) << size;
        ASSERT_EQ(results.size(), 1u) << size;
        EXPECT_EQ(results[0].tagID, 0xFFFF) << size;
        EXPECT_FALSE(results[0].status) << size;
        EXPECT_TRUE(p.sent.empty()) << size;
        EXPECT_EQ(p.fetches, 0) << size;
    }

    // A failed key fetch ends it before the record.
    results.clear();
    p.fetches = 0;
    p.fetchOk = 1;
    p.answer(CMD_NVDS, {1});
    ASSERT_EQ(p.jlinkNVDS(results, {nvdsRecord(2, 1), nvdsRecord(2, 2)}), -1);
    EXPECT_EQ(results.size(), 1u);
    EXPECT_TRUE(log.has(containing("NVDS fetch_Data_key failed"), google::GLOG_ERROR));

    // A target that is not alive: nothing at all.
    p.alive = false;
    results.clear();
    EXPECT_EQ(p.jlinkNVDS(results, {nvdsRecord(2, 1)}), -1);
    EXPECT_TRUE(results.empty());
}

TEST(JLinkAgency, GenericProbeForTypesWithoutAChipClass) {
    zvtest::SimChip chip;
    g_productType = 5;
    cjLinkAgency agency("BLE");
    ASSERT_NE(agency.probe(), nullptr);
    EXPECT_EQ(typeid(*agency.probe()), typeid(cjLinkOperate));
    uint8_t frame[8] = {0x56, 0x4B, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00};
    int n = 0;
    EXPECT_EQ(agency.GoToDFU(), -1);
    EXPECT_EQ(agency.sendReq(frame, 8), -1);
    EXPECT_EQ(agency.receiveRsp(frame, &n), -1);
    EXPECT_EQ(agency.receiveRsp4ExFlash(frame, &n), -1);
    EXPECT_EQ(agency.downloadRamBin("x.bin", 0x30020000, true), -1);
    std::vector<NVDSInfo> results;
    EXPECT_EQ(agency.jlinkNVDS(results, {nvdsRecord(2, 1)}), -1);

    // The generic operations are forwarded.
    zvtest::RecordingClock clock;
    int sn = 0;
    EXPECT_EQ(agency.connect(4000, &sn, true), 0);
    EXPECT_EQ(sn, 59001234);
    int type = 0;
    EXPECT_EQ(agency.getChipType(&type), 0);
    EXPECT_EQ(type, 0);
    EXPECT_EQ(agency.close(), 0);
    EXPECT_EQ(agency.reset(&sn, true), 0);
    std::vector<JLinkEmuInfo> list;
    EXPECT_EQ(agency.getEmulators(list, 0), 0);
    EXPECT_EQ(list.size(), 1u);
}

TEST(JLinkAgency, WithoutModeBleThereIsNoProbe) {
    LogCapture log;
    cjLinkAgency agency("USB");
    EXPECT_EQ(agency.probe(), nullptr);
    EXPECT_TRUE(log.has(containing("Agency null"), google::GLOG_ERROR));
    int sn = 0;
    EXPECT_EQ(agency.connect(4000, &sn, true), -1);
    EXPECT_TRUE(log.has(containing("JLINK NULL, connect failed "), google::GLOG_ERROR));
    std::vector<JLinkEmuInfo> list;
    EXPECT_EQ(agency.getEmulators(list, 0), -1);
    EXPECT_TRUE(log.has(containing("JLINK NULL, getEmulators failed "), google::GLOG_ERROR));
    EXPECT_EQ(agency.reset(&sn, true), -1);
    EXPECT_TRUE(log.has(containing("JLINK NULL, reset failed,sn:0"), google::GLOG_ERROR));
    int type = 0;
    EXPECT_EQ(agency.getChipType(&type), -1);
    EXPECT_EQ(agency.close(), -1);
    EXPECT_EQ(agency.GoToDFU(), -1);
}

}  // namespace
