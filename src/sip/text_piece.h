// Cutting a text being parsed into str fields without temporaries: short
// pieces are copied into the field's own bytes, longer ones share the text's
// buffer. Also the fast search for the end of a line.
#pragma once
#include "core/str.h"
#include "net/framing.h"
#include <cstdint>
#include <cstring>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

// Copies n bytes without a library call for the short pieces that most fields
// are: two overlapping loads and stores cover any length from 4 to 16.
inline void copy_bytes(char* to, const char* from, int n) {
    if (n > 16) {
        memcpy(to, from, size_t(n));
    } else if (n >= 8) {
        uint64_t a, b;
        memcpy(&a, from, 8);
        memcpy(&b, from + n - 8, 8);
        memcpy(to, &a, 8);
        memcpy(to + n - 8, &b, 8);
    } else if (n >= 4) {
        uint32_t a, b;
        memcpy(&a, from, 4);
        memcpy(&b, from + n - 4, 4);
        memcpy(to, &a, 4);
        memcpy(to + n - 4, &b, 4);
    } else if (n > 0) {   // 1 to 3 bytes: first, middle and last cover them all
        to[0] = from[0];
        to[n >> 1] = from[n >> 1];
        to[n - 1] = from[n - 1];
    }
}

// The field becomes a copy of the n bytes at p.
inline void set_piece(str& field, const char* p, int n) {
    if (!field.empty()) field.clear();
    if (n > 0) copy_bytes(field.writable(n), p, n);
}

inline void set_piece(str& field, const str& text, int a, int b) { set_piece(field, text.data() + a, b - a); }
// The same from bytes already read out of their str (reading them costs).
inline void set_piece(str& field, const unsigned char* bytes, int a, int b) {
    set_piece(field, reinterpret_cast<const char*>(bytes) + a, b - a);
}

// A text whose pieces may share its buffer. A long str may itself be a slice of
// a larger buffer: its offset there is found once, so that pieces can be made
// by linking to the buffer rather than by copying.
class piece_source {
public:
    explicit piece_source(const str& text) : base(text), bytes(text.data()) {
        if (text.is_long() && text.length() > 15) {
            str probe;
            probe.linkto(text, 0, 1);
            offset = int(bytes - probe.data());
        }
    }
    // The field becomes the piece [a, b) of the text.
    void into(str& field, int a, int b) const {
        if (b - a <= 15 || offset < 0) {
            set_piece(field, bytes + a, b - a);
            return;
        }
        field.linkto(base, offset + a, offset + b);
    }
    str piece(int a, int b) const {
        str r;
        into(r, a, b);
        return r;
    }
    const str& text() const { return base; }

private:
    const str& base;
    const char* bytes;   // the text's bytes (reading them from the str each time costs)
    int offset = -1;
};

#ifdef __SSE2__
// The first position in [a, n) that hits marks (hits(at) is the 16-bit mask of
// the sixteen bytes from at), sixteen bytes at a time; the bytes behind the
// last whole sixteen in one load of the sixteen that end at n, those before a
// masked off. -1 when it cannot tell (a text of fewer than sixteen bytes): a
// is then where the caller's byte walk goes on.
template <class Hits>
inline int scan_sixteens(int& a, int n, Hits hits) {
    while (a + 16 <= n) {
        unsigned hit = hits(a);
        if (hit) return a + __builtin_ctz(hit);
        a += 16;
    }
    if (a >= n || n < 16) return -1;
    unsigned hit = hits(n - 16) >> (a - (n - 16));
    return hit ? a + __builtin_ctz(hit) : n;
}
#endif

// Position of the first byte c in [a, b), or b.
inline int find_byte(const unsigned char* d, int a, int b, unsigned char c) {
#ifdef __SSE2__
    const __m128i m = _mm_set1_epi8(char(c));
    int at = scan_sixteens(a, b, [&](int from) {
        return unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(d + from)), m)));
    });
    if (at >= 0) return at;
#endif
    while (a < b && d[a] != c) a++;
    return a;
}

// The same for a short range of a text of n bytes from d: sixteen of them from
// a, when there are that many, hold the whole range.
inline int find_byte_within(const unsigned char* d, int a, int b, int n, unsigned char c) {
#ifdef __SSE2__
    if (a < b && b - a <= 16 && a + 16 <= n) {
        unsigned hit = unsigned(
            _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(d + a)), _mm_set1_epi8(char(c)))));
        hit &= (1u << (b - a)) - 1u;
        return hit ? a + __builtin_ctz(hit) : b;
    }
#endif
    return find_byte(d, a, b, c);
}

// pos just past a line end that starts at pos - 1 (CR, LF, CR LF or LF CR).
inline int skip_line_end(const unsigned char* d, int pos, int n) {
    if (pos >= n) return pos;
    int c = d[pos++];
    if (pos < n && (d[pos] == '\r' || d[pos] == '\n') && d[pos] != c) pos++;
    return pos;
}
