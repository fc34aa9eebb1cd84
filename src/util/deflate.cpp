#include "util/deflate.h"
#include "core/pool.h"
#include "core/resource_scope.h"
#include "core/str.h"
#include <cstring>
#include <emmintrin.h>

// ---------------------------------------------------------------- shared tables

namespace {

constexpr uint16_t length_base[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                      31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr uint8_t length_extra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                      2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr uint16_t dist_base[30] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
                                    193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr uint8_t dist_extra[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6,
                                    6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

constexpr uint32_t reverse_bits(uint32_t code, int n) {
    uint32_t r = 0;
    for (int i = 0; i < n; i++) r |= ((code >> i) & 1u) << (n - 1 - i);
    return r;
}

// Fixed literal/length codes of deflate, bit-reversed for the LSB-first writer.
struct fixed_codes {
    uint16_t code[288];
    uint8_t bits[288];
    uint8_t dist_code[30];
    uint8_t len_code[259];    // length 3..258 -> index into length tables
    constexpr fixed_codes() : code{}, bits{}, dist_code{}, len_code{} {
        for (int v = 0; v < 288; v++) {
            if (v < 144) { code[v] = uint16_t(reverse_bits(0x30 + v, 8)); bits[v] = 8; }
            else if (v < 256) { code[v] = uint16_t(reverse_bits(0x190 + v - 144, 9)); bits[v] = 9; }
            else if (v < 280) { code[v] = uint16_t(reverse_bits(v - 256, 7)); bits[v] = 7; }
            else { code[v] = uint16_t(reverse_bits(0xC0 + v - 280, 8)); bits[v] = 8; }
        }
        for (int d = 0; d < 30; d++) dist_code[d] = uint8_t(reverse_bits(d, 5));
        for (int c = 0; c < 29; c++) {
            int hi = c == 27 ? 257 : (c == 28 ? 258 : length_base[c] + (1 << length_extra[c]) - 1);
            for (int l = length_base[c]; l <= hi && l <= 258; l++) len_code[l] = uint8_t(c);
        }
    }
};
constexpr fixed_codes fixed;

// The code of each distance: distances up to 256 directly, longer ones by
// (d - 1) / 128, since from 257 on every code's range is a multiple of 128 long.
struct distance_codes {
    uint8_t code[512];
    constexpr distance_codes() : code{} {
        for (int c = 0; c < 30; c++) {
            int last = c == 29 ? 32768 : dist_base[c + 1] - 1;
            for (int d = dist_base[c]; d <= last; d++) {
                if (d <= 256) code[d] = uint8_t(c);
                else code[256 + ((d - 1) >> 7)] = uint8_t(c);
            }
        }
    }
};
constexpr distance_codes distance_table;

int distance_code(int d) { return distance_table.code[d <= 256 ? d : 256 + ((d - 1) >> 7)]; }

// ---------------------------------------------------------------- compressor

constexpr int window_size = 32768;
constexpr int window_mask = window_size - 1;
constexpr int hash_bits = 15;
constexpr int hash_buckets = 1 << hash_bits;
constexpr int max_candidates = 32;
// With a match this long in hand, a longer one at the next byte is seldom
// there and seldom worth much: a quarter of the candidates are tried for it.
constexpr int good_match = 8;

// Every candidate is verified byte by byte and chains are walked newest first,
// so which three-byte strings share a bucket changes only the speed, never the
// output: a wide multiplicative hash keeps chains short.
// The bytes come packed as a | b << 8 | c << 16.
inline int deflate_hash_packed(uint32_t three) { return int((three * 2654435761u) >> (32 - hash_bits)); }
inline uint32_t pack3(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16; }

struct deflate_state {
    // Chains hold absolute stream positions; a position is live while it lies in
    // the last 32 KiB.
    int32_t head[hash_buckets];    // a str holds under 2 GiB, so positions fit 32 bits
    int32_t older[window_size];
    int32_t total = 0;                 // bytes entered into the window so far
    // For input that arrives piece by piece: the bytes entered last (32 KiB or
    // more once there are that many), then the pending bytes: one contiguous view
    // that every match search reads back into. It is kept from piece to piece and
    // slid down only after another 32 KiB, so that many short pieces do not copy
    // the window each time.
    std::vector<uint8_t> view;
    int npending = 0;   // at most 2: the last bytes before the next input
    str out;
    uint64_t bit_buffer = 0;
    int bit_count = 0;
    bool header_pending = true;
    char obuf[8192];
    int olen = 0;

    deflate_state() {
        for (auto& h : head) h = -1;
    }

    void flush_out() {
        out.append(obuf, olen);
        olen = 0;
    }
    void put_bits(uint32_t value, int count) {
        bit_buffer |= uint64_t(value) << bit_count;
        bit_count += count;
        if (bit_count >= 32) {
            if (olen + 4 > int(sizeof obuf)) flush_out();
            for (int i = 0; i < 4; i++) obuf[olen++] = char(bit_buffer >> (8 * i));
            bit_buffer >>= 32;
            bit_count -= 32;
        }
    }
    void flush_bits() {
        while (bit_count >= 8) {
            if (olen + 1 > int(sizeof obuf)) flush_out();
            obuf[olen++] = char(bit_buffer);
            bit_buffer >>= 8;
            bit_count -= 8;
        }
    }
    void put_literal(int v) { put_bits(fixed.code[v], fixed.bits[v]); }
    void put_piece(int d, int len) {
        int lc = fixed.len_code[len];
        put_bits(fixed.code[257 + lc], fixed.bits[257 + lc]);
        if (length_extra[lc]) put_bits(uint32_t(len - length_base[lc]), length_extra[lc]);
        int dc = distance_code(d);
        put_bits(fixed.dist_code[dc], 5);
        if (dist_extra[dc]) put_bits(uint32_t(d - dist_base[dc]), dist_extra[dc]);
    }
    void put_match(int d, int64_t length) {
        while (length > 0) {
            int c = length > 260 ? 258 : (length >= 259 ? int(length - 3) : int(length));
            put_piece(d, c);
            length -= c;
        }
    }
    void insert_key(uint32_t key) {
        const int h = deflate_hash_packed(key);
        older[total & window_mask] = head[h];
        head[h] = total;
        total++;
    }
    // A piece copied into the view.
    void add_data(const uint8_t* bytes, int64_t n);
    // A piece at buf + start, where buf holds everything before it back to 32 KiB
    // (or to the stream's start), the pending bytes being the last of them.
    void compress(const uint8_t* buf, int64_t start, int64_t n);
    void finish(bool final_flag) {
        put_bits(0, 7);                      // end of the fixed block
        put_bits(final_flag ? 1 : 0, 3);     // stored block header
        flush_bits();
        if (bit_count > 0) put_bits(0, 8 - bit_count);
        flush_bits();
        put_bits(0x0000, 16);
        put_bits(0xFFFF, 16);
        flush_bits();
        flush_out();
    }
};

inline int64_t match_length(const uint8_t* a, const uint8_t* b, int64_t limit) {
    int64_t k = 0;
    while (k + 16 <= limit) {
        __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + k));
        __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + k));
        unsigned differ = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(x, y))) ^ 0xFFFFu;
        if (differ) return k + __builtin_ctz(differ);
        k += 16;
    }
    while (k + 8 <= limit) {
        uint64_t x, y;
        memcpy(&x, a + k, 8);
        memcpy(&y, b + k, 8);
        if (x != y) return k + (__builtin_ctzll(x ^ y) >> 3);
        k += 8;
    }
    while (k < limit && a[k] == b[k]) k++;
    return k;
}

void deflate_state::add_data(const uint8_t* input, int64_t n) {
    if (int64_t(view.size()) - npending > 2 * window_size) {
        size_t keep = size_t(window_size + npending);
        memmove(view.data(), view.data() + view.size() - keep, keep);
        view.resize(keep);
    }
    const int64_t start = int64_t(view.size());
    view.insert(view.end(), input, input + n);
    compress(view.data(), start, n);
}

void deflate_state::compress(const uint8_t* buf, int64_t start, int64_t n) {
    if (header_pending) {
        put_bits(0x9C78, 16);
        put_bits(2, 3);   // not final, fixed Huffman codes
        header_pending = false;
    }
    const uint8_t* in = buf + start;
    // Pending bytes enter the window once two bytes follow them.
    int entered = 0;
    for (int i = 0; i < npending; i++) {
        if ((npending - i) + n < 3) break;
        insert_key(pack3(in - npending + i));
        entered++;
    }
    npending -= entered;   // those left stay the last bytes before the input

    int64_t pos = 0;
    auto pass = [&](int64_t count) {
        const int64_t end = pos + count;
        const int64_t bulk = end < n - 2 ? end : n - 2;   // bytes with two more after them
        if (pos < bulk) {
            // Within a run of one repeated byte every position files behind the
            // one before it: no need to read the bucket head back each time.
            uint32_t three = pack3(in + pos);
            uint32_t last = ~three;
            for (;;) {
                const int h = deflate_hash_packed(three);
                older[total & window_mask] = three == last ? total - 1 : head[h];
                head[h] = total;
                total++;
                last = three;
                if (++pos == bulk) break;
                three = (three >> 8) | uint32_t(in[pos + 2]) << 16;
            }
        }
        if (pos < end) {
            npending += int(end - pos);
            pos = end;
        }
    };

    bool deferred = false;
    int64_t def_len = 0;
    int def_dist = 0;
    int def_byte = 0;
    while (pos < n) {
        int64_t best_len = 0;
        int best_dist = 0;
        int64_t rem = n - pos;
        // With a match deferred, only a match longer than its length + 1 changes
        // what is written: shorter candidates need not be measured, and where
        // none can be that long the search is skipped. The candidates walked and
        // counted stay the same, so the choice is the same.
        const int64_t floor = deferred ? def_len + 1 : 0;
        if (rem > 2 && floor < rem) {
            const uint32_t key = pack3(in + pos);
            const uint8_t* here = in + pos;
            int candidates = 0;
            int64_t bar = floor;   // a candidate must be longer than this
            const int most = deferred && def_len >= good_match ? max_candidates / 4 : max_candidates;
            for (int32_t q = head[deflate_hash_packed(key)]; q >= 0 && candidates < most; q = older[q & window_mask]) {
                const int32_t d = total - q;
                if (d > window_size) break;
                const uint8_t* m = here - d;
                uint32_t head4;   // m[3] is at most here[2]: still inside the data
                memcpy(&head4, m, 4);
                if ((head4 & 0xFFFFFFu) != key) continue;
                candidates++;
                if (bar >= 3) {
                    // bytes bar - 3 .. bar must all match to go beyond bar
                    uint32_t x, y;
                    memcpy(&x, m + bar - 3, 4);
                    memcpy(&y, here + bar - 3, 4);
                    if (x != y) continue;
                } else if (bar > 0 && m[bar] != here[bar]) {
                    continue;
                }
                const int64_t len = 3 + match_length(m + 3, here + 3, rem - 3);
                if (len > bar) {
                    best_len = len;
                    best_dist = d;
                    bar = len;
                    if (len == rem) break;   // nothing later can be longer
                }
            }
        }
        if (best_len >= 3) {
            if (!deferred) {
                deferred = true;
                def_len = best_len;
                def_dist = best_dist;
                def_byte = in[pos];
                pass(1);
            } else if (best_len > def_len + 1) {
                put_literal(def_byte);
                def_len = best_len;
                def_dist = best_dist;
                def_byte = in[pos];
                pass(1);
            } else {
                put_match(def_dist, def_len);
                pass(def_len - 1);
                deferred = false;
            }
        } else if (deferred) {
            put_match(def_dist, def_len);
            pass(def_len - 1);
            deferred = false;
        } else {
            put_literal(in[pos]);
            pass(1);
        }
    }
}

}  // namespace

uint32_t adler32(uint32_t adler, const unsigned char* data, int64_t n) {
    constexpr uint32_t base = 65521;
    // 5552 bytes is the longest run before b can overflow 32 bits; the vector
    // part takes whole 16-byte blocks of it.
    constexpr int64_t nmax_blocks = 5552 / 16;
    uint32_t a = adler & 0xFFFF, b = adler >> 16;
    // weights 16..1 of the bytes of a block in b's sum
    const __m128i weight_lo = _mm_setr_epi16(16, 15, 14, 13, 12, 11, 10, 9);
    const __m128i weight_hi = _mm_setr_epi16(8, 7, 6, 5, 4, 3, 2, 1);
    const __m128i zero = _mm_setzero_si128();
    while (n >= 16) {
        int64_t blocks = n / 16 < nmax_blocks ? n / 16 : nmax_blocks;
        n -= blocks * 16;
        // Per block: b += 16·a + Σ (16 − i)·byte[i], a += Σ byte[i]. The sums of
        // the earlier blocks of this run are kept apart (prefix) and added to b
        // sixteen-fold at the end.
        __m128i sum = zero, prefix = zero, weighted = zero;
        const uint64_t a0 = a;
        for (int64_t k = 0; k < blocks; k++, data += 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data));
            prefix = _mm_add_epi32(prefix, sum);
            sum = _mm_add_epi32(sum, _mm_sad_epu8(v, zero));
            weighted = _mm_add_epi32(weighted, _mm_madd_epi16(_mm_unpacklo_epi8(v, zero), weight_lo));
            weighted = _mm_add_epi32(weighted, _mm_madd_epi16(_mm_unpackhi_epi8(v, zero), weight_hi));
        }
        alignas(16) uint32_t s[4], p[4], w[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(s), sum);
        _mm_store_si128(reinterpret_cast<__m128i*>(p), prefix);
        _mm_store_si128(reinterpret_cast<__m128i*>(w), weighted);
        // the byte sums sit in lanes 0 and 2 (two 64-bit sums of eight bytes)
        const uint64_t block_sum = uint64_t(s[0]) + s[2];
        const uint64_t prefix_sum = uint64_t(p[0]) + p[2];
        const uint64_t weight_sum = uint64_t(w[0]) + w[1] + w[2] + w[3];
        b = uint32_t((b + 16 * uint64_t(blocks) * a0 + 16 * prefix_sum + weight_sum) % base);
        a = uint32_t((a0 + block_sum) % base);
    }
    while (n-- > 0) {
        a += *data++;
        b += a;
    }
    return (b % base) << 16 | (a % base);
}

namespace {
str compress_one(const str& text, bool complete) {
    if (text.empty()) return str();
    auto* st = new deflate_state;
    st->compress(text.udata(), 0, text.length());
    st->finish(complete);
    str out = st->out;
    delete st;
    if (complete) {
        uint32_t a = adler32(1, text.udata(), text.length());
        out += str(char(a >> 24), char(a >> 16), char(a >> 8), char(a));
    }
    return out;
}
}  // namespace

// Each entry point marks itself as the current location for a crash report and
// closes the section at once: the work itself is not measured.
str zlib_compress(const str& text) {
    { resource_scope mark("zlib_compress"); }
    return compress_one(text, true);
}

str zlib_compress_flush(const str& text) {
    { resource_scope mark("zlib_compress"); }
    return compress_one(text, false);
}

str zlib_compress_png(const std::vector<str>& pieces) {
    { resource_scope mark("zlib_compress_png"); }
    if (pieces.empty()) return str();
    auto* st = new deflate_state;
    for (const str& p : pieces) st->add_data(p.udata(), p.length());
    st->finish(true);
    str out = st->out;
    delete st;
    return out;
}

str zlib_compress_png_rows(const unsigned char* rows, int64_t row_length, int64_t count) {
    { resource_scope mark("zlib_compress_png"); }
    if (count <= 0) return str();
    auto* st = new deflate_state;
    for (int64_t r = 0; r < count; r++) st->compress(rows, r * row_length, row_length);
    st->finish(true);
    str out = st->out;
    delete st;
    return out;
}

// ---------------------------------------------------------------- inflater

struct huffman_entry {
    uint8_t length;
    int16_t symbol;
    huffman_table* sub;
};

struct huffman_table {
    uint32_t mask;
    int bits;
    huffman_entry* entries;
};

namespace {

void huffman_table_free(huffman_table* t) {
    if (!t) return;
    for (uint32_t i = 0; i <= t->mask; i++) huffman_table_free(t->entries[i].sub);
    delete[] t->entries;
    delete t;
}

huffman_table* huffman_table_build_level(const uint16_t* codes, const uint8_t* lengths, int count, uint32_t prefix,
                                         int consumed, int bits) {
    auto* t = new huffman_table;
    t->bits = bits;
    t->mask = (1u << bits) - 1;
    t->entries = new huffman_entry[size_t(t->mask) + 1];
    for (uint32_t i = 0; i <= t->mask; i++) t->entries[i] = huffman_entry{0, -1, nullptr};
    uint32_t prefix_mask = consumed >= 32 ? ~0u : ((1u << consumed) - 1);
    for (int s = 0; s < count; s++) {
        int len = lengths[s];
        if (len <= consumed) continue;
        if ((codes[s] & prefix_mask) != prefix) continue;
        uint32_t f = uint32_t(codes[s]) >> consumed;
        int rest = len - consumed;
        uint32_t step = rest >= 31 ? 0xFFFFFFFFu : (1u << rest);
        for (uint64_t g = f & t->mask; g <= t->mask; g += step) {
            huffman_entry& e = t->entries[g];
            e.symbol = int16_t(s);
            if (rest > e.length) e.length = uint8_t(rest);
        }
    }
    for (uint32_t i = 0; i <= t->mask; i++) {
        huffman_entry& e = t->entries[i];
        if (e.length > bits) {
            int sub_bits = e.length - bits < 7 ? e.length - bits : 7;
            e.symbol = -1;
            e.length = uint8_t(bits);
            e.sub = huffman_table_build_level(codes, lengths, count, prefix | (i << consumed), consumed + bits, sub_bits);
        }
    }
    return t;
}

huffman_table* huffman_table_from_lengths(const uint8_t* lengths, int count) {
    int bl_count[16] = {};
    int max_len = 0;
    for (int i = 0; i < count; i++) {
        bl_count[lengths[i]]++;
        if (lengths[i] > max_len) max_len = lengths[i];
    }
    bl_count[0] = 0;
    uint32_t first[16] = {};
    uint32_t code = 0;
    for (int b = 1; b <= 15; b++) {
        first[b] = code;
        code = (code + uint32_t(bl_count[b])) << 1;
    }
    uint16_t codes[320];
    for (int i = 0; i < count; i++) {
        int l = lengths[i];
        codes[i] = l > 0 ? uint16_t(reverse_bits(first[l]++, l)) : 0;
    }
    return huffman_table_build_level(codes, lengths, count, 0, 0, max_len < 9 ? max_len : 9);
}

// -1: more input needed, -2: invalid code. The caller's bits change only when a
// symbol is returned.
inline int huffman_decode(uint64_t& buffer, int32_t& count, const huffman_table* t) {
    uint64_t b = buffer;
    int32_t c = count;
    for (;;) {
        const huffman_entry& e = t->entries[b & t->mask];
        if (c < e.length) return -1;
        if (e.length == 0 && e.sub == nullptr && e.symbol < 0) {
            // An unassigned entry read with bits that have not arrived yet may
            // still become a valid code: only a fully read index is invalid.
            return c < t->bits ? -1 : -2;
        }
        b >>= e.length;
        c -= e.length;
        if (e.symbol >= 0) {
            buffer = b;
            count = c;
            return e.symbol;
        }
        if (!e.sub) return -2;
        t = e.sub;
    }
}

constexpr uint8_t code_length_order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

}  // namespace

inflater::inflater() {
    window = new uint8_t[window_size];
    memset(window, 0, window_size);
    reset();
}

inflater::inflater(const inflater&) : inflater() {}

inflater& inflater::operator=(const inflater& o) {
    if (this != &o) {
        output_limit = -1;
        reset();
    }
    return *this;
}

inflater::~inflater() {
    free_tables();
    delete[] window;
}

void inflater::free_current() {
    if (cur_lit && cur_lit != fixed_lit) huffman_table_free(cur_lit);
    if (cur_dist && cur_dist != fixed_dist) huffman_table_free(cur_dist);
    cur_lit = cur_dist = nullptr;
}

void inflater::free_tables() {
    free_current();
    huffman_table_free(code_len_table);
    huffman_table_free(fixed_lit);
    huffman_table_free(fixed_dist);
    code_len_table = fixed_lit = fixed_dist = nullptr;
}

void inflater::reset() {
    free_tables();
    uint8_t lens[288];
    for (int i = 0; i < 288; i++) lens[i] = i < 144 ? 8 : (i < 256 ? 9 : (i < 280 ? 7 : 8));
    fixed_lit = huffman_table_from_lengths(lens, 288);
    for (int i = 0; i < 32; i++) lens[i] = 5;
    fixed_dist = huffman_table_from_lengths(lens, 32);
    state = 0;
    final_block = false;
    error = false;
    bit_buffer = 0;
    bit_count = 0;
    window_pos = 0;
    produced = 0;
}

void inflater::reset_raw() {
    // A message may have ended (or failed) inside a block of its own codes:
    // the next one starts at a block boundary and builds its own.
    free_current();
    state = 1;
    final_block = false;
    error = false;
    bit_buffer = 0;
    bit_count = 0;
    produced = 0;
}

namespace {

// The output of one inflate call, written straight into the text that is
// returned: no copy of the whole output at the end. Back-references reach into
// it directly; only what lies before this call comes from the inflater's window.
struct inflate_output {
    str text;   // every byte of its node is claimed, as room to write into
    char* buf = nullptr;
    int64_t len = 0;
    int64_t cap = 0;
    void grow(int64_t need) {
        int64_t c = cap ? 2 * cap : 4096;
        while (c < len + need) c *= 2;
        if (c > str_pool_largest_block) c = str_pool_largest_block;
        str bigger;
        char* nb = bigger.writable(int(c));
        // The node's room past what was asked for is claimed too (the sole
        // owner grows in place), so that the next growth comes later.
        int room = bigger.buffer_size() - int(c);
        if (room > 0) bigger.writable(room);
        if (len) memcpy(nb, buf, size_t(len));
        text = static_cast<str&&>(bigger);
        buf = nb;
        cap = text.length();
    }
    void ensure(int64_t need) {
        if (len + need > cap) grow(need);
    }
    // The bytes written, in a block no larger than their length takes.
    str take() { return len == 0 ? str() : own_text(text.left(int(len))); }
};

}  // namespace

str inflater::inflate(const str& input) {
    if (error) return str();
    inflate_output out;
    out.grow(int64_t(input.length()) * 4 + 256);
    const uint8_t* in = input.udata();
    int64_t in_len = input.length();
    int64_t in_pos = 0;
    bool fail = false;
    const int32_t history_end = window_pos;   // the window's newest byte is just before this

    auto drop_bits = [&](int n) {
        bit_buffer >>= n;
        bit_count -= n;
    };
    auto refill = [&] {
        if (bit_count <= 56 && in_pos + 8 <= in_len) {
            uint64_t w;
            memcpy(&w, in + in_pos, 8);
            int take = (63 - bit_count) >> 3;
            bit_buffer |= w << bit_count;
            if (take < 8) bit_buffer &= (uint64_t(1) << (bit_count + take * 8)) - 1;
            bit_count += take * 8;
            in_pos += take;
            return;
        }
        while (bit_count <= 56 && in_pos < in_len) {
            bit_buffer |= uint64_t(in[in_pos++]) << bit_count;
            bit_count += 8;
        }
    };
    // An output no text can hold fails as one over the caller's limit does.
    auto over_limit = [&](int64_t more) {
        produced += more;
        return (output_limit >= 0 && produced > output_limit) || out.len + more > str_pool_largest_block;
    };
    auto put_byte = [&](uint8_t b) {
        out.ensure(1);
        out.buf[out.len++] = char(b);
    };
    // Copies len bytes from dist back; overlapping copies repeat, as deflate wants.
    auto copy_match = [&](int dist, int len) {
        out.ensure(len);
        char* dst = out.buf + out.len;
        if (dist > out.len) {
            int from_window = int(dist - out.len);
            int k = from_window < len ? from_window : len;
            int from = (history_end - from_window) & window_mask;
            for (int i = 0; i < k; i++) {
                dst[i] = char(window[from]);
                from = (from + 1) & window_mask;
            }
            dst += k;
            out.len += k;
            len -= k;
            if (len == 0) return;
        }
        const char* src = dst - dist;
        if (dist >= len) {
            memcpy(dst, src, size_t(len));
        } else if (dist >= 8) {
            int i = 0;
            for (; i + 8 <= len; i += 8) memcpy(dst + i, src + i, 8);
            for (; i < len; i++) dst[i] = src[i];
        } else {
            for (int i = 0; i < len; i++) dst[i] = src[i];
        }
        out.len += len;
    };

    while (!fail && (in_pos < in_len || bit_count > 0)) {
        refill();
        if (state == 1 && final_block) break;
        bool need_more = false;
        switch (state) {
        case 0: {
            if (bit_count < 16) { need_more = true; break; }
            unsigned cmf = unsigned(bit_buffer & 0xFF), flg = unsigned((bit_buffer >> 8) & 0xFF);
            drop_bits(16);
            if ((cmf & 0x0F) != 8 || (cmf & 0x80) || (flg & 0x20) || (cmf * 256 + flg) % 31 != 0) { fail = true; break; }
            state = 1;
            break;
        }
        case 1: {
            if (bit_count < 3) { need_more = true; break; }
            final_block = (bit_buffer & 1) != 0;
            int type = int((bit_buffer >> 1) & 3);
            drop_bits(3);
            if (type == 0) { drop_bits(bit_count % 8); state = 10; }
            else if (type == 1) { free_current(); cur_lit = fixed_lit; cur_dist = fixed_dist; state = 6; }
            else if (type == 2) state = 2;
            else fail = true;
            break;
        }
        case 2:
            if (bit_count < 14) { need_more = true; break; }
            hlit = 257 + int(bit_buffer & 31);
            hdist = 1 + int((bit_buffer >> 5) & 31);
            hclen = 4 + int((bit_buffer >> 10) & 15);
            drop_bits(14);
            memset(code_length_lengths, 0, sizeof code_length_lengths);
            index = 0;
            state = 3;
            break;
        case 3:
            while (index < hclen && bit_count >= 3) {
                code_length_lengths[code_length_order[index++]] = uint8_t(bit_buffer & 7);
                drop_bits(3);
            }
            if (index < hclen) { need_more = true; break; }
            huffman_table_free(code_len_table);
            code_len_table = huffman_table_from_lengths(code_length_lengths, 19);
            index = 0;
            state = 4;
            break;
        case 4: {
            while (index < hlit + hdist) {
                int sym = huffman_decode(bit_buffer, bit_count, code_len_table);
                if (sym == -1) { need_more = true; break; }
                if (sym == -2) { fail = true; break; }
                if (sym < 16) { code_lengths[index++] = uint8_t(sym); continue; }
                if (sym == 16) { repeat_value = index > 0 ? code_lengths[index - 1] : 0; repeat_bits = 2; repeat_base = 3; }
                else if (sym == 17) { repeat_value = 0; repeat_bits = 3; repeat_base = 3; }
                else { repeat_value = 0; repeat_bits = 7; repeat_base = 11; }
                state = 5;
                break;
            }
            if (need_more || fail || state == 5) break;
            free_current();
            cur_lit = huffman_table_from_lengths(code_lengths, hlit);
            cur_dist = huffman_table_from_lengths(code_lengths + hlit, hdist);
            huffman_table_free(code_len_table);
            code_len_table = nullptr;
            state = 6;
            break;
        }
        case 5: {
            if (bit_count < repeat_bits) { need_more = true; break; }
            int n = repeat_base + int(bit_buffer & ((1u << repeat_bits) - 1));
            drop_bits(repeat_bits);
            while (n-- > 0 && index < hlit + hdist) code_lengths[index++] = repeat_value;
            state = 4;
            break;
        }
        case 6:
            // The common path: with 48 bits at hand a whole literal or match
            // (code, extra bits, distance code, extra bits) decodes in one go.
            for (;;) {
                if (bit_count < 48) refill();
                int sym = huffman_decode(bit_buffer, bit_count, cur_lit);
                if (sym == -1) { need_more = true; break; }
                if (sym < 0) { fail = true; break; }
                if (sym < 256) {
                    if (over_limit(1)) { fail = true; break; }
                    put_byte(uint8_t(sym));
                    continue;
                }
                if (sym == 256) {
                    free_current();
                    state = 1;
                    break;
                }
                if (sym > 285) { fail = true; break; }
                symbol = sym;
                if (bit_count < 33) { state = 7; break; }   // finish it one step at a time
                int c = sym - 257;
                int eb = length_extra[c];
                copy_length = length_base[c] + int(bit_buffer & ((1u << eb) - 1));
                drop_bits(eb);
                int dsym = huffman_decode(bit_buffer, bit_count, cur_dist);
                if (dsym < 0 || dsym > 29) { fail = true; break; }
                int deb = dist_extra[dsym];
                int dist = dist_base[dsym] + int(bit_buffer & ((1u << deb) - 1));
                drop_bits(deb);
                if (over_limit(copy_length)) { fail = true; break; }
                copy_match(dist, copy_length);
            }
            break;
        case 7: {
            int c = symbol - 257;
            int eb = length_extra[c];
            if (bit_count < eb) { need_more = true; break; }
            copy_length = length_base[c] + int(bit_buffer & ((1u << eb) - 1));
            drop_bits(eb);
            state = 8;
            break;
        }
        case 8: {
            int sym = huffman_decode(bit_buffer, bit_count, cur_dist);
            if (sym == -1) { need_more = true; break; }
            if (sym < 0 || sym > 29) { fail = true; break; }
            symbol = sym;
            state = 9;
            break;
        }
        case 9: {
            int eb = dist_extra[symbol];
            if (bit_count < eb) { need_more = true; break; }
            int dist = dist_base[symbol] + int(bit_buffer & ((1u << eb) - 1));
            drop_bits(eb);
            if (over_limit(copy_length)) { fail = true; break; }
            copy_match(dist, copy_length);
            state = 6;
            break;
        }
        case 10:
            if (bit_count < 16) { need_more = true; break; }
            stored_length = int(bit_buffer & 0xFFFF);
            drop_bits(16);
            state = 11;
            break;
        case 11: {
            if (bit_count < 16) { need_more = true; break; }
            int nlen = int(bit_buffer & 0xFFFF);
            drop_bits(16);
            if ((nlen ^ 0xFFFF) != stored_length) { fail = true; break; }
            state = stored_length == 0 ? 1 : 12;
            break;
        }
        case 12:
            while (stored_length > 0 && bit_count >= 8) {
                if (over_limit(1)) { fail = true; break; }
                put_byte(uint8_t(bit_buffer & 0xFF));
                drop_bits(8);
                stored_length--;
                if (bit_count < 8) refill();
            }
            if (fail) break;
            if (stored_length == 0) state = 1;
            else need_more = true;
            break;
        default:
            fail = true;
        }
        if (need_more && in_pos >= in_len) break;
    }
    if (fail) {
        error = true;
        return str();
    }
    // The newest 32 KiB of this call's output become the window for the next call,
    // each byte at its own position: a call that made more than the window
    // skips the older part, so its kept bytes start past the window position.
    int64_t keep = out.len < window_size ? out.len : window_size;
    const char* tail = out.buf + out.len - keep;
    int32_t wp = int32_t((window_pos + out.len - keep) & window_mask);
    for (int64_t i = 0; i < keep;) {
        int64_t run = window_size - wp;
        if (run > keep - i) run = keep - i;
        memcpy(window + wp, tail + i, size_t(run));
        i += run;
        wp = int32_t((wp + run) & window_mask);
    }
    window_pos = int32_t((window_pos + out.len) & window_mask);
    return out.take();
}

void zlib_deflate(const str& input, std::vector<str>& out, int64_t max_output) {
    { resource_scope mark("zlib_deflate"); }
    inflater inf;
    inf.set_output_limit(max_output);
    int n = input.length();
    out.reserve(out.size() + size_t((n + 299) / 300));
    for (int pos = 0; pos < n; pos += 300) out.push_back(inf.inflate(input.substr(pos, 300)));
}
