/*
 * Puts the header before a finished value, so nested elements are built from the inside out.
 */
#include "net/ber_writer.h"
#include "core/str.h"
#include <cstdint>

str ber_element(int tag, const str& value) {
    int n = value.length();
    str out;
    // The largest header is six bytes: tag, 0x84 and four length bytes.
    out.reserve(n + 6);
    out += char(tag);
    if (n < 128) {
        out += char(n);
    } else if (n < 256) {
        out += char(0x81);
        out += char(n);
    } else if (n < 65536) {
        // Length 300 gives 0x82 0x01 0x2C.
        out += char(0x82);
        out += char(n >> 8);
        out += char(n);
    } else {
        out += char(0x84);
        out += char(uint32_t(n) >> 24);
        out += char(n >> 16);
        out += char(n >> 8);
        out += char(n);
    }
    out += value;
    return out;
}
