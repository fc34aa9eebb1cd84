#include "fax/t4_encoder.h"
#include "fax/t4_codes.h"

t4_encoder::t4_encoder(const str& page, int page_width, int page_height)
    : bitmap(page), width(page_width), height(page_height < 0 ? 0 : page_height) {
    t4_code_tables_init();
    int need = (width + 7) / 8 * height;
    if (bitmap.length() < need) bitmap += str(uint8_t(0), need - bitmap.length());
}

void t4_encoder::put_code(uint16_t bits, int length) {
    for (int i = length - 1; i >= 0; i--) {
        if ((bits >> i) & 1) current_byte = uint8_t(current_byte | (128 >> bit_count));
        if (++bit_count == 8) {
            output.append_char(char(current_byte));
            current_byte = 0;
            bit_count = 0;
        }
    }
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
    const unsigned char* bytes = bitmap.udata();
    int size = bitmap.length(), row = y * (width / 8), start = x;
    while (x < width) {
        int index = row + x / 8;
        bool pixel = index < size && (bytes[index] & (128 >> (x % 8)));
        if (pixel != black) break;
        x++;
    }
    return x - start;
}

str t4_encoder::encode() {
    output.reserve(width / 8 * height / 8 + 64);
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
        output.append_char(char(current_byte));
        current_byte = 0;
        bit_count = 0;
    }
    return output;
}
