#pragma once

#include "jlinkmailbox.h"

class cjLinkTolvarII : public cjLinkMailboxOperate {
  public:
    cjLinkTolvarII() : cjLinkMailboxOperate(zvjlink::tolvarII()) {}
};
