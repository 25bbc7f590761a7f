#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Hexadecimal text helpers. They belong to Command by name (Command derives
// from this class) but live here so that the product tool, the NVDS requests
// and the frame log can use them without the serial port or the RPC library.
class CommandHexText {
  public:
    // Two upper-case digits per byte, high digit first, no separator.
    static std::string bytesToHex(const uint8_t* bytes, size_t length);
    // The same digits with ':' between consecutive bytes.
    static std::string bytesToHexColon(const uint8_t* bytes, size_t length);
    // Writes text.size()/2 bytes; a character that is no hex digit counts as 0
    // and an odd last character is ignored. The caller provides the room.
    static void hexStringToBytes(std::string text, uint8_t* out);
};
