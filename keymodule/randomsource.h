#pragma once

#include <cstddef>
#include <cstdint>

namespace zv {

// Fills out with bytes from one process-wide CTR-DRBG seeded from the
// operating system's generator. False (and out zeroed) when seeding or the
// draw fails; callers stop rather than use the bytes.
bool randomBytes(uint8_t* out, size_t length);

// The same generator in the library's callback form (the context is not
// used), for the signature's salt and blinding: 0 or the library's code.
int drbgRandom(void* unused, unsigned char* out, size_t length);

}  // namespace zv
