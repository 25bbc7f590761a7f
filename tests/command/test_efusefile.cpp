#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QString>
#include <vector>

#include "efusewriter.h"
#include "tempdir.h"

namespace {

QString q(const std::string& path) { return QString::fromStdString(path); }

// The file checks every front end makes before an efuse write: the first
// that fails is the result, and only a whole image of the right size is read.
TEST(EfuseFileCheckTest, FirstFailingCheckIsTheResult) {
    TempDir dir;
    writeFileBytes(dir.file("key.bin"), std::vector<uint8_t>(172, 0x5A));
    writeFileBytes(dir.file("short.bin"), std::vector<uint8_t>(171, 0x5A));
    writeFileBytes(dir.file("long.bin"), std::vector<uint8_t>(173, 0x5A));
    writeFileBytes(dir.file("key.txt"), std::vector<uint8_t>(172, 0x5A));
    ASSERT_TRUE(QDir().mkpath(q(dir.file("folder.bin"))));
    struct Case {
        const char* name;
        EfuseFileCheck expected;
    };
    const Case cases[] = {
        {"key.bin", EfuseFileCheck::kOk},
        {"none.bin", EfuseFileCheck::kMissing},
        {"none.txt", EfuseFileCheck::kMissing},
        {"key.txt", EfuseFileCheck::kNotBin},
        {"folder.bin", EfuseFileCheck::kUnreadable},
        {"short.bin", EfuseFileCheck::kWrongSize},
        {"long.bin", EfuseFileCheck::kWrongSize},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QByteArray bytes("left over");
        EXPECT_EQ(checkEfuseFile(q(dir.file(c.name)), 172, &bytes), c.expected);
        if (c.expected == EfuseFileCheck::kOk) {
            EXPECT_EQ(bytes, QByteArray(172, 0x5A));
        }
        // Without a buffer the same answer, from the file's size alone.
        EXPECT_EQ(checkEfuseFile(q(dir.file(c.name)), 172, nullptr), c.expected);
    }
}

// A mode-control image of 4 bytes is not a key image of 172, and the other
// way round.
TEST(EfuseFileCheckTest, SizeIsTheImagesOwn) {
    TempDir dir;
    writeFileBytes(dir.file("mode.bin"), {1, 2, 3, 4});
    EXPECT_EQ(checkEfuseFile(q(dir.file("mode.bin")), 4, nullptr), EfuseFileCheck::kOk);
    EXPECT_EQ(checkEfuseFile(q(dir.file("mode.bin")), 172, nullptr), EfuseFileCheck::kWrongSize);
}

}  // namespace
