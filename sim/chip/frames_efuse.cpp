#include "frames.h"

namespace zvsim {

// Not modelled yet: refused.
std::vector<uint8_t> frameEfuse(const Frame& req, Responder) { return refuse(req); }

}  // namespace zvsim
