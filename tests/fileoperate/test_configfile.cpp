#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>

#include "configfileoperate.h"
#include "logcapture.h"
#include "tempdir.h"

namespace {

using Table = QMap<QString, FlashConfigEntry>;

struct Expect {
    const char* id;
    const char* name;
    int32_t size;
    int32_t eraseTime;
    bool eraseTimeUnreadable = false;
};

TEST(ConfigFileTest, ReadsEntries) {
    struct Case {
        const char* name;
        const char* json;
        std::vector<Expect> entries;
    };
    const std::vector<Case> cases = {
        {"units",
         R"([{"name":"A","id":"EF4015","size":8,"unit":"M","eraseTime":"30s"},
             {"name":"B","id":"1","size":8,"unit":"MB","eraseTime":"120"},
             {"name":"C","id":"2","size":8,"unit":"m"},
             {"name":"D","id":"3","size":512}])",
         {{"1", "B", 8, 12}, {"2", "C", 8, 0}, {"3", "D", 512, 0}, {"EF4015", "A", 8192, 30}}},
        {"erase time forms",
         R"([{"id":"a","eraseTime":30},{"id":"b","eraseTime":null},{"id":"c","eraseTime":"xs"},
             {"id":"d","eraseTime":"s"},{"id":"e","eraseTime":"-5s"}])",
         // A number is no text, "s" has no digits; null stands for no erase time.
         {{"a", "", 0, 0, true},
          {"b", "", 0, 0},
          {"c", "", 0, 0, true},
          {"d", "", 0, 0, true},
          {"e", "", 0, -5}}},
        {"later id wins",
         R"([{"id":"X","name":"first","size":1},{"id":"X","name":"second"}])",
         {{"X", "second", 0, 0}}},
        {"sizes",
         R"([{"id":"a","size":8.5},{"id":"b","size":"8"},{"id":"c","size":1e12},
             {"id":"d","size":2097152,"unit":"M"},{"id":"e","size":4194305,"unit":"M"},
             {"id":"f","size":-1,"unit":"M"}])",
         {{"a", "", 0, 0},
          {"b", "", 0, 0},
          {"c", "", 0, 0},
          {"d", "", INT32_MIN, 0},  // wraps in 32 bits
          {"e", "", 1024, 0},
          {"f", "", -1024, 0}}},
        {"odd elements", R"([5, {"name":7,"id":"q"}])", {{"", "", 0, 0}, {"q", "", 0, 0}}},
        {"top level object", R"({"id":"EF4015","size":8})", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        writeFileText(dir.file("flash_id.json"), c.json);
        kvConfigFileOperate reader;
        Table table;
        table.insert("stale", FlashConfigEntry());
        ASSERT_TRUE(reader.getConfigInfo(table, QString::fromStdString(dir.file("flash_id.json"))));
        ASSERT_EQ(size_t(table.size()), c.entries.size());
        auto it = table.begin();
        for (const Expect& e : c.entries) {
            EXPECT_EQ(it.key().toStdString(), e.id);
            EXPECT_EQ(it->id.toStdString(), e.id);
            EXPECT_EQ(it->name.toStdString(), e.name);
            EXPECT_EQ(it->size, e.size) << e.id;
            EXPECT_EQ(it->eraseTime, e.eraseTime) << e.id;
            EXPECT_EQ(it->eraseTimeUnreadable, e.eraseTimeUnreadable) << e.id;
            ++it;
        }
    }
}

TEST(ConfigFileTest, RefusesWhatIsNotATable) {
    TempDir dir;
    writeFileText(dir.file("bad.json"), "[{");
    writeFileText(dir.file("t.txt"), "[]");
    writeFileText(dir.file("UP.JSON"), "[]");
    QDir(QString::fromStdString(dir.path())).mkdir("d.json");
    kvConfigFileOperate reader;
    auto p = [&](const char* n) { return QString::fromStdString(dir.file(n)); };
    struct Case {
        QString path;
        bool ok;
        const char* message;
    };
    const Case cases[] = {
        {"", false, "file null"},
        {p("t.txt"), false, "not json file"},
        {p("missing.json"), false, "not json file"},
        {p("d.json"), false, "not json file"},
        {p("UP.JSON"), true, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        LogCapture log;
        Table table;
        table.insert("stale", FlashConfigEntry());
        EXPECT_EQ(reader.getConfigInfo(table, c.path), c.ok);
        EXPECT_TRUE(table.isEmpty());
        if (c.message) {
            EXPECT_TRUE(log.has(exactLine(c.message), google::GLOG_ERROR));
        }
    }
    LogCapture log;
    Table table;
    EXPECT_FALSE(reader.getConfigInfo(table, p("bad.json")));
    // Qt's code and text for "[{" (QJsonParseError::UnterminatedObject).
    EXPECT_TRUE(
        log.has(exactLine("get config info err code: 1 unterminated object"), google::GLOG_ERROR));
}

TEST(ConfigFileTest, RefusesLargeFilesBeforeReading) {
    TempDir dir;
    auto p = [&](const char* n) { return QString::fromStdString(dir.file(n)); };
    const std::string table = R"([{"id":"EF4015","size":8}])";
    writeFileText(dir.file("max.json"), table + std::string((1 << 20) - table.size(), ' '));
    writeFileText(dir.file("over.json"), table + std::string((1 << 20) + 1 - table.size(), ' '));
    // 4 GiB that occupy no disk: refused by its size, never read.
    writeFileText(dir.file("sparse.json"), "");
    ASSERT_EQ(truncate(dir.file("sparse.json").c_str(), 0x100000000LL), 0);
    ASSERT_EQ(mkfifo(dir.file("fifo.json").c_str(), 0600), 0);
    ASSERT_EQ(symlink("/dev/zero", dir.file("zero.json").c_str()), 0);
    struct Case {
        QString path;
        bool ok;
        std::string message;
    };
    const Case cases[] = {
        {p("max.json"), true, ""},
        {p("over.json"), false, "flash config file over 1 MiB " + dir.file("over.json")},
        {p("sparse.json"), false, "flash config file over 1 MiB " + dir.file("sparse.json")},
        {p("fifo.json"), false, "not json file"},
        {p("zero.json"), false, "not json file"},
    };
    kvConfigFileOperate reader;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        LogCapture log;
        Table table;
        EXPECT_EQ(reader.getConfigInfo(table, c.path), c.ok);
        EXPECT_EQ(table.size(), c.ok ? 1 : 0);
        if (!c.message.empty()) {
            EXPECT_TRUE(log.has(exactLine(c.message), google::GLOG_ERROR));
        }
    }
}

TEST(ConfigFileTest, SampleTableBesideTheProgram) {
    // The build copies the sample next to the programs, where the programmer looks.
    const QString path = QCoreApplication::applicationDirPath() + kFlashConfigRelPath;
    kvConfigFileOperate reader;
    Table table;
    ASSERT_TRUE(reader.getConfigInfo(table, path)) << path.toStdString();
    EXPECT_FALSE(table.isEmpty());
    for (const FlashConfigEntry& e : table) {
        EXPECT_EQ(e.id, e.id.toUpper());
        EXPECT_GT(e.size, 0);
        EXPECT_GT(e.eraseTime, 0);
    }
}

}  // namespace
