#pragma once

#include <glog/logging.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "clock.h"
#include "connection.h"
#include "logcapture.h"

// One request as the chip saw it.
struct SentFrame {
    uint16_t type = 0;
    std::vector<uint8_t> payload;
};

// A test-only link: each request frame goes straight to the chip model, as the
// DFU program behind the mailbox would answer it. Frames are logged the way
// the carriers log them. Hooks break answers or the link itself.
class SimLink : public Connection {
  public:
    int sendReq(uint8_t* frame, uint16_t length) override;
    int receiveRsp(uint8_t* buf, int* received) override;
    int receiveRsp4ExFlash(uint8_t* buf, int* received) override;

    // Requests since construction or the last clear().
    std::vector<SentFrame> sent;
    void clear() { sent.clear(); }
    size_t count(uint16_t type) const;
    // Breaks the answer to the request with the given index in `sent`
    // (or every answer for -1) before the host sees it.
    std::function<void(size_t index, const SentFrame&, std::vector<uint8_t>& answer)> mutate;
    bool failSend = false;
    int longWaits = 0;

  private:
    std::vector<uint8_t> answer_;
};

// The chip state directory of this test binary, wiped to a blank chip:
// internal flash erased, efuse blank, registers zero, chip.conf as given.
void resetChip(const std::string& conf = "");
// Replaces chip.conf (its change is always noticed).
void writeChipConf(const std::string& conf);
