#pragma once

#include "generationprobe.h"

class cjLinkTolvar : public GenerationProbe {
  public:
    cjLinkTolvar() : GenerationProbe(zvjlink::tolvar()) {}
};
