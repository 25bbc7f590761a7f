#pragma once

#include "jlinkmailbox.h"

class cjLinkOmbrin : public cjLinkMailboxOperate {
  public:
    cjLinkOmbrin() : cjLinkMailboxOperate(zvjlink::ombrin()) {}
};
