#pragma once

#include "jlinkmailbox.h"

class cjLinkOmbrin : public cjLinkOperate {
  public:
    ~cjLinkOmbrin() override;

    int sendReq(uint8_t* frame, uint16_t length) override;
    int receiveRsp(uint8_t* buf, int* received) override;
    int receiveRsp4ExFlash(uint8_t* buf, int* received) override;
    int connect(int speedKHz, int* serialNumber, bool close) override;
    bool isTargetAlive() override;
    int GoToDFU() override;
    int reset(int* serialNumber, bool close) override;
    static void errorOutHandler(const char* text);
    static constexpr uint32_t kMailboxBase = 0x20002420;
    static constexpr uint32_t kLoadAddr = 0x20008000;
    static constexpr uint32_t kReadyWord = 0x20002430;

  private:
    int enterDfu();
    int start();

    zvjlink::JLinkSettings settings_;
};
