/*
 * Keys and runs an RC4 keystream whose whole position lives in the caller's rc4_state. rc4_set_key
 * must come before the first rc4_crypt, and since the cipher is a plain XOR, the same call from an
 * equal state both encrypts and decrypts.
 */
#include "crypto/rc4.h"
#include "core/str.h"

void rc4_set_key(rc4_state& state, const str& key) {
    state.i = state.j = 0;
    for (uint32_t x = 0; x < 256; x++) state.S[x] = x;
    const unsigned char* k = key.udata();
    int length = key.length();
    static const unsigned char zero = 0;
    if (length == 0) {
        k = &zero;
        length = 1;
    }
    uint32_t j = 0;
    int pos = 0;
    for (int x = 0; x < 256; x++) {
        j = (j + state.S[x] + k[pos]) & 255;
        uint32_t t = state.S[x];
        state.S[x] = state.S[j];
        state.S[j] = t;
        // Repeats the key without a division; the length is at least 1 here, so pos stays inside
        // the key.
        if (++pos == length) pos = 0;
    }
}

str rc4_crypt(rc4_state& state, const str& data) {
    str out;
    int n = data.length();
    if (n == 0) return out;
    unsigned char* o = reinterpret_cast<unsigned char*>(out.writable(n));
    const unsigned char* in = data.udata();
    // The state may come from a script's buffer: every index is kept below 256
    // whatever the words hold.
    uint32_t i = state.i & 255, j = state.j & 255;
    uint32_t* S = state.S;
    for (int p = 0; p < n; p++) {
        i = (i + 1) & 255;
        uint32_t si = S[i];
        j = (j + si) & 255;
        uint32_t sj = S[j];
        S[i] = sj;
        S[j] = si;
        o[p] = static_cast<unsigned char>(in[p] ^ S[(si + sj) & 255]);
    }
    state.i = i;
    state.j = j;
    return out;
}
