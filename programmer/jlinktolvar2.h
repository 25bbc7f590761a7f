#pragma once

#include "jlinkmailbox.h"

class cjLinkTolvarII : public cjLinkOperate {
  public:
    ~cjLinkTolvarII() override;

    int sendReq(uint8_t* frame, uint16_t length) override;
    int receiveRsp(uint8_t* buf, int* received) override;
    int receiveRsp4ExFlash(uint8_t* buf, int* received) override;
    int connect(int speedKHz, int* serialNumber, bool close) override;
    bool isTargetAlive() override;
    int GoToDFU() override;
    static constexpr uint32_t kMailboxBase = 0x20002B80;
    static constexpr uint32_t kLoadAddr = 0x20020000;
    static constexpr uint32_t kReadyWord = 0x20002B90;

  private:
    int enterDfu();

    zvjlink::JLinkSettings settings_;
};
