#pragma once

#include "jlinkmailbox.h"

class cjLinkTolvar : public cjLinkMailboxOperate {
  public:
    cjLinkTolvar() : cjLinkMailboxOperate(zvjlink::tolvar()) {}
};
