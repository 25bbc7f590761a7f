#pragma once

// Tests of the simulated chip from its own side: the stand-in probe library's
// C entry points (linked directly, no programmer in between) and raw frames
// through the chip model. Every test gets a fresh chip in a directory of its
// own, named by ZV8XXX_SIM_STATE.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "chipstate.h"
#include "dfuprogram.h"
#include "simframe.h"
#include "tempdir.h"

// The library's entry points, as the stand-in exports them.
extern "C" {
const char* JLINKARM_Open(void);
void JLINKARM_Close(void);
char JLINKARM_IsOpen(void);
int JLINKARM_Connect(void);
int JLINKARM_EMU_GetList(int mask, void* records, int capacity);
int JLINKARM_Reset(void);
void JLINKARM_ResetNoHalt(void);
char JLINKARM_Halt(void);
signed char JLINKARM_IsHalted(void);
void JLINKARM_Go(void);
int JLINKARM_ReadMem(uint32_t addr, uint32_t n, void* dest);
int JLINKARM_ReadMemU32(uint32_t addr, uint32_t count, uint32_t* dest, uint8_t* status);
int JLINKARM_WriteMem(uint32_t addr, uint32_t n, const void* src);
int JLINKARM_WriteU32(uint32_t addr, uint32_t value);
char JLINKARM_WriteReg(int reg, uint32_t value);
int JLINKARM_SetBP(unsigned index, uint32_t addr);
int JLINKARM_ClrBP(unsigned index);
void JLINKARM_ClrRESET(void);
void JLINKARM_SetRESET(void);
int JLINK_DownloadFile(const char* path, uint32_t addr);
}

namespace simtest {

using Bytes = std::vector<uint8_t>;

class SimTest : public ::testing::Test {
  protected:
    SimTest() { fresh(); }
    ~SimTest() override {
        JLINKARM_Close();
        ::unsetenv("ZV8XXX_SIM_STATE");
    }

    // A new chip, with the call trace on (for tests that run cases in turn).
    void fresh() {
        JLINKARM_Close();
        dir_ = std::make_unique<TempDir>();
        conf_.clear();
        ::setenv("ZV8XXX_SIM_STATE", dir_->path().c_str(), 1);
        set("trace", "1");
    }

    void set(const std::string& key, const std::string& value) {
        conf_[key] = value;
        std::string text;
        for (const auto& kv : conf_) text += kv.first + " = " + kv.second + "\n";
        writeFileText(dir_->file("chip.conf"), text);
    }
    const TempDir& dir() const { return *dir_; }

    // The probe open and connected to the target.
    void attach() {
        ASSERT_EQ(JLINKARM_Open(), nullptr);
        ASSERT_EQ(JLINKARM_Connect(), 0);
    }

    // A Tolvar chip prepared by hand and its DFU program started (the
    // preparation itself is tested in test_preparation.cpp).
    static constexpr uint32_t kTolvarMailbox = 0x30006000;
    void startTolvarDfu() {
        set("chip", "tolvar");
        attach();
        ASSERT_EQ(JLINKARM_Reset(), 0);
        ASSERT_EQ(JLINKARM_SetBP(1, 0x2F831), 0);
        JLINKARM_Go();
        ASSERT_EQ(JLINKARM_WriteU32(0xE000E180, 0xFFFFFFFF), 0);
        ASSERT_EQ(JLINKARM_WriteU32(0xE000E100, 0), 0);
        ASSERT_EQ(JLINKARM_WriteU32(0xA000C558, 0xA0010001), 0);
        ASSERT_EQ(JLINK_DownloadFile(ZV_BIN_DIR "/tolvarconfig/dfu_jlink_c4.bin", 0x30010000), 0);
        ASSERT_EQ(JLINKARM_WriteReg(15, word(0x30010004)), 0);
        ASSERT_EQ(JLINKARM_WriteReg(17, word(0x30010000)), 0);
        JLINKARM_Go();
        ASSERT_EQ(core().dfuStarts, 1u);
    }
    // A request into the mailbox at base, the answer header cleared first.
    static void sendRequest(uint32_t base, const Bytes& frame) {
        const uint8_t zeros[6] = {};
        ASSERT_EQ(JLINKARM_WriteMem(base + 0x10, 6, zeros), 0);
        ASSERT_EQ(JLINKARM_WriteMem(base + 0x20, uint32_t(frame.size()), frame.data()), 0);
        ASSERT_EQ(JLINKARM_WriteU32(base + 4, uint32_t(frame.size())), 0);
        ASSERT_EQ(JLINKARM_WriteU32(base, zvsim::kMailboxPattern), 0);
    }

    std::string trace() const { return readFileText(dir_->file("probe.trace")); }
    std::vector<std::string> traceLines(const std::string& file = "probe.trace") const {
        std::vector<std::string> lines;
        std::istringstream in(readFileText(dir_->file(file)));
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    void clearTrace() const { writeFileText(dir_->file("probe.trace"), ""); }

    uint32_t word(uint32_t addr) {
        uint32_t v = 0;
        EXPECT_EQ(JLINKARM_ReadMemU32(addr, 1, &v, nullptr), 1) << std::hex << addr;
        return v;
    }
    // The chip's record of its core, as the stand-in keeps it.
    static zvsim::CoreState& core() {
        return *reinterpret_cast<zvsim::CoreState*>(
            zvsim::ChipState::instance().store("core", sizeof(zvsim::CoreState), 0));
    }

    static Bytes ask(uint16_t type, const Bytes& payload,
                     zvsim::Responder who = zvsim::Responder::DfuProgram) {
        const Bytes frame = zvsim::buildFrame(type, payload);
        return zvsim::handleFrame(frame.data(), frame.size(), who);
    }
    // The payload of an answer frame, checked to be a whole, well-formed frame.
    static Bytes payloadOf(const Bytes& answer, uint16_t type) {
        zvsim::Frame f;
        EXPECT_TRUE(zvsim::parseFrame(answer.data(), answer.size(), f));
        EXPECT_EQ(f.type, type);
        return f.payload;
    }

  private:
    std::unique_ptr<TempDir> dir_;
    std::map<std::string, std::string> conf_;
};

inline Bytes le32(uint32_t v) {
    Bytes b;
    zvsim::wr32(b, v);
    return b;
}

inline Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

}  // namespace simtest
