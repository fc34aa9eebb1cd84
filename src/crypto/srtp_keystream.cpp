/*
 * Encrypts and decrypts data by XOR with an AES-128 counter-mode keystream, and derives SRTP
 * session keys from the same keystream. set_key expands a key and loads the salt as the starting
 * counter block; crypt then consumes one counter value per 16 bytes or part of them and leaves the
 * counter advanced for the next call. The AES instructions and the table-driven code give the same
 * bytes, so crypt picks either at run time. Derivation needs set_key with the master key and salt
 * first, and ends by installing the session key and salt in their place.
 */
#include "crypto/srtp_keystream.h"
#include "crypto/aes.h"
#include <cstring>
#include <immintrin.h>

namespace {

bool portable_only = false;

// Little-endian columns: row 0 of a column is the low byte of its word.
const unsigned char* sbox = nullptr;
uint32_t round_table[4][256];   // SubBytes and MixColumns for each row position

// Doubling in the AES field: a bit shifted out of the byte is reduced by 0x1b, so 0x41 gives 0x82
// and 0x80 gives 0x1b.
inline unsigned char xtime(unsigned char a) { return static_cast<unsigned char>((a << 1) ^ ((a & 0x80) ? 0x1b : 0)); }

// memcpy keeps the access valid for unaligned buffers; the little-endian order is that of x86
// itself.
inline uint32_t load_le32(const unsigned char* p) { uint32_t v; memcpy(&v, p, 4); return v; }
inline void store_le32(unsigned char* p, uint32_t v) { memcpy(p, &v, 4); }

// Both features are tested because HW_TARGET lets the compiler emit either set in the functions it
// marks.
bool cpu_has_aes() {
    static const bool has = __builtin_cpu_supports("aes") && __builtin_cpu_supports("sse4.1");
    return has;
}

// Enables the instructions for single functions, so the rest still runs on a CPU without them;
// marked functions may run only after cpu_has_aes returned true.
#define HW_TARGET __attribute__((target("aes,sse4.1")))

// Keystream blocks for count consecutive values of the 16-bit block counter
// starting at first, in groups that keep the AES units busy.
template <int group>
HW_TARGET inline void ctr_group(const __m128i* k, __m128i base, unsigned first, const unsigned char*& in,
                                unsigned char*& out, size_t& n, __m128i& last) {
    __m128i b[group];
    #pragma GCC unroll 8
    for (int i = 0; i < group; i++) {
        // The counter is big-endian in bytes 14 and 15 but the inserted lane is little-endian,
        // hence the swap: 0x0102 goes in as 0x0201 and is stored as 01 02. The mask makes it wrap
        // within 16 bits, as next_block does.
        unsigned c = (first + unsigned(i)) & 0xffff;
        b[i] = _mm_xor_si128(_mm_insert_epi16(base, int(((c & 0xff) << 8) | (c >> 8)), 7), k[0]);
    }
    // Blocks are the inner loop because they don't depend on each other, so one block's round can
    // start while another's is still in flight.
    for (int r = 1; r < 10; r++)
        #pragma GCC unroll 8
        for (int i = 0; i < group; i++) b[i] = _mm_aesenc_si128(b[i], k[r]);
    #pragma GCC unroll 8
    for (int i = 0; i < group; i++) b[i] = _mm_aesenclast_si128(b[i], k[10]);
    #pragma GCC unroll 8
    for (int i = 0; i < group; i++) {
        if (n >= 16) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                             _mm_xor_si128(b[i], _mm_loadu_si128(reinterpret_cast<const __m128i*>(in))));
            in += 16;
            out += 16;
            n -= 16;
        } else {
            // Only the last block of a group can be short, since the caller never picks a group
            // larger than the blocks left. The XOR goes byte by byte so that nothing past the data
            // is read or written.
            unsigned char s[16];
            _mm_storeu_si128(reinterpret_cast<__m128i*>(s), b[i]);
            for (size_t j = 0; j < n; j++) out[j] = in[j] ^ s[j];
            n = 0;
        }
    }
    last = b[group - 1];
}

// Returns the number of blocks used; keystream_block receives the last one.
HW_TARGET unsigned ctr_hw(const unsigned char* round_keys, const unsigned char counter_block[16], const unsigned char* in,
                          unsigned char* out, size_t n, unsigned char keystream_block[16]) {
    __m128i k[11];
    for (int r = 0; r < 11; r++) k[r] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(round_keys + 16 * r));
    __m128i base = _mm_loadu_si128(reinterpret_cast<const __m128i*>(counter_block));
    unsigned counter = unsigned(counter_block[14]) << 8 | counter_block[15];
    unsigned used = 0;
    __m128i last = _mm_setzero_si128();
    while (n > 0) {
        // Rounded up so that a partial block counts. For 200 bytes there are 13 blocks, taken as
        // groups of 8, 4 and 1.
        size_t blocks = (n + 15) / 16;
        if (blocks >= 8) {
            ctr_group<8>(k, base, counter + used, in, out, n, last);
            used += 8;
        } else if (blocks >= 4) {
            ctr_group<4>(k, base, counter + used, in, out, n, last);
            used += 4;
        } else if (blocks >= 2) {
            ctr_group<2>(k, base, counter + used, in, out, n, last);
            used += 2;
        } else {
            ctr_group<1>(k, base, counter + used, in, out, n, last);
            used += 1;
        }
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(keystream_block), last);
    return used;
}

#undef HW_TARGET

bool build_tables() {
    sbox = aes_forward_sbox();
    for (int x = 0; x < 256; x++) {
        unsigned char s = sbox[x], s2 = xtime(s);
        // One S-box output times the MixColumns column 2, 1, 1, 3 from the low byte up. For x = 0,
        // s is 0x63 and s2 is 0xc6, which gives 0xa56363c6.
        uint32_t w = uint32_t(s2) | uint32_t(s) << 8 | uint32_t(s) << 16 | uint32_t(s2 ^ s) << 24;
        // Each further row position is the same word rotated left by 8 more bits, 0x6363c6a5 for k
        // = 1 in that example. k = 0 is kept apart because a shift by 32 is undefined.
        for (int k = 0; k < 4; k++) round_table[k][x] = k == 0 ? w : (w << (8 * k)) | (w >> (32 - 8 * k));
    }
    return true;
}

}  // namespace

void srtp_force_portable(bool on) { portable_only = on; }

// Start-up and the media thread both call this; the tables are computed once
// and the second call finds them ready instead of rewriting them under a reader.
void srtp_aes_init_tables() {
    static const bool built = build_tables();
    (void)built;
}

void srtp_aes128_expand_key(const unsigned char key[16], unsigned char round_keys[176]) {
    // sbox is null until the tables are built, and the block encryption relies on them too.
    srtp_aes_init_tables();
    memcpy(round_keys, key, 16);
    unsigned char rcon = 1;
    for (int i = 4; i < 44; i++) {
        unsigned char t[4];
        memcpy(t, round_keys + 4 * (i - 1), 4);
        // The first word of each round key takes the previous word rotated by a byte, substituted
        // and mixed with the round constant. t[0] is saved because it is overwritten before its
        // turn. The constant doubles from 1 to 0x80, then continues as 0x1b and 0x36.
        if (i % 4 == 0) {
            unsigned char first = t[0];
            t[0] = static_cast<unsigned char>(sbox[t[1]] ^ rcon);
            t[1] = sbox[t[2]];
            t[2] = sbox[t[3]];
            t[3] = sbox[first];
            rcon = xtime(rcon);
        }
        for (int j = 0; j < 4; j++) round_keys[4 * i + j] = round_keys[4 * (i - 4) + j] ^ t[j];
    }
}

void srtp_aes128_encrypt_block(unsigned char block[16], const unsigned char round_keys[176]) {
    const unsigned char* rk = round_keys;
    uint32_t s0 = load_le32(block) ^ load_le32(rk), s1 = load_le32(block + 4) ^ load_le32(rk + 4);
    uint32_t s2 = load_le32(block + 8) ^ load_le32(rk + 8), s3 = load_le32(block + 12) ^ load_le32(rk + 12);
    const uint32_t(&t)[4][256] = round_table;
    for (int r = 1; r < 10; r++) {
        rk += 16;
        // Taking row 0 from s0, row 1 from s1 and so on performs ShiftRows within the lookups. All
        // four results need the old state, so s0 to s3 change only afterwards.
        uint32_t t0 = t[0][s0 & 255] ^ t[1][(s1 >> 8) & 255] ^ t[2][(s2 >> 16) & 255] ^ t[3][s3 >> 24] ^ load_le32(rk);
        uint32_t t1 = t[0][s1 & 255] ^ t[1][(s2 >> 8) & 255] ^ t[2][(s3 >> 16) & 255] ^ t[3][s0 >> 24] ^ load_le32(rk + 4);
        uint32_t t2 = t[0][s2 & 255] ^ t[1][(s3 >> 8) & 255] ^ t[2][(s0 >> 16) & 255] ^ t[3][s1 >> 24] ^ load_le32(rk + 8);
        uint32_t t3 = t[0][s3 & 255] ^ t[1][(s0 >> 8) & 255] ^ t[2][(s1 >> 16) & 255] ^ t[3][s2 >> 24] ^ load_le32(rk + 12);
        s0 = t0;
        s1 = t1;
        s2 = t2;
        s3 = t3;
    }
    rk += 16;
    // The final round has no MixColumns, so it uses the plain S-box instead of round_table.
    auto last = [](uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
        return uint32_t(sbox[a & 255]) | uint32_t(sbox[(b >> 8) & 255]) << 8 | uint32_t(sbox[(c >> 16) & 255]) << 16 |
               uint32_t(sbox[d >> 24]) << 24;
    };
    store_le32(block, last(s0, s1, s2, s3) ^ load_le32(rk));
    store_le32(block + 4, last(s1, s2, s3, s0) ^ load_le32(rk + 4));
    store_le32(block + 8, last(s2, s3, s0, s1) ^ load_le32(rk + 8));
    store_le32(block + 12, last(s3, s0, s1, s2) ^ load_le32(rk + 12));
}

srtp_keystream::srtp_keystream()
    : counter_block{}, base_block{}, keystream_block{}, marker(0), remaining(0), round_keys{} {}

void srtp_keystream::set_key(const str& cipher_key, const str& cipher_salt) {
    salt = cipher_salt;
    key = cipher_key;
    for (int i = 0; i < 16; i++) counter_block[i] = base_block[i] = static_cast<unsigned char>(cipher_salt.at(i));
    // The last two bytes are the block counter and start at zero, so only the first 14 salt bytes
    // take effect.
    counter_block[14] = counter_block[15] = base_block[14] = base_block[15] = 0;
    unsigned char k[16];
    for (int i = 0; i < 16; i++) k[i] = static_cast<unsigned char>(cipher_key.at(i));
    srtp_aes128_expand_key(k, round_keys);
    remaining = 0;
}

// Encrypts the current counter value before advancing it, so the first block after set_key uses
// counter 0.
void srtp_keystream::next_block() {
    memcpy(keystream_block, counter_block, 16);
    srtp_aes128_encrypt_block(keystream_block, round_keys);
    remaining = 16;
    // The block counter wraps within its two bytes.
    if (++counter_block[15] == 0) ++counter_block[14];
}

// The same call encrypts and decrypts. Empty data returns early and leaves the counter where it
// was.
str srtp_keystream::crypt(const str& data) {
    str out;
    int n = data.length();
    if (n <= 0) return out;
    unsigned char* o = reinterpret_cast<unsigned char*>(out.writable(n));
    const unsigned char* in = data.udata();
    if (!portable_only && cpu_has_aes()) {
        unsigned used = ctr_hw(round_keys, counter_block, in, o, size_t(n), keystream_block);
        // ctr_hw doesn't change counter_block, so the blocks it used are added here to match the
        // other branch: 20 bytes at counter 5 leave it at 7.
        unsigned counter = ((unsigned(counter_block[14]) << 8 | counter_block[15]) + used) & 0xffff;
        counter_block[14] = static_cast<unsigned char>(counter >> 8);
        counter_block[15] = static_cast<unsigned char>(counter);
    } else {
        for (int pos = 0; pos < n; pos += 16) {
            next_block();
            int k = n - pos < 16 ? n - pos : 16;
            for (int i = 0; i < k; i++) o[pos + i] = in[pos + i] ^ keystream_block[i];
        }
    }
    // The unused rest of the last block is dropped: the next call starts afresh.
    remaining = 0;
    return out;
}

// Runs under the round keys already set, and takes byte 7 from the stored salt but the other bytes
// from master_salt, so both must be the same salt.
void srtp_keystream::derive(const str& master_salt, int key_label, int salt_label, int auth_label) {
    for (int i = 0; i < 16; i++) counter_block[i] = static_cast<unsigned char>(master_salt.at(i));
    counter_block[14] = counter_block[15] = 0;
    // Encrypting zeros yields the bare keystream, which becomes the derived key material.
    session_key = str('\0', 16);
    session_salt = str('\0', 16);
    session_auth_key = str('\0', 20);
    // The label sits in byte 7: the key identifier (label and a zero 48-bit
    // index) is right-aligned in the 14-byte salt.
    counter_block[7] = static_cast<unsigned char>(salt.at(7) ^ key_label);
    session_key = crypt(session_key);
    // The previous crypt advanced the counter; each derived value must start again at block 0.
    counter_block[14] = counter_block[15] = 0;
    // Starts from the salt byte rather than the counter's, which still carries the previous label.
    counter_block[7] = static_cast<unsigned char>(salt.at(7) ^ salt_label);
    session_salt = crypt(session_salt);
    counter_block[14] = counter_block[15] = 0;
    counter_block[7] = static_cast<unsigned char>(salt.at(7) ^ auth_label);
    // 20 bytes take two blocks, of which the last 12 bytes go unused.
    session_auth_key = crypt(session_auth_key);
    str k = session_key, s = session_salt;
    // Replaces the master round keys, so another derivation needs set_key with the master key and
    // salt again.
    set_key(k, s);
}

// The arguments run key, salt, authentication, so the labels of RFC 3711 appear out of numeric
// order.
void srtp_keystream::derive_rtp_keys(const str& master_salt) { derive(master_salt, 0, 2, 1); }

void srtp_keystream::derive_rtcp_keys(const str& master_salt) { derive(master_salt, 3, 5, 4); }
