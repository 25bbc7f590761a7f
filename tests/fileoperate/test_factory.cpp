#include <gtest/gtest.h>

#include <QDir>
#include <memory>

#include "binfileoperate.h"
#include "filefactory.h"
#include "flashlayout.h"
#include "hexfileoperate.h"
#include "logcapture.h"
#include "tempdir.h"

namespace {

struct LayoutGuard {
    ~LayoutGuard() {
        setFlashSize(0x01000000, 1024);
        g_productType = kProductTypeNone;
    }
};

TEST(FileFactoryTest, MemoryMapOfEachProductType) {
    LayoutGuard guard;
    struct Case {
        int32_t type;
        std::vector<std::pair<uint32_t, uint32_t>> ram;
    };
    const Case cases[] = {
        {0, {{0x00800000, 0x00840000}, {0x30000000, 0x30040000}}},
        {1, {{0x20000000, 0x20080000}, {0x00100000, 0x00180000}}},
        {2, {{0x20000000, 0x20010000}, {0x00100000, 0x00110000}}},
        {4, {{0x20000000, 0x20040000}, {0x00100000, 0x00140000}}},
    };
    setFlashSize(0x00200000, 512);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        g_productType = c.type;
        MemoryMap map;
        map.ramRanges = {{1, 2}};
        LogCapture log;
        ASSERT_TRUE(fileFactory::initMemoryMap(map));
        EXPECT_TRUE(
            log.has(exactLine("product type:" + std::to_string(c.type)), google::GLOG_INFO));
        EXPECT_EQ(map.flashStart, 0x00200000u);
        EXPECT_EQ(map.flashEnd, 0x0027FFFFu);
        ASSERT_EQ(map.ramRanges.size(), c.ram.size());
        for (size_t i = 0; i < c.ram.size(); ++i) {
            EXPECT_EQ(map.ramRanges[i].start, c.ram[i].first);
            EXPECT_EQ(map.ramRanges[i].end, c.ram[i].second);
        }
    }
    // Product type 0: the ends count, the sizes do not add one per range.
    g_productType = 0;
    std::unique_ptr<iFileOperate> op(fileFactory::createFileOperate(0));
    auto* hex = dynamic_cast<kvHexFileOperate*>(op.get());
    ASSERT_NE(hex, nullptr);
    EXPECT_EQ(hex->ramRangesSize(), 0x80000u);
    EXPECT_TRUE(hex->isInRamRange(0x00840000));
    EXPECT_FALSE(hex->isInRamRange(0x00840001));
    EXPECT_TRUE(hex->rangeContains({5, 5}, 5));
}

TEST(FileFactoryTest, KindsAndUnsupportedTypes) {
    LayoutGuard guard;
    for (int32_t type : {5, 3, 6, -1}) {
        SCOPED_TRACE(type);
        g_productType = type;
        for (int kind : {0, 1}) {
            LogCapture log;
            std::unique_ptr<iFileOperate> op(fileFactory::createFileOperate(kind));
            EXPECT_EQ(op, nullptr);
            EXPECT_TRUE(log.has(exactLine("chip type did not support!"), google::GLOG_ERROR));
        }
        MemoryMap map;
        EXPECT_FALSE(fileFactory::initMemoryMap(map));
        EXPECT_TRUE(map.ramRanges.empty());
        EXPECT_EQ(map.flashStart, g_flashStartAddr);  // set even when the map fails
    }
    g_productType = 2;
    {
        LogCapture log;
        std::unique_ptr<iFileOperate> op(fileFactory::createFileOperate(2));
        EXPECT_EQ(op, nullptr);
        EXPECT_FALSE(log.has(exactLine("chip type did not support!"), google::GLOG_ERROR));
    }
    std::unique_ptr<iFileOperate> hex(fileFactory::createFileOperate(0));
    std::unique_ptr<iFileOperate> bin(fileFactory::createFileOperate(1));
    EXPECT_NE(dynamic_cast<kvHexFileOperate*>(hex.get()), nullptr);
    EXPECT_NE(dynamic_cast<kvBinFileOperate*>(bin.get()), nullptr);
}

TEST(FileFactoryTest, ConvertersKeepTheMapTheyWereMadeWith) {
    LayoutGuard guard;
    g_productType = 0;
    std::unique_ptr<iFileOperate> before(fileFactory::createFileOperate(1));
    setFlashSize(0x00200000, 512);
    std::unique_ptr<iFileOperate> after(fileFactory::createFileOperate(1));
    const auto& a = dynamic_cast<kvBinFileOperate&>(*before).memoryMap();
    const auto& b = dynamic_cast<kvBinFileOperate&>(*after).memoryMap();
    EXPECT_EQ(a.flashStart, 0x01000000u);
    EXPECT_EQ(a.flashEnd, 0x010FFFFFu);
    EXPECT_EQ(b.flashStart, 0x00200000u);
    EXPECT_EQ(b.flashEnd, 0x0027FFFFu);
}

TEST(FileFactoryTest, SuffixCheckAndDefaults) {
    TempDir dir;
    for (const char* name : {"FW.HEX", "fw.hex.bak", "noext"}) writeFileText(dir.file(name), "");
    QDir(QString::fromStdString(dir.path())).mkdir("d.hex");
    fileOperateBase base;
    auto p = [&](const char* n) { return QString::fromStdString(dir.file(n)); };
    EXPECT_TRUE(base.checkFileSuffix(p("FW.HEX"), "hex"));
    EXPECT_FALSE(base.checkFileSuffix(p("fw.hex.bak"), "hex"));
    EXPECT_FALSE(base.checkFileSuffix(p("missing.hex"), "hex"));
    EXPECT_FALSE(base.checkFileSuffix(p("d.hex"), "hex"));
    EXPECT_TRUE(base.checkFileSuffix(p("noext"), ""));
    EXPECT_FALSE(base.reserved1(p("FW.HEX")));
    EXPECT_FALSE(base.reserved2());
    QString out = "x";
    ConvertResult result;
    EXPECT_FALSE(base.convertFile(out, result, p("FW.HEX")));
}

}  // namespace
