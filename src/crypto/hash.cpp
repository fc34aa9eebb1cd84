/*
 * Computes MD4, MD5, SHA-1 and SHA-2 digests, streamed or in one call, and builds the MD5 response
 * of HTTP-style digest authentication. A context holds the chaining state, a partly filled block
 * and a length; update completes the pending block, then compresses whole blocks straight from the
 * caller's memory, and finish adds padding and the bit length. SHA-1 and SHA-256 pick
 * SHA-extension or portable code at run time, with equal results. Finishing a SHA-2 context resets
 * it, but the MD4, MD5 and SHA-1 contexts stay in their padded state, so a new message needs a new
 * context.
 */
#include "crypto/hash.h"
#include "core/str.h"
#include <cpuid.h>
#include <cstring>
#include <immintrin.h>

namespace {

// A plain flag shared by all threads and read on SHA-1 and SHA-256 compression calls; change it
// while no other thread is hashing.
bool portable_only = false;

// Compression calls (64- or 128-byte blocks) of this thread, for the tests
// that check that secret-dependent paths do the same hashing work.
thread_local uint64_t blocks_compressed = 0;

// n must be 1 to 31 here and in rotr32, and 1 to 63 in rotr64: a count of 0 would shift by the
// full width, which C++ leaves undefined.
inline uint32_t rotl32(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }
inline uint32_t rotr32(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }
inline uint64_t rotr64(uint64_t x, int n) { return (x >> n) | (x << (64 - n)); }

// memcpy permits unaligned input, which update relies on when it compresses directly from the
// caller's buffer. The little-endian helpers do not swap, so they assume a little-endian host, and
// the big-endian ones swap on that same assumption.
inline uint32_t load_le32(const unsigned char* p) { uint32_t v; memcpy(&v, p, 4); return v; }
inline void store_le32(unsigned char* p, uint32_t v) { memcpy(p, &v, 4); }
inline uint32_t load_be32(const unsigned char* p) { return __builtin_bswap32(load_le32(p)); }
inline void store_be32(unsigned char* p, uint32_t v) { store_le32(p, __builtin_bswap32(v)); }
inline uint64_t load_be64(const unsigned char* p) { uint64_t v; memcpy(&v, p, 8); return __builtin_bswap64(v); }
inline void store_be64(unsigned char* p, uint64_t v) { v = __builtin_bswap64(v); memcpy(p, &v, 8); }

[[maybe_unused]] const char hex_digits[] = "0123456789abcdef";   // without SSE2

// 0x80 and zeros: the padding of every digest here (at most 128 bytes needed).
const unsigned char padding[128] = {0x80};

// ---------------------------------------------------------------- MD4, MD5

void md4_compress(uint32_t* st, const unsigned char* p, size_t blocks) {
    // MD4 and MD5 count blocks in the compression itself; SHA-1 and SHA-2 count in the functions
    // that choose an implementation, so the total does not depend on which one runs.
    blocks_compressed += blocks;
    // The first round reads the message words in order; these two tables give the word order of
    // the second and third.
    static const unsigned char order2[16] = {0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15};
    static const unsigned char order3[16] = {0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15};
    static const unsigned char shift1[4] = {3, 7, 11, 19};
    static const unsigned char shift2[4] = {3, 5, 9, 13};
    static const unsigned char shift3[4] = {3, 9, 11, 15};
    for (; blocks > 0; blocks--, p += 64) {
        uint32_t x[16];
        for (int i = 0; i < 16; i++) x[i] = load_le32(p + 4 * i);
        uint32_t r[4] = {st[0], st[1], st[2], st[3]};
        // r[(4 - i) & 3] is the register updated in step i: a, d, c, b, a, ...
        for (int i = 0; i < 16; i++) {
            // Roles rotate instead of values: at i = 1 the updated register is r[3], with r[0],
            // r[1] and r[2] as b, c and d. Only a is a reference, since only a changes. Sixteen
            // steps bring the roles back to the start, so the next loop can begin at i = 0 and
            // r[i] still matches st[i] at the end.
            uint32_t& a = r[(4 - i) & 3];
            uint32_t b = r[(5 - i) & 3], c = r[(6 - i) & 3], d = r[(7 - i) & 3];
            a = rotl32(a + ((b & c) | (~b & d)) + x[i], shift1[i & 3]);
        }
        for (int i = 0; i < 16; i++) {
            uint32_t& a = r[(4 - i) & 3];
            uint32_t b = r[(5 - i) & 3], c = r[(6 - i) & 3], d = r[(7 - i) & 3];
            a = rotl32(a + ((b & c) | (b & d) | (c & d)) + x[order2[i]] + 0x5a827999u, shift2[i & 3]);
        }
        for (int i = 0; i < 16; i++) {
            uint32_t& a = r[(4 - i) & 3];
            uint32_t b = r[(5 - i) & 3], c = r[(6 - i) & 3], d = r[(7 - i) & 3];
            a = rotl32(a + (b ^ c ^ d) + x[order3[i]] + 0x6ed9eba1u, shift3[i & 3]);
        }
        for (int i = 0; i < 4; i++) st[i] += r[i];
    }
}

// Expands to two statements with their own semicolons, so its uses carry none and it cannot be the
// body of an unbraced if. The result lands in the first register; callers rotate the names a, d,
// c, b rather than move values.
#define MD5_STEP(f, a, b, c, d, k, s, t) \
    a += f(b, c, d) + x[k] + t;           \
    a = rotl32(a, s) + b;

// Takes y's bit where x is 1 and z's bit where x is 0, with one operation less than (x & y) | (~x
// & z). md5_g is the same choice steered by z.
inline uint32_t md5_f(uint32_t x, uint32_t y, uint32_t z) { return z ^ (x & (y ^ z)); }
inline uint32_t md5_g(uint32_t x, uint32_t y, uint32_t z) { return y ^ (z & (x ^ y)); }
inline uint32_t md5_h(uint32_t x, uint32_t y, uint32_t z) { return x ^ y ^ z; }
inline uint32_t md5_i(uint32_t x, uint32_t y, uint32_t z) { return y ^ (x | ~z); }

void md5_compress(uint32_t* st, const unsigned char* p, size_t blocks) {
    blocks_compressed += blocks;
    for (; blocks > 0; blocks--, p += 64) {
        uint32_t x[16];
        for (int i = 0; i < 16; i++) x[i] = load_le32(p + 4 * i);
        uint32_t a = st[0], b = st[1], c = st[2], d = st[3];
        // Sixteen steps for each of the four functions. The message index advances by 1, 5, 3 and
        // 7 modulo 16 in the four groups: the second reads 1, 6, 11, then 16 wrapped to 0.
        MD5_STEP(md5_f, a, b, c, d, 0, 7, 0xd76aa478u)
        MD5_STEP(md5_f, d, a, b, c, 1, 12, 0xe8c7b756u)
        MD5_STEP(md5_f, c, d, a, b, 2, 17, 0x242070dbu)
        MD5_STEP(md5_f, b, c, d, a, 3, 22, 0xc1bdceeeu)
        MD5_STEP(md5_f, a, b, c, d, 4, 7, 0xf57c0fafu)
        MD5_STEP(md5_f, d, a, b, c, 5, 12, 0x4787c62au)
        MD5_STEP(md5_f, c, d, a, b, 6, 17, 0xa8304613u)
        MD5_STEP(md5_f, b, c, d, a, 7, 22, 0xfd469501u)
        MD5_STEP(md5_f, a, b, c, d, 8, 7, 0x698098d8u)
        MD5_STEP(md5_f, d, a, b, c, 9, 12, 0x8b44f7afu)
        MD5_STEP(md5_f, c, d, a, b, 10, 17, 0xffff5bb1u)
        MD5_STEP(md5_f, b, c, d, a, 11, 22, 0x895cd7beu)
        MD5_STEP(md5_f, a, b, c, d, 12, 7, 0x6b901122u)
        MD5_STEP(md5_f, d, a, b, c, 13, 12, 0xfd987193u)
        MD5_STEP(md5_f, c, d, a, b, 14, 17, 0xa679438eu)
        MD5_STEP(md5_f, b, c, d, a, 15, 22, 0x49b40821u)

        MD5_STEP(md5_g, a, b, c, d, 1, 5, 0xf61e2562u)
        MD5_STEP(md5_g, d, a, b, c, 6, 9, 0xc040b340u)
        MD5_STEP(md5_g, c, d, a, b, 11, 14, 0x265e5a51u)
        MD5_STEP(md5_g, b, c, d, a, 0, 20, 0xe9b6c7aau)
        MD5_STEP(md5_g, a, b, c, d, 5, 5, 0xd62f105du)
        MD5_STEP(md5_g, d, a, b, c, 10, 9, 0x02441453u)
        MD5_STEP(md5_g, c, d, a, b, 15, 14, 0xd8a1e681u)
        MD5_STEP(md5_g, b, c, d, a, 4, 20, 0xe7d3fbc8u)
        MD5_STEP(md5_g, a, b, c, d, 9, 5, 0x21e1cde6u)
        MD5_STEP(md5_g, d, a, b, c, 14, 9, 0xc33707d6u)
        MD5_STEP(md5_g, c, d, a, b, 3, 14, 0xf4d50d87u)
        MD5_STEP(md5_g, b, c, d, a, 8, 20, 0x455a14edu)
        MD5_STEP(md5_g, a, b, c, d, 13, 5, 0xa9e3e905u)
        MD5_STEP(md5_g, d, a, b, c, 2, 9, 0xfcefa3f8u)
        MD5_STEP(md5_g, c, d, a, b, 7, 14, 0x676f02d9u)
        MD5_STEP(md5_g, b, c, d, a, 12, 20, 0x8d2a4c8au)

        MD5_STEP(md5_h, a, b, c, d, 5, 4, 0xfffa3942u)
        MD5_STEP(md5_h, d, a, b, c, 8, 11, 0x8771f681u)
        MD5_STEP(md5_h, c, d, a, b, 11, 16, 0x6d9d6122u)
        MD5_STEP(md5_h, b, c, d, a, 14, 23, 0xfde5380cu)
        MD5_STEP(md5_h, a, b, c, d, 1, 4, 0xa4beea44u)
        MD5_STEP(md5_h, d, a, b, c, 4, 11, 0x4bdecfa9u)
        MD5_STEP(md5_h, c, d, a, b, 7, 16, 0xf6bb4b60u)
        MD5_STEP(md5_h, b, c, d, a, 10, 23, 0xbebfbc70u)
        MD5_STEP(md5_h, a, b, c, d, 13, 4, 0x289b7ec6u)
        MD5_STEP(md5_h, d, a, b, c, 0, 11, 0xeaa127fau)
        MD5_STEP(md5_h, c, d, a, b, 3, 16, 0xd4ef3085u)
        MD5_STEP(md5_h, b, c, d, a, 6, 23, 0x04881d05u)
        MD5_STEP(md5_h, a, b, c, d, 9, 4, 0xd9d4d039u)
        MD5_STEP(md5_h, d, a, b, c, 12, 11, 0xe6db99e5u)
        MD5_STEP(md5_h, c, d, a, b, 15, 16, 0x1fa27cf8u)
        MD5_STEP(md5_h, b, c, d, a, 2, 23, 0xc4ac5665u)

        MD5_STEP(md5_i, a, b, c, d, 0, 6, 0xf4292244u)
        MD5_STEP(md5_i, d, a, b, c, 7, 10, 0x432aff97u)
        MD5_STEP(md5_i, c, d, a, b, 14, 15, 0xab9423a7u)
        MD5_STEP(md5_i, b, c, d, a, 5, 21, 0xfc93a039u)
        MD5_STEP(md5_i, a, b, c, d, 12, 6, 0x655b59c3u)
        MD5_STEP(md5_i, d, a, b, c, 3, 10, 0x8f0ccc92u)
        MD5_STEP(md5_i, c, d, a, b, 10, 15, 0xffeff47du)
        MD5_STEP(md5_i, b, c, d, a, 1, 21, 0x85845dd1u)
        MD5_STEP(md5_i, a, b, c, d, 8, 6, 0x6fa87e4fu)
        MD5_STEP(md5_i, d, a, b, c, 15, 10, 0xfe2ce6e0u)
        MD5_STEP(md5_i, c, d, a, b, 6, 15, 0xa3014314u)
        MD5_STEP(md5_i, b, c, d, a, 13, 21, 0x4e0811a1u)
        MD5_STEP(md5_i, a, b, c, d, 4, 6, 0xf7537e82u)
        MD5_STEP(md5_i, d, a, b, c, 11, 10, 0xbd3af235u)
        MD5_STEP(md5_i, c, d, a, b, 2, 15, 0x2ad7d2bbu)
        MD5_STEP(md5_i, b, c, d, a, 9, 21, 0xeb86d391u)
        st[0] += a;
        st[1] += b;
        st[2] += c;
        st[3] += d;
    }
}
#undef MD5_STEP

using block_function = void (*)(uint32_t*, const unsigned char*, size_t);

// The shared update of the 64-byte-block digests whose bit count is two
// 32-bit words: fill the pending block, then compress whole blocks straight
// from the input, and keep the rest.
void md_update(uint32_t* state, uint32_t* count, unsigned char* buffer, const unsigned char* in, size_t n,
               block_function compress) {
    // An empty update returns before the pointer is used, so empty input may come with any
    // pointer.
    if (n == 0) return;
    // The number of pending bytes is not stored but read from the bit count, and must be taken
    // before the count changes. After 100 bytes the count is 800, 800 >> 3 is 100, and 100 & 63
    // leaves 36 pending.
    size_t index = (count[0] >> 3) & 63;
    // Adding in 64 bits carries from the low word into the high one; the total wraps modulo 2^64
    // bits.
    uint64_t bits = (uint64_t(count[1]) << 32 | count[0]) + (uint64_t(n) << 3);
    count[0] = uint32_t(bits);
    count[1] = uint32_t(bits >> 32);
    if (index != 0) {
        size_t part = 64 - index;
        // Input that exactly fills the block goes on to be compressed, so at most 63 bytes are
        // ever left pending. With 36 pending, 27 more bytes are just stored, while 28 complete the
        // block.
        if (n < part) {
            memcpy(buffer + index, in, n);
            return;
        }
        memcpy(buffer + index, in, part);
        compress(state, buffer, 1);
        in += part;
        n -= part;
    }
    if (n >= 64) {
        // 150 bytes give two blocks compressed in place; the input then advances by 128 and 22
        // bytes remain for the buffer.
        compress(state, in, n / 64);
        in += n & ~size_t(63);
        n &= 63;
    }
    if (n > 0) memcpy(buffer, in, n);
}

// Pads with 0x80, zeros and the bit count; the count is written little-endian
// for MD4/MD5 and big-endian (high word first) for SHA-1.
void md_pad(uint32_t* state, uint32_t* count, unsigned char* buffer, block_function compress, bool big_endian) {
    // The length is saved first because md_update below adds the padding to count as well.
    unsigned char length[8];
    if (big_endian) {
        store_be32(length, count[1]);
        store_be32(length + 4, count[0]);
    } else {
        store_le32(length, count[0]);
        store_le32(length + 4, count[1]);
    }
    size_t index = (count[0] >> 3) & 63;
    // Leaves 8 bytes for the length at the end of a block. The padding is 1 to 64 bytes: 55
    // pending bytes need 1, but 56 leave no room after the 0x80 and need 64, running into another
    // block. The length then completes the block, so the second md_update compresses it and the
    // state is final.
    size_t pad = index < 56 ? 56 - index : 120 - index;
    md_update(state, count, buffer, padding, pad, compress);
    md_update(state, count, buffer, length, 8, compress);
}

// ---------------------------------------------------------------- SHA-1

void sha1_compress_portable(uint32_t* st, const unsigned char* p, size_t blocks) {
    for (; blocks > 0; blocks--, p += 64) {
        // A ring of sixteen words stands in for the eighty-word schedule, as a new word reaches
        // back sixteen places at most.
        uint32_t w[16];
        for (int i = 0; i < 16; i++) w[i] = load_be32(p + 4 * i);
        uint32_t a = st[0], b = st[1], c = st[2], d = st[3], e = st[4];
#pragma GCC unroll 80
        for (int i = 0; i < 80; i++) {
            uint32_t x;
            if (i < 16) {
                x = w[i];
            } else {
                // Modulo 16 the offsets 13, 8, 2 and 0 mean 3, 8, 14 and 16 words back. At i = 16
                // this reads w[13], w[8], w[2] and w[0], then overwrites w[0], the oldest word,
                // which no later round needs.
                x = rotl32(w[(i + 13) & 15] ^ w[(i + 8) & 15] ^ w[(i + 2) & 15] ^ w[i & 15], 1);
                w[i & 15] = x;
            }
            uint32_t f;
            // f already includes the round constant. The first form picks c where b is 1 and d
            // where it is 0; the third, in rounds 40 to 59, is the majority of b, c and d.
            if (i < 20) f = (d ^ (b & (c ^ d))) + 0x5a827999u;
            else if (i < 40) f = (b ^ c ^ d) + 0x6ed9eba1u;
            else if (i < 60) f = ((b & c) | (d & (b | c))) + 0x8f1bbcdcu;
            else f = (b ^ c ^ d) + 0xca62c1d6u;
            uint32_t t = rotl32(a, 5) + f + e + x;
            e = d;
            d = c;
            c = rotl32(b, 30);
            b = a;
            a = t;
        }
        st[0] += a;
        st[1] += b;
        st[2] += c;
        st[3] += d;
        st[4] += e;
    }
}

// The SHA extensions keep A..D in one register (A in the top lane) and E in
// the top lane of another; each sha1rnds4 does four rounds.
__attribute__((target("sha,sse4.1")))
void sha1_compress_shani(uint32_t* st, const unsigned char* p, size_t blocks) {
    // Reverses all sixteen bytes, which swaps the bytes within the words and also puts the first
    // message word in the top lane, where sha1rnds4 expects it.
    const __m128i reverse = _mm_set_epi64x(0x0001020304050607LL, 0x08090a0b0c0d0e0fLL);
    // 0x1b reverses the four lanes: memory order puts A lowest, the instructions want it highest.
    // The same shuffle restores the order before the final store.
    __m128i abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(st)), 0x1b);
    __m128i e_start = _mm_set_epi32(int(st[4]), 0, 0, 0);
    for (; blocks > 0; blocks--, p += 64) {
        const __m128i abcd_start = abcd;
        // E at the start of the block is added back by the last sha1nexte, which in one
        // instruction rotates the A held in abcd_prev into the final E and adds this value.
        const __m128i e_block = e_start;
        __m128i m[4];
        for (int i = 0; i < 4; i++)
            m[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i)), reverse);
        __m128i e = _mm_add_epi32(e_start, m[0]);
        __m128i abcd_prev = abcd;
// Group i runs rounds 4i to 4i + 3 and prepares the words of the next group. At i = 3 it replaces
// m[0] with words 16 to 19, computed from m[0] to m[3], that is, words 0 to 15. The state from
// before the rounds is kept because sha1nexte derives the next E from its A. Group 19 has no
// successor and skips this, leaving abcd_prev for the step after the macro calls.
#define SHA1_GROUP(i, f)                                                                              \
    abcd_prev = abcd;                                                                                 \
    abcd = _mm_sha1rnds4_epu32(abcd, e, f);                                                           \
    if ((i) < 19) {                                                                                   \
        if ((i) + 1 >= 4)                                                                             \
            m[((i) + 1) & 3] = _mm_sha1msg2_epu32(                                                    \
                _mm_xor_si128(_mm_sha1msg1_epu32(m[((i) + 1) & 3], m[((i) + 2) & 3]), m[((i) + 3) & 3]), \
                m[(i) & 3]);                                                                          \
        e = _mm_sha1nexte_epu32(abcd_prev, m[((i) + 1) & 3]);                                         \
    }
        // The second argument selects the round function and constant for twenty rounds, five
        // groups at a time. The instruction takes it as an immediate, so it must be a compile-time
        // constant.
        SHA1_GROUP(0, 0) SHA1_GROUP(1, 0) SHA1_GROUP(2, 0) SHA1_GROUP(3, 0) SHA1_GROUP(4, 0)
        SHA1_GROUP(5, 1) SHA1_GROUP(6, 1) SHA1_GROUP(7, 1) SHA1_GROUP(8, 1) SHA1_GROUP(9, 1)
        SHA1_GROUP(10, 2) SHA1_GROUP(11, 2) SHA1_GROUP(12, 2) SHA1_GROUP(13, 2) SHA1_GROUP(14, 2)
        SHA1_GROUP(15, 3) SHA1_GROUP(16, 3) SHA1_GROUP(17, 3) SHA1_GROUP(18, 3) SHA1_GROUP(19, 3)
#undef SHA1_GROUP
        e_start = _mm_sha1nexte_epu32(abcd_prev, e_block);
        abcd = _mm_add_epi32(abcd, abcd_start);
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(st), _mm_shuffle_epi32(abcd, 0x1b));
    st[4] = uint32_t(_mm_extract_epi32(e_start, 3));
}

// The SHA extensions are asked of the processor directly (CPUID leaf 7, EBX
// bit 29), which every compiler understands.
bool cpu_has_sha() {
    // Asked once and kept; the initialization of a local static is thread-safe.
    static const bool has = [] {
        unsigned a, b, c, d;
        // Zero means the processor has no CPUID leaf 7, and therefore no SHA extensions. SSE4.1 is
        // required too, because the accelerated functions are compiled for both and would hit an
        // illegal instruction without it.
        if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
        return (b & (1u << 29)) != 0 && __builtin_cpu_supports("sse4.1");
    }();
    return has;
}

void sha1_compress(uint32_t* st, const unsigned char* p, size_t blocks) {
    blocks_compressed += blocks;
    if (!portable_only && cpu_has_sha()) sha1_compress_shani(st, p, blocks);
    else sha1_compress_portable(st, p, blocks);
}

// ---------------------------------------------------------------- SHA-2

const uint32_t k256[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

const uint64_t k512[80] = {
    0x428a2f98d728ae22ULL, 0x7137449123ef65cdULL, 0xb5c0fbcfec4d3b2fULL, 0xe9b5dba58189dbbcULL,
    0x3956c25bf348b538ULL, 0x59f111f1b605d019ULL, 0x923f82a4af194f9bULL, 0xab1c5ed5da6d8118ULL,
    0xd807aa98a3030242ULL, 0x12835b0145706fbeULL, 0x243185be4ee4b28cULL, 0x550c7dc3d5ffb4e2ULL,
    0x72be5d74f27b896fULL, 0x80deb1fe3b1696b1ULL, 0x9bdc06a725c71235ULL, 0xc19bf174cf692694ULL,
    0xe49b69c19ef14ad2ULL, 0xefbe4786384f25e3ULL, 0x0fc19dc68b8cd5b5ULL, 0x240ca1cc77ac9c65ULL,
    0x2de92c6f592b0275ULL, 0x4a7484aa6ea6e483ULL, 0x5cb0a9dcbd41fbd4ULL, 0x76f988da831153b5ULL,
    0x983e5152ee66dfabULL, 0xa831c66d2db43210ULL, 0xb00327c898fb213fULL, 0xbf597fc7beef0ee4ULL,
    0xc6e00bf33da88fc2ULL, 0xd5a79147930aa725ULL, 0x06ca6351e003826fULL, 0x142929670a0e6e70ULL,
    0x27b70a8546d22ffcULL, 0x2e1b21385c26c926ULL, 0x4d2c6dfc5ac42aedULL, 0x53380d139d95b3dfULL,
    0x650a73548baf63deULL, 0x766a0abb3c77b2a8ULL, 0x81c2c92e47edaee6ULL, 0x92722c851482353bULL,
    0xa2bfe8a14cf10364ULL, 0xa81a664bbc423001ULL, 0xc24b8b70d0f89791ULL, 0xc76c51a30654be30ULL,
    0xd192e819d6ef5218ULL, 0xd69906245565a910ULL, 0xf40e35855771202aULL, 0x106aa07032bbd1b8ULL,
    0x19a4c116b8d2d0c8ULL, 0x1e376c085141ab53ULL, 0x2748774cdf8eeb99ULL, 0x34b0bcb5e19b48a8ULL,
    0x391c0cb3c5c95a63ULL, 0x4ed8aa4ae3418acbULL, 0x5b9cca4f7763e373ULL, 0x682e6ff3d6b2b8a3ULL,
    0x748f82ee5defb2fcULL, 0x78a5636f43172f60ULL, 0x84c87814a1f0ab72ULL, 0x8cc702081a6439ecULL,
    0x90befffa23631e28ULL, 0xa4506cebde82bde9ULL, 0xbef9a3f7b2c67915ULL, 0xc67178f2e372532bULL,
    0xca273eceea26619cULL, 0xd186b8c721c0c207ULL, 0xeada7dd6cde0eb1eULL, 0xf57d4f7fee6ed178ULL,
    0x06f067aa72176fbaULL, 0x0a637dc5a2c898a6ULL, 0x113f9804bef90daeULL, 0x1b710b35131c471bULL,
    0x28db77f523047d84ULL, 0x32caab7b40c72493ULL, 0x3c9ebe0a15c9bebcULL, 0x431d67c49c100d4cULL,
    0x4cc5d4becb3e42b6ULL, 0x597f299cfc657e2aULL, 0x5fcb6fab3ad6faecULL, 0x6c44198c4a475817ULL,
};

const uint32_t iv256[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                           0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
const uint64_t iv384[8] = {0xcbbb9d5dc1059ed8ULL, 0x629a292a367cd507ULL, 0x9159015a3070dd17ULL,
                           0x152fecd8f70e5939ULL, 0x67332667ffc00b31ULL, 0x8eb44a8768581511ULL,
                           0xdb0c2e0d64f98fa7ULL, 0x47b5481dbefa4fa4ULL};
const uint64_t iv512[8] = {0x6a09e667f3bcc908ULL, 0xbb67ae8584caa73bULL, 0x3c6ef372fe94f82bULL,
                           0xa54ff53a5f1d36f1ULL, 0x510e527fade682d1ULL, 0x9b05688c2b3e6c1fULL,
                           0x1f83d9abfb41bd6bULL, 0x5be0cd19137e2179ULL};

// What differs between the 32-bit and the 64-bit members of the family.
template <typename word> struct sha2_word;
// The round count must be a multiple of sixteen, as sha2_compress_portable works in groups of that
// size. The big sigmas serve the rounds, the small ones the message schedule; the small ones end
// in a plain shift, not a rotation.
template <> struct sha2_word<uint32_t> {
    static constexpr int rounds = 64;
    static const uint32_t* k() { return k256; }
    static uint32_t load(const unsigned char* p) { return load_be32(p); }
    static void store(unsigned char* p, uint32_t v) { store_be32(p, v); }
    static uint32_t big_sigma0(uint32_t x) { return rotr32(x, 2) ^ rotr32(x, 13) ^ rotr32(x, 22); }
    static uint32_t big_sigma1(uint32_t x) { return rotr32(x, 6) ^ rotr32(x, 11) ^ rotr32(x, 25); }
    static uint32_t small_sigma0(uint32_t x) { return rotr32(x, 7) ^ rotr32(x, 18) ^ (x >> 3); }
    static uint32_t small_sigma1(uint32_t x) { return rotr32(x, 17) ^ rotr32(x, 19) ^ (x >> 10); }
};
template <> struct sha2_word<uint64_t> {
    static constexpr int rounds = 80;
    static const uint64_t* k() { return k512; }
    static uint64_t load(const unsigned char* p) { return load_be64(p); }
    static void store(unsigned char* p, uint64_t v) { store_be64(p, v); }
    static uint64_t big_sigma0(uint64_t x) { return rotr64(x, 28) ^ rotr64(x, 34) ^ rotr64(x, 39); }
    static uint64_t big_sigma1(uint64_t x) { return rotr64(x, 14) ^ rotr64(x, 18) ^ rotr64(x, 41); }
    static uint64_t small_sigma0(uint64_t x) { return rotr64(x, 1) ^ rotr64(x, 8) ^ (x >> 7); }
    static uint64_t small_sigma1(uint64_t x) { return rotr64(x, 19) ^ rotr64(x, 61) ^ (x >> 6); }
};

// The rounds go in groups of sixteen and rename the eight registers instead of
// moving them: register k of round r is entry (k - r) mod 8 of w.
template <typename word>
void sha2_compress_portable(word* st, const unsigned char* p, size_t blocks) {
    using ops = sha2_word<word>;
    const word* k = ops::k();
    // 64 bytes for SHA-256 and 128 for SHA-384 and SHA-512.
    constexpr int block_bytes = int(sizeof(word)) * 16;
    for (; blocks > 0; blocks--, p += block_bytes) {
        // The message schedule, read in whole before the first round: each
        // later group of sixteen rounds extends it in place.
        word m[16];
        for (int r = 0; r < 16; r++) m[r] = ops::load(p + sizeof(word) * r);
        word w[8];
        for (int i = 0; i < 8; i++) w[i] = st[i];
        for (int j = 0; j < ops::rounds; j += 16) {
#pragma GCC unroll 16
            for (int r = 0; r < 16; r++) {
                // Past the first group, m[r] still holds the word sixteen back, and adding the
                // words 2, 7 and 15 back turns it into the new one. At j = 16, r = 0 these are
                // m[14], m[9] and m[1]; at r = 2 the word two back is m[0], already renewed, so
                // the rounds must run in order.
                const word x = j == 0 ? m[r]
                                      : (m[r] += ops::small_sigma1(m[(r + 14) & 15]) + m[(r + 9) & 15] +
                                                 ops::small_sigma0(m[(r + 1) & 15]));
                // In round 0, h is w[7] and receives the new a, and d is w[3] and receives the new
                // e. In round 1, a is (8 - 1) & 7 = 7 and e is (12 - 1) & 7 = 3, the same entries,
                // so nothing is copied.
                word& a = w[(8 - r) & 7];
                word& b = w[(9 - r) & 7];
                word& c = w[(10 - r) & 7];
                word& d = w[(11 - r) & 7];
                word& e = w[(12 - r) & 7];
                word& f = w[(13 - r) & 7];
                word& g = w[(14 - r) & 7];
                word& h = w[(15 - r) & 7];
                // The order of these three statements counts: h first holds the part shared by
                // both results, d takes it to become the next e, and only then is the rest added
                // to make h the next a.
                h += ops::big_sigma1(e) + (g ^ (e & (f ^ g))) + k[j + r] + x;
                d += h;
                h += ops::big_sigma0(a) + ((a & b) | (c & (a | b)));
            }
        }
        // The renaming repeats after eight rounds, so w[i] lines up with st[i] again.
        for (int i = 0; i < 8; i++) st[i] += w[i];
    }
}

// SHA-256 on the SHA extensions: the state lives as ABEF and CDGH, and each
// sha256rnds2 does two rounds.
__attribute__((target("sha,sse4.1")))
void sha256_compress_shani(uint32_t* st, const unsigned char* p, size_t blocks) {
    // Swaps bytes within the 32-bit lanes but keeps the words in order, unlike the SHA-1 mask,
    // which reverses them as well.
    const __m128i swap = _mm_set_epi64x(0x0c0d0e0f08090a0bLL, 0x0405060700010203LL);
    __m128i dcba = _mm_loadu_si128(reinterpret_cast<const __m128i*>(st));
    __m128i hgfe = _mm_loadu_si128(reinterpret_cast<const __m128i*>(st + 4));
    // These four steps regroup the state from memory order into what sha256rnds2 takes: from the
    // top lane down, A, B, E, F in one register and C, D, G, H in the other.
    __m128i badc = _mm_shuffle_epi32(dcba, 0xb1);
    __m128i efgh = _mm_shuffle_epi32(hgfe, 0x1b);
    __m128i abef = _mm_alignr_epi8(badc, efgh, 8);
    __m128i cdgh = _mm_blend_epi16(efgh, badc, 0xf0);
    for (; blocks > 0; blocks--, p += 64) {
        const __m128i abef_start = abef, cdgh_start = cdgh;
        __m128i m[4];
        for (int i = 0; i < 4; i++)
            m[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i)), swap);
#pragma GCC unroll 16
        for (int q = 0; q < 16; q++) {
            // The first four passes use the message as loaded; later ones overwrite the oldest
            // four words. At q = 4, words 16 to 19 need words 9 to 12, which the alignr cuts out
            // of m[2] (8 to 11) and m[3] (12 to 15). The sha256msg2 step comes last because words
            // 18 and 19 depend on words 16 and 17.
            if (q >= 4) {
                __m128i t = _mm_add_epi32(_mm_sha256msg1_epu32(m[q & 3], m[(q + 1) & 3]),
                                          _mm_alignr_epi8(m[(q + 3) & 3], m[(q + 2) & 3], 4));
                m[q & 3] = _mm_sha256msg2_epu32(t, m[(q + 3) & 3]);
            }
            __m128i wk = _mm_add_epi32(m[q & 3], _mm_loadu_si128(reinterpret_cast<const __m128i*>(k256 + 4 * q)));
            // Two rounds turn the old ABEF into the new CDGH unchanged, so the instruction returns
            // just the new ABEF. It is stored in cdgh, and the second call swaps the roles back,
            // so both names are right again after four rounds. The instruction reads the two low
            // lanes of wk; 0x0e brings the upper two down for the second call.
            cdgh = _mm_sha256rnds2_epu32(cdgh, abef, wk);
            abef = _mm_sha256rnds2_epu32(abef, cdgh, _mm_shuffle_epi32(wk, 0x0e));
        }
        abef = _mm_add_epi32(abef, abef_start);
        cdgh = _mm_add_epi32(cdgh, cdgh_start);
    }
    // Undoes the regrouping done on entry, so that st again holds A to H in memory order.
    __m128i feba = _mm_shuffle_epi32(abef, 0x1b);
    __m128i dchg = _mm_shuffle_epi32(cdgh, 0xb1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(st), _mm_blend_epi16(feba, dchg, 0xf0));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(st + 4), _mm_alignr_epi8(dchg, feba, 8));
}

void sha2_compress(uint32_t* st, const unsigned char* p, size_t blocks) {
    blocks_compressed += blocks;
    if (!portable_only && cpu_has_sha()) sha256_compress_shani(st, p, blocks);
    else sha2_compress_portable<uint32_t>(st, p, blocks);
}

// Overload resolution on the word type picks this one for SHA-384 and SHA-512, which run the
// portable rounds whatever the processor or portable_only says.
void sha2_compress(uint64_t* st, const unsigned char* p, size_t blocks) {
    blocks_compressed += blocks;
    sha2_compress_portable<uint64_t>(st, p, blocks);
}

// The digest size has to be a parameter because SHA-384 and SHA-512 share word type and rounds but
// start from different values; a SHA-384 digest is therefore not the front of the SHA-512 one. A
// new size needs its own specialization.
template <typename word, int digest_bytes> const word* sha2_initial();
template <> const uint32_t* sha2_initial<uint32_t, 32>() { return iv256; }
template <> const uint64_t* sha2_initial<uint64_t, 48>() { return iv384; }
template <> const uint64_t* sha2_initial<uint64_t, 64>() { return iv512; }

}  // namespace

void hash_force_portable(bool on) { portable_only = on; }

// A running total for the calling thread that is never set back, so a measurement is the
// difference between two readings.
uint64_t hash_blocks_compressed() { return blocks_compressed; }

// ---------------------------------------------------------------- contexts

md4_context::md4_context()
    : state{0x67452301u, 0xefcdab89u, 0x98badcfeu, 0x10325476u}, count{0, 0}, buffer{} {}

void md4_context::update(const void* data, size_t n) {
    md_update(state, count, buffer, static_cast<const unsigned char*>(data), n, md4_compress);
}

void md4_context::update(const str& data) { update(data.udata(), size_t(data.length())); }

str md4_context::finish() {
    // false selects the little-endian length, matching the little-endian output of the state words
    // below.
    md_pad(state, count, buffer, md4_compress, false);
    unsigned char out[16];
    for (int i = 0; i < 4; i++) store_le32(out + 4 * i, state[i]);
    return str(out, 16);
}

md5_context::md5_context()
    : state{0x67452301u, 0xefcdab89u, 0x98badcfeu, 0x10325476u}, count{0, 0}, buffer{} {}

void md5_context::update(const void* data, size_t n) {
    md_update(state, count, buffer, static_cast<const unsigned char*>(data), n, md5_compress);
}

void md5_context::update(const str& data) { update(data.udata(), size_t(data.length())); }

str md5_context::finish() {
    md_pad(state, count, buffer, md5_compress, false);
    unsigned char out[16];
    for (int i = 0; i < 4; i++) store_le32(out + 4 * i, state[i]);
    return str(out, 16);
}

// Writes exactly 32 characters and no terminating zero, so the caller supplies the room and keeps
// the length.
void md5_context::finish_hex(char* out) {
    md_pad(state, count, buffer, md5_compress, false);
#ifdef __SSE2__
    // The sixteen digest bytes (the state words, little-endian, as they lie in
    // memory here) become 32 lower-case digits at once: every answer's To tag
    // and every digest check takes these.
    static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the state words are the digest bytes");
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state));
    const __m128i low_nibble = _mm_set1_epi8(0x0f);
    // There is no byte-wise shift, so the shift on 16-bit lanes drags bits of the neighbouring
    // byte in; the mask removes them.
    const __m128i high = _mm_and_si128(_mm_srli_epi16(bytes, 4), low_nibble);
    const __m128i low = _mm_and_si128(bytes, low_nibble);
    auto digits = [](__m128i v) {
        // '0' + v, and 'a' - '0' - 10 more where v is above 9.
        __m128i above_nine = _mm_cmpgt_epi8(v, _mm_set1_epi8(9));
        // A nibble of 11 gives 48 + 11 = 59, and the extra 39 makes 98, the letter b. A nibble of
        // 9 is not above nine and stays at 57, the digit 9.
        return _mm_add_epi8(_mm_add_epi8(v, _mm_set1_epi8('0')), _mm_and_si128(above_nine, _mm_set1_epi8('a' - '0' - 10)));
    };
    // Interleaving puts the high nibble before the low one, so the byte 0x3a comes out as "3a".
    // The low half covers the first eight digest bytes, the high half the other eight.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), digits(_mm_unpacklo_epi8(high, low)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), digits(_mm_unpackhi_epi8(high, low)));
#else
    for (int i = 0; i < 4; i++)
        for (int k = 0; k < 4; k++) {
            // Byte k of word i, counted from the low end, which is the digest's byte order
            // whatever the host's. For i = 1 and k = 2 the digits go to places 12 and 13.
            unsigned b = (state[i] >> (8 * k)) & 255;
            out[8 * i + 2 * k] = hex_digits[b >> 4];
            out[8 * i + 2 * k + 1] = hex_digits[b & 15];
        }
#endif
}

str md5_context::finish_hex() {
    str out;
    finish_hex(out.writable(32));
    return out;
}

sha1_context::sha1_context()
    : count{0, 0}, state{0x67452301u, 0xefcdab89u, 0x98badcfeu, 0x10325476u, 0xc3d2e1f0u}, buffer{} {}

void sha1_context::update(const void* data, size_t n) {
    md_update(state, count, buffer, static_cast<const unsigned char*>(data), n, sha1_compress);
}

void sha1_context::update(const str& data) { update(data.udata(), size_t(data.length())); }

void sha1_context::finish(unsigned char out[20]) {
    // SHA-1 shares the padding with MD5 but wants its length big-endian, as its words are.
    md_pad(state, count, buffer, sha1_compress, true);
    for (int i = 0; i < 5; i++) store_be32(out + 4 * i, state[i]);
}

template <typename word, int digest_bytes>
sha2_context<word, digest_bytes>::sha2_context() {
    reset();
}

template <typename word, int digest_bytes>
void sha2_context<word, digest_bytes>::reset() {
    // length counts bytes already compressed and buffered the bytes waiting in block; the message
    // length is their sum, which finish relies on.
    buffered = 0;
    length = 0;
    memcpy(state, sha2_initial<word, digest_bytes>(), sizeof state);
}

template <typename word, int digest_bytes>
void sha2_context<word, digest_bytes>::update(const void* data, size_t n) {
    if (n == 0) return;
    const unsigned char* in = static_cast<const unsigned char*>(data);
    if (buffered > 0) {
        size_t take = block_size - buffered;
        // Equality falls through to the compression, so buffered stays below block_size between
        // calls and finish can always append its 0x80 byte.
        if (n < take) {
            memcpy(block + buffered, in, n);
            buffered += uint32_t(n);
            return;
        }
        memcpy(block + buffered, in, take);
        sha2_compress(state, block, 1);
        length += block_size;
        buffered = 0;
        in += take;
        n -= take;
    }
    if (n >= size_t(block_size)) {
        size_t blocks = n / block_size;
        sha2_compress(state, in, blocks);
        length += uint64_t(blocks) * block_size;
        in += blocks * block_size;
        n -= blocks * block_size;
    }
    // buffered is 0 whenever this point is reached, so the remainder starts at the front of the
    // block; with nothing left it stays 0.
    if (n > 0) {
        memcpy(block, in, n);
        buffered = uint32_t(n);
    }
}

template <typename word, int digest_bytes>
void sha2_context<word, digest_bytes>::update(const str& data) {
    update(data.udata(), size_t(data.length()));
}

template <typename word, int digest_bytes>
void sha2_context<word, digest_bytes>::finish(unsigned char* out) {
    constexpr int length_bytes = 2 * int(sizeof(word));   // 8 or 16
    constexpr int limit = block_size - length_bytes;       // 56 or 112
    uint64_t total = length + buffered;
    block[buffered++] = 0x80;
    // The marker may have used up the room for the length. With 55 bytes waiting in SHA-256,
    // buffered is now 56 and one block is enough; with 56 it is 57, so this block is filled with
    // zeros and compressed, and the length goes into a further one.
    if (buffered > uint32_t(limit)) {
        memset(block + buffered, 0, block_size - buffered);
        sha2_compress(state, block, 1);
        buffered = 0;
    }
    memset(block + buffered, 0, limit - buffered);
    // The 64-byte-word variants carry a 128-bit length. total counts bytes, so the three bits
    // pushed out by total << 3 form the high half.
    if constexpr (length_bytes == 16) store_be64(block + limit, total >> 61);
    store_be64(block + block_size - 8, total << 3);
    sha2_compress(state, block, 1);
    // The whole state is serialized and then cut, which is how SHA-384 delivers 48 of its 64
    // bytes.
    unsigned char full[8 * sizeof(word)];
    for (int i = 0; i < 8; i++) sha2_word<word>::store(full + sizeof(word) * i, state[i]);
    memcpy(out, full, digest_bytes);
    // Makes the context ready for another message and drops the old chaining state.
    reset();
}

template <typename word, int digest_bytes>
str sha2_context<word, digest_bytes>::finish() {
    unsigned char out[digest_bytes];
    finish(out);
    return str(out, digest_bytes);
}

// The member functions are defined in this source file and not in the header, so other sources can
// link just the sizes instantiated here.
template class sha2_context<uint32_t, 32>;
template class sha2_context<uint64_t, 48>;
template class sha2_context<uint64_t, 64>;

// ---------------------------------------------------------------- one-shot

str md4_digest(const str& data) {
    md4_context c;
    c.update(data);
    return c.finish();
}

str md5_digest(const str& data) {
    md5_context c;
    c.update(data);
    return c.finish();
}

str md5_hex(const str& data) {
    md5_context c;
    c.update(data);
    return c.finish_hex();
}

str sha1_digest(const str& data) {
    sha1_context c;
    c.update(data);
    unsigned char out[20];
    c.finish(out);
    return str(out, 20);
}

str sha256_digest(const str& data) {
    sha256_context c;
    c.update(data);
    return c.finish();
}

str sha384_digest(const str& data) {
    sha384_context c;
    c.update(data);
    return c.finish();
}

str sha512_digest(const str& data) {
    sha512_context c;
    c.update(data);
    return c.finish();
}

// With HA1 = MD5(user:realm:password) and HA2 = MD5(method:uri), both as lower-case hex text, the
// result is MD5(HA1:nonce:nc:cnonce:qop:HA2), or MD5(HA1:nonce:HA2) when qop is empty. Hashing the
// raw 16-byte digests in place of their hex text would give a response the other side does not
// accept.
str digest_response(const str& nonce, const str& user, const str& realm, const str& password,
                    const str& method, const str& uri, const str& qop, const str& nc,
                    const str& cnonce) {
    // The texts are fed to the contexts piece by piece: joining them first
    // cost more than the three digests.
    const char colon = ':';
    // Sized for exactly 32 digits without a terminator, so the lengths are given explicitly where
    // these are hashed.
    char ha1[32], ha2[32];
    md5_context a1;
    a1.update(user);
    a1.update(&colon, 1);
    a1.update(realm);
    a1.update(&colon, 1);
    a1.update(password);
    a1.finish_hex(ha1);
    md5_context a2;
    a2.update(method);
    a2.update(&colon, 1);
    a2.update(uri);
    a2.finish_hex(ha2);
    md5_context r;
    r.update(ha1, 32);
    r.update(&colon, 1);
    r.update(nonce);
    r.update(&colon, 1);
    // Without qop the older, shorter form applies, and nc and cnonce are ignored even if the
    // caller passed them.
    if (!qop.empty()) {
        r.update(nc);
        r.update(&colon, 1);
        r.update(cnonce);
        r.update(&colon, 1);
        r.update(qop);
        r.update(&colon, 1);
    }
    r.update(ha2, 32);
    return r.finish_hex();
}
