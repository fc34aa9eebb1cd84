#include "fax/t4_encoder.h"
#include "fax/t4_codes.h"

t4_encoder::t4_encoder(const str& page, int page_width, int page_height)
    : bitmap(page), width(page_width), height(page_height < 0 ? 0 : page_height) {
    t4_code_tables_init();
    int need = (width + 7) / 8 * height;
    if (bitmap.length() < need) bitmap += str(uint8_t(0), need - bitmap.length());
}

void t4_encoder::put_code(uint16_t bits, int length) {
    // The bits go into an accumulator and leave it a byte at a time, first
    // bit the most significant: the same bytes as one bit after the other.
    accumulator = (accumulator << length) | bits;
    bit_count += length;
    while (bit_count >= 8) {
        bit_count -= 8;
        bytes.push_back(char(uint8_t(accumulator >> bit_count)));
    }
    accumulator &= (uint64_t(1) << bit_count) - 1;
}

void t4_encoder::put_run(int run, bool black) {
    const t4_code* terminating = black ? t4_black_terminating_codes : t4_white_terminating_codes;
    const t4_code* makeup = black ? t4_black_makeup_codes : t4_white_makeup_codes;
    // Wider than the tables reach: extended make-up codes in a row, as T.4
    // allows for runs above 2560.
    while (run > 2623) {
        put_code(makeup[39].bits, makeup[39].length);
        run -= 2560;
    }
    if (run > 63) {
        const t4_code& m = makeup[(run - 64) / 64];
        put_code(m.bits, m.length);
        run = (run - 64) % 64;
    }
    put_code(terminating[run].bits, terminating[run].length);
}

int t4_encoder::run_length(int x, int y, bool black) const {
    const unsigned char* row = bitmap.udata() + y * (width / 8);
    int start = x;
    // A byte at a time: the pixels from x that end the run are the 1 bits
    // (after inverting for a black run) of the byte shifted to x.
    while (x < width) {
        uint8_t b = row[x / 8];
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

str t4_encoder::encode() {
    bytes.reserve(size_t(width / 8 * height / 8 + 64));
    for (int y = 0; y < height; y++) {
        put_code(1, 12);
        bool black = false;
        for (int x = 0; x < width;) {
            int run = run_length(x, y, black);
            put_run(run, black);
            x += run;
            black = !black;
        }
    }
    for (int i = 0; i < 6; i++) put_code(1, 12);
    if (bit_count > 0) {
        bytes.push_back(char(uint8_t(accumulator << (8 - bit_count))));
        accumulator = 0;
        bit_count = 0;
    }
    output = str(bytes.data(), int(bytes.size()));
    return output;
}
