// What the libFuzzer targets share: an invariant or a round trip that does not
// hold is reported on stderr and aborts, so that libFuzzer keeps the input as a
// crash, like a sanitizer report.
#pragma once
#include "core/str.h"
#include <cstdio>
#include <cstdlib>

inline void fuzz_require(bool holds, const char* what) {
    if (holds) return;
    fprintf(stderr, "fuzz check failed: %s\n", what);
    abort();
}

// The same, showing both texts (cut at 300 bytes) when they differ.
inline void fuzz_require_equal(const str& got, const str& want, const char* what) {
    if (got == want) return;
    auto show = [](const char* label, const str& s) {
        int n = s.length() < 300 ? s.length() : 300;
        fprintf(stderr, "%s (%d bytes): ", label, s.length());
        for (int i = 0; i < n; i++) {
            int c = s.at(i);
            if (c >= 0x20 && c < 0x7F && c != '\\') fputc(c, stderr);
            else fprintf(stderr, "\\x%02x", c);
        }
        fputc('\n', stderr);
    };
    show("got ", got);
    show("want", want);
    fuzz_require(false, what);
}

// Whether a text is well-formed UTF-8 (no overlong forms, surrogates or code
// points past U+10FFFF): the JSON writer passes such text through and writes
// other bytes one by one as code points below U+0100.
inline bool fuzz_is_utf8(const str& text) {
    const unsigned char* s = text.udata();
    int n = text.length();
    for (int i = 0; i < n;) {
        unsigned c = s[i];
        int k = c < 0x80 ? 1 : (c >= 0xC2 && c <= 0xDF) ? 2 : (c >= 0xE0 && c <= 0xEF) ? 3 : (c >= 0xF0 && c <= 0xF4) ? 4 : 0;
        if (k == 0 || i + k > n) return false;
        for (int j = 1; j < k; j++)
            if ((s[i + j] & 0xC0) != 0x80) return false;
        if (k == 3) {
            unsigned cp = (c & 0x0F) << 12 | (s[i + 1] & 0x3Fu) << 6 | (s[i + 2] & 0x3Fu);
            if (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        }
        if (k == 4) {
            unsigned cp = (c & 0x07) << 18 | (s[i + 1] & 0x3Fu) << 12 | (s[i + 2] & 0x3Fu) << 6 | (s[i + 3] & 0x3Fu);
            if (cp < 0x10000 || cp > 0x10FFFF) return false;
        }
        i += k;
    }
    return true;
}
