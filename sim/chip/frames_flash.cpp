#include "frames.h"

namespace zvsim {

// Not modelled yet: refused.
std::vector<uint8_t> frameFlash(const Frame& req, Responder) { return refuse(req); }

}  // namespace zvsim
