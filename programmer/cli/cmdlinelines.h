#pragma once

// What the command handlers share: their outcome lines on the standard
// output stream, and the reading of number words.
#include <QString>
#include <cstdint>
#include <iostream>
#include <string>

namespace zvcli {

inline void say(const char* line) { std::cout << line << std::endl; }
inline void say(const std::string& line) { std::cout << line << std::endl; }

// Prints the command's failure line; the result is the command's.
inline int fail(const char* line) {
    say(line);
    return -1;
}

inline bool parseUnsigned(const std::string& text, int base, uint32_t* out) {
    bool ok = false;
    const uint value = QString::fromLocal8Bit(text.c_str()).toUInt(&ok, base);
    if (ok) *out = value;
    return ok;
}

inline bool isYesNo(const std::string& word) { return word == "y" || word == "n"; }

}  // namespace zvcli
