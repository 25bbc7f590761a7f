#pragma once

// What the four chip-generation probe classes share: the RAM mailbox to the
// DFU program, the target-alive probe, the open step of their connects, the
// memory-power sequence and the wait for the DFU program's ready word.
#include <QString>
#include <cstdint>
#include <string>

#include "jlinkoperate.h"

namespace zvjlink {

constexpr uint32_t kMailboxPattern = 0x4B4F5256;  // bytes 56 52 4F 4B
constexpr uint32_t kMailboxAnswer = 0x10;
constexpr uint32_t kMailboxData = 0x20;
constexpr uint32_t kReceivePolls = 6000;
constexpr uint32_t kReceivePollsExFlash = 120000;
constexpr uint32_t kDfuReady = 0x577F7F75;
constexpr uint32_t kVtor = 0xE000ED08;
constexpr uint32_t kAliveAddr = 0x01007000;

int mailboxSendReq(cjLinkOperate& probe, uint32_t base, const uint8_t* frame, uint16_t length);
// Polls the answer header up to polls times, 1 ms apart; the answer goes to
// buf, which holds cmdFrame::kBufferSize bytes. exFlash: the long wait's
// messages, which carry no code.
int mailboxReceive(cjLinkOperate& probe, uint32_t base, uint8_t* buf, int* received, uint32_t polls,
                   bool exFlash);

bool targetAlive(cjLinkOperate& probe);

// The connection settings a chip class records once the probe is open.
struct JLinkSettings {
    int opened = 0;
    int interface = 0;
    int serialNumber = 0;
    int speed = 0;
    std::string projectFile = "Tolvar.jlink";
    std::string device = "Cortex-M4";
};

// How a generation's open step reports (the texts differ by generation).
struct OpenStepStyle {
    const char* selectFailure;
    bool logAroundOpen;
    const char* notOpen;  // nullptr: fails without a line
    bool logCommands;
    JLinkErrorOutFn errorOut;  // nullptr: none installed
};
// Close, select, open, commands, interface, speed and the target connect:
// the connect result, or -13 when the probe cannot be selected or opened
// (then *connectTried is false).
int openStep(cjLinkOperate& probe, int speedKHz, int serialNumber, const OpenStepStyle& style,
             JLinkSettings& settings, bool* connectTried = nullptr);

// The three memory-power registers: 0, or -1 after the failing step's line.
int memoryPower(cjLinkOperate& probe, uint32_t r1, uint32_t r2, uint32_t r3,
                const char* r3ReadFailure);

// Waits initialMs, then polls the ready word up to polls times, intervalMs
// apart; clears it and returns 0 when the DFU program reported ready.
int waitDfuReady(cjLinkOperate& probe, uint32_t readyWord, uint32_t initialMs, uint32_t polls,
                 uint32_t intervalMs, const char* timeoutMessage);

// The directory of the program file, where the configuration directories
// with the DFU images lie; tests may point it elsewhere.
QString appDir();
void setAppDirForTests(const QString& dir);
// appDir() joined with a relative path written with '/'.
QString configPath(const char* relative);

}  // namespace zvjlink

// The base of the four chip-generation probe classes: the mailbox transport
// at the generation's base address, the target-alive probe and the go-to-DFU
// entry; each generation adds its connect sequence and its enterDfu.
class cjLinkMailboxOperate : public cjLinkOperate {
  public:
    explicit cjLinkMailboxOperate(uint32_t mailboxBase) : mailboxBase_(mailboxBase) {}
    ~cjLinkMailboxOperate() override;

    int sendReq(uint8_t* frame, uint16_t length) override;
    int receiveRsp(uint8_t* buf, int* received) override;
    int receiveRsp4ExFlash(uint8_t* buf, int* received) override;
    bool isTargetAlive() override;
    int GoToDFU() override;

  protected:
    // The connect of the generations that retry: up to 200 attempts of the
    // reset pulse, a pause (800 ms first, then 200 ms) and the open step;
    // only a failed target connect is tried again.
    int retriedConnect(int speedKHz, int* serialNumber, bool close,
                       const zvjlink::OpenStepStyle& style, zvjlink::JLinkSettings& settings);

  private:
    virtual int enterDfu() = 0;

    uint32_t mailboxBase_;
};
