#pragma once

#include "jlinkmailbox.h"

class cjLinkTolvar : public cjLinkMailboxOperate {
  public:
    cjLinkTolvar() : cjLinkMailboxOperate(kMailboxBase) {}

    int connect(int speedKHz, int* serialNumber, bool close) override;
    static constexpr uint32_t kMailboxBase = 0x30006000;
    static constexpr uint32_t kLoadAddr = 0x30010000;
    static constexpr uint32_t kReadyWord = 0x30006010;

  private:
    int enterDfu() override;

    zvjlink::JLinkSettings settings_;
};
