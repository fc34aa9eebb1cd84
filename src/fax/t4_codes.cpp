/*
 * Turns code strings written as text into the forms the fax coder and decoder read: packed bits
 * with a length, one binary tree per colour and one 13-bit lookup table per colour. Everything is
 * derived from the strings in a single pass, so the three forms agree with each other. The strings
 * are packed first, since the trees and lookup tables are filled from the packed codes. The
 * exported pointers refer to vectors kept here for the life of the program, and a once flag guards
 * the pass.
 */
#include "fax/t4_codes.h"
#include <mutex>
#include <vector>

t4_code t4_white_terminating_codes[64];
t4_code t4_black_terminating_codes[64];
t4_code t4_white_makeup_codes[40];
t4_code t4_black_makeup_codes[40];
// These four stay null until the build is complete, so t4_code_tables_init must have returned
// before they are read.
const t4_tree_node* t4_white_tree = nullptr;
const t4_tree_node* t4_black_tree = nullptr;
const uint16_t* t4_white_lookup = nullptr;
const uint16_t* t4_black_lookup = nullptr;

namespace {

// The index is the run length. Run 0 needs a code too: a line starts with a white run even if its
// first pixel is black, and a run of exactly 64 is a make-up code followed by the code for 0.
const char* const white_terminating[64] = {
    "00110101", "000111",   "0111",     "1000",     "1011",     "1100",     "1110",     "1111",
    "10011",    "10100",    "00111",    "01000",    "001000",   "000011",   "110100",   "110101",
    "101010",   "101011",   "0100111",  "0001100",  "0001000",  "0010111",  "0000011",  "0000100",
    "0101000",  "0101011",  "0010011",  "0100100",  "0011000",  "00000010", "00000011", "00011010",
    "00011011", "00010010", "00010011", "00010100", "00010101", "00010110", "00010111", "00101000",
    "00101001", "00101010", "00101011", "00101100", "00101101", "00000100", "00000101", "00001010",
    "00001011", "01010010", "01010011", "01010100", "01010101", "00100100", "00100101", "01011000",
    "01011001", "01011010", "01011011", "01001010", "01001011", "00110010", "00110011", "00110100"};

const char* const black_terminating[64] = {
    "0000110111",   "010",          "11",           "10",           "011",          "0011",
    "0010",         "00011",        "000101",       "000100",       "0000100",      "0000101",
    "0000111",      "00000100",     "00000111",     "000011000",    "0000010111",   "0000011000",
    "0000001000",   "00001100111",  "00001101000",  "00001101100",  "00000110111",  "00000101000",
    "00000010111",  "00000011000",  "000011001010", "000011001011", "000011001100", "000011001101",
    "000001101000", "000001101001", "000001101010", "000001101011", "000011010010", "000011010011",
    "000011010100", "000011010101", "000011010110", "000011010111", "000001101100", "000001101101",
    "000011011010", "000011011011", "000001010100", "000001010101", "000001010110", "000001010111",
    "000001100100", "000001100101", "000001010010", "000001010011", "000000100100", "000000110111",
    "000000111000", "000000100111", "000000101000", "000001011000", "000001011001", "000000101011",
    "000000101100", "000001011010", "000001100110", "000001100111"};

// Entry i stands for 64 * (i + 1) pixels, so the last one is 1728.
const char* const white_makeup[27] = {
    "11011",     "10010",     "010111",    "0110111",   "00110110",  "00110111",  "01100100",
    "01100101",  "01101000",  "01100111",  "011001100", "011001101", "011010010", "011010011",
    "011010100", "011010101", "011010110", "011010111", "011011000", "011011001", "011011010",
    "011011011", "010011000", "010011001", "010011010", "011000",    "010011011"};

const char* const black_makeup[27] = {
    "0000001111",    "000011001000",  "000011001001",  "000001011011",  "000000110011",  "000000110100",
    "000000110101",  "0000001101100", "0000001101101", "0000001001010", "0000001001011", "0000001001100",
    "0000001001101", "0000001110010", "0000001110011", "0000001110100", "0000001110101", "0000001110110",
    "0000001110111", "0000001010010", "0000001010011", "0000001010100", "0000001010101", "0000001011010",
    "0000001011011", "0000001100100", "0000001100101"};

// Runs 1792 to 2560 in steps of 64. Seven leading zeros keep them apart from the codes of both
// colours above.
const char* const extended_makeup[13] = {"00000001000",  "00000001100",  "00000001101",  "000000010010",
                                         "000000010011", "000000010100", "000000010101", "000000010110",
                                         "000000010111", "000000011100", "000000011101", "000000011110",
                                         "000000011111"};

// Leading zeros survive only in the length: "0111" and "000111" both give bits 7, with lengths 4
// and 6.
t4_code code_of(const char* text) {
    t4_code c{0, 0};
    for (const char* p = text; *p; p++) {
        c.bits = uint16_t((c.bits << 1) | (*p == '1' ? 1 : 0));
        c.length++;
    }
    return c;
}

// Walks from the root, first transmitted bit first, adding nodes as needed. No code may be the
// beginning of another, or a run stored at a leaf would be followed as a node index.
void add_code(std::vector<t4_tree_node>& tree, const t4_code& code, int run) {
    int node = 0;
    for (int i = code.length - 1; i >= 0; i--) {
        int bit = (code.bits >> i) & 1;
        if (i == 0) {
            tree[size_t(node)].leaf[bit] = 1;
            tree[size_t(node)].value[bit] = run;
            return;
        }
        // The new node's index is its position after the push, so it is stored before the vector
        // grows. Nodes link by index because growing may move them.
        if (tree[size_t(node)].value[bit] < 0) {
            tree[size_t(node)].value[bit] = int32_t(tree.size());
            tree.push_back(t4_tree_node{{0, 0}, {-1, -1}});
        }
        node = tree[size_t(node)].value[bit];
    }
}

std::vector<t4_tree_node> white_nodes, black_nodes;
std::vector<uint16_t> white_lookup, black_lookup;

// Fills each index that starts with the code, whatever the remaining bits are. White run 2,
// "0111", has base 7 << 9 = 3584 and fills 512 entries up to 4095 with 2 * 16 + 4 = 36. The
// largest run, 2560, gives 40972 and still fits 16 bits.
void add_lookup(std::vector<uint16_t>& table, const t4_code& code, int run) {
    int base = int(code.bits) << (13 - code.length);
    for (int low = 0; low < (1 << (13 - code.length)); low++)
        table[size_t(base | low)] = uint16_t(run << t4_lookup_length_bits | code.length);
}

void build() {
    for (int i = 0; i < 64; i++) {
        t4_white_terminating_codes[i] = code_of(white_terminating[i]);
        t4_black_terminating_codes[i] = code_of(black_terminating[i]);
    }
    for (int i = 0; i < 27; i++) {
        t4_white_makeup_codes[i] = code_of(white_makeup[i]);
        t4_black_makeup_codes[i] = code_of(black_makeup[i]);
    }
    // Entry 27 follows 1728 with 1792, and entry 39 is 2560.
    for (int i = 0; i < 13; i++) t4_white_makeup_codes[27 + i] = t4_black_makeup_codes[27 + i] = code_of(extended_makeup[i]);
    for (int colour = 0; colour < 2; colour++) {
        std::vector<t4_tree_node>& tree = colour == 0 ? white_nodes : black_nodes;
        // Node 0 is the root. Assigning afresh also discards anything left by a build that an
        // exception cut short.
        tree.assign(1, t4_tree_node{{0, 0}, {-1, -1}});
        const t4_code* terminating = colour == 0 ? t4_white_terminating_codes : t4_black_terminating_codes;
        const t4_code* makeup = colour == 0 ? t4_white_makeup_codes : t4_black_makeup_codes;
        for (int i = 0; i < 64; i++) add_code(tree, terminating[i], i);
        for (int i = 0; i < 40; i++) add_code(tree, makeup[i], 64 * (i + 1));
        std::vector<uint16_t>& table = colour == 0 ? white_lookup : black_lookup;
        // Indexes no code reaches keep 0, such as those below 32, where an end-of-line code falls.
        // Run 0 can't be mistaken for them because its length is not 0.
        table.assign(8192, 0);
        for (int i = 0; i < 64; i++) add_lookup(table, terminating[i], i);
        for (int i = 0; i < 40; i++) add_lookup(table, makeup[i], 64 * (i + 1));
    }
    // Taken last, as adding nodes could have moved the storage; the vectors must not change size
    // after this.
    t4_white_lookup = white_lookup.data();
    t4_black_lookup = black_lookup.data();
    t4_white_tree = white_nodes.data();
    t4_black_tree = black_nodes.data();
}

}  // namespace

// May be called repeatedly and from several threads: callers arriving during the build wait for
// it, later ones return at once.
void t4_code_tables_init() {
    static std::once_flag once;
    std::call_once(once, build);
}
