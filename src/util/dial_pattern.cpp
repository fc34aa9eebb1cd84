// The pattern is cut into elements from the left (a class and an escaped byte
// are one element each). Whether the text from position i matches the elements
// from t on depends on (i, t) alone, so the runs "*" and "%" are settled by one
// row of answers per element, computed from the last element back: patterns
// with many runs cost text length times element count, never a power of either.
// Leading and trailing one-byte elements are matched directly first, which
// leaves the rows to the part between the first and the last run.
//
// Past the end of the text a byte reads as 0 and the text stays empty, so an
// element that accepts the byte 0 (a trailing lone backslash, a zero byte in
// the pattern) still matches there; such patterns skip the trailing shortcut.
#include "util/dial_pattern.h"

#include "core/str.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

inline bool is_dial_char(unsigned char c) {
    return (c >= '0' && c <= '9') || c == '#' || c == '*' || c == '+' || c == '-';
}

enum element_kind : uint8_t { el_dial_one, el_dial_run, el_any_run, el_any_one, el_byte, el_class };

struct element {
    element_kind kind;
    unsigned char byte;      // el_byte
    int members;             // el_class: position of the first member in the pattern
    int member_count;
};

inline bool is_run(const element& e) { return e.kind == el_dial_run || e.kind == el_any_run; }

// Members are tried from the left; a range whose first byte is not below its
// last ends the test with a failure, even when a later member would accept.
bool class_accepts(const unsigned char* m, int count, unsigned char x) {
    for (int k = 0; k < count;) {
        if (k + 1 < count && m[k + 1] == '-') {
            unsigned char lo = m[k];
            unsigned char hi = k + 2 < count ? m[k + 2] : 0;
            if (lo >= hi) return false;
            if (x >= lo && x <= hi) return true;
            k += 3;
        } else {
            if (x == m[k]) return true;
            k++;
        }
    }
    return false;
}

// Whether a one-byte element accepts the byte x (0 past the end of the text,
// where "?" never matches).
inline bool accepts(const element& e, const unsigned char* p, unsigned char x, bool at_end) {
    switch (e.kind) {
    case el_byte: return x == e.byte;
    case el_dial_one: return is_dial_char(x);
    case el_any_one: return !at_end;
    case el_class: return class_accepts(p + e.members, e.member_count, x);
    default: return false;
    }
}

// Reads the element at j and returns the position after it, or -1 for a class
// that can match nothing ("[]" or no "]").
int read_element(const unsigned char* p, int m, int j, element& e) {
    e.byte = 0;
    e.members = 0;
    e.member_count = 0;
    switch (p[j]) {
    case '$': e.kind = el_dial_one; return j + 1;
    case '%': e.kind = el_dial_run; return j + 1;
    case '*': e.kind = el_any_run; return j + 1;
    case '?': e.kind = el_any_one; return j + 1;
    case '[': {
        const void* hit = j + 1 < m ? std::memchr(p + j + 1, ']', size_t(m - j - 1)) : nullptr;
        if (!hit) return -1;
        int close = int(static_cast<const unsigned char*>(hit) - p);
        if (close == j + 1) return -1;
        e.kind = el_class;
        e.members = j + 1;
        e.member_count = close - j - 1;
        return close + 1;
    }
    case '\\':
        e.kind = el_byte;
        e.byte = j + 1 < m ? p[j + 1] : 0;
        return j + 1 < m ? j + 2 : m;
    default:
        e.kind = el_byte;
        e.byte = p[j];
        return j + 1;
    }
}

// The elements [t0, t1) against the text bytes [i0, n), where the text ends at
// n; the first of these elements is a run.
bool match_rows(const element* els, int t0, int t1, const unsigned char* p, const unsigned char* x, int i0, int n) {
    int w = n - i0;   // row entries 0..w stand for text positions i0..n
    const unsigned char* xs = x + i0;
    unsigned char rows_local[2 * 128];
    std::vector<unsigned char> rows_heap;
    unsigned char* rows = rows_local;
    if (2 * (w + 1) > int(sizeof(rows_local))) {
        rows_heap.resize(size_t(2) * size_t(w + 1));
        rows = rows_heap.data();
    }
    // next[i]: whether the text from i matches the elements after the current
    // one; cur[i]: the same from the current element on.
    unsigned char* next = rows;
    unsigned char* cur = rows + (w + 1);
    std::memset(next, 0, size_t(w));
    next[w] = 1;
    for (int t = t1 - 1; t >= t0; t--) {
        const element& e = els[t];
        switch (e.kind) {
        case el_dial_run:
            cur[w] = next[w];
            for (int i = w - 1; i >= 0; i--) cur[i] = next[i] | (is_dial_char(xs[i]) & cur[i + 1]);
            break;
        case el_any_run:
            cur[w] = next[w];
            for (int i = w - 1; i >= 0; i--) cur[i] = next[i] | cur[i + 1];
            break;
        case el_any_one:
            cur[w] = 0;
            for (int i = w - 1; i >= 0; i--) cur[i] = next[i + 1];
            break;
        default:
            cur[w] = accepts(e, p, 0, true) && next[w];
            for (int i = w - 1; i >= 0; i--) cur[i] = next[i + 1] && accepts(e, p, xs[i], false);
            break;
        }
        // Every earlier element builds on this row: all false ends the match.
        if (!std::memchr(cur, 1, size_t(w + 1))) return false;
        unsigned char* swap = next;
        next = cur;
        cur = swap;
    }
    return next[0] != 0;
}

}  // namespace

bool dial_pattern_match(const str& text, const str& pattern) {
    const unsigned char* x = text.udata();
    const unsigned char* p = pattern.udata();
    int n = text.length();
    int m = pattern.length();

    // Leading one-byte elements take one byte each (none past the end); most
    // patterns that do not match fail here.
    int i = 0, j = 0;
    while (j < m) {
        element e;
        int next = read_element(p, m, j, e);
        if (next < 0) return false;   // nothing gets past this element
        if (is_run(e)) break;
        bool at_end = i >= n;
        if (!accepts(e, p, at_end ? 0 : x[i], at_end)) return false;
        if (!at_end) i++;
        j = next;
    }
    if (j >= m) return i == n;

    // From the first run on, the elements are kept.
    element els_local[48];
    std::vector<element> els_heap;
    element* els = els_local;
    int count = 0;
    bool zero_accepted = false;   // some one-byte element accepts the byte 0
    while (j < m) {
        element e;
        int next = read_element(p, m, j, e);
        if (next < 0) return false;
        if (count == int(sizeof(els_local) / sizeof(els_local[0]))) {
            els_heap.assign(els_local, els_local + count);
            els = nullptr;
        }
        if (els) els[count] = e;
        else els_heap.push_back(e);
        count++;
        if (!is_run(e) && accepts(e, p, 0, true)) zero_accepted = true;
        j = next;
    }
    if (!els) els = els_heap.data();

    // Trailing one-byte elements must take the last bytes, unless one of the
    // elements could also match the 0 read past the end.
    int t1 = count;
    if (!zero_accepted) {
        while (!is_run(els[t1 - 1])) {
            if (n <= i || !accepts(els[t1 - 1], p, x[n - 1], false)) return false;
            t1--;
            n--;
        }
    }

    if (t1 == 1) {
        // A single run: the rest of the text is free, or must be dial characters.
        if (els[0].kind == el_any_run) return true;
        for (; i < n; i++)
            if (!is_dial_char(x[i])) return false;
        return true;
    }
    return match_rows(els, 0, t1, p, x, i, n);
}
