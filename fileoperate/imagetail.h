#pragma once

#include <cstddef>
#include <cstdint>

#include "imagerecords.h"

// The one tail rule of every reader of firmware images. A secure tail (marker 856 bytes and
// 'V','K' 904 bytes from the end) is told apart first, so that signature bytes that happen to
// read 'V','K' 48 bytes from the end never make a secure image look plain. Only then is the
// plain 48-byte tail looked for. A marker without its pattern still counts as a secure tail,
// whose pattern check then refuses it: such a file is no original binary to give a tail to.
enum class ImageTailKind { kNone, kPlain, kSecure };

struct ImageTail {
    ImageTailKind kind = ImageTailKind::kNone;
    uint32_t size = 0;         // bytes of the tail: kAfterbuildTailSize, kSecureTailSize or 0
    AfterbuildTail head = {};  // the tail's first 48 bytes, its ImgInfo first

    bool found() const { return kind != ImageTailKind::kNone; }
    bool secure() const { return kind == ImageTailKind::kSecure; }
    const ImgInfo& imgInfo() const { return head.img_info; }
};

// Finds the tail at the end of the size bytes at bytes. Reads nothing outside them.
ImageTail parseImageTail(const uint8_t* bytes, size_t size);
