#include "fax/fax_document.h"
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include "core/format.h"
#include "core/version.h"
#include "fax/fax_hooks.h"
#include "fax/t4_codes.h"
#include <algorithm>

fax_port_hooks fax_hooks;

namespace {

// Pixels past this are only counted: a line that long is dropped anyway.
int pixel_limit(int width) { return std::max(width, 0) + 1; }

void set_pixels(std::vector<uint8_t>& line, int from, int to, bool white, int limit) {
    if (from < 0) from = 0;
    if (to > limit) to = limit;
    if (from >= to) return;
    if (int(line.size()) < to) line.resize(size_t(to), 1);
    std::fill(line.begin() + from, line.begin() + to, uint8_t(white ? 1 : 0));
}

str number(int64_t value) { return str(long(value)); }

}  // namespace

fax_document::fax_document() {
    t4_code_tables_init();
    line_bits.reserve(2432);
    reset();
}

void fax_document::reset() {
    page_data.clear();
    current_byte = 0;
    bit_mask = 128;
    width = 0;
    chunks.clear();
    byte_count = 0;
    k = 0;
    x_scale = 100;
    y_scale = 100;
    object_offsets.clear();
    line_bits.clear();
    reference_line.clear();
    coding_line.clear();
    a0 = b1 = b2 = zero_run = rows = 0;
    media_port = 0;
    page_count = 0;
    line_too_long = false;
}

void fax_document::set_page_format(int port, int k_value, int horizontal, int vertical, int page_width) {
    media_port = port;
    k = k_value;
    x_scale = horizontal > 0 ? horizontal : 100;
    y_scale = vertical > 0 ? vertical : 100;
    width = page_width;
    reference_line.clear();
    coding_line.clear();
    reference_line.reserve(size_t(std::max(width, 0)));
    coding_line.reserve(size_t(std::max(width, 0)));
}

void fax_document::new_page() {
    line_bits.clear();
    a0 = b1 = b2 = zero_run = rows = 0;
    line_too_long = false;
    page_data.clear();
    current_byte = 0;
    bit_mask = 128;
}

bool fax_document::log_enabled(int level) {
    if (!fax_hooks.log_enabled || !fax_hooks.log_enabled(media_port, level)) return false;
    log_level = level;
    return true;
}

void fax_document::log(const str& text) {
    if (fax_hooks.log) fax_hooks.log(media_port, log_level, text, str());
}

// ---- line receiver ----

void fax_document::receive_bit(int bit) {
    if (bit) {
        if (zero_run == 11) {
            zero_run = 0;
            end_line();
            return;
        }
        zero_run = 0;
    } else {
        if (zero_run == 11) return;
        zero_run++;
    }
    if (int(line_bits.size()) >= max_line_bits) {
        // A sender that never ends its line: the line is bad, and the bits
        // are not kept.
        line_too_long = true;
        return;
    }
    line_bits.push_back(uint8_t(bit ? 1 : 0));
}

void fax_document::receive_bytes(const unsigned char* data, int n) {
    for (int i = 0; i < n; i++) {
        uint8_t b = data[i];
        // A whole byte at once when it can hold no EOL and no fill beyond
        // eleven zeros: the bits it adds and the zero run it leaves are the
        // same as bit by bit.
        int leading = b ? __builtin_clz(unsigned(b)) - 24 : 8;
        if (zero_run + leading < 11 && int(line_bits.size()) + 8 <= max_line_bits) {
            size_t at = line_bits.size();
            line_bits.resize(at + 8);
            for (int k = 0; k < 8; k++) line_bits[at + size_t(k)] = uint8_t((b >> (7 - k)) & 1);
            zero_run = b ? __builtin_ctz(unsigned(b)) : zero_run + 8;
            continue;
        }
        for (int mask = 128; mask; mask >>= 1) receive_bit(b & mask);
    }
}

void fax_document::end_line() {
    bool complete = false;
    if (!line_too_long) {
        if (k <= 0) complete = decode_1d(0);
        else if (!line_bits.empty()) complete = line_bits[0] ? decode_1d(1) : decode_2d(1);
    }
    if (complete) {
        put_bits(line_bits.data(), line_bits.size());
        rows++;
        bool report = rows < 50 ? rows % 10 == 0 : rows < 250 ? rows % 50 == 0 : rows % 250 == 0;
        if (report && log_enabled(9))
            log(format_text("Page %d: Received %d FAX lines (%d bytes)",
                            {format_arg_int(page_count + 1), format_arg_int(rows), format_arg_int(page_data.length())}));
    }
    line_bits.clear();
    zero_run = 0;
    line_too_long = false;
}

namespace {

// The next 16 line bits (one per byte) as a number, the first the least
// significant.
inline uint32_t next_16_bits(const uint8_t* bits) {
#if defined(__SSE2__)
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bits));
    return uint32_t(_mm_movemask_epi8(_mm_slli_epi16(v, 7)));
#else
    uint32_t v = 0;
    for (int i = 0; i < 16; i++) v |= uint32_t(bits[i]) << i;
    return v;
#endif
}

}  // namespace

int fax_document::decode_run(int& position, bool white) {
    const t4_tree_node* tree = white ? t4_white_tree : t4_black_tree;
    const t4_lookup* lookup = white ? t4_white_lookup : t4_black_lookup;
    int size = int(line_bits.size()), total = 0;
    // Make-up codes add up: a chain of any length is walked in this loop.
    for (;;) {
        int value = 0;
        if (position + 16 <= size) {
            // Far from the line's end every code (13 bits at most) is read
            // in one look-up; where none begins, the tree would fail too.
            const t4_lookup& code = lookup[next_16_bits(line_bits.data() + position) & 0x1FFF];
            if (code.length == 0) return -1;
            position += code.length;
            value = code.run;
        } else {
            int node = 0;
            for (;;) {
                if (position >= size) return -1;
                int bit = line_bits[size_t(position++)];
                const t4_tree_node& n = tree[node];
                if (n.leaf[bit]) {
                    value = n.value[bit];
                    break;
                }
                if (n.value[bit] < 0) return -1;
                node = n.value[bit];
            }
        }
        total += value;
        if (value < 64) return total;
    }
}

bool fax_document::decode_1d(int start) {
    int size = int(line_bits.size());
    if (start > size) start = size;
    a0 = -1;
    bool white = true;
    int position = start, cut = start, limit = pixel_limit(width);
    reference_line.clear();
    while (position < size) {
        int run = decode_run(position, white);
        if (run < 0) break;
        cut = position;
        // Only a two-dimensional line reads the pixels of the line before.
        if (k > 0) set_pixels(reference_line, a0 + 1, a0 + 1 + run, white, limit);
        a0 += run;
        white = !white;
        if (a0 + 1 > limit) break;   // too long already: the line is dropped
    }
    line_bits.resize(size_t(cut));
    return a0 + 1 == width;
}

void fax_document::find_b1_b2(bool white, bool want_b2) {
    int limit = std::min(int(reference_line.size()), width);
    uint8_t current = white ? 1 : 0;
    int start = a0 + 1 < 0 ? 0 : a0 + 1, p = start;
    b1 = -1;
    for (; p < limit; p++) {
        uint8_t before = p == 0 ? current : reference_line[size_t(p - 1)];
        if (before == current && reference_line[size_t(p)] != current) {
            b1 = p;
            break;
        }
    }
    if (b1 < 0) b1 = std::max(limit, start);
    if (!want_b2) return;
    start = b1 + 1;
    b2 = -1;
    for (p = start; p < limit; p++) {
        if (reference_line[size_t(p - 1)] != current && reference_line[size_t(p)] == current) {
            b2 = p;
            break;
        }
    }
    if (b2 < 0) b2 = std::max(limit, start);
}

void fax_document::fill_to(int target, bool& white, bool switch_colour) {
    if (target <= a0) {
        if (switch_colour) white = !white;
        return;
    }
    int limit = pixel_limit(width);
    set_pixels(coding_line, a0 + 1, target, white, limit);
    if (switch_colour) white = !white;
    set_pixels(coding_line, target, target + 1, white, limit);
    a0 = target;
}

bool fax_document::decode_2d(int start) {
    int size = int(line_bits.size());
    int position = start, cut = start, limit = pixel_limit(width);
    a0 = -1;
    bool white = true;
    coding_line.clear();
    auto bits_at = [&](int p, int n) {
        int v = 0;
        for (int i = 0; i < n; i++) v = (v << 1) | (p + i < size ? line_bits[size_t(p + i)] : 0);
        return v;
    };
    struct vertical_code {
        int code, length, offset;
    };
    static const vertical_code verticals[] = {{1, 1, 0},  {3, 3, 1},  {2, 3, -1}, {3, 6, 2},
                                              {2, 6, -2}, {3, 7, 3}, {2, 7, -3}};
    while (position < size && a0 <= limit) {
        int left = size - position;
        if (left >= 4 && bits_at(position, 4) == 1) {
            position += 4;
            find_b1_b2(white, true);
            fill_to(b2, white, false);
        } else if (left >= 3 && bits_at(position, 3) == 1) {
            position += 3;
            for (int i = 0; i < 2; i++) {
                int run = decode_run(position, white);
                if (run < 0) continue;
                int a1 = a0 < 0 ? run : a0 + run;
                set_pixels(coding_line, a0 < 0 ? 0 : a0, a1, white, limit);
                white = !white;
                set_pixels(coding_line, a1, a1 + 1, white, limit);
                a0 = a1;
            }
        } else {
            bool found = false;
            for (const vertical_code& v : verticals) {
                if (left < v.length || bits_at(position, v.length) != v.code) continue;
                position += v.length;
                find_b1_b2(white, false);
                fill_to(b1 + v.offset, white, true);
                found = true;
                break;
            }
            if (!found) break;
        }
        cut = position;
    }
    line_bits.resize(size_t(cut));
    reference_line = coding_line;
    return a0 == width;
}

void fax_document::put_bit(int bit) {
    if (bit) current_byte = uint8_t(current_byte | bit_mask);
    bit_mask >>= 1;
    if (bit_mask == 0) {
        page_data.append_char(char(current_byte));
        current_byte = 0;
        bit_mask = 128;
    }
}

void fax_document::put_bits(const uint8_t* bits, size_t count) {
    size_t i = 0;
    while (i < count && bit_mask != 128) put_bit(bits[i++]);
    // Whole bytes at once while the output is byte-aligned.
    size_t whole = (count - i) / 8;
    if (whole > 0) {
        char* out = page_data.writable(int(whole));
        for (size_t k = 0; k < whole; k++, i += 8) {
            const uint8_t* b = bits + i;
            out[k] = char((b[0] << 7) | (b[1] << 6) | (b[2] << 5) | (b[3] << 4) | (b[4] << 3) | (b[5] << 2) |
                          (b[6] << 1) | b[7]);
        }
    }
    while (i < count) put_bit(bits[i++]);
}

void fax_document::flush_bits() {
    while (bit_mask != 128) put_bit(0);
}

// ---- PDF writer ----

void fax_document::append(const str& piece) {
    chunks.push_back(piece);
    byte_count += piece.length();
}

void fax_document::start() {
    if (page_count > 0) return;
    chunks.clear();
    chunks.reserve(256);
    str header("%PDF-1.3\n% ");
    header += "\xE2\xE3\xCF\xD3\n% Generated by Quilm PBX (Linux64) ";
    header += version_string();
    header += "\n";
    append(header);
    object_offsets.clear();
}

void fax_document::end_page() {
    int i = page_count, image = 4 * i + 3;
    start();
    object_offsets[image] = byte_count;
    flush_bits();
    append(format_text("%d 0 obj\n<< /Type /XObject\n/Subtype /Image\n/Width %d\n/Height %d\n/BitsPerComponent 1\n"
                       "/Length %d\n/ColorSpace /DeviceGray\n/Filter /CCITTFaxDecode\n/DecodeParms\n<< /K %d "
                       "/Rows %d /Columns %d /BlackIs1 false >>\n>>\nstream\n",
                       {format_arg_int(image), format_arg_int(width), format_arg_int(rows),
                        format_arg_int(page_data.length()), format_arg_int(k), format_arg_int(rows),
                        format_arg_int(width)}));
    append(page_data);
    append(str("\nendstream\nendobj\n"));
    int w = width * 100 / x_scale, h = rows * 100 / y_scale;
    object_offsets[image + 1] = byte_count;
    str content = format_text("q\n%d 0.00 0.00 %d 0.00 0 cm /I%d Do Q",
                              {format_arg_int(w), format_arg_int(h), format_arg_int(image)});
    append(format_text("%d 0 obj\n<< /Length %d >>\nstream\n%s\nendstream\nendobj\n",
                       {format_arg_int(image + 1), format_arg_int(content.length()), format_arg_str(content)}));
    object_offsets[image + 2] = byte_count;
    append(format_text("%d 0 obj\n<< /I%d %d 0 R \n>> endobj\n",
                       {format_arg_int(image + 2), format_arg_int(image), format_arg_int(image)}));
    object_offsets[image + 3] = byte_count;
    append(format_text("%d 0 obj\n<< /Type /Page\n/Parent 2 0 R\n/MediaBox [ 0 0 %d %d ]\n/Resources <<\n"
                       "/ProcSet [ /PDF /ImageC /ImageB /ImageI ]\n/XObject %d 0 R >>\n/Contents [ %d 0 R ]\n\n"
                       ">> endobj\n",
                       {format_arg_int(image + 3), format_arg_int(w), format_arg_int(h), format_arg_int(image + 2),
                        format_arg_int(image + 1)}));
    page_count++;
    new_page();
}

void fax_document::finish() {
    int n = page_count;
    str kids;
    for (int i = 0; i < n; i++) {
        kids += number(4 * i + 6);
        kids += " 0 R ";
    }
    object_offsets[1] = byte_count;
    append(str("1 0 obj\n<< /Type /Catalog\n/Pages 2 0 R\n\n>> endobj\n"));
    object_offsets[2] = byte_count;
    append(format_text("2 0 obj\n<< /Type /Pages\n/Kids [ %s]\n/Count %d\n\n>> endobj\n",
                       {format_arg_str(kids), format_arg_int(n)}));
    int64_t xref = byte_count;
    str table = format_text("xref\n0 %d \n0000000000 65535 f \n", {format_arg_int(4 * n + 3)});
    for (int j = 1; j <= 4 * n + 2; j++) {
        auto it = object_offsets.find(j);
        table += format_text("00%08d 00000 n \n", {format_arg_int(it == object_offsets.end() ? 0 : int(it->second))});
    }
    append(table);
    append(format_text("trailer\n<<\n/Size %d\n/Root 1 0 R\n>>\nstartxref\n%d\n%%%%EOF\n",
                       {format_arg_int(4 * n + 3), format_arg_int(int(xref))}));
}

str fax_document::text() const {
    str out;
    out.reserve(int(byte_count));
    for (const str& piece : chunks) out += piece;
    return out;
}
