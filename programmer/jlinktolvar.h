#pragma once

#include "jlinkmailbox.h"

class cjLinkTolvar : public cjLinkOperate {
  public:
    ~cjLinkTolvar() override;

    int sendReq(uint8_t* frame, uint16_t length) override;
    int receiveRsp(uint8_t* buf, int* received) override;
    int receiveRsp4ExFlash(uint8_t* buf, int* received) override;
    int connect(int speedKHz, int* serialNumber, bool close) override;
    bool isTargetAlive() override;
    int GoToDFU() override;
    static constexpr uint32_t kMailboxBase = 0x30006000;
    static constexpr uint32_t kLoadAddr = 0x30010000;
    static constexpr uint32_t kReadyWord = 0x30006010;

  private:
    int enterDfu();

    zvjlink::JLinkSettings settings_;
};
