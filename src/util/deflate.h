// The system's own zlib compressor (one fixed-Huffman block, hash chains over a
// 32 KiB window, one step of lazy matching) and the incremental inflater for
// zlib and raw deflate data.
#pragma once
#include <cstdint>
#include <vector>

class str;

// A complete zlib stream (final block and Adler-32 trailer), as HTTP bodies sent
// with "Content-Encoding: deflate" need. Empty input gives empty output.
str zlib_compress(const str& text);
// The open form: the block ends with an empty non-final stored block (00 00 FF FF)
// and there is no trailer, as a sync-flushed stream ends.
str zlib_compress_flush(const str& text);
// The concatenation of the pieces, ending with a final block but no Adler-32:
// the PNG writers append it themselves.
str zlib_compress_png(const std::vector<str>& pieces);
// The same stream for count rows of row_length bytes lying one after another,
// read in place.
str zlib_compress_png_rows(const unsigned char* rows, int64_t row_length, int64_t count);

uint32_t adler32(uint32_t adler, const unsigned char* data, int64_t n);

struct huffman_table;

class inflater {
public:
    inflater();
    ~inflater();
    inflater(const inflater&);              // a copy starts fresh, sharing nothing
    inflater& operator=(const inflater&);

    void reset();       // expects a zlib header next
    void reset_raw();   // expects raw deflate blocks next; earlier output stays reachable
    // Decodes as far as the input allows and returns the bytes it completed; an
    // empty text on error, after which the stream stays failed until reset.
    str inflate(const str& input);
    bool finished() const { return state == 1 && final_block; }
    bool failed() const { return error; }
    // Most bytes the stream may produce in all (since the last reset); beyond it the
    // stream fails. Negative means no limit.
    void set_output_limit(int64_t max_bytes) { output_limit = max_bytes; }
    // The stream failed because it grew past that limit (not for bad data).
    bool over_limit() const { return output_limit >= 0 && produced > output_limit; }

private:
    huffman_table* fixed_lit = nullptr;
    huffman_table* fixed_dist = nullptr;
    huffman_table* cur_lit = nullptr;
    huffman_table* cur_dist = nullptr;
    huffman_table* code_len_table = nullptr;
    int32_t state = 0;
    int32_t symbol = 0;
    int32_t hlit = 0, hdist = 0, hclen = 0;
    int32_t index = 0;
    int32_t repeat_bits = 0, repeat_base = 0;
    int32_t copy_length = 0;
    uint8_t repeat_value = 0;
    int32_t stored_length = 0;
    uint8_t code_length_lengths[19] = {};
    uint8_t code_lengths[320] = {};
    uint64_t bit_buffer = 0;
    int32_t bit_count = 0;
    uint8_t* window = nullptr;   // 32 KiB, circular
    int32_t window_pos = 0;
    bool final_block = false;
    bool error = false;
    int64_t output_limit = -1;
    int64_t produced = 0;

    void free_tables();
    void free_current();
};

// Decodes a whole zlib stream, one list element per 300 bytes of input.
// max_output bounds the total decoded size (negative: no bound).
void zlib_deflate(const str& input, std::vector<str>& out, int64_t max_output = -1);
