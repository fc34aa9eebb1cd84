// The RC4 stream cipher: a state of fixed size (kept by scripts in a 1032-byte
// buffer, so its layout is part of the interface), the key schedule and the
// keystream XOR.
#pragma once
#include <cstdint>

class str;

struct rc4_state {
    uint32_t i;
    uint32_t j;
    uint32_t S[256];   // a permutation of 0..255
};
static_assert(sizeof(rc4_state) == 1032, "scripts hold the state in 1032 bytes");

// i = j = 0 and the key schedule over the key bytes repeated (only the first
// 256 take effect); an empty key counts as one zero byte.
void rc4_set_key(rc4_state& state, const str& key);
// data XOR the next keystream bytes; successive calls continue one keystream.
str rc4_crypt(rc4_state& state, const str& data);
