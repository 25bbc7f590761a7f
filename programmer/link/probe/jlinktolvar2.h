#pragma once

#include "generationprobe.h"

class cjLinkTolvarII : public GenerationProbe {
  public:
    cjLinkTolvarII() : GenerationProbe(zvjlink::tolvarII()) {}
};
