#include "fax/t4_encoder.h"
#include "fax/t4_codes.h"
#include <algorithm>
#include <cstring>

t4_encoder::t4_encoder(const str& page, int page_width, int page_height)
    : bitmap(page), width(page_width), height(page_height < 0 ? 0 : page_height) {
    t4_code_tables_init();
    int need = (width + 7) / 8 * height;
    if (bitmap.length() < need) bitmap += str(uint8_t(0), need - bitmap.length());
}

namespace {

// The whole code of every run up to 2623 pixels: make-up and terminating code
// joined (at most 25 bits), so that a run is one write.
struct run_code {
    uint32_t bits;
    uint8_t length;
};
struct run_tables {
    run_code white[2624], black[2624];
    run_tables() {
        for (int colour = 0; colour < 2; colour++) {
            const t4_code* terminating = colour ? t4_black_terminating_codes : t4_white_terminating_codes;
            const t4_code* makeup = colour ? t4_black_makeup_codes : t4_white_makeup_codes;
            run_code* out = colour ? black : white;
            for (int run = 0; run < 2624; run++) {
                uint32_t bits = 0;
                int length = 0;
                if (run > 63) {
                    const t4_code& m = makeup[(run - 64) / 64];
                    bits = m.bits;
                    length = m.length;
                }
                const t4_code& t = terminating[run > 63 ? (run - 64) % 64 : run];
                out[run] = run_code{(bits << t.length) | t.bits, uint8_t(length + t.length)};
            }
        }
    }
};
const run_tables& runs() {
    static const run_tables tables;
    return tables;
}

// The run of one colour from pixel x of a row.
inline int run_length(const unsigned char* row, int row_bytes, int width, int x, bool black) {
    int start = x;
    // Eight bytes at a time while they lie inside the row, then a byte at a
    // time: the pixels from x that end the run are the 1 bits (after
    // inverting for a black run) of the word shifted to x; the bits shifted
    // in are 0 and so never end a run.
    while (x < width) {
        int at = x / 8;
        if (at + 8 <= row_bytes) {
            uint64_t w;
            memcpy(&w, row + at, 8);
            w = __builtin_bswap64(w);
            if (black) w = ~w;
            w <<= x % 8;
            if (w == 0) {
                x += 64 - x % 8;
                continue;
            }
            x += __builtin_clzll(w);
            break;
        }
        uint8_t b = row[at];
        if (black) b = uint8_t(~b);
        b = uint8_t(b << (x % 8));
        if (b == 0) {
            x += 8 - x % 8;
            continue;
        }
        x += __builtin_clz(unsigned(b)) - 24;
        break;
    }
    return (x < width ? x : width) - start;
}

}  // namespace

void t4_encoder::put_code(uint32_t bits, int length) {
    // The bits go into an accumulator and leave it 32 at a time, first bit
    // the most significant: the same bytes as one bit after the other. The
    // caller has made room for them.
    accumulator = (accumulator << length) | bits;
    bit_count += length;
    if (bit_count >= 32) {
        bit_count -= 32;
        uint32_t word = __builtin_bswap32(uint32_t(accumulator >> bit_count));
        memcpy(&bytes[fill], &word, 4);
        fill += 4;
        accumulator &= (uint64_t(1) << bit_count) - 1;
    }
}

void t4_encoder::put_run(int run, bool black) {
    const t4_code* makeup = black ? t4_black_makeup_codes : t4_white_makeup_codes;
    // Wider than the tables reach: extended make-up codes in a row, as T.4
    // allows for runs above 2560.
    while (run > 2623) {
        put_code(makeup[39].bits, makeup[39].length);
        run -= 2560;
    }
    const run_code& c = black ? runs().black[run] : runs().white[run];
    put_code(c.bits, c.length);
}

str t4_encoder::encode() {
    runs();
    int row_bytes = width / 8;
    const unsigned char* base = bitmap.udata();
    for (int y = 0; y < height; y++) {
        const unsigned char* row = base + y * row_bytes;
        // Room for the line's worst case: a code of at most 6 bits a pixel
        // (runs of one white pixel), the EOL and a flushed word.
        size_t need = fill + size_t(width) + 16;
        if (bytes.size() < need) bytes.resize(std::max(need, bytes.size() * 2));
        put_code(1, 12);
        bool black = false;
        for (int x = 0; x < width;) {
            int run = run_length(row, row_bytes, width, x, black);
            put_run(run, black);
            x += run;
            black = !black;
        }
    }
    if (bytes.size() < fill + 16) bytes.resize(fill + 16);
    for (int i = 0; i < 6; i++) put_code(1, 12);
    while (bit_count >= 8) {
        bit_count -= 8;
        bytes[fill++] = char(uint8_t(accumulator >> bit_count));
    }
    if (bit_count > 0) bytes[fill++] = char(uint8_t(accumulator << (8 - bit_count)));
    accumulator = 0;
    bit_count = 0;
    output = str(bytes.data(), int(fill));
    return output;
}
