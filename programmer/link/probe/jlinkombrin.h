#pragma once

#include "jlinkmailbox.h"

class cjLinkOmbrin : public cjLinkMailboxOperate {
  public:
    cjLinkOmbrin() : cjLinkMailboxOperate(kMailboxBase) {}

    int connect(int speedKHz, int* serialNumber, bool close) override;
    int reset(int* serialNumber, bool close) override;
    static void errorOutHandler(const char* text);
    static constexpr uint32_t kMailboxBase = 0x20002420;
    static constexpr uint32_t kLoadAddr = 0x20008000;
    static constexpr uint32_t kReadyWord = 0x20002430;

  private:
    int enterDfu() override;
    int start();

    zvjlink::JLinkSettings settings_;
};
