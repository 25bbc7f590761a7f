#pragma once

// The digits and blanks of number words, read here independently of the code under test.
namespace zvfuzz {

// The value of a digit in a base up to 36, or -1.
inline int digitValue(char c, int base) {
    int d = 99;
    if (c >= '0' && c <= '9') d = c - '0';
    if (c >= 'a' && c <= 'z') d = c - 'a' + 10;
    if (c >= 'A' && c <= 'Z') d = c - 'A' + 10;
    return d < base ? d : -1;
}

// The C library's blanks.
inline bool blank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

}  // namespace zvfuzz
