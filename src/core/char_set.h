// A set of byte values as 256 bits, for fast membership tests while scanning
// text (token bytes, separators). Byte b is the bit of word b / 32 that lies
// (b modulo 32) places below the word's most significant bit.
#pragma once
#include <cstdint>

class char_set {
public:
    uint32_t words[8] = {};

    // Clears the set, then adds every byte of the zero-terminated text.
    void assign(const char* text);
    void add(int byte);
    bool contains(int byte) const {
        return byte >= 0 && byte < 256 && (words[byte >> 5] & (0x80000000u >> (byte & 31))) != 0;
    }
};
