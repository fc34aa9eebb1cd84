// Cutting text messages (SIP, HTTP) out of a byte stream: where the header block
// ends, the header and body parts, and the first complete message of a buffer as
// its header block and Content-Length say.
#pragma once
#ifdef __SSE2__
#include <emmintrin.h>
#endif

class str;

// Position of the first CR or LF at or after pos, or n; sixteen bytes at a time.
inline int find_line_end(const unsigned char* d, int pos, int n) {
#ifdef __SSE2__
    const __m128i cr = _mm_set1_epi8('\r'), lf = _mm_set1_epi8('\n');
    while (pos + 16 <= n) {
        __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + pos));
        int hit = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(w, cr), _mm_cmpeq_epi8(w, lf)));
        if (hit) return pos + __builtin_ctz(unsigned(hit));
        pos += 16;
    }
#endif
    while (pos < n && d[pos] != '\r' && d[pos] != '\n') pos++;
    return pos;
}

// Just behind the empty line (CR LF CR LF, CR CR or LF LF) that ends the header
// block, searched from the first byte that is no NUL, TAB, LF, CR or blank; 0
// when there is none.
int header_block_end(const str& text);
// The text from the end of the header block on; empty without an end.
str message_body_after_blank_line(const str& text);
// From the first non-blank byte up to and including the empty line; empty
// without an end.
str message_header_part(const str& text);
// The first complete message after any leading blank bytes, or empty while more
// bytes are needed. Content-Length (or its compact form "l") gives the body size;
// a missing, non-numeric or negative value counts as 0. The caller removes the
// message and the skipped blank bytes from its buffer.
str complete_message(const str& buffer);
// Where that message starts and ends in the buffer, without cutting it out;
// false when complete_message would give nothing.
bool complete_message_bounds(const str& buffer, int& start, int& stop);
// The same without the compact form; expect receives the "Expect" header's value
// once the header block is complete.
str complete_http_message(const str& buffer, str& expect);
// Blank bytes before the first message in the buffer (keep-alive line ends).
int leading_blank_bytes(const str& buffer);
