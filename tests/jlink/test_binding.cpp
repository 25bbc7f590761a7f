#include <gtest/gtest.h>

#include <cstdlib>

#include "jlinkbinding.h"
#include "simchip.h"
#include "tempdir.h"

namespace {

TEST(JLinkBinding, ComposesTheLibraryPathFromADirectoryOrAFile) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"/opt/SEGGER/JLink", "/opt/SEGGER/JLink/libjlinkarm.so"},
        {"/opt/SEGGER/JLink/", "/opt/SEGGER/JLink/libjlinkarm.so"},
        // A last component with a '.' names a file: one directory higher.
        {"/opt/SEGGER/JLink_V6.20", "/opt/SEGGER/libjlinkarm.so"},
        {"/usr/bin/", "/usr/bin/libjlinkarm.so"},
        {"/", "/libjlinkarm.so"},
        {"", "/libjlinkarm.so"},
    };
    for (const auto& c : cases) EXPECT_EQ(zvjlink::composeLibPath(c.in), c.out) << c.in;
}

TEST(JLinkBinding, LoadsTheLibraryBesideTheProgramFile) {
    zvjlink::Places places;
    places.programFile = std::string(ZV_BIN_DIR) + "/ZV8xxx_console";
    places.useEnvironment = false;
    places.defaultInstallDir.clear();
    zvjlink::Library lib(places);
    EXPECT_EQ(lib.load(true), 0);
    EXPECT_EQ(lib.path(), std::string(ZV_BIN_DIR) + "/libjlinkarm.so");
    for (int i = 0; i < zvjlink::kFnCount; ++i) {
        EXPECT_NE(lib.function(static_cast<zvjlink::Fn>(i)), nullptr) << zvjlink::kFnNames[i];
    }
}

TEST(JLinkBinding, FallsBackToTheInstallDirectoryOfTheEnvironment) {
    ::setenv("ZV8XXX_JLINK_DIR", ZV_BIN_DIR, 1);
    zvjlink::Places places;
    places.programFile = "/nonexistent/zv/ZV8xxx_console";
    places.defaultInstallDir = "/nonexistent/zv/JLink";
    zvjlink::Library lib(places);
    EXPECT_EQ(lib.load(true), 0);
    EXPECT_EQ(lib.path(), std::string(ZV_BIN_DIR) + "/libjlinkarm.so");
}

TEST(JLinkBinding, TakesOnlyAnAbsoluteInstallDirectory) {
    char buf[260];
    ::setenv("ZV8XXX_JLINK_DIR", "relative/JLink", 1);
    EXPECT_EQ(readJLinkInstallPath(buf, sizeof buf), -1);
    EXPECT_STREQ(buf, "");
    ::setenv("ZV8XXX_JLINK_DIR", "", 1);
    EXPECT_EQ(readJLinkInstallPath(buf, sizeof buf), -1);
    ::setenv("ZV8XXX_JLINK_DIR", "/opt/zv/JLink", 1);
    EXPECT_EQ(readJLinkInstallPath(buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "/opt/zv/JLink");
    EXPECT_EQ(readJLinkInstallPath(buf, 5), -1);  // does not fit
    ::unsetenv("ZV8XXX_JLINK_DIR");
    EXPECT_EQ(readJLinkInstallPath(buf, sizeof buf), -1);
}

TEST(JLinkBinding, AMissingLibraryIsReportedOnEveryAttempt) {
    LogCapture log;
    zvjlink::Places places;
    places.programFile = "/nonexistent/zv/ZV8xxx_console";
    places.useEnvironment = false;
    places.defaultInstallDir = "/nonexistent/zv/JLink";
    zvjlink::Library lib(places);
    EXPECT_EQ(lib.load(true), 1);
    EXPECT_EQ(lib.function(zvjlink::kConnect), nullptr);
    EXPECT_FALSE(lib.loaded());
    EXPECT_EQ(log.count(containing("Target DLL /nonexistent/zv/JLink/libjlinkarm.so not found !"),
                        google::GLOG_ERROR),
              2);
    EXPECT_EQ(lib.load(false), 1);  // no message asked for
    EXPECT_EQ(log.count(containing("not found !"), google::GLOG_ERROR), 2);
}

// Beside the line of the last place, one line names every place in order
// and why the environment's directory was or was not searched.
TEST(JLinkBinding, AMissingLibraryNamesEveryPlaceTriedOnce) {
    TempDir dir;
    writeFileText(dir.file("libjlinkarm.so"), "not a library");  // there, but does not load
    const std::string bin = "1. /nonexistent/zv/bin/libjlinkarm.so; ";
    const std::string last = "; 3. /nonexistent/zv/JLink/libjlinkarm.so";
    const struct {
        const char* value;  // nullptr: unset
        std::string place;
    } cases[] = {
        {nullptr, "2. $ZV8XXX_JLINK_DIR (not set)"},
        {"", "2. $ZV8XXX_JLINK_DIR= (empty)"},
        {"relative/JLink", "2. $ZV8XXX_JLINK_DIR=relative/JLink (skipped: not an absolute path)"},
        {"/nonexistent/zv/env", "2. /nonexistent/zv/env/libjlinkarm.so (from $ZV8XXX_JLINK_DIR)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.place);
        if (c.value == nullptr) {
            ::unsetenv("ZV8XXX_JLINK_DIR");
        } else {
            ::setenv("ZV8XXX_JLINK_DIR", c.value, 1);
        }
        LogCapture log;
        zvjlink::Places places;
        places.programFile = "/nonexistent/zv/bin/ZV8xxx_console";
        places.defaultInstallDir = "/nonexistent/zv/JLink";
        zvjlink::Library lib(places);
        EXPECT_EQ(lib.load(true), 1);
        EXPECT_EQ(lib.load(true), 1);
        const std::string hint =
            "the probe library libjlinkarm.so was looked for in: " + bin + c.place + last;
        EXPECT_EQ(lib.searchHint(), hint);
        EXPECT_EQ(log.count(containing(hint), google::GLOG_ERROR),
                  1);  // once, not on every attempt
        EXPECT_EQ(log.count(containing("Target DLL "), google::GLOG_ERROR), 2);
    }
    ::setenv("ZV8XXX_JLINK_DIR", dir.path().c_str(), 1);
    zvjlink::Places places;
    places.programFile = "/nonexistent/zv/bin/ZV8xxx_console";
    places.defaultInstallDir.clear();
    zvjlink::Library lib(places);
    EXPECT_EQ(lib.load(false), 1);
    const std::string hint = lib.searchHint();
    const std::string found = "2. " + dir.file("libjlinkarm.so") + " (";
    ASSERT_NE(hint.find(found), std::string::npos) << hint;
    EXPECT_NE(hint.find(", from $ZV8XXX_JLINK_DIR)"), std::string::npos) << hint;
    EXPECT_GT(hint.size(), hint.find(found) + found.size() + 30) << "why it did not load";
    ::unsetenv("ZV8XXX_JLINK_DIR");
}

TEST(JLinkBinding, ALibraryWithoutOneEntryPointCountsAsMissing) {
    LogCapture log;
    zvjlink::Places places;
    places.programFile = std::string(ZV_PARTIAL_LIB_DIR) + "/ZV8xxx_console";
    places.useEnvironment = false;
    places.defaultInstallDir.clear();
    zvjlink::Library lib(places);
    EXPECT_EQ(lib.load(true), 1);
    EXPECT_EQ(lib.function(zvjlink::kIsOpen), nullptr);
    EXPECT_TRUE(
        log.has(containing("DLL function JLINKARM_Halt(...) not found !"), google::GLOG_ERROR));
    EXPECT_TRUE(log.has(containing("Target DLL "), google::GLOG_ERROR));
}

TEST(JLinkBinding, ForwardersReachTheStandInThroughTheProcessLibrary) {
    zvtest::SimChip chip({{"probe_serials", "1001,1002"}});
    EXPECT_EQ(loadJLinkLibrary(true), 0);
    EXPECT_EQ(loadJLinkLibrary(true), 0);  // once loaded, no new search
    JLinkEmuInfo records[4];
    EXPECT_EQ(JLINKARM_EMU_GetList(1, records, 4), 2);
    EXPECT_EQ(records[1].serialNumber(), 1002u);
    EXPECT_NE(getJLinkFunction("JLINKARM_Go"), nullptr);
    EXPECT_EQ(getJLinkFunction("JLINKARM_NoSuchCall"), nullptr);
}

TEST(JLinkEmuInfo, ReadsTheProductNameWithinTheRecord) {
    JLinkEmuInfo rec;
    std::memset(rec.raw, 'A', sizeof rec.raw);  // no terminator anywhere
    EXPECT_EQ(rec.productName().size(), JLinkEmuInfo::kSize - JLinkEmuInfo::kNameOffset);
    rec.raw[0] = 0x78;
    rec.raw[1] = 0x56;
    rec.raw[2] = 0x34;
    rec.raw[3] = 0x12;
    EXPECT_EQ(rec.serialNumber(), 0x12345678u);
}

}  // namespace
