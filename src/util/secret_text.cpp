#include "util/secret_text.h"
#include "core/str.h"
#include "util/random.h"
#include <cstdint>

namespace {

const char base36[] = "0123456789abcdefghijklmnopqrstuvwxyz";

}  // namespace

bool secret_below(unsigned bound, unsigned& out) {
    if (bound <= 1) {
        out = 0;
        return true;
    }
    // Values at or above the largest multiple of bound would favour the low
    // results; they are drawn again.
    uint32_t limit = uint32_t(0xFFFFFFFFu - (0xFFFFFFFFu % bound + 1) % bound);
    for (;;) {
        uint32_t v;
        if (!os_random_fill(&v, sizeof v)) return false;
        if (v <= limit) {
            out = v % bound;
            return true;
        }
    }
}

str secret_text(int n, const str& alphabet) {
    str out;
    int m = alphabet.length();
    if (n <= 0 || m == 0 || m > 256) return out;
    unsigned char buffer[64];
    int limit = 256 - 256 % m;   // bytes at or above it are drawn again
    int filled = 0;
    char* w = out.writable(n);
    while (filled < n) {
        if (!os_random_fill(buffer, sizeof buffer)) return str();
        for (unsigned char b : buffer) {
            if (int(b) >= limit) continue;
            w[filled++] = alphabet.at(b % m);
            if (filled == n) break;
        }
    }
    return out;
}

str secret_base36(int n) { return secret_text(n, str(base36)); }
