/*
 * Drives the flash commands of a command object against a simulated chip and checks three views of
 * each operation: the return code and log, the frames recorded in link.sent, and the chip's memory
 * read directly. Most tests prepare the chip through conf or setUpChip, run a command, then
 * compare. Recorded frames accumulate, so a test clears the link before it indexes frames by
 * position. A second fixture skips the command layer and sends hand-built payloads, which pins
 * down the rules of the chip model that the command tests rely on.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <cstring>
#include <tuple>

#include "fixture.h"
#include "images.h"
#include "simframe.h"

namespace {

using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStdout;

// The i >> 8 term keeps 256-byte blocks from being equal, since i * 31 alone repeats every 256
// bytes. With seed 1, byte 0 is 1 and byte 256 is 2, so a chunk written at the wrong 1024-byte
// step shows up in a comparison.
std::vector<uint8_t> pattern(size_t n, uint8_t seed) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 31 + seed + (i >> 8));
    return v;
}

class FlashTest : public CommandTest {
  public:
    // Points straight into the model's external flash, so tests can check or overwrite it without
    // sending a frame.
    uint8_t* ext() { return chip().store("extflash", 16u << 20, 0xFF); }
    size_t sysWrites() const {
        size_t n = 0;
        for (const auto& f : link.sent) n += f.type == CMD_SYSTEM_CONFIG && f.payload[0] == 1;
        return n;
    }
};

TEST_F(FlashTest, DownloadAndDumpRoundTrip) {
    const auto data = pattern(2500, 1);
    const uint32_t A = kFwStart + 0x1000;
    ASSERT_EQ(
        quiet([&] { return cmd->downloadFlash(write("d.bin", data), A, FlashType::internal); }), 0);
    EXPECT_TRUE(log.has(containing("ProgramFlash succeed!")));
    EXPECT_EQ(flashAt(A, data.size()), data);
    // The byte after the last one written must still read as erased, so the download did not run
    // past its 2500 bytes.
    EXPECT_EQ(flashAt(A + 2500, 1)[0], 0xFF);

    std::vector<uint8_t> dumped(2500);
    // Drops the download's frames, so that the three counted below are the reads of the dump
    // alone.
    link.clear();
    CaptureStdout();
    ASSERT_EQ(cmd->dumpFlash(A, 2500, FlashType::internal, dumped.data()), 0);
    // Progress is rounded down after each chunk: 1024 of 2500 is 40.96 and prints 40%, 2048 of
    // 2500 is 81.92 and prints 81%.
    EXPECT_EQ(GetCapturedStdout(), "40%\n81%\n100%\n");
    EXPECT_EQ(dumped, data);
    ASSERT_EQ(link.sent.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        // A read payload holds the kind in byte 0, the address in bytes 1 to 4 and the length in
        // bytes 5 and 6. The 2500 bytes split into 1024, 1024 and 452.
        EXPECT_EQ(zvGetU32(&link.sent[i].payload[1]), A + 1024 * i);
        EXPECT_EQ(zvGetU16(&link.sent[i].payload[5]), i < 2 ? 1024u : 452u);
    }
    const std::string out = dir.file("dump.bin");
    ASSERT_EQ(quiet([&] {
                  return cmd->dumpFlashToFile(A, 2500, FlashType::internal,
                                              QString::fromStdString(out));
              }),
              0);
    EXPECT_EQ(readFileBytes(out), data);
}

TEST_F(FlashTest, DumpSizesAndBrokenReads) {
    std::vector<uint8_t> buf(2048);
    const uint32_t F = kFlashStart;
    // Size 0 reads nothing, not even the external pin configuration, and is
    // done; a dump to a file leaves an empty one.
    EXPECT_EQ(cmd->dumpFlash(F, 0, FlashType::internal, buf.data()), 0);
    // The null buffer is acceptable here because a dump of size 0 has nothing to store.
    EXPECT_EQ(cmd->dumpFlash(0, 0, FlashType::external, nullptr), 0);
    // A directory of its own keeps the empty dump out of dir, whose files are counted further
    // down.
    TempDir other;
    EXPECT_EQ(cmd->dumpFlashToFile(F, 0, FlashType::internal,
                                   QString::fromStdString(other.file("empty"))),
              0);
    EXPECT_TRUE(fileExists(other.file("empty")));
    EXPECT_EQ(readFileBytes(other.file("empty")), std::vector<uint8_t>());
    // One byte over the limit in each case: 1 MiB for the internal flash, 0x3200000 bytes (50 MiB)
    // for the external one.
    EXPECT_EQ(cmd->dumpFlash(F, 1024 * 1024 + 1, FlashType::internal, buf.data()), -1);
    EXPECT_EQ(cmd->dumpFlash(0, 0x3200001, FlashType::external, buf.data()), -1);
    // A size this close to 2^32 wraps as soon as 7 is added to it, so a limit check done on a
    // rounded or enlarged size would let it through.
    EXPECT_EQ(cmd->dumpFlashToFile(F, 0xFFFFFFF9u, FlashType::internal,
                                   QString::fromStdString(dir.file("x"))),
              -1);
    EXPECT_TRUE(log.has(containing("dump size out of range"), google::GLOG_ERROR));
    // Covers all the calls so far: neither the empty dumps nor the oversized ones may send a
    // frame.
    EXPECT_TRUE(link.sent.empty());
    EXPECT_FALSE(fileExists(dir.file("x")));

    conf("read_len_delta = 1\n");
    EXPECT_EQ(quiet([&] { return cmd->dumpFlash(F, 16, FlashType::internal, buf.data()); }), -1);
    EXPECT_TRUE(log.has(containing("dumpFlash failed"), google::GLOG_ERROR));

    // A dump that fails half-way leaves the file that was there.
    conf("");
    const std::string out = dir.file("keep.bin");
    writeFileText(out, "old");
    // Emptying the answer of exchange 1 makes a read fail while the dump is under way.
    link.mutate = [](size_t i, const SentFrame&, std::vector<uint8_t>& a) {
        if (i == 1) a.clear();
    };
    EXPECT_EQ(quiet([&] {
                  return cmd->dumpFlashToFile(F, 2048, FlashType::internal,
                                              QString::fromStdString(out));
              }),
              -1);
    EXPECT_EQ(readFileText(out), "old");
    // The single file is keep.bin, so the failed dump left no partial file beside it.
    EXPECT_EQ(QDir(QString::fromStdString(dir.path())).entryList(QDir::Files).size(), 1);
    link.mutate = nullptr;
    EXPECT_EQ(cmd->dumpFlashToFile(F, 16, FlashType::internal,
                                   QString::fromStdString(dir.file("no/such/dir/f"))),
              -1);
    EXPECT_TRUE(log.has(containing("failed to open file: "), google::GLOG_ERROR));
}

TEST_F(FlashTest, InternalRangeAndExternalAnyAddress) {
    const auto data = pattern(4096, 2);
    const QString path = write("r.bin", data);
    // kFlashEnd is the last valid byte, not one past it, hence the + 1. A 4096-byte file placed
    // here ends exactly on kFlashEnd.
    const uint32_t lastFit = kFlashEnd + 1 - 4096;
    EXPECT_EQ(quiet([&] { return cmd->downloadFlash(path, lastFit, FlashType::internal); }), 0);
    EXPECT_EQ(flashAt(lastFit, 4096), data);
    link.clear();
    // One byte too high, one byte too low, and an address whose end wraps: 0xFFFFF800 + 4096 is
    // 0x800 in 32 bits, which a plain comparison of the end with kFlashEnd would accept.
    for (uint32_t a : {lastFit + 1, kFlashStart - 1, 0xFFFFF800u}) {
        log.clear();
        EXPECT_EQ(cmd->downloadFlash(path, a, FlashType::internal), -3) << std::hex << a;
        EXPECT_TRUE(log.has(containing("Address is out of the boundary of flash: start:"),
                            google::GLOG_ERROR));
    }
    // A flash value that is not external goes to the internal flash: same check.
    EXPECT_EQ(cmd->downloadFlash(path, lastFit + 1, static_cast<FlashType::type>(2)), -3);
    EXPECT_TRUE(link.sent.empty());
    // The address is valid here, so the result is -1 for the missing file and not the -3 of the
    // range check.
    EXPECT_EQ(cmd->downloadFlash(QString::fromStdString(dir.file("gone.bin")), lastFit,
                                 FlashType::internal),
              -1);
    EXPECT_TRUE(log.has(containing("download file not exsit"), google::GLOG_ERROR));

    // External flash: any address the part has; the configuration goes first.
    EXPECT_EQ(quiet([&] { return cmd->downloadFlash(path, 0x00300000, FlashType::external); }), 0);
    EXPECT_EQ(std::vector<uint8_t>(ext() + 0x300000, ext() + 0x301000), data);
    // The link was cleared and stayed empty through the refusals above, so index 0 is the first
    // frame of this download.
    EXPECT_EQ(link.sent[0].type, CMD_CONFIG_EXT_FLASH);
    EXPECT_EQ(link.sent[1].payload[0], 1);  // start: external
    // Data and end frames for the external flash carry the internal kinds 1 and 2 plus 16, giving
    // 17 and 18. The start frame differs: it uses plain 1 for external and 0 for internal.
    EXPECT_EQ(link.sent[2].payload[0], 17);
    EXPECT_EQ(link.sent.back().payload[0], 18);
    std::vector<uint8_t> back(4096);
    link.clear();
    ASSERT_EQ(
        quiet([&] { return cmd->dumpFlash(0x00300000, 4096, FlashType::external, back.data()); }),
        0);
    EXPECT_EQ(back, data);
    EXPECT_EQ(link.sent[0].type, CMD_CONFIG_EXT_FLASH);
    EXPECT_EQ(link.sent[1].payload[0], 1);
}

// A file that begins in the 0x2000-byte boot area is split at the area's end: how the first part
// is sent depends on the product type, and the rest goes through a program exchange at kFwStart.
// Type 0 makes no split and programs the whole file in one exchange.
TEST_F(FlashTest, BootAreaPathPerProductType) {
    struct Case {
        int type;
        uint32_t offset;  // from the boot area start
        uint32_t size;
        std::vector<uint32_t> writes;  // system-area write lengths
        uint32_t programmed;           // bytes of the program exchange, -1: none
        size_t lines;                  // "download data size:" lines (and 20 ms pauses)
    };
    // The 18 lines come from 464-byte steps: 0x2000 / 464 is 17.7, and from offset 64 the
    // remaining 8128 / 464 is 17.5, both rounded up. Type 2 steps by 1024, so 0x2000 bytes give 8
    // writes. That file ends exactly at the area's end and still opens a program exchange, of 0
    // bytes, while the 600-byte file that ends earlier opens none.
    const Case cases[] = {
        {2, 0x100, 600, {600}, 0xFFFFFFFF, 1},
        {1, 0, 0x3000, {464}, 0x1000, 18},
        {4, 64, 0x2000, {}, 64, 18},
        {0, 0, 0x3000, {}, 0x3000, 0},
        {2, 0, 0x2000, {1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024}, 0, 8},
    };
    for (const Case& c : cases) {
        // Each case needs a fresh chip, because the frame and log counts below are totals for one
        // download.
        setUpChip(c.type);
        const auto data = pattern(c.size, static_cast<uint8_t>(c.type));
        const uint32_t A = kFlashStart + c.offset;
        // The clock is read before the download so that the difference holds just this case's
        // pauses, for example 18 lines at 20 ms, or 360 ms.
        const uint64_t slept = clock.sleptMs();
        ASSERT_EQ(
            quiet([&] { return cmd->downloadFlash(write("b.bin", data), A, FlashType::internal); }),
            0)
            << c.type << " " << log.all();
        std::vector<uint32_t> writes;
        for (const auto& f : link.sent) {
            if (f.type == CMD_SYSTEM_CONFIG) writes.push_back(zvGetU16(&f.payload[5]));
        }
        EXPECT_EQ(writes, c.writes) << c.type;
        size_t lines = 0;
        // rfind with position 0 can match only at the start of the line, so this counts lines that
        // begin with the text.
        for (const auto& l : log.lines()) lines += l.text.rfind("download data size:", 0) == 0;
        EXPECT_EQ(lines, c.lines);
        EXPECT_EQ(clock.sleptMs() - slept, 20u * c.lines);
        // 0xFFFFFFFF is the -1 of the table in unsigned form. It must stay distinct from 0, which
        // means an exchange was opened for no bytes.
        if (c.programmed == 0xFFFFFFFF) {
            EXPECT_EQ(link.count(CMD_PROGRAM_START), 0u);
        } else {
            ASSERT_EQ(link.count(CMD_PROGRAM_START), 1u) << c.type;
            for (const auto& f : link.sent) {
                if (f.type != CMD_PROGRAM_START) continue;
                EXPECT_EQ(zvGetU32(&f.payload[5]), c.programmed) << c.type;
                // For the split types the exchange starts at kFwStart whatever the file's own
                // offset, since the bytes before it belong to the boot area.
                if (c.type != 0) {
                    EXPECT_EQ(zvGetU32(&f.payload[1]), kFwStart);
                }
            }
        }
        // Types 2 and 0 store the file completely. For types 1 and 4 a comparison of the whole
        // file would fail, as part of the boot area is skipped.
        if (c.type == 2 || c.type == 0) {
            EXPECT_EQ(flashAt(A, c.size), data) << c.type;
        }
        // Type 1 stores bytes 0 to 463 and then continues at file offset 0x2000. The bytes between
        // are stepped over, with a log line and a pause per chunk, and the flash there stays
        // erased.
        if (c.type == 1 && c.offset == 0) {
            EXPECT_EQ(flashAt(A, 464), std::vector<uint8_t>(data.begin(), data.begin() + 464));
            EXPECT_EQ(flashAt(A + 464, 1)[0], 0xFF);
            EXPECT_EQ(flashAt(kFwStart, 0x1000),
                      std::vector<uint8_t>(data.begin() + 0x2000, data.end()));
        }
    }
    setUpChip(1);
    EXPECT_EQ(cmd->downloadFlash(write("empty.bin", {}), kFlashStart, FlashType::internal), -1);
    EXPECT_TRUE(link.sent.empty());
    // Types 1 and 4 take only the first chunk at the area's start: a file that lies wholly in
    // the rest of the area, up to its last byte or short of it, would reach the chip nowhere.
    for (const auto& [type, offset, size] :
         {std::tuple<int, uint32_t, uint32_t>{1, 0x1F00, 0x100}, {4, 64, 0x100}, {4, 464, 16}}) {
        setUpChip(type);
        const uint32_t A = kFlashStart + offset;
        EXPECT_EQ(quiet([&] {
                      return cmd->downloadFlash(write("b.bin", pattern(size, 1)), A,
                                                FlashType::internal);
                  }),
                  -1)
            << type << " " << offset;
        EXPECT_TRUE(link.sent.empty());
        // The reported count is the whole file, since none of it could be placed: 256 bytes in the
        // first two cases and 16 in the last.
        EXPECT_TRUE(log.has(containing("boot area bytes not written: " + std::to_string(size)),
                            google::GLOG_ERROR));
    }
}

TEST_F(FlashTest, ErasePages) {
    // With 4096-byte pages the 1 MiB flash has pages 0 to 255, so 256 is the first invalid one.
    // 0x10000 fails with another message; it would not fit the 16-bit page number of the erase
    // frame. Progress runs over last - first: page 4 of 3 to 5 is 1 of 2, or 50%. For a single
    // page that span is zero and nothing is printed.
    const struct {
        uint32_t first, last;
        int result;
        std::string progress;
        std::string message;
    } cases[] = {
        {5, 4, -3, "", "para error! startpage:5 endpage:4"},
        {0, 0x10000, -3, "", "Erase Page Failed!"},
        {0, 256, -3, "", "invalid address!  start:"},
        {0, 0, 0, "", ""},
        {3, 5, 0, "0%\n50%\n100%\n", ""},
    };
    for (const auto& c : cases) {
        log.clear();
        CaptureStdout();
        EXPECT_EQ(cmd->erasePageFlash(c.first, c.last, FlashType::internal), c.result)
            << c.first << " " << c.last;
        EXPECT_EQ(GetCapturedStdout(), c.progress);
        if (!c.message.empty()) {
            EXPECT_TRUE(log.has(containing(c.message), google::GLOG_ERROR)) << log.all();
        }
    }
    // The whole flash: 256 pages, each erased.
    std::memset(chip().flash(), 0, 1024 * 1024);
    // The flash was filled with zeros first, so 0xFF afterwards proves an erase. Clearing the link
    // makes frame 255 the one for page 255.
    link.clear();
    ASSERT_EQ(quiet([&] { return cmd->erasePageFlash(0, 255, FlashType::internal); }), 0);
    EXPECT_EQ(link.count(CMD_ERASE_FLASH), 256u);
    EXPECT_EQ(flashAt(kFlashStart, 1024 * 1024), std::vector<uint8_t>(1024 * 1024, 0xFF));
    EXPECT_EQ(zvGetU16(&link.sent[255].payload[1]), 255u);
    EXPECT_EQ(link.longWaits, 0);

    // Near the top of the address space the page addresses wrap: refused.
    setUpChip(0, "", 0xFFF00000, 1024);
    // Page 0x200 begins 0x200000 bytes above 0xFFF00000, which wraps to 0x00100000. An end address
    // that small would pass a simple upper bound check.
    EXPECT_EQ(cmd->erasePageFlash(0, 0x200, FlashType::internal), -3);
    EXPECT_TRUE(link.sent.empty());
    conf("result_0x22 = 0\n");
    setUpChip(0, "result_0x22 = 0\n");
    // The page range is valid, so the failure comes from the exchange with the chip and gives -1
    // instead of -3.
    EXPECT_EQ(cmd->erasePageFlash(1, 2, FlashType::internal), -1);
    EXPECT_TRUE(log.has(containing("erasePageFlash"), google::GLOG_ERROR));
}

TEST_F(FlashTest, EraseAllUsesTheLongWaitOnlyForExternalFlash) {
    std::memset(chip().flash(), 0, 1024 * 1024);
    ASSERT_EQ(cmd->eraseAllFlash(FlashType::internal), 0);
    EXPECT_EQ(link.longWaits, 0);
    // The erase frame comes first, with no configuration before it. Its kind is 0x10 for internal
    // and 0x11 for external, and the two page bytes are zero.
    EXPECT_EQ(link.sent[0].payload, (std::vector<uint8_t>{0x10, 0, 0}));
    EXPECT_EQ(flashAt(kFlashStart, 1024 * 1024), std::vector<uint8_t>(1024 * 1024, 0xFF));
    std::memset(ext(), 0, 4096);
    link.clear();
    ASSERT_EQ(cmd->eraseAllFlash(FlashType::external), 0);
    EXPECT_EQ(link.longWaits, 1);
    EXPECT_EQ(link.sent[0].type, CMD_CONFIG_EXT_FLASH);
    EXPECT_EQ(link.sent[1].payload, (std::vector<uint8_t>{0x11, 0, 0}));
    EXPECT_EQ(ext()[100], 0xFF);
    conf("result_0x2A = 0\n");
    // A refused configuration ends the command with its own message, before the erase is reported
    // on.
    EXPECT_EQ(cmd->eraseAllFlash(FlashType::external), -1);
    EXPECT_TRUE(log.has(containing("cofigExternalFlash Failed!"), google::GLOG_ERROR));
    conf("result_0x22 = 0\n");
    EXPECT_EQ(cmd->eraseAllFlash(FlashType::internal), -1);
    EXPECT_TRUE(log.has(containing("eraseAllFlash Failed!"), google::GLOG_ERROR));
}

TEST_F(FlashTest, ExternalConfigurationIsCachedOnlyWhenAccepted) {
    ExternalFlash cfg;
    cfg.type = ExternalFlashType::QSPI;
    // The order of this array is the order of the pins in the frame. Each pin gets different
    // values, so swapped pins or fields would change the payload.
    Signal* pins[] = {&cfg.cs, &cfg.clk, &cfg.mosi_io0, &cfg.miso_io1, &cfg.io2, &cfg.io3};
    for (int i = 0; i < 6; ++i) {
        pins[i]->type = static_cast<int8_t>(i + 1);
        pins[i]->pin = static_cast<SignalPin::type>(10 + i);
        pins[i]->mux = static_cast<SignalMux::type>(i % 9);
    }
    cfg.id = ExternalFlashId::ID3;
    ASSERT_EQ(cmd->cofigExternalFlash(cfg), 0);
    // 20 bytes: the flash type, then type, pin and mux for each of six pins, then the id. The cs
    // pin, for instance, is 1, 10, 0.
    const std::vector<uint8_t> want{2, 1,  10, 0, 2,  11, 1, 3,  12, 2,
                                    4, 13, 3,  5, 14, 4,  6, 15, 5,  3};
    EXPECT_EQ(link.sent[0].payload, want);
    EXPECT_EQ(cmd->externalFlash(), cfg);
    ExternalFlash other;
    other.type = ExternalFlashType::SPI;
    conf("result_0x2A = 0\n");
    EXPECT_EQ(cmd->cofigExternalFlash(other), -1);
    // The refused configuration must not replace the accepted one, or later external commands
    // would send pins the chip never took.
    EXPECT_EQ(cmd->externalFlash(), cfg);
    // Every external operation re-sends the cached configuration first.
    conf("");
    link.clear();
    std::string id;
    uint32_t size = 0;
    ASSERT_EQ(cmd->getFlashId(id, size, FlashType::external), 0);
    EXPECT_EQ(link.sent[0].payload, want);
}

TEST_F(FlashTest, FlashIdentification) {
    // External ids are printed with six hex digits and internal ones with eight, padded with
    // zeros: 0x1234 becomes 001234. Sizes are returned in bytes, so 8192 KB is 8u << 20.
    const struct {
        std::string conf;
        FlashType::type flash;
        std::string id;
        uint32_t size;
    } cases[] = {
        {"ext_flash_id = 0x00EF4017\next_flash_kb = 8192\n", FlashType::external, "EF4017",
         8u << 20},
        {"ext_flash_id = 0x1234\n", FlashType::external, "001234", 4u << 20},
        {"flash_id = 0x12345678\n", FlashType::internal, "12345678", 1u << 20},
    };
    for (const auto& c : cases) {
        // Each call replaces the previous settings. The second case names no size, so it gets the
        // model's 4 MiB and not the 8192 KB of the case before.
        conf(c.conf);
        std::string id;
        uint32_t size = 0;
        log.clear();
        ASSERT_EQ(cmd->getFlashId(id, size, c.flash), 0);
        EXPECT_EQ(id, c.id);
        EXPECT_EQ(size, c.size);
        EXPECT_TRUE(log.has(containing("flash id: " + c.id)));
        EXPECT_TRUE(log.has(containing("flash size(KB): " + std::to_string(c.size / 1024))));
    }
    conf("result_0x2B = 0\n");
    std::string id = "kept";
    uint32_t size = 0;
    EXPECT_EQ(cmd->getFlashId(id, size, FlashType::internal), -1);
    // A failed read leaves the caller's id as it was.
    EXPECT_EQ(id, "kept");
    EXPECT_TRUE(log.has(containing("Read Flash Data Failed!"), google::GLOG_ERROR));
}

TEST_F(FlashTest, TheChipOnlyProgramsErasedFlash) {
    const auto data = pattern(64, 9);
    const uint32_t A = kFwStart;
    // flashProgram runs a complete exchange, while flashProgramFlash, used at the end of this
    // test, sends data alone and depends on an exchange already being open.
    ASSERT_EQ(quiet([&] { return cmd->flashProgram(64, data.data(), A, 0, FlashType::internal); }),
              0);
    // Programming the same window again works: the chip erases it at the start.
    const auto other = pattern(64, 10);
    ASSERT_EQ(quiet([&] { return cmd->flashProgram(64, other.data(), A, 0, FlashType::internal); }),
              0);
    EXPECT_EQ(flashAt(A, 64), other);
    // Data sent without a start is refused.
    EXPECT_EQ(
        quiet([&] { return cmd->flashProgramFlash(A, 64, data.data(), FlashType::internal); }), -1);
}

}  // namespace

namespace {

// The chip model's own rules, in raw frames.
class ChipFlashTest : public FlashTest {
  public:
    // Sends one raw frame and returns the link's result. The 1031-byte buffer fits 7 bytes of
    // kind, address and length plus a 1024-byte chunk. The answer is copied out even when the
    // exchange fails, so look at the result before using it.
    int send(uint16_t type, const std::vector<uint8_t>& payload,
             std::vector<uint8_t>* answer = nullptr, uint8_t external = 0) {
        std::vector<uint8_t> dest(1031, 0);
        const int r =
            link.sendAndReceive(type, payload.data(), static_cast<uint16_t>(payload.size()),
                                dest.data(), static_cast<uint32_t>(dest.size()), external);
        if (answer != nullptr) *answer = dest;
        return r;
    }
    // Least significant byte first, as the frames carry it: 0x01002000 becomes 00 20 00 01.
    static std::vector<uint8_t> u32(uint32_t v) {
        return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    }
    // Joins the fields of a payload. In the calls a braced list such as {4, 0} is a vector of
    // those two bytes, here the 16-bit length 4, and not four zeros.
    static std::vector<uint8_t> cat(std::initializer_list<std::vector<uint8_t>> parts) {
        std::vector<uint8_t> out;
        for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
        return out;
    }
};

TEST_F(ChipFlashTest, ProgramsOnlyErasedBytesAndChecksKindAndSum) {
    const uint32_t A = kFwStart;
    ASSERT_EQ(send(CMD_PROGRAM_START, cat({{0}, u32(A), u32(8)})), 0);
    const std::vector<uint8_t> chunk = cat({{1}, u32(A), {4, 0}, {0x12, 0x34, 0x56, 0x78}});
    ASSERT_EQ(send(CMD_PROGRAM_FLASH, chunk), 0);
    // The same bytes again are already there; other bytes cannot be stored.
    EXPECT_EQ(send(CMD_PROGRAM_FLASH, chunk), 0);
    // Programming does not erase, so bytes that differ from those already stored are refused.
    EXPECT_EQ(send(CMD_PROGRAM_FLASH, cat({{1}, u32(A), {4, 0}, {0xFF, 0, 0, 0}})), -1);
    // The sum covers everything sent, 2 * 0x114 + 0xFF = 0x327, and the end is still refused
    // because a chunk of this exchange was.
    EXPECT_EQ(send(CMD_PROGRAM_END, cat({{2}, u32(2 * (0x12 + 0x34 + 0x56 + 0x78) + 0xFF)})), -1);

    // Kind and sum must match the exchange.
    ASSERT_EQ(send(CMD_PROGRAM_START, cat({{0}, u32(A), u32(4)})), 0);
    ASSERT_EQ(send(CMD_PROGRAM_FLASH, chunk), 0);
    // The sum 0x12 + 0x34 + 0x56 + 0x78 = 0x114 is right; what fails is the external kind 0x12 on
    // an exchange opened as internal.
    EXPECT_EQ(send(CMD_PROGRAM_END, cat({{0x12}, u32(0x114)})), -1);
    ASSERT_EQ(send(CMD_PROGRAM_START, cat({{0}, u32(A), u32(4)})), 0);
    ASSERT_EQ(send(CMD_PROGRAM_FLASH, chunk), 0);
    EXPECT_EQ(send(CMD_PROGRAM_END, cat({{2}, u32(0x114)})), 0);
    EXPECT_EQ(flashAt(A, 4), (std::vector<uint8_t>{0x12, 0x34, 0x56, 0x78}));
    // No exchange open: data and end are refused; a window past the flash too.
    EXPECT_EQ(send(CMD_PROGRAM_FLASH, chunk), -1);
    EXPECT_EQ(send(CMD_PROGRAM_END, cat({{2}, u32(0)})), -1);
    // Four bytes fit from kFlashEnd - 3, so a window of 8 reaches four bytes past the end.
    EXPECT_EQ(send(CMD_PROGRAM_START, cat({{0}, u32(kFlashEnd - 3), u32(8)})), -1);
}

TEST_F(ChipFlashTest, FirmwareFormTakesTheFirstFreeSlotUntilNoneIsLeft) {
    const auto record = imgInfoRecord(0x10, 0, kFwStart, "fw");
    for (int i = 0; i < 10; ++i) {
        // In this form the start frame carries a 40-byte image record in place of address and
        // size. No data follows, hence the sum of 0 in the end frame.
        ASSERT_EQ(send(CMD_PROGRAM_START, cat({{0}, record})), 0) << i;
        ASSERT_EQ(send(CMD_PROGRAM_END, cat({{0}, u32(0)})), 0) << i;
        // Slot i occupies bytes 64 + 40 * i up to 104 + 40 * i, so the tenth ends at 464.
        EXPECT_EQ(std::vector<uint8_t>(chip().flash() + 64 + 40 * i, chip().flash() + 104 + 40 * i),
                  record);
    }
    EXPECT_EQ(send(CMD_PROGRAM_START, cat({{0}, record})), -1);
    // Into the system area: refused.
    std::memset(chip().flash() + 64, 0xFF, 400);
    // The ten slots were wiped just before, so this refusal is due to the load address and not to
    // a lack of free slots.
    EXPECT_EQ(
        send(CMD_PROGRAM_START, cat({{0}, imgInfoRecord(0x10, 0, kFlashStart + 0x1000, "sys")})),
        -1);
}

TEST_F(ChipFlashTest, SystemAreaBoundsAndModeByte) {
    std::vector<uint8_t> answer;
    // The last 16 bytes of the 0x2000-byte area: 0x1FF0 + 16 ends exactly on its bound, and the 17
    // tried next is one too many.
    ASSERT_EQ(send(CMD_SYSTEM_CONFIG, cat({{0}, u32(kFlashStart + 0x1FF0), {16, 0}}), &answer), 0);
    EXPECT_EQ(answer[1], 0);  // plain
    EXPECT_EQ(send(CMD_SYSTEM_CONFIG, cat({{0}, u32(kFlashStart + 0x1FF0), {17, 0}})), -1);
    EXPECT_EQ(send(CMD_SYSTEM_CONFIG, cat({{0}, u32(kFlashStart - 1), {1, 0}})), -1);
    ASSERT_EQ(send(CMD_SYSTEM_CONFIG, cat({{1}, u32(kFlashStart + 0x100), {2, 0}, {7, 9}})), 0);
    EXPECT_EQ(flashAt(kFlashStart + 0x100, 3), (std::vector<uint8_t>{7, 9, 0xFF}));
    // Setting the top bit of this efuse byte switches the mode reported in answer[1] from 0 to 16.
    efuse()[0x153] = 0x80;
    ASSERT_EQ(send(CMD_SYSTEM_CONFIG, cat({{0}, u32(kFlashStart), {24, 0}}), &answer), 0);
    EXPECT_EQ(answer[1], 16);  // security mode
}

TEST_F(ChipFlashTest, StrictExternalFlashWantsAConfigurationFirst) {
    conf("ext_flash_strict = 1\n");
    EXPECT_EQ(send(CMD_READ_FLASH, cat({{1}, u32(0), {16, 0}})), -1);
    std::vector<uint8_t> cfg(20, 0);
    EXPECT_EQ(send(CMD_CONFIG_EXT_FLASH, cfg), -1);  // type 0
    // The type byte alone decides here: the pins are still all zero and the configuration is
    // accepted.
    cfg[0] = 1;
    ASSERT_EQ(send(CMD_CONFIG_EXT_FLASH, cfg), 0);
    EXPECT_EQ(send(CMD_READ_FLASH, cat({{1}, u32(0), {16, 0}})), 0);
    EXPECT_EQ(send(CMD_READ_FLASH, cat({{1}, u32(4u << 20), {16, 0}})), -1);  // past its end
}

}  // namespace
