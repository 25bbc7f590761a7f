#pragma once

#include "jlinkmailbox.h"

class cjLinkNessa : public cjLinkMailboxOperate {
  public:
    cjLinkNessa() : cjLinkMailboxOperate(kMailboxBase) {}

    int connect(int speedKHz, int* serialNumber, bool close) override;
    int reset(int* serialNumber, bool close) override;
    static void errorOutHandler(const char* text);

    // The unlock key the chip expects at 0x4000A704 before its debug unlock.
    // The value belongs to the chip's documentation, so it is a setting: the
    // environment variable ZV8XXX_NESSA_UNLOCK_KEY (hex with 0x, or decimal)
    // overrides this default.
    static uint32_t unlockKey;
    static constexpr const char* kUnlockKeyEnv = "ZV8XXX_NESSA_UNLOCK_KEY";
    // The key in force: the setting when it is a valid number, else unlockKey.
    static uint32_t currentUnlockKey();
    static constexpr uint32_t kMailboxBase = 0x30006000;
    static constexpr uint32_t kLoadAddr = 0x20040000;
    static constexpr uint32_t kReadyWord = 0x20006010;

  private:
    int enterDfu() override;

    zvjlink::JLinkSettings settings_;
};
