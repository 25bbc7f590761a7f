#include "jlinknessa.h"

#include <glog/logging.h>

#include <cerrno>
#include <cstdlib>

uint32_t cjLinkNessa::unlockKey = 0x00000000;

uint32_t cjLinkNessa::currentUnlockKey() {
    const char* text = std::getenv(kUnlockKeyEnv);
    if (text == nullptr || *text == '\0') return unlockKey;
    errno = 0;
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text, &end, 0);
    if (errno != 0 || *end != '\0' || value > 0xFFFFFFFFull || text[0] == '-') {
        LOG(ERROR) << kUnlockKeyEnv << " is no 32-bit number; using the default key";
        return unlockKey;
    }
    return static_cast<uint32_t>(value);
}
