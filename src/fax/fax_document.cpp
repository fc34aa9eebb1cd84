/*
 * Turns a received T.4 fax bit stream into a PDF whose pages are CCITT images. Bits gather in
 * line_words until an end mark; end_line then decodes them only to check the width and to keep the
 * pixels a two-dimensional line refers to, and copies the still coded bits of a complete line to
 * page_data. end_page wraps page_data in PDF objects and clears it, finish adds the page tree and
 * cross-reference table, and text joins the pieces. set_page_format has to come before the first
 * line, and finish after the last end_page.
 */
#include "fax/fax_document.h"
#include "core/format.h"
#include "core/version.h"
#include "fax/fax_hooks.h"
#include "fax/t4_codes.h"
#include <algorithm>

// Shared by all documents. A hook may be null: log_enabled then answers false and log does
// nothing.
fax_port_hooks fax_hooks;

namespace {

// Pixels past this are only counted: a line that long is dropped anyway.
int pixel_limit(int width) { return std::max(width, 0) + 1; }

// Paints the half-open range from..to, clipped to 0..limit. Growing the line fills it with white
// (1), so pixels skipped over read as white. With limit 9, painting 6..12 touches pixels 6, 7 and
// 8.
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
    // Room for the longest line kept and two words more, which a look at
    // the bits after its last one reads.
    line_words.assign(size_t(max_line_bits / 64 + 2), 0);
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
    clear_line();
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
    // end_page divides by both scales, so neither may be zero.
    x_scale = horizontal > 0 ? horizontal : 100;
    y_scale = vertical > 0 ? vertical : 100;
    width = page_width;
    reference_line.clear();
    coding_line.clear();
    reference_line.reserve(size_t(std::max(width, 0)));
    coding_line.reserve(size_t(std::max(width, 0)));
}

void fax_document::new_page() {
    clear_line();
    a0 = b1 = b2 = zero_run = rows = 0;
    line_too_long = false;
    page_data.clear();
    current_byte = 0;
    bit_mask = 128;
}

// Keeps the level it was asked about, and log passes that level on. Call log only after this has
// returned true.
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
        // Eleven zeros and a one end the line. The run stops counting at eleven, so further zeros
        // are fill and are not stored; the first eleven are already in the line, and cut_line
        // takes them off after decoding.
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
    // Tested after the zero run is updated, so the end mark of an over-long line is still seen and
    // the next line starts normally.
    if (line_size >= max_line_bits) {
        // A sender that never ends its line: the line is bad, and the bits
        // are not kept.
        line_too_long = true;
        return;
    }
    // The first bit of the line is the top bit of word 0: bit 70 goes to word 1, shifted left by
    // 57. A zero only moves line_size on, which relies on the words being zero past the line's
    // end.
    if (bit) line_words[size_t(line_size >> 6)] |= uint64_t(1) << (63 - (line_size & 63));
    line_size++;
}

namespace {

// Whether the 64 bits hold a run of eleven or more zeros.
inline bool has_eleven_zeros(uint64_t bits) {
    // Each step marks the bits that top a longer run of zeros: 2, 4, then 8. The last line joins
    // runs of 8, 2 and 1 end to end, which makes eleven.
    uint64_t z = ~bits;
    uint64_t two = z & (z << 1), four = two & (two << 2), eight = four & (four << 4);
    return (eight & (two << 8) & (z << 10)) != 0;
}

}  // namespace

void fax_document::receive_bytes(const unsigned char* data, int n) {
    for (int i = 0; i < n;) {
        // Eight bytes at once where they, with the zeros carried in, hold no
        // run of eleven zeros: then no byte of them could end a line or fill,
        // and each would take the whole-byte step below.
        if (i + 8 <= n && line_size + 64 <= max_line_bits) {
            uint64_t chunk;
            __builtin_memcpy(&chunk, data + i, 8);
            // Puts the first byte received at the top, the order in which line_words holds the
            // bits.
            chunk = __builtin_bswap64(chunk);
            // The test for zero comes first because __builtin_clzll has no defined result for 0.
            // Zeros carried in join those at the top: 6 carried and 5 leading make eleven, so
            // these bytes take the slower steps.
            if (chunk != 0 && zero_run + __builtin_clzll(chunk) < 11 && !has_eleven_zeros(chunk)) {
                size_t word = size_t(line_size >> 6);
                int offset = line_size & 63;
                line_words[word] |= chunk >> offset;
                // With an offset of 0 the chunk fits in one word, and a shift by 64 would be
                // undefined.
                if (offset) line_words[word + 1] |= chunk << (64 - offset);
                line_size += 64;
                zero_run = __builtin_ctzll(chunk);
                i += 8;
                continue;
            }
        }
        uint8_t b = data[i++];
        // A whole byte at once when it can hold no EOL and no fill beyond
        // eleven zeros: the bits it adds and the zero run it leaves are the
        // same as bit by bit.
        int leading = b ? __builtin_clz(unsigned(b)) - 24 : 8;
        if (zero_run + leading < 11 && line_size + 8 <= max_line_bits) {
            size_t word = size_t(line_size >> 6);
            int offset = line_size & 63;
            line_words[word] |= (uint64_t(b) << 56) >> offset;
            // The byte straddles two words. At offset 60 its upper four bits end this word and its
            // lower four, shifted left by 60, begin the next.
            if (offset > 56) line_words[word + 1] |= uint64_t(b) << (120 - offset);
            line_size += 8;
            // A byte with a one in it starts the run afresh from its trailing zeros; a zero byte
            // lengthens the run by 8.
            zero_run = b ? __builtin_ctz(unsigned(b)) : zero_run + 8;
            continue;
        }
        // The end mark may fall inside the byte; the bits after it then already belong to the next
        // line.
        for (int mask = 128; mask; mask >>= 1) receive_bit(b & mask);
    }
}

// A line that does not decode to exactly the page width is neither stored nor counted in rows.
// With k above 0 the first bit tells the coding, 1 for one-dimensional and 0 for two-dimensional,
// and decoding begins after it.
void fax_document::end_line() {
    bool complete = false;
    if (!line_too_long) {
        if (k <= 0) complete = decode_1d(0);
        else if (line_size > 0) complete = line_bit(0) ? decode_1d(1) : decode_2d(1);
    }
    if (complete) {
        put_line_bits();
        rows++;
        // Reports thin out as the page grows: rows 10 to 50 by tens, then 100, 150, 200 and 250,
        // then every 250.
        bool report = rows < 50 ? rows % 10 == 0 : rows < 250 ? rows % 50 == 0 : rows % 250 == 0;
        if (report && log_enabled(9))
            log(format_text("Page %d: Received %d FAX lines (%d bytes)",
                            {format_arg_int(page_count + 1), format_arg_int(rows), format_arg_int(page_data.length())}));
    }
    clear_line();
    zero_run = 0;
    line_too_long = false;
}

// The 64 line bits from position on, the first the most significant. The
// second word comes in by two shifts, so that an offset of 0 needs no test.
uint64_t fax_document::line_window(int position) const {
    size_t word = size_t(position >> 6);
    int offset = position & 63;
    return (line_words[word] << offset) | ((line_words[word + 1] >> 1) >> (63 - offset));
}

// Keeps the first size bits; the words after them go back to zeros.
void fax_document::cut_line(int size) {
    if (size >= line_size) return;
    size_t word = size_t(size >> 6), end = size_t((line_size + 63) >> 6);
    // Keeps the upper bits of the word the cut falls in: a size of 70 keeps the top 6 bits of word
    // 1. At a word boundary there is nothing to mask, and the shift would be by 64.
    if (size & 63) line_words[word++] &= ~uint64_t(0) << (64 - (size & 63));
    for (; word < end; word++) line_words[word] = 0;
    line_size = size;
}

// Inlined into the line decoders: a page is a few hundred thousand runs.
inline __attribute__((always_inline)) int fax_document::decode_run(int& position, bool white, bit_cache& cache) {
    // Returns the length of one run, or -1 where no code fits. Values of 64 and up are make-up
    // codes and the first smaller one ends the run, so 128 followed by 20 gives 148. On failure
    // position may already have moved, so the callers remember the end of the last good code
    // themselves.
    const t4_tree_node* tree = white ? t4_white_tree : t4_black_tree;
    const uint16_t* lookup = white ? t4_white_lookup : t4_black_lookup;
    int size = line_size, total = 0;
    // Make-up codes add up: a chain of any length is walked in this loop.
    for (;;) {
        int value = 0;
        if (position + 16 <= size) {
            // Far from the line's end every code (13 bits at most) is read
            // in one look-up; where none begins, the tree would fail too.
            if (cache.avail < 13) {
                // The cache holds the bits from position on, aligned to the top, so the upper 13
                // are the table index. It is refilled once fewer than 13 are left.
                cache.bits = line_window(position);
                cache.avail = 64;
            }
            unsigned code = lookup[cache.bits >> 51];
            if (code == 0) return -1;
            // An entry packs the code length in its low bits and the run value above them. A run
            // of 0 still has a length, so an entry of 0 can stand for no code.
            int length = int(code & ((1u << t4_lookup_length_bits) - 1));
            position += length;
            cache.bits <<= length;
            cache.avail -= length;
            value = int(code >> t4_lookup_length_bits);
        } else {
            // Near the end a full index could reach past the line, so the tree is walked bit by
            // bit. That moves position without shifting the cache, which is therefore marked
            // empty.
            cache.avail = 0;
            int node = 0;
            for (;;) {
                if (position >= size) return -1;
                int bit = line_bit(position++);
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

// Here a0 is the last pixel covered, from -1 before the first run, so a0 + 1 is the pixel count: a
// full line of 1728 ends with a0 at 1727.
bool fax_document::decode_1d(int start) {
    int size = line_size;
    if (start > size) start = size;
    a0 = -1;
    bool white = true;
    int position = start, cut = start, limit = pixel_limit(width);
    reference_line.clear();
    bit_cache cache;
    while (position < size) {
        int run = decode_run(position, white, cache);
        if (run < 0) break;
        // Only whole runs count. The zeros of the end mark decode to nothing and are cut off
        // below.
        cut = position;
        // Only a two-dimensional line reads the pixels of the line before.
        if (k > 0) set_pixels(reference_line, a0 + 1, a0 + 1 + run, white, limit);
        a0 += run;
        white = !white;
        if (a0 + 1 > limit) break;   // too long already: the line is dropped
    }
    cut_line(cut);
    return a0 + 1 == width;
}

// Looks right of a0 in the reference line: b1 is the first change from the current colour to the
// other, b2 the next change back. For the reference 1 1 1 0 0 1 1 1, with width 8, white current
// and a0 at -1, b1 is 3 and b2 is 5. A change that is not found is put at the end of the line.
void fax_document::find_b1_b2(bool white, bool want_b2) {
    // A two-dimensional line may hold one pixel past the width, because fill_to also paints the
    // target pixel.
    int limit = std::min(int(reference_line.size()), width);
    uint8_t current = white ? 1 : 0;
    int start = a0 + 1 < 0 ? 0 : a0 + 1, p = start;
    b1 = -1;
    for (; p < limit; p++) {
        // The pixel before the line counts as the current colour, so a reference line that starts
        // black gives b1 = 0 for white.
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

// Paints from after a0 up to target in the current colour, then target itself in the colour that
// holds from there on. A target at or left of a0 paints nothing and leaves a0 in place, so a0
// never moves back.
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

// Here a0 is the pixel where the latest change lies, not the last one covered as in decode_1d, so
// a complete line ends with a0 equal to width.
bool fax_document::decode_2d(int start) {
    int size = line_size;
    int position = start, cut = start, limit = pixel_limit(width);
    a0 = -1;
    bool white = true;
    coding_line.clear();
    // n bits (7 at most) from p on, zeros past the line's end.
    auto bits_at = [&](int p, int n) { return int(line_window(p) >> (64 - n)); };
    struct vertical_code {
        int code, length, offset;
    };
    // Each entry is the code, its length in bits and the distance of the change from b1: 011 puts
    // it one pixel to the right, 010 one to the left.
    static const vertical_code verticals[] = {{1, 1, 0},  {3, 3, 1},  {2, 3, -1}, {3, 6, 2},
                                              {2, 6, -2}, {3, 7, 3}, {2, 7, -3}};
    while (position < size && a0 <= limit) {
        int left = size - position;
        // Pass mode, 0001: the current colour runs on to b2 without a change.
        if (left >= 4 && bits_at(position, 4) == 1) {
            position += 4;
            find_b1_b2(white, true);
            fill_to(b2, white, false);
        } else if (left >= 3 && bits_at(position, 3) == 1) {
            // Horizontal mode, 001: two runs follow, the current colour first. At the start of a
            // line, white 4 and black 3 paint pixels 0-3 white and 4-6 black, and leave a0 at 7
            // with white current.
            position += 3;
            for (int i = 0; i < 2; i++) {
                // Mode codes move position without going through a cache, so none is carried from
                // one to the next.
                bit_cache cache;
                int run = decode_run(position, white, cache);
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
                // Bits past the end read as zeros, so the length left is checked before a code is
                // matched.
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
    cut_line(cut);
    reference_line = coding_line;
    return a0 == width;
}

// bit_mask is the place of the next bit, and 128 means the output is at a byte boundary.
void fax_document::put_bit(int bit) {
    if (bit) current_byte = uint8_t(current_byte | bit_mask);
    bit_mask >>= 1;
    if (bit_mask == 0) {
        page_data.append_char(char(current_byte));
        current_byte = 0;
        bit_mask = 128;
    }
}

// Lines are packed with no gap, so one may begin inside a byte. With two bits of the current byte
// taken, a line of 45 bits first gives 6 to fill it, then 4 whole bytes, and leaves 7 for the next
// byte.
void fax_document::put_line_bits() {
    int i = 0, count = line_size;
    while (i < count && bit_mask != 128) put_bit(line_bit(i++));
    // Whole bytes at once while the output is byte-aligned, eight at a time.
    int whole = (count - i) / 8;
    if (whole > 0) {
        char* out = page_data.writable(whole);
        // This k counts output bytes and hides the member k.
        int k = 0;
        for (; k + 8 <= whole; k += 8, i += 64) {
            uint64_t bytes = __builtin_bswap64(line_window(i));
            __builtin_memcpy(out + k, &bytes, 8);
        }
        for (; k < whole; k++, i += 8) out[k] = char(line_window(i) >> 56);
    }
    while (i < count) put_bit(line_bit(i++));
}

// Pads the last byte with zeros; at a byte boundary it adds nothing.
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
    // Objects 1 and 2 are the catalog and the page tree, and each page takes four more: image,
    // content, image resource and page. The first page has 3 to 6, the second 7 to 10.
    int i = page_count, image = 4 * i + 3;
    start();
    object_offsets[image] = byte_count;
    // Has to come before the object is formatted, since /Length counts the padded last byte too.
    flush_bits();
    append(format_text("%d 0 obj\n<< /Type /XObject\n/Subtype /Image\n/Width %d\n/Height %d\n/BitsPerComponent 1\n"
                       "/Length %d\n/ColorSpace /DeviceGray\n/Filter /CCITTFaxDecode\n/DecodeParms\n<< /K %d "
                       "/Rows %d /Columns %d /BlackIs1 false >>\n>>\nstream\n",
                       {format_arg_int(image), format_arg_int(width), format_arg_int(rows),
                        format_arg_int(page_data.length()), format_arg_int(k), format_arg_int(rows),
                        format_arg_int(width)}));
    append(page_data);
    append(str("\nendstream\nendobj\n"));
    // The page size is the pixel count times 100 over the scale, rounded down: 1728 pixels at a
    // scale of 200 give 864.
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
    // Clears the coded data and the row count, both already written out above. The page format
    // stays for the next page.
    new_page();
}

void fax_document::finish() {
    int n = page_count;
    str kids;
    for (int i = 0; i < n; i++) {
        // The page object is the last of each group of four, so two pages give 6 and 10.
        kids += number(4 * i + 6);
        kids += " 0 R ";
    }
    object_offsets[1] = byte_count;
    append(str("1 0 obj\n<< /Type /Catalog\n/Pages 2 0 R\n\n>> endobj\n"));
    object_offsets[2] = byte_count;
    append(format_text("2 0 obj\n<< /Type /Pages\n/Kids [ %s]\n/Count %d\n\n>> endobj\n",
                       {format_arg_str(kids), format_arg_int(n)}));
    // Taken before the table is appended, because startxref has to give the position where the
    // table begins.
    int64_t xref = byte_count;
    str table = format_text("xref\n0 %d \n0000000000 65535 f \n", {format_arg_int(4 * n + 3)});
    // Two pages make ten objects; with the free entry 0 the table has eleven, the 4 * n + 3 also
    // given as /Size.
    for (int j = 1; j <= 4 * n + 2; j++) {
        auto it = object_offsets.find(j);
        // Readers find an entry by its position, so each must be exactly 20 bytes: ten digits of
        // offset, five of generation, the letter, the separating spaces and a two-byte line end.
        table += format_text("00%08d 00000 n \n", {format_arg_int(it == object_offsets.end() ? 0 : int(it->second))});
    }
    append(table);
    append(format_text("trailer\n<<\n/Size %d\n/Root 1 0 R\n>>\nstartxref\n%d\n%%%%EOF\n",
                       {format_arg_int(4 * n + 3), format_arg_int(int(xref))}));
}

str fax_document::text() const {
    str out;
    // byte_count is the sum of the piece lengths, so the room for the whole file is asked for
    // once.
    out.reserve(int(byte_count));
    for (const str& piece : chunks) out += piece;
    return out;
}
