// The T.4 one-dimensional (modified Huffman) code tables: code strings for the
// encoder and a code tree per colour for the line receiver. Built once by
// t4_code_tables_init before any thread codes or decodes a page.
#pragma once
#include <cstdint>

// One code: its bits in transmission order, the first bit the most significant
// of the low `length` bits of `bits`.
struct t4_code {
    uint16_t bits;
    uint8_t length;
};

// A node of a decoding tree: for each bit value a leaf flag and a value (the
// run at a leaf, else the next node, -1 where no code continues).
struct t4_tree_node {
    uint8_t leaf[2];
    int32_t value[2];
};

extern t4_code t4_white_terminating_codes[64];
extern t4_code t4_black_terminating_codes[64];
// Entry i codes the run 64 * (i + 1): 0-26 the make-up codes, 27-39 the
// extended make-up codes shared by both colours.
extern t4_code t4_white_makeup_codes[40];
extern t4_code t4_black_makeup_codes[40];
extern const t4_tree_node* t4_white_tree;
extern const t4_tree_node* t4_black_tree;

// The code that begins a stretch of 13 bits (the first bit the most
// significant of the index, every code being at most 13 bits long): its run
// times 16 plus its length, 0 where no code begins so. 8192 entries per
// colour, two bytes each, so that both tables stay in the nearest cache.
constexpr int t4_lookup_length_bits = 4;
extern const uint16_t* t4_white_lookup;
extern const uint16_t* t4_black_lookup;

void t4_code_tables_init();
