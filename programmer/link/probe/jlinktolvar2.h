#pragma once

#include "jlinkmailbox.h"

class cjLinkTolvarII : public cjLinkMailboxOperate {
  public:
    cjLinkTolvarII() : cjLinkMailboxOperate(kMailboxBase) {}

    int connect(int speedKHz, int* serialNumber, bool close) override;
    static constexpr uint32_t kMailboxBase = 0x20002B80;
    static constexpr uint32_t kLoadAddr = 0x20020000;
    static constexpr uint32_t kReadyWord = 0x20002B90;

  private:
    int enterDfu() override;

    zvjlink::JLinkSettings settings_;
};
