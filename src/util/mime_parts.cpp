/*
 * Writes multipart bodies piece by piece onto a caller's text and cuts received ones back into
 * parts. The writers only append, so the caller sets the order: boundary, headers, part body for
 * each part, then the closing boundary. Splitting looks for the same "--" plus boundary the
 * writers produce.
 */
#include "util/mime_parts.h"
#include "util/random.h"
#include <cstring>

namespace {

int find_bytes(const char* hay, int n, int from, const char* needle, int m) {
    if (m <= 0) return from <= n ? from : -1;
    for (int i = from; i + m <= n; i++) {
        // The length covers only positions where the whole needle still fits, which also keeps
        // memcmp inside the text.
        const void* p = memchr(hay + i, needle[0], size_t(n - m - i + 1));
        if (!p) return -1;
        i = int(static_cast<const char*>(p) - hay);
        if (memcmp(hay + i, needle, size_t(m)) == 0) return i;
    }
    return -1;
}

}  // namespace

std::vector<str> mime_split_parts(const str& body, const str& boundary) {
    std::vector<str> parts;
    str delimiter("--");
    delimiter += boundary;
    const char* d = body.data();
    int n = body.length();
    int m = delimiter.length();
    int rest = 0;
    while (rest < n) {
        int at = find_bytes(d, n, rest, delimiter.data(), m);
        if (at < 0) break;
        // With boundary "b", "--b\r\nX\r\n--b--" has a delimiter at 0, so no empty part is stored;
        // the next, at 8, yields "X\r\n".
        if (at > rest) parts.push_back(body.substr(rest, at - rest));
        rest = at + m;
        if (rest + 2 <= n && d[rest] == '-' && d[rest + 1] == '-') break;
        if (rest + 2 <= n && d[rest] == '\r' && d[rest + 1] == '\n') rest += 2;
    }
    return parts;
}

str mime_new_boundary() {
    str b("b-");
    b += random_base36_string(26);
    return b;
}

void mime_append_header(str& text, const str& name, const str& value) {
    text += name;
    text.append(": ", 2);
    const unsigned char* v = value.udata();
    int n = value.length();
    int run = 0;
    // The extra pass at i == n flushes the last run; "a\r\nb" is written as "ab".
    for (int i = 0; i <= n; i++) {
        if (i < n && v[i] >= 0x20 && v[i] != 0x7f) continue;
        if (i > run) text.append(reinterpret_cast<const char*>(v + run), i - run);
        run = i + 1;
    }
    text.append("\r\n", 2);
}

void mime_append_boundary(str& text, const str& boundary) {
    text.append("--", 2);
    text += boundary;
    text.append("\r\n", 2);
}

void mime_append_closing_boundary(str& text, const str& boundary) {
    text.append("--", 2);
    text += boundary;
    text.append("--\r\n", 4);
}

void mime_append_part_body(str& text, const str& content_type, const str& content) {
    text.append("Content-Type: ", 14);
    text += content_type;
    text.append("\r\n\r\n", 4);
    const char* c = content.data();
    int n = content.length();
    int i = 0;
    while (i < n) {
        int start = i;
        while (i < n && c[i] != '\r' && c[i] != '\n') i++;
        if (start < i && c[start] == '.') text.append(".", 1);
        if (i > start) text.append(c + start, i - start);
        text.append("\r\n", 2);
        if (i < n) {
            char first = c[i++];
            // Only a differing second byte joins the line end, so "\n\n" stays two and blank lines
            // survive.
            if (i < n && (c[i] == '\r' || c[i] == '\n') && c[i] != first) i++;
        }
    }
    text.append("\r\n", 2);
}
