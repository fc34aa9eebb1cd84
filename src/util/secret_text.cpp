#include "util/secret_text.h"
#include "core/str.h"
#include "util/random_pool.h"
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
        if (!random_pool_fill(reinterpret_cast<unsigned char*>(&v), sizeof v)) return false;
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
        // Only what is still missing is drawn: the pool keeps the rest for
        // the next secret.
        int want = n - filled < int(sizeof buffer) ? n - filled : int(sizeof buffer);
        if (!random_pool_fill(buffer, want)) return str();
        for (int i = 0; i < want; i++) {
            if (int(buffer[i]) >= limit) continue;
            w[filled++] = alphabet.at(buffer[i] % m);
        }
    }
    return out;
}

str secret_base36(int n) { return secret_text(n, str(base36)); }
