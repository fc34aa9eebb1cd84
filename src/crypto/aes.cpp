/*
 * Implements AES with 128, 192 and 256-bit keys in CBC, CFB and GCM mode, once with lookup tables
 * and once with the processor's AES and carry-less multiply instructions. A context is used in the
 * order init, optionally set_nonce_xor, then a key setter; set_key expands the key, prepares the
 * GCM hash tables and picks the implementation that later calls use. encrypt and decrypt dispatch
 * on the mode. CBC and CFB leave the last cipher block in iv, so consecutive calls continue one
 * chain, while GCM builds a fresh counter block from iv and the nonce for each call.
 */
#include "crypto/aes.h"
#include "core/str.h"
#include <cstring>
#include <immintrin.h>

namespace {

// Read only in set_key, so a change reaches a context at its next key and not before.
bool portable_only = false;

// Process-wide tables, built once by the first context. Words are
// little-endian columns: row 0 of a column is the low byte.
unsigned char sbox[256];
// The inverse permutation of sbox: inv_sbox[sbox[x]] is x for every byte x.
unsigned char inv_sbox[256];
uint32_t te[4][256];   // SubBytes and MixColumns for each row position
uint32_t td[4][256];   // InvSubBytes and InvMixColumns for each row position

// Multiplies by x in the AES byte field. A bit pushed out at the top is folded back with 0x1b:
// 0x80 gives 0x1b, while 0x57 simply doubles to 0xae.
inline unsigned char xtime(unsigned char a) { return static_cast<unsigned char>((a << 1) ^ ((a & 0x80) ? 0x1b : 0)); }

// Shift-and-add multiplication: each set bit of b adds (by xor) the copy of a that has been
// doubled as often as the bit's position says. Multiplying by 3, for example, gives a ^ xtime(a).
unsigned char gf_multiply(unsigned char a, unsigned char b) {
    unsigned char r = 0;
    while (b) {
        if (b & 1) r ^= a;
        a = xtime(a);
        b >>= 1;
    }
    return r;
}

// The mask turns the right shift for n = 0 into a shift by 0; a shift by 32 would be undefined.
// build_tables does call this with n = 0.
inline uint32_t rotl32(uint32_t x, int n) { return (x << n) | (x >> ((32 - n) & 31)); }

// Derives every table from field arithmetic, so no constant table has to be kept in step. The
// order matters: the inverses feed the S-box, and both S-boxes must be complete before the round
// tables are computed.
bool build_tables() {
    // Entry 0 has no inverse and stays 0, as the S-box definition demands.
    unsigned char inverse[256] = {};
    for (int a = 1; a < 256; a++)
        for (int b = 1; b < 256; b++)
            if (gf_multiply(static_cast<unsigned char>(a), static_cast<unsigned char>(b)) == 1) {
                inverse[a] = static_cast<unsigned char>(b);
                break;
            }
    for (int x = 0; x < 256; x++) {
        unsigned b = inverse[x];
        // The affine step: b xored with its four left rotations and 0x63. The shifts leave bits
        // above bit 7, which the cast and the mask below cut off. For x = 0 this gives sbox[0] =
        // 0x63 and inv_sbox[0x63] = 0.
        unsigned s = b ^ ((b << 1) | (b >> 7)) ^ ((b << 2) | (b >> 6)) ^ ((b << 3) | (b >> 5)) ^
                     ((b << 4) | (b >> 4)) ^ 0x63;
        sbox[x] = static_cast<unsigned char>(s);
        inv_sbox[s & 0xff] = static_cast<unsigned char>(x);
    }
    for (int x = 0; x < 256; x++) {
        unsigned char s = sbox[x];
        unsigned char s2 = xtime(s);
        // One MixColumns column with the factors 2, 1, 1, 3 from the low byte up. For x = 0, s is
        // 0x63 and s2 is 0xc6, so e is 0xa56363c6.
        uint32_t e = uint32_t(s2) | uint32_t(s) << 8 | uint32_t(s) << 16 | uint32_t(s2 ^ s) << 24;
        unsigned char v = inv_sbox[x];
        // The InvMixColumns factors 14, 9, 13, 11, applied to the inverse S-box value, so a td
        // lookup undoes the substitution and the mixing together.
        uint32_t d = uint32_t(gf_multiply(v, 14)) | uint32_t(gf_multiply(v, 9)) << 8 |
                     uint32_t(gf_multiply(v, 13)) << 16 | uint32_t(gf_multiply(v, 11)) << 24;
        for (int k = 0; k < 4; k++) {
            // A byte from row k contributes the same column rotated down by k rows, which is a
            // left rotation by 8 * k bits in a little-endian word.
            te[k][x] = rotl32(e, 8 * k);
            td[k][x] = rotl32(d, 8 * k);
        }
    }
    return true;
}

// The guard of a function-local static makes the build safe even if two
// threads construct their first contexts at once.
void ensure_tables() {
    static const bool built = build_tables();
    (void)built;
}

// The plain copy reads little-endian only because the host is little-endian, as x86 is; memcpy
// also allows unaligned addresses.
inline uint32_t load_le32(const unsigned char* p) { uint32_t v; memcpy(&v, p, 4); return v; }
inline void store_le32(unsigned char* p, uint32_t v) { memcpy(p, &v, 4); }
inline uint64_t load_be64(const unsigned char* p) { uint64_t v; memcpy(&v, p, 8); return __builtin_bswap64(v); }
inline void store_be64(unsigned char* p, uint64_t v) { v = __builtin_bswap64(v); memcpy(p, &v, 8); }

// Applies the S-box to each byte of a word in place; the key expansion is its user.
inline uint32_t sub_word(uint32_t w) {
    return uint32_t(sbox[w & 255]) | uint32_t(sbox[(w >> 8) & 255]) << 8 | uint32_t(sbox[(w >> 16) & 255]) << 16 |
           uint32_t(sbox[w >> 24]) << 24;
}

// ---------------------------------------------------------------- portable cipher

void encrypt_portable(const uint32_t* rk, int rounds, const unsigned char* in, unsigned char* out) {
    // All 16 input bytes are read before any output is written, so in and out may be the same
    // block.
    uint32_t s0 = load_le32(in) ^ rk[0], s1 = load_le32(in + 4) ^ rk[1];
    uint32_t s2 = load_le32(in + 8) ^ rk[2], s3 = load_le32(in + 12) ^ rk[3];
    for (int r = 1; r < rounds; r++) {
        rk += 4;
        // Each new column takes row 0 from its own column, row 1 from the next one, row 2 from the
        // one after that and row 3 from the fourth. That choice of columns is ShiftRows; the
        // tables do the substitution and the mixing.
        uint32_t t0 = te[0][s0 & 255] ^ te[1][(s1 >> 8) & 255] ^ te[2][(s2 >> 16) & 255] ^ te[3][s3 >> 24] ^ rk[0];
        uint32_t t1 = te[0][s1 & 255] ^ te[1][(s2 >> 8) & 255] ^ te[2][(s3 >> 16) & 255] ^ te[3][s0 >> 24] ^ rk[1];
        uint32_t t2 = te[0][s2 & 255] ^ te[1][(s3 >> 8) & 255] ^ te[2][(s0 >> 16) & 255] ^ te[3][s1 >> 24] ^ rk[2];
        uint32_t t3 = te[0][s3 & 255] ^ te[1][(s0 >> 8) & 255] ^ te[2][(s1 >> 16) & 255] ^ te[3][s2 >> 24] ^ rk[3];
        s0 = t0;
        s1 = t1;
        s2 = t2;
        s3 = t3;
    }
    rk += 4;
    // The last round has no MixColumns, so it uses the bare S-box instead of te.
    auto last = [](uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
        return uint32_t(sbox[a & 255]) | uint32_t(sbox[(b >> 8) & 255]) << 8 | uint32_t(sbox[(c >> 16) & 255]) << 16 |
               uint32_t(sbox[d >> 24]) << 24;
    };
    store_le32(out, last(s0, s1, s2, s3) ^ rk[0]);
    store_le32(out + 4, last(s1, s2, s3, s0) ^ rk[1]);
    store_le32(out + 8, last(s2, s3, s0, s1) ^ rk[2]);
    store_le32(out + 12, last(s3, s0, s1, s2) ^ rk[3]);
}

// Expects the schedule that set_key prepares for decryption: round keys in reverse order, the
// middle ones passed through InvMixColumns. With the forward schedule the result would be wrong.
void decrypt_portable(const uint32_t* rk, int rounds, const unsigned char* in, unsigned char* out) {
    uint32_t s0 = load_le32(in) ^ rk[0], s1 = load_le32(in + 4) ^ rk[1];
    uint32_t s2 = load_le32(in + 8) ^ rk[2], s3 = load_le32(in + 12) ^ rk[3];
    for (int r = 1; r < rounds; r++) {
        rk += 4;
        // Rows shift the other way here: column 0 takes its rows from columns 0, 3, 2 and 1.
        uint32_t t0 = td[0][s0 & 255] ^ td[1][(s3 >> 8) & 255] ^ td[2][(s2 >> 16) & 255] ^ td[3][s1 >> 24] ^ rk[0];
        uint32_t t1 = td[0][s1 & 255] ^ td[1][(s0 >> 8) & 255] ^ td[2][(s3 >> 16) & 255] ^ td[3][s2 >> 24] ^ rk[1];
        uint32_t t2 = td[0][s2 & 255] ^ td[1][(s1 >> 8) & 255] ^ td[2][(s0 >> 16) & 255] ^ td[3][s3 >> 24] ^ rk[2];
        uint32_t t3 = td[0][s3 & 255] ^ td[1][(s2 >> 8) & 255] ^ td[2][(s1 >> 16) & 255] ^ td[3][s0 >> 24] ^ rk[3];
        s0 = t0;
        s1 = t1;
        s2 = t2;
        s3 = t3;
    }
    rk += 4;
    auto last = [](uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
        return uint32_t(inv_sbox[a & 255]) | uint32_t(inv_sbox[(b >> 8) & 255]) << 8 |
               uint32_t(inv_sbox[(c >> 16) & 255]) << 16 | uint32_t(inv_sbox[d >> 24]) << 24;
    };
    store_le32(out, last(s0, s3, s2, s1) ^ rk[0]);
    store_le32(out + 4, last(s1, s0, s3, s2) ^ rk[1]);
    store_le32(out + 8, last(s2, s1, s0, s3) ^ rk[2]);
    store_le32(out + 12, last(s3, s2, s1, s0) ^ rk[3]);
}

// ---------------------------------------------------------------- portable GHASH

// Elements are two 64-bit halves read big-endian, so that the GCM bit order
// (x^0 is the top bit of byte 0) runs from the top of hi to the bottom of lo.
struct gf128 {
    uint64_t hi, lo;
};

// The 4 bits that leave the bottom when the accumulator moves up by x^4,
// folded back by x^128 = x^7 + x^2 + x + 1 (0xE1 in the GCM bit order).
const uint64_t reduce4[16] = {
    0x0000ULL << 48, 0x1c20ULL << 48, 0x3840ULL << 48, 0x2460ULL << 48,
    0x7080ULL << 48, 0x6ca0ULL << 48, 0x48c0ULL << 48, 0x54e0ULL << 48,
    0xe100ULL << 48, 0xfd20ULL << 48, 0xd940ULL << 48, 0xc560ULL << 48,
    0x9180ULL << 48, 0x8da0ULL << 48, 0xa9c0ULL << 48, 0xb5e0ULL << 48,
};

// Table entry n holds n times H, where the top bit of n is the lowest degree.
void gcm_build_table(uint64_t table[16][2], const unsigned char h[16]) {
    uint64_t hi = load_be64(h), lo = load_be64(h + 8);
    table[0][0] = table[0][1] = 0;
    // Index 8 is binary 1000, whose top bit is x^0, so this entry is H itself. The loop then fills
    // 4, 2 and 1 with H times x, x^2 and x^3.
    table[8][0] = hi;
    table[8][1] = lo;
    for (int i = 4; i > 0; i >>= 1) {   // halving: multiply by x
        uint64_t carry = lo & 1;
        lo = (lo >> 1) | (hi << 63);
        hi = (hi >> 1) ^ (carry ? 0xe100000000000000ULL : 0);
        table[i][0] = hi;
        table[i][1] = lo;
    }
    // The remaining entries follow from linearity, since addition is xor: entry 5 is entry 4 xor
    // entry 1, and entry 11 is entry 8 xor entry 3. Smaller groups are finished before larger ones
    // use them.
    for (int i = 2; i < 16; i <<= 1)
        for (int j = 1; j < i; j++) {
            table[i + j][0] = table[i][0] ^ table[j][0];
            table[i + j][1] = table[i][1] ^ table[j][1];
        }
}

// x = x times H by the 4-bit table, Horner's rule from the highest degree.
void gcm_multiply(const uint64_t table[16][2], unsigned char x[16]) {
    uint64_t zh = 0, zl = 0;
    // Byte 15 holds the highest degrees, and within a byte the low four bits do, so the walk
    // starts there. x is overwritten only after the loop has read all of it.
    for (int i = 15; i >= 0; i--) {
        for (int half = 0; half < 2; half++) {
            unsigned n = half == 0 ? (x[i] & 15u) : (x[i] >> 4);
            // These four bits are about to be shifted out at the bottom; reduce4 gives what they
            // amount to at the top of zh.
            unsigned rem = unsigned(zl & 15);
            zl = (zl >> 4) | (zh << 60);
            zh = (zh >> 4) ^ reduce4[rem];
            zh ^= table[n][0];
            zl ^= table[n][1];
        }
    }
    store_be64(x, zh);
    store_be64(x + 8, zl);
}

// Adds n bytes to the running hash x. A short last chunk is xored into the front of x only, which
// equals padding it with zeros. Therefore a field may be split over several calls only at
// multiples of 16 bytes; n = 0 leaves x alone.
void ghash_portable(const uint64_t table[16][2], unsigned char x[16], const unsigned char* p, size_t n) {
    while (n > 0) {
        size_t k = n < 16 ? n : 16;
        for (size_t i = 0; i < k; i++) x[i] ^= p[i];
        gcm_multiply(table, x);
        p += k;
        n -= k;
    }
}

// Keeps the first 12 bytes of j0 and replaces the last four with the counter, highest byte first.
inline void counter_block(const unsigned char j0[16], uint32_t counter, unsigned char out[16]) {
    memcpy(out, j0, 12);
    out[12] = static_cast<unsigned char>(counter >> 24);
    out[13] = static_cast<unsigned char>(counter >> 16);
    out[14] = static_cast<unsigned char>(counter >> 8);
    out[15] = static_cast<unsigned char>(counter);
}

void gcm_portable(const uint32_t* rk, int rounds, const uint64_t table[16][2], const unsigned char j0[16],
                  const unsigned char* in, size_t n, const unsigned char* aad, size_t aad_n, bool enc,
                  unsigned char* out, unsigned char tag[16]) {
    unsigned char x[16] = {};
    ghash_portable(table, x, aad, aad_n);
    // Counter value 1 is j0 itself and is reserved for masking the tag, so the data starts at 2.
    uint32_t counter = 2;
    for (size_t pos = 0; pos < n; pos += 16, counter++) {
        size_t k = n - pos < 16 ? n - pos : 16;
        unsigned char block[16], stream[16];
        counter_block(j0, counter, block);
        encrypt_portable(rk, rounds, block, stream);
        // GHASH covers the cipher text in both directions. When decrypting that is the input,
        // absorbed before out is written, which also keeps it right if both are the same room;
        // when encrypting it is the output, absorbed afterwards.
        if (!enc) ghash_portable(table, x, in + pos, k);
        for (size_t i = 0; i < k; i++) out[pos + i] = in[pos + i] ^ stream[i];
        if (enc) ghash_portable(table, x, out + pos, k);
    }
    unsigned char lengths[16];
    // The final hash block holds both lengths in bits, so 20 bytes of additional data count as
    // 160.
    store_be64(lengths, uint64_t(aad_n) * 8);
    store_be64(lengths + 8, uint64_t(n) * 8);
    ghash_portable(table, x, lengths, 16);
    // The encrypted j0 masks the hash, and the result is the tag.
    unsigned char e0[16];
    encrypt_portable(rk, rounds, j0, e0);
    for (int i = 0; i < 16; i++) tag[i] = x[i] ^ e0[i];
}

// ---------------------------------------------------------------- AES-NI and PCLMULQDQ

#define HW_TARGET __attribute__((target("aes,pclmul,sse4.1,ssse3")))

// All four features are needed together, because the functions marked HW_TARGET are compiled for
// all of them. The static keeps the answer after the first call.
bool cpu_has_aes() {
    static const bool has = __builtin_cpu_supports("aes") && __builtin_cpu_supports("pclmul") &&
                            __builtin_cpu_supports("sse4.1") && __builtin_cpu_supports("ssse3");
    return has;
}

struct hw_keys {
    // Room for 15 round keys: the 14 rounds of a 256-bit key plus the initial one.
    __m128i k[15];
    int rounds;
};

HW_TARGET inline void load_keys(hw_keys& h, const uint32_t* rk, int rounds) {
    h.rounds = rounds;
    // The little-endian column words already have the byte layout the AES instructions expect, so
    // no swapping is needed. The unaligned load is used because the source is an array of 32-bit
    // words.
    for (int r = 0; r <= rounds; r++) h.k[r] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rk + 4 * r));
}

HW_TARGET inline __m128i encrypt1(const hw_keys& h, __m128i x) {
    x = _mm_xor_si128(x, h.k[0]);
    for (int r = 1; r < h.rounds; r++) x = _mm_aesenc_si128(x, h.k[r]);
    return _mm_aesenclast_si128(x, h.k[h.rounds]);
}

// The decrypt instruction performs a round of the equivalent inverse cipher, so h must hold the
// same reversed and transformed schedule that decrypt_portable takes.
HW_TARGET inline __m128i decrypt1(const hw_keys& h, __m128i x) {
    x = _mm_xor_si128(x, h.k[0]);
    for (int r = 1; r < h.rounds; r++) x = _mm_aesdec_si128(x, h.k[r]);
    return _mm_aesdeclast_si128(x, h.k[h.rounds]);
}

// Eight blocks in flight hide the latency of the AES instructions.
HW_TARGET inline void encrypt8(const hw_keys& h, __m128i* b) {
    #pragma GCC unroll 8
    for (int i = 0; i < 8; i++) b[i] = _mm_xor_si128(b[i], h.k[0]);
    for (int r = 1; r < h.rounds; r++)
        #pragma GCC unroll 8
        for (int i = 0; i < 8; i++) b[i] = _mm_aesenc_si128(b[i], h.k[r]);
    #pragma GCC unroll 8
    for (int i = 0; i < 8; i++) b[i] = _mm_aesenclast_si128(b[i], h.k[h.rounds]);
}

// Counterpart of encrypt8 with the same demand on the key schedule as decrypt1. The eight blocks
// are independent of each other; chaining is left to the caller.
HW_TARGET inline void decrypt8(const hw_keys& h, __m128i* b) {
    #pragma GCC unroll 8
    for (int i = 0; i < 8; i++) b[i] = _mm_xor_si128(b[i], h.k[0]);
    for (int r = 1; r < h.rounds; r++)
        #pragma GCC unroll 8
        for (int i = 0; i < 8; i++) b[i] = _mm_aesdec_si128(b[i], h.k[r]);
    #pragma GCC unroll 8
    for (int i = 0; i < 8; i++) b[i] = _mm_aesdeclast_si128(b[i], h.k[h.rounds]);
}

HW_TARGET inline __m128i loadu(const unsigned char* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
HW_TARGET inline void storeu(unsigned char* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

// Reverses the 16 bytes, so a block read from memory becomes a number with byte 0 at the top.
// Applying it twice gives the original back, hence the same function serves for input and output.
HW_TARGET inline __m128i reflect(__m128i v) {
    return _mm_shuffle_epi8(v, _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15));
}

// GHASH on byte-reflected values: the carry-less product of two reflected
// factors is the reflected product shifted down by one bit; after moving it
// back up, the 256-bit value is reduced modulo x^128 + x^7 + x^2 + x + 1.
struct wide {
    __m128i lo, mid, hi;
};

HW_TARGET inline void multiply_add(wide& w, __m128i a, __m128i b) {
    // Schoolbook multiplication on 64-bit halves: selector 0x00 multiplies the low halves, 0x11
    // the high halves, and 0x01 and 0x10 give the two cross products, which have the same weight.
    w.lo = _mm_xor_si128(w.lo, _mm_clmulepi64_si128(a, b, 0x00));
    w.hi = _mm_xor_si128(w.hi, _mm_clmulepi64_si128(a, b, 0x11));
    w.mid = _mm_xor_si128(w.mid, _mm_xor_si128(_mm_clmulepi64_si128(a, b, 0x01), _mm_clmulepi64_si128(a, b, 0x10)));
}

HW_TARGET inline __m128i reduce(const wide& w) {
    // mid sits 64 bits up in the 256-bit product, so its low half belongs to the top of lo and its
    // high half to the bottom of hi.
    __m128i lo = _mm_xor_si128(w.lo, _mm_slli_si128(w.mid, 8));
    __m128i hi = _mm_xor_si128(w.hi, _mm_srli_si128(w.mid, 8));
    // Shift the 256-bit [hi:lo] up by one bit.
    __m128i carry_lo = _mm_srli_epi64(lo, 63);
    // The 64-bit shifts drop the top bit of each lane. These bits are saved first and put back one
    // lane higher, the top one of lo passing into hi.
    __m128i carry_hi = _mm_srli_epi64(hi, 63);
    lo = _mm_or_si128(_mm_slli_epi64(lo, 1), _mm_slli_si128(carry_lo, 8));
    hi = _mm_or_si128(_mm_or_si128(_mm_slli_epi64(hi, 1), _mm_slli_si128(carry_hi, 8)), _mm_srli_si128(carry_lo, 8));
    // First fold: the bits of the low word that would leave the bottom.
    __m128i a = _mm_xor_si128(_mm_xor_si128(_mm_slli_epi64(lo, 63), _mm_slli_epi64(lo, 62)), _mm_slli_epi64(lo, 57));
    // Shifts by 63, 62 and 57 are the complements of right shifts by 1, 2 and 7. The low lane's
    // bits must enter the high lane before the second fold, which reads the updated lo.
    lo = _mm_xor_si128(lo, _mm_slli_si128(a, 8));
    // Second fold: lo times (1 + x + x^2 + x^7), as right shifts.
    __m128i b = _mm_xor_si128(_mm_xor_si128(_mm_srli_epi64(lo, 1), _mm_srli_epi64(lo, 2)), _mm_srli_epi64(lo, 7));
    // The second fold shifts lo right as one 128-bit value, but the instructions work per lane; c
    // carries what falls from the high lane into the low one.
    __m128i c = _mm_xor_si128(_mm_xor_si128(_mm_slli_epi64(lo, 63), _mm_slli_epi64(lo, 62)), _mm_slli_epi64(lo, 57));
    return _mm_xor_si128(_mm_xor_si128(hi, lo), _mm_xor_si128(b, _mm_srli_si128(c, 8)));
}

// A single product with its own reduction. Both factors and the result are in the byte-reflected
// form.
HW_TARGET inline __m128i gf_mul(__m128i a, __m128i b) {
    wide w{_mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128()};
    multiply_add(w, a, b);
    return reduce(w);
}

struct hw_gcm {
    hw_keys keys{};
    __m128i hp[8];   // H^1 .. H^8, reflected
};

// Absorbs whole blocks, eight at a time with one reduction:
// X' = (X + C1) H^8 + C2 H^7 + ... + C8 H.
HW_TARGET inline __m128i ghash8(const hw_gcm& g, __m128i x, const __m128i* c) {
    wide w{_mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128()};
    // The running hash goes in with the first block only and takes the highest power, H^8. This
    // gives the same value as eight separate xor-and-multiply steps.
    multiply_add(w, _mm_xor_si128(x, reflect(c[0])), g.hp[7]);
    #pragma GCC unroll 8
    for (int i = 1; i < 8; i++) multiply_add(w, reflect(c[i]), g.hp[7 - i]);
    return reduce(w);
}

// x stays byte-reflected from call to call, unlike the portable version, which keeps it in memory
// order.
HW_TARGET __m128i ghash_hw(const hw_gcm& g, __m128i x, const unsigned char* p, size_t n) {
    while (n >= 128) {
        __m128i c[8];
        #pragma GCC unroll 8
        for (int i = 0; i < 8; i++) c[i] = loadu(p + 16 * i);
        x = ghash8(g, x, c);
        p += 128;
        n -= 128;
    }
    while (n >= 16) {
        x = gf_mul(_mm_xor_si128(x, reflect(loadu(p))), g.hp[0]);
        p += 16;
        n -= 16;
    }
    if (n > 0) {
        // The remainder is copied into a zeroed block, which supplies the padding and avoids
        // reading beyond the n bytes.
        unsigned char last[16] = {};
        memcpy(last, p, n);
        x = gf_mul(_mm_xor_si128(x, reflect(loadu(last))), g.hp[0]);
    }
    return x;
}

// Encrypts the zero block to get H and stores H^1 to H^8 already reflected, so gcm_hw can load
// them as they are. rk must be the forward schedule.
HW_TARGET void gcm_powers(const uint32_t* rk, int rounds, unsigned char powers[8][16]) {
    hw_keys keys{};
    load_keys(keys, rk, rounds);
    __m128i h = reflect(encrypt1(keys, _mm_setzero_si128()));
    __m128i p = h;
    storeu(powers[0], p);
    #pragma GCC unroll 8
    for (int i = 1; i < 8; i++) {
        p = gf_mul(p, h);
        storeu(powers[i], p);
    }
}

HW_TARGET void gcm_hw(const uint32_t* rk, int rounds, const unsigned char powers[8][16], const unsigned char j0[16],
                      const unsigned char* in, size_t n, const unsigned char* aad, size_t aad_n, bool enc,
                      unsigned char* out, unsigned char tag[16]) {
    hw_gcm g{};
    load_keys(g.keys, rk, rounds);
    #pragma GCC unroll 8
    for (int i = 0; i < 8; i++) g.hp[i] = loadu(powers[i]);
    __m128i x = ghash_hw(g, _mm_setzero_si128(), aad, aad_n);
    // The counter is the last four bytes, big-endian: reflected, it is the low
    // 32-bit lane and adds directly.
    const __m128i j0r = reflect(loadu(j0));
    // j0r has 1 in its counter lane, so the code adds counter - 1: the first block adds 1 and gets
    // 2. The addition works on 32-bit lanes, so a carry can't reach the nonce bytes.
    uint32_t counter = 2;
    size_t pos = 0;
    for (; n - pos >= 128; pos += 128, counter += 8) {
        __m128i b[8];
        #pragma GCC unroll 8
        for (int i = 0; i < 8; i++) b[i] = reflect(_mm_add_epi32(j0r, _mm_cvtsi32_si128(int(counter - 1 + uint32_t(i)))));
        if (!enc) {
            __m128i c[8];
            #pragma GCC unroll 8
            // The cipher text is held in c before anything is stored, so the hash doesn't depend
            // on out being a different room from in.
            for (int i = 0; i < 8; i++) c[i] = loadu(in + pos + 16 * i);
            encrypt8(g.keys, b);
            x = ghash8(g, x, c);
            #pragma GCC unroll 8
            for (int i = 0; i < 8; i++) storeu(out + pos + 16 * i, _mm_xor_si128(b[i], c[i]));
        } else {
            encrypt8(g.keys, b);
            #pragma GCC unroll 8
            for (int i = 0; i < 8; i++) {
                b[i] = _mm_xor_si128(b[i], loadu(in + pos + 16 * i));
                storeu(out + pos + 16 * i, b[i]);
            }
            // b now holds the cipher text that was just stored, so it is hashed without reading it
            // back.
            x = ghash8(g, x, b);
        }
    }
    // Takes the up to seven whole blocks that are left and a final short one. With n = 150 the
    // loop above does 128 bytes, and this one does 16 and then 6.
    for (; pos < n; pos += 16, counter++) {
        size_t k = n - pos < 16 ? n - pos : 16;
        __m128i s = encrypt1(g.keys, reflect(_mm_add_epi32(j0r, _mm_cvtsi32_si128(int(counter - 1)))));
        unsigned char block[16] = {};
        // Going through a local block keeps reads and writes within the k bytes that exist, and
        // leaves zeros behind a short input.
        memcpy(block, in + pos, k);
        __m128i c = _mm_xor_si128(loadu(block), s);
        __m128i ct = enc ? c : loadu(block);
        storeu(block, c);
        memcpy(out + pos, block, k);
        if (enc && k < 16) {   // the cipher text is absorbed zero-padded
            // Behind the k cipher bytes the block still holds bare key stream, which must not
            // enter the hash.
            memset(block + k, 0, 16 - k);
            ct = loadu(block);
        }
        x = gf_mul(_mm_xor_si128(x, reflect(ct)), g.hp[0]);
    }
    // Already in reflected form: the additional data's length, first in the standard block, sits
    // in the high half. It is therefore added without reflect.
    __m128i lengths = _mm_set_epi64x(int64_t(uint64_t(aad_n) * 8), int64_t(uint64_t(n) * 8));
    x = gf_mul(_mm_xor_si128(x, lengths), g.hp[0]);
    storeu(tag, _mm_xor_si128(reflect(x), encrypt1(g.keys, loadu(j0))));
}

HW_TARGET void cbc_encrypt_hw(const uint32_t* rk, int rounds, unsigned char iv[16], const unsigned char* in,
                              size_t blocks, unsigned char* out) {
    hw_keys keys{};
    load_keys(keys, rk, rounds);
    __m128i v = loadu(iv);
    for (size_t i = 0; i < blocks; i++) {
        // Each block needs the previous cipher block as input, so encryption can't use the
        // eight-block path.
        v = encrypt1(keys, _mm_xor_si128(v, loadu(in + 16 * i)));
        storeu(out + 16 * i, v);
    }
    // The last cipher block becomes the iv of the next call; with zero blocks iv is stored back
    // unchanged.
    storeu(iv, v);
}

HW_TARGET void cbc_decrypt_hw(const uint32_t* rk, int rounds, unsigned char iv[16], const unsigned char* in,
                              size_t blocks, unsigned char* out) {
    hw_keys keys{};
    load_keys(keys, rk, rounds);
    __m128i prev = loadu(iv);
    size_t i = 0;
    for (; blocks - i >= 8; i += 8) {
        __m128i c[8], b[8];
        #pragma GCC unroll 8
        // c keeps the cipher blocks because each is the chain value for the block after it, and
        // storing the output may overwrite the input.
        for (int j = 0; j < 8; j++) b[j] = c[j] = loadu(in + 16 * (i + j));
        decrypt8(keys, b);
        storeu(out + 16 * i, _mm_xor_si128(b[0], prev));
        #pragma GCC unroll 8
        for (int j = 1; j < 8; j++) storeu(out + 16 * (i + j), _mm_xor_si128(b[j], c[j - 1]));
        prev = c[7];
    }
    for (; i < blocks; i++) {
        __m128i c = loadu(in + 16 * i);
        storeu(out + 16 * i, _mm_xor_si128(decrypt1(keys, c), prev));
        prev = c;
    }
    storeu(iv, prev);
}

// CFB: encryption chains block to block; decryption knows every register in
// advance and runs eight blocks at once. Whole blocks only.
HW_TARGET void cfb_hw(const uint32_t* rk, int rounds, unsigned char iv[16], const unsigned char* in, size_t blocks,
                      unsigned char* out, bool enc) {
    hw_keys keys{};
    load_keys(keys, rk, rounds);
    __m128i reg = loadu(iv);
    size_t i = 0;
    if (!enc) {
        for (; blocks - i >= 8; i += 8) {
            __m128i b[8], c[8];
            #pragma GCC unroll 8
            for (int j = 0; j < 8; j++) c[j] = loadu(in + 16 * (i + j));
            b[0] = reg;
            #pragma GCC unroll 8
            // The key stream for block j comes from encrypting cipher block j - 1, and when
            // decrypting all of these are already in the input.
            for (int j = 1; j < 8; j++) b[j] = c[j - 1];
            encrypt8(keys, b);
            #pragma GCC unroll 8
            for (int j = 0; j < 8; j++) storeu(out + 16 * (i + j), _mm_xor_si128(b[j], c[j]));
            reg = c[7];
        }
    }
    for (; i < blocks; i++) {
        __m128i p = loadu(in + 16 * i);
        __m128i o = _mm_xor_si128(encrypt1(keys, reg), p);
        storeu(out + 16 * i, o);
        // The register takes the cipher text in both directions: the output when encrypting, the
        // input when decrypting.
        reg = enc ? o : p;
    }
    storeu(iv, reg);
}

// Loads the whole key schedule for one block, so loops over many blocks use the functions above
// instead.
HW_TARGET void encrypt_block_hw(const uint32_t* rk, int rounds, const unsigned char* in, unsigned char* out) {
    hw_keys keys{};
    load_keys(keys, rk, rounds);
    storeu(out, encrypt1(keys, loadu(in)));
}

HW_TARGET void decrypt_block_hw(const uint32_t* rk, int rounds, const unsigned char* in, unsigned char* out) {
    hw_keys keys{};
    load_keys(keys, rk, rounds);
    storeu(out, decrypt1(keys, loadu(in)));
}

#undef HW_TARGET

unsigned char* output_room(str& out, int n) { return reinterpret_cast<unsigned char*>(out.writable(n)); }

}  // namespace

// Builds the tables if need be, so it works before any context exists. The returned table has 256
// entries and lasts as long as the process.
const unsigned char* aes_forward_sbox() {
    ensure_tables();
    return sbox;
}

void aes_force_portable(bool on) { portable_only = on; }

aes_context::aes_context()
    : mode(0), ghash_table{}, block_words(0), key_words(0), rounds(0), round_keys{}, iv{}, nonce_xor(0),
      hardware(false), h_powers{} {
    ensure_tables();
    init(128, aes_mode_cbc);
}

// Must come before the key setters, which read mode, key_words and rounds. Another key size leaves
// block_words at 0, and the cipher methods then do nothing or return an empty text. The key
// schedule isn't touched, so a key has to be set afterwards.
void aes_context::init(int key_bits, int m) {
    block_words = key_words = rounds = 0;
    mode = uint32_t(m);
    if (key_bits == 128 || key_bits == 192 || key_bits == 256) {
        block_words = 4;
        key_words = key_bits / 32;
        // Gives 10, 12 or 14 rounds for keys of 4, 6 or 8 words.
        rounds = key_words + 6;
    }
}

// set_key reads this flag to decide how much of the iv text to take, so it has to be set before
// the key.
void aes_context::set_nonce_xor(int flag) { nonce_xor = flag ? 1 : 0; }

void aes_context::set_encrypt_key(const str& key, const str& iv_text) { set_key(key, iv_text, false); }

void aes_context::set_decrypt_key(const str& key, const str& iv_text) { set_key(key, iv_text, true); }

void aes_context::set_key(const str& key, const str& iv_text, bool for_decrypt) {
    memset(iv, 0, sizeof iv);
    // GCM without the xor option takes just the first 4 bytes, as the nonce of each message fills
    // the next 8. Otherwise up to 16 bytes are taken, and a shorter text is completed with zeros.
    int take = (mode == aes_mode_gcm && nonce_xor == 0) ? 4 : 16;
    if (take > iv_text.length()) take = iv_text.length();
    if (take > 0) memcpy(iv, iv_text.data(), size_t(take));
    hardware = !portable_only && cpu_has_aes();
    if (block_words != 4) return;

    // A key text shorter than the key size counts as padded with zero bytes.
    int total = 4 * (rounds + 1);
    for (int i = 0; i < key_words; i++)
        round_keys[i] = uint32_t(key.at(4 * i)) | uint32_t(key.at(4 * i + 1)) << 8 |
                        uint32_t(key.at(4 * i + 2)) << 16 | uint32_t(key.at(4 * i + 3)) << 24;
    unsigned char rcon = 1;
    // Each word is the one key_words earlier xored with t. A 128-bit key grows from 4 to 44 words,
    // a 256-bit key from 8 to 60.
    for (int i = key_words; i < total; i++) {
        uint32_t t = round_keys[i - 1];
        if (i % key_words == 0) {
            // In a little-endian word, rotating right by 8 moves the first byte to the end, and
            // the round constant lands in the first byte. The constant doubles in the AES field
            // each time, going from 0x80 to 0x1b.
            t = sub_word((t >> 8) | (t << 24)) ^ rcon;
            rcon = xtime(rcon);
        } else if (key_words > 6 && i % key_words == 4) {
            // Only 256-bit keys get this extra substitution, halfway through each group of eight
            // words.
            t = sub_word(t);
        }
        round_keys[i] = round_keys[i - key_words] ^ t;
    }

    if (mode == aes_mode_gcm) {
        unsigned char zero[16] = {}, h[16];
        // The hash key H is the encrypted zero block. It is computed here while round_keys still
        // holds the forward schedule.
        encrypt_portable(round_keys, rounds, zero, h);
        gcm_build_table(ghash_table, h);
        if (hardware) gcm_powers(round_keys, rounds, h_powers);
    }

    // CFB and GCM decrypt with the forward cipher; the others get the
    // schedule of the equivalent inverse cipher.
    if (for_decrypt && mode != aes_mode_cfb && mode != aes_mode_gcm) {
        // Converts the middle round keys and leaves the first and last alone. td starts with the
        // inverse S-box, so looking up sbox[b] cancels the substitution and leaves InvMixColumns
        // alone.
        for (int i = 4; i < 4 * rounds; i++) {
            uint32_t w = round_keys[i];
            round_keys[i] = td[0][sbox[w & 255]] ^ td[1][sbox[(w >> 8) & 255]] ^ td[2][sbox[(w >> 16) & 255]] ^
                            td[3][sbox[w >> 24]];
        }
        // Reverses the order of the round keys, four words at a time. With 10 rounds, 0 trades
        // places with 10 and 4 with 6, while 5 stays.
        for (int a = 0, b = rounds; a < b; a++, b--)
            for (int k = 0; k < 4; k++) {
                uint32_t t = round_keys[4 * a + k];
                round_keys[4 * a + k] = round_keys[4 * b + k];
                round_keys[4 * b + k] = t;
            }
    }
}

// Ignores mode chaining and iv. It needs the forward schedule: from set_encrypt_key in any mode,
// or from either setter in CFB and GCM. With an unsupported key size, out isn't written.
void aes_context::encrypt_block(const uint32_t in[4], uint32_t out[4]) const {
    if (block_words != 4) return;
    const unsigned char* i = reinterpret_cast<const unsigned char*>(in);
    unsigned char* o = reinterpret_cast<unsigned char*>(out);
    if (hardware) encrypt_block_hw(round_keys, rounds, i, o);
    else encrypt_portable(round_keys, rounds, i, o);
}

// Needs the inverse schedule, which set_key builds only for set_decrypt_key in modes other than
// CFB and GCM.
void aes_context::decrypt_block(const uint32_t in[4], uint32_t out[4]) const {
    if (block_words != 4) return;
    const unsigned char* i = reinterpret_cast<const unsigned char*>(in);
    unsigned char* o = reinterpret_cast<unsigned char*>(out);
    if (hardware) decrypt_block_hw(round_keys, rounds, i, o);
    else decrypt_portable(round_keys, rounds, i, o);
}

// The additional data and the nonce matter only in GCM. Empty input, an unsupported key size and
// an unknown mode all give an empty text.
str aes_context::encrypt(const str& input, const str& additional, const str& nonce) {
    if (input.empty() || block_words != 4) return str();
    if (mode == aes_mode_cbc) return cbc(input, true);
    if (mode == aes_mode_cfb) return cfb(input, true);
    if (mode == aes_mode_gcm) return gcm(input, additional, nonce, true);
    return str();
}

// In GCM an empty result also means that the input was no longer than a tag or that the tag didn't
// match.
str aes_context::decrypt(const str& input, const str& additional, const str& nonce) {
    if (input.empty() || block_words != 4) return str();
    if (mode == aes_mode_cbc) return cbc(input, false);
    if (mode == aes_mode_cfb) return cfb(input, false);
    if (mode == aes_mode_gcm) return gcm(input, additional, nonce, false);
    return str();
}

// No padding: a trailing partial block is copied unchanged.
str aes_context::cbc(const str& input, bool enc) {
    int n = input.length();
    str out;
    unsigned char* o = output_room(out, n);
    const unsigned char* in = input.udata();
    // Whole blocks only: 20 bytes make one block, and 4 bytes are left for the copy at the end.
    size_t blocks = size_t(n) / 16;
    if (hardware) {
        if (enc) cbc_encrypt_hw(round_keys, rounds, iv, in, blocks, o);
        else cbc_decrypt_hw(round_keys, rounds, iv, in, blocks, o);
    } else {
        for (size_t b = 0; b < blocks; b++) {
            const unsigned char* p = in + 16 * b;
            unsigned char* q = o + 16 * b;
            if (enc) {
                unsigned char x[16];
                for (int i = 0; i < 16; i++) x[i] = p[i] ^ iv[i];
                // The cipher block is written straight into iv, which makes it the chain value for
                // the next block and the next call.
                encrypt_portable(round_keys, rounds, x, iv);
                memcpy(q, iv, 16);
            } else {
                unsigned char x[16];
                decrypt_portable(round_keys, rounds, p, x);
                for (int i = 0; i < 16; i++) q[i] = x[i] ^ iv[i];
                // The chain continues with the cipher block, not with the decrypted one, and only
                // after the old iv has been used.
                memcpy(iv, p, 16);
            }
        }
    }
    size_t done = blocks * 16;
    if (done < size_t(n)) memcpy(o + done, in + done, size_t(n) - done);
    return out;
}

// A final partial chunk uses the leading bytes of its key-stream block and
// leaves the register as it was.
str aes_context::cfb(const str& input, bool enc) {
    int n = input.length();
    str out;
    unsigned char* o = output_room(out, n);
    cfb_bytes(input.udata(), n, o, enc);
    return out;
}

// Restarts the CBC or CFB chain without expanding the key again.
void aes_context::set_iv(const unsigned char iv_bytes[16]) { memcpy(iv, iv_bytes, sizeof iv); }

// Works on raw memory, so a caller can process a stream in pieces. Two calls match a single one
// only if the first length is a multiple of 16, because a short remainder doesn't advance iv.
void aes_context::cfb_bytes(const unsigned char* in, int n, unsigned char* o, bool enc) {
    if (n <= 0 || block_words != 4) return;
    size_t blocks = size_t(n) / 16;
    if (hardware) {
        cfb_hw(round_keys, rounds, iv, in, blocks, o, enc);
    } else {
        for (size_t b = 0; b < blocks; b++) {
            unsigned char k[16], c[16];
            encrypt_portable(round_keys, rounds, iv, k);
            const unsigned char* p = in + 16 * b;
            unsigned char* q = o + 16 * b;
            // The input block is kept first: in and out may be the same room.
            memcpy(c, p, 16);
            for (int i = 0; i < 16; i++) q[i] = c[i] ^ k[i];
            memcpy(iv, enc ? q : c, 16);
        }
    }
    size_t done = blocks * 16;
    // The remainder needs one more key-stream block, made with the forward cipher in both
    // directions.
    if (done < size_t(n)) {
        unsigned char k[16];
        if (hardware) encrypt_block_hw(round_keys, rounds, iv, k);
        else encrypt_portable(round_keys, rounds, iv, k);
        for (size_t i = done; i < size_t(n); i++) o[i] = in[i] ^ k[i - done];
    }
}

str aes_context::gcm(const str& input, const str& additional, const str& nonce, bool enc) {
    int n = input.length();
    if (!enc) {
        // The last 16 bytes of the input are the tag, so 36 bytes hold 20 bytes of cipher text.
        if (n <= 16) return str();
        n -= 16;
    }
    unsigned char j0[16];
    memcpy(j0, iv, 16);
    int nn = nonce.length();
    if (nn <= 8) {
        const unsigned char* q = nonce.udata();
        for (int i = 0; i < nn; i++) {
            // With nonce_xor the nonce is mixed into the copy alone, so iv keeps its base value
            // for the next message. Otherwise the nonce bytes replace those from position 4 on, in
            // iv as well.
            if (nonce_xor) j0[4 + i] ^= q[i];
            else iv[4 + i] = j0[4 + i] = q[i];
        }
    }
    // The last four bytes are the block counter, highest byte first, set to 1 whatever iv held
    // there.
    j0[12] = j0[13] = j0[14] = 0;
    j0[15] = 1;

    str out;
    unsigned char* o = output_room(out, enc ? n + 16 : n);
    unsigned char tag[16];
    const unsigned char* in = input.udata();
    if (hardware)
        gcm_hw(round_keys, rounds, h_powers, j0, in, size_t(n), additional.udata(), size_t(additional.length()), enc, o,
               tag);
    else
        gcm_portable(round_keys, rounds, ghash_table, j0, in, size_t(n), additional.udata(),
                     size_t(additional.length()), enc, o, tag);
    if (enc) {
        // The tag follows the cipher text directly, which is where decryption looks for it.
        memcpy(o + n, tag, 16);
        return out;
    }
    // Compare all 16 bytes whatever the first difference.
    unsigned char diff = 0;
    for (int i = 0; i < 16; i++) diff |= tag[i] ^ in[n + i];
    // The empty asm makes the compiler treat diff as possibly changed here, so it can't turn the
    // comparison into one that stops at the first difference.
    __asm__("" : "+r"(diff));
    // The text has been decrypted into out by now, but on a mismatch it is dropped and the caller
    // gets an empty one.
    if (diff != 0) return str();
    return out;
}
