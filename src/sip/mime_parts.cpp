/*
 * Cuts multipart bodies into part texts in one forward scan and makes random boundaries for new
 * ones.
 */
#include "sip/mime_parts.h"
#include "util/random.h"
#include <cstring>

namespace {

int find_bytes(const char* hay, int n, int from, const char* needle, int m) {
    if (m <= 0) return from <= n ? from : -1;
    for (int i = from; i + m <= n; i++) {
        // The count covers only positions where the whole needle still fits, so the compare below
        // never reads past n.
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
    // With boundary "b", "--b CRLF X CRLF --b--" matches at 0, moves rest past the line end to 5,
    // matches again at 8 and stores "X CRLF".
    while (rest < n) {
        int at = find_bytes(d, n, rest, delimiter.data(), m);
        if (at < 0) break;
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
