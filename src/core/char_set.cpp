/*
 * Builds the set from a text or single bytes and ignores values outside 0 to 255.
 */
#include "core/char_set.h"

void char_set::assign(const char* text) {
    for (uint32_t& w : words) w = 0;
    if (!text) return;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; p++) add(*p);
}

void char_set::add(int byte) {
    if (byte < 0 || byte > 255) return;
    // Byte 65 sets 0x40000000 in words[2], as 65 = 2 * 32 + 1.
    words[byte >> 5] |= 0x80000000u >> (byte & 31);
}
