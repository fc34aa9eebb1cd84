// The fax document: the page format of a fax, the T.4 line receiver of the
// page being received, the page data kept so far and the PDF 1.3 file being
// built from it (one CCITTFaxDecode image per page).
#pragma once
#include "core/str.h"
#include <cstdint>
#include <map>
#include <vector>

class fax_document {
public:
    fax_document();
    fax_document(const fax_document&) = delete;
    fax_document& operator=(const fax_document&) = delete;

    void reset();
    void set_page_format(int port, int k_value, int horizontal, int vertical, int page_width);
    // One received bit, in transmission order.
    void receive_bit(int bit);
    // The received bytes, each most significant bit first.
    void receive_bytes(const unsigned char* data, int n);
    void end_page();
    void finish();
    str text() const;

    int pages() const { return page_count; }
    int page_rows() const { return rows; }
    int page_width() const { return width; }
    int64_t size() const { return byte_count; }
    const str& current_page_data() const { return page_data; }

    // The longest line kept between two EOLs: longer ones are bad lines.
    static constexpr int max_line_bits = 8 * 2432;

private:
    void new_page();
    void start();
    void append(const str& piece);
    void end_line();
    // The line bits from a position on, kept in a register between codes:
    // bits holds them from its most significant bit, avail how many are valid.
    struct bit_cache {
        uint64_t bits = 0;
        int avail = 0;
    };
    int decode_run(int& position, bool white, bit_cache& cache);
    bool decode_1d(int start);
    bool decode_2d(int start);
    void find_b1_b2(bool white, bool want_b2);
    void fill_to(int target, bool& white, bool switch_colour);
    void put_bit(int bit);
    void put_line_bits();
    void flush_bits();
    // The line's bits, packed most significant first; every bit past
    // line_size is 0, so a look past the line's end reads zeros.
    int line_bit(int position) const {
        return int(line_words[size_t(position >> 6)] >> (63 - (position & 63))) & 1;
    }
    uint64_t line_window(int position) const;
    void cut_line(int size);
    void clear_line() { cut_line(0); }
    bool log_enabled(int level);
    void log(const str& text);

    int page_count = 0;
    str page_data;
    uint8_t current_byte = 0;
    uint8_t bit_mask = 128;
    int width = 0;
    std::vector<str> chunks;
    int64_t byte_count = 0;
    int k = 0;
    int x_scale = 100;
    int y_scale = 100;
    std::map<int, int64_t> object_offsets;
    std::vector<uint64_t> line_words;
    int line_size = 0;
    std::vector<uint8_t> reference_line;   // 1 = white
    std::vector<uint8_t> coding_line;
    int a0 = 0;
    int b1 = 0;
    int b2 = 0;
    int zero_run = 0;
    int rows = 0;
    int media_port = 0;
    int log_level = 0;
    bool line_too_long = false;
};
