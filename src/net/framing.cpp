#include "net/framing.h"
#include "core/str.h"
#include <cstdint>
#include <cstring>

namespace {

bool is_blank_byte(int c) { return c == 0 || c == '\t' || c == '\n' || c == '\r' || c == ' '; }

// Position just behind the empty line, searched from `from`; 0 when there is none.
// Only line-end bytes can start one: they are found by memchr, each kind's
// next position kept until passed, so the text is read once.
int block_end_from(const str& text, int from) {
    const unsigned char* d = text.udata();
    int n = text.length();
    auto next = [d, n](unsigned char c, int at) {
        if (at >= n) return n;
        const void* p = memchr(d + at, c, size_t(n - at));
        return p ? int(static_cast<const unsigned char*>(p) - d) : n;
    };
    int cr = next('\r', from), lf = next('\n', from);
    for (;;) {
        int i = cr < lf ? cr : lf;
        if (i + 1 >= n) return 0;
        if (d[i] == '\r') {
            if (i + 3 < n && d[i + 1] == '\n' && d[i + 2] == '\r' && d[i + 3] == '\n') return i + 4;
            if (d[i + 1] == '\r') return i + 2;
            cr = next('\r', i + 1);
        } else {
            if (d[i + 1] == '\n') return i + 2;
            lf = next('\n', i + 1);
        }
    }
}

// The header's value as a body length; absent, non-numeric and negative
// values count as 0.
int64_t length_value(const str& header_block, const char* name, const char* compact) {
    static const str trim_set(" \t\r\n");
    str value = compact ? header_block.header_value_alt(str(name), str(compact), ':', trim_set)
                        : header_block.header_value(str(name), ':', trim_set);
    int64_t v = value.to_long();
    return v < 0 ? 0 : v;
}

str complete(const str& buffer, const char* compact, str* expect) {
    int start = leading_blank_bytes(buffer);
    int end = block_end_from(buffer, start);
    if (end == 0) return str();
    str header = buffer.substr(start, end - start);
    if (expect) {
        static const str trim_set(" \t\r\n");
        *expect = header.header_value(str("Expect"), ':', trim_set);
    }
    int64_t total = int64_t(end - start) + length_value(header, "Content-Length", compact);
    if (total > int64_t(buffer.length() - start)) return str();
    return buffer.substr(start, int(total));
}

}  // namespace

int leading_blank_bytes(const str& buffer) {
    int n = buffer.length();
    int i = 0;
    while (i < n && is_blank_byte(buffer.at(i))) i++;
    return i;
}

int header_block_end(const str& text) { return block_end_from(text, leading_blank_bytes(text)); }

str message_body_after_blank_line(const str& text) {
    int end = header_block_end(text);
    return end == 0 ? str() : text.substr(end);
}

str message_header_part(const str& text) {
    int start = leading_blank_bytes(text);
    int end = block_end_from(text, start);
    return end == 0 ? str() : text.substr(start, end - start);
}

str complete_message(const str& buffer) { return complete(buffer, "l", nullptr); }

str complete_http_message(const str& buffer, str& expect) { return complete(buffer, nullptr, &expect); }
