/*
 * Classifies the end of an image by the 'V','K' pattern and the secure marker, both sought at
 * fixed distances back from the last byte.
 */
#include "imagetail.h"

#include <cstring>

namespace {

bool patternAt(const uint8_t* bytes, size_t size, uint32_t back) {
    // The size test runs first because size - back would wrap around on shorter input.
    return size >= back && bytes[size - back] == 'V' && bytes[size - back + 1] == 'K';
}

bool secureMarkerAt(const uint8_t* bytes, size_t size) {
    if (size < kSecureTailSize) return false;
    uint32_t marker;
    std::memcpy(&marker, bytes + size - kSecureMarkerOffset, sizeof marker);
    return marker == kSecureMarker;
}

}  // namespace

ImageTail parseImageTail(const uint8_t* bytes, size_t size) {
    ImageTail tail;
    if (bytes == nullptr) return tail;
    const bool marker = secureMarkerAt(bytes, size);
    if (marker && patternAt(bytes, size, kSecureTailSize)) {
        tail.kind = ImageTailKind::kSecure;
    } else if (patternAt(bytes, size, kAfterbuildTailSize)) {
        tail.kind = ImageTailKind::kPlain;
    } else if (marker) {
        // Reached only when neither place holds the pattern: with 'V','K' 48 bytes from the end, a
        // marker alone still gives kPlain.
        tail.kind = ImageTailKind::kSecure;
    } else {
        return tail;
    }
    tail.size = tail.secure() ? kSecureTailSize : kAfterbuildTailSize;
    std::memcpy(&tail.head, bytes + size - tail.size, sizeof tail.head);
    return tail;
}
