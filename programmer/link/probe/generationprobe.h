#pragma once

// The generation-driven probe: one class over a generation's row
// (jlinkgenerations.h), whose sequences are built from the steps of
// jlinkmailbox.h.
#include <QString>
#include <cstdint>

#include "jlinkgenerations.h"
#include "jlinkmailbox.h"
#include "jlinkoperate.h"

// The base of the four chip-generation probe classes: the mailbox transport
// at the generation's base address, the target-alive probe, and the
// connect, reset and go-to-DFU of the generation's row.
class GenerationProbe : public cjLinkOperate {
  public:
    explicit GenerationProbe(const zvjlink::Generation& generation) : generation_(generation) {}
    ~GenerationProbe() override;

    int sendReq(uint8_t* frame, uint16_t length) override;
    int receiveRsp(uint8_t* buf, int* received) override;
    int receiveRsp4ExFlash(uint8_t* buf, int* received) override;
    // The open step, after the reset pulse and a pause when the row says
    // so; a retried connect tries up to 200 times (800 ms pause first, then
    // 200 ms), and only a failed target connect is tried again.
    int connect(int speedKHz, int* serialNumber, bool close) override;
    // The base reset with the row's nRESET hold.
    int reset(int* serialNumber, bool close) override;
    bool isTargetAlive() override;
    int GoToDFU() override;

    // A RAM program (jlinkramload.cpp): the row's preparation, the download,
    // the verify and, with run, the start from the image's vector table.
    int downloadRamBin(const QString& path, uint32_t addr, bool run) override;

    // Efuse access (jlinkefuse.cpp): the read over the mailbox, the data-key
    // fetch before an NVDS record, and the controller registers where the
    // row has a controller.
    int readEfuse(int offset, int count, uint8_t* dest) override;
    int readEfuseViaCmd(int offset, int count, uint8_t* dest) override;
    bool fetch_Data_key_after_write() override;
    int readEfuseByReg(int offset, int count, uint32_t* dest) override;
    int writeEfuseByReg(int offset, int count, const uint32_t* src) override;

    const zvjlink::Generation& generation() const { return generation_; }
    // The library's error texts, logged at ERROR (the generations that
    // install a handler).
    static void errorOutHandler(const char* text);

  private:
    int enterDfu();
    // Download, vector table, start and the ready wait.
    int startDfu(const QString& path);
    int clearReadyAndWait();
    // VTOR, the vector table read back and the start of a loaded RAM program.
    int startRamProgram(uint32_t addr);
    // The key-fetch register sequence; false at the first failed access.
    bool fetchDataKey();

    const zvjlink::Generation& generation_;
    zvjlink::JLinkSettings settings_;
};
