#pragma once

#include "generationprobe.h"

class cjLinkNessa : public GenerationProbe {
  public:
    cjLinkNessa() : GenerationProbe(zvjlink::nessa()) {}

    // The unlock key the chip expects at 0x4000A704 before its debug unlock.
    // The value belongs to the chip's documentation, so it is a setting: the
    // environment variable ZV8XXX_NESSA_UNLOCK_KEY (hex with 0x, or decimal)
    // overrides this default.
    static uint32_t unlockKey;
    static constexpr const char* kUnlockKeyEnv = "ZV8XXX_NESSA_UNLOCK_KEY";
    // The key in force: the setting when it is a valid number, else unlockKey.
    static uint32_t currentUnlockKey();
};
