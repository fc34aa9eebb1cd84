/*
 * Turns text into keypad digits in one pass over its bytes, handing each ASCII byte to a
 * per-character lookup and writing a single '1' for each multi-byte character.
 */
#include "util/keypad_digits.h"

namespace {

char keypad_of(unsigned char c) {
    if (c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c - 'A' + 'a');
    static const char letters[] = "22233344455566677778889999";
    if (c >= 'a' && c <= 'z') return letters[c - 'a'];
    if (c == '0' || (c >= '2' && c <= '9')) return char(c);
    return '1';
}

}  // namespace

str keypad_digits(const str& text) {
    str out;
    const unsigned char* s = text.udata();
    int n = text.length();
    for (int i = 0; i < n;) {
        unsigned char c = s[i];
        if (c < 0x80) {
            out += keypad_of(c);
            i++;
            continue;
        }
        // One character of a multi-byte sequence: its continuation bytes go with it.
        int length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        out += '1';
        i++;
        // Stops at the first byte that is no continuation, so a cut-off sequence swallows nothing:
        // C3 41 gives "12".
        for (int k = 1; k < length && i < n && (s[i] & 0xC0) == 0x80; k++) i++;
    }
    return out;
}
