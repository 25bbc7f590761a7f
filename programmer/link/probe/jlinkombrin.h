#pragma once

#include "generationprobe.h"

class cjLinkOmbrin : public GenerationProbe {
  public:
    cjLinkOmbrin() : GenerationProbe(zvjlink::ombrin()) {}
};
