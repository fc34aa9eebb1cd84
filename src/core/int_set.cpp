/*
 * Keeps sets of non-negative integers as sorted maps of 256-bit blocks, with the body
 * reference-counted and shared between copies. Changing methods call make_private before they
 * write, so other handles keep their contents; clear drops a shared body instead. Two rules hold
 * between calls: count equals the number of set bits, and no block in the map is clear. Bulk
 * operations move through two block maps in ascending order and combine whole words. Iterators
 * keep only a value and a handle, and step_up and step_down look the position up afresh on each
 * step.
 */
#include "core/int_set.h"
#include "core/log.h"
#include "core/str.h"
#include <bit>
#include <map>

// Value v is bit v % 256 of block v / 256; the bit is bit (v % 256) % 32 of the
// block's word (v % 256) / 32.
struct int_set_block {
    uint32_t w[8];
};

// The body that handles share. The counter is a plain integer without locking, so handles of one
// body must stay on one thread.
struct int_set_data {
    int32_t refs = 1;
    // Kept in step with the bits by each change, so size, empty and the early exits need no
    // counting.
    uint64_t count = 0;
    // Keyed by value / 256. The ascending key order is what makes front, back, text output and the
    // paired walks come out sorted.
    std::map<int32_t, int_set_block> blocks;
};

namespace {

using block_map = std::map<int32_t, int_set_block>;

int block_bits(const int_set_block& b) {
    int n = 0;
    for (int i = 0; i < 8; i++) n += std::popcount(b.w[i]);
    return n;
}

bool block_is_clear(const int_set_block& b) {
    uint32_t any = 0;
    for (int i = 0; i < 8; i++) any |= b.w[i];
    return any == 0;
}

// Only called on blocks that hold a bit: the map never keeps a clear block.
int lowest_bit(const int_set_block& b) {
    for (int i = 0; i < 8; i++)
        if (b.w[i]) return i * 32 + std::countr_zero(b.w[i]);
    return -1;
}

// Same precondition as lowest_bit. If word 1 is 0x10 and the words above are zero, the result is
// 32 + 31 - 27 = 36.
int highest_bit(const int_set_block& b) {
    for (int i = 7; i >= 0; i--)
        if (b.w[i]) return i * 32 + 31 - std::countl_zero(b.w[i]);
    return -1;
}

// The lowest set bit above bit, -1 when none.
int bit_above(const int_set_block& b, int bit) {
    // Starts at the word of the next bit: for bit 31 that is word 1 with a full mask, and for bit
    // 255 it is word 8, past the block.
    int i = (bit + 1) >> 5;
    if (i > 7) return -1;
    // Hides the bits up to and including bit. For bit 35 the shift is 4, so word 1 loses its bits
    // 0 to 3, the block's bits 32 to 35.
    uint32_t w = b.w[i] & (~0u << ((bit + 1) & 31));
    while (true) {
        if (w) return i * 32 + std::countr_zero(w);
        if (++i > 7) return -1;
        w = b.w[i];
    }
}

// The highest set bit below bit, -1 when none.
int bit_below(const int_set_block& b, int bit) {
    if (bit <= 0) return -1;
    int i = (bit - 1) >> 5;
    int top = (bit - 1) & 31;
    // Keeps bits 0 to top. For bit 37, top is 4 and the mask 0x1f leaves the block's bits 32 to
    // 36. A top of 31 needs its own case because shifting a 32-bit value by 32 is undefined.
    uint32_t w = b.w[i] & (top == 31 ? ~0u : ((1u << (top + 1)) - 1));
    while (true) {
        if (w) return i * 32 + 31 - std::countl_zero(w);
        if (--i < 0) return -1;
        w = b.w[i];
    }
}

int32_t block_value(int32_t block, int bit) { return block * 256 + bit; }

// Moves it forward to the first block whose number is not below key. A set much
// smaller than the other is better served by a search than by stepping.
template <class It>
void advance_to(const block_map& m, It& it, int32_t key, bool search) {
    if (search) {
        // Searches only when the position is still below key, so a position already reached is
        // never moved back.
        if (it != m.end() && it->first < key) it = m.lower_bound(key);
        return;
    }
    while (it != m.end() && it->first < key) ++it;
}

// The counterpart of advance_to for a map that is being changed; it returns the new position
// instead of updating its argument.
block_map::iterator advance_to_mut(block_map& m, block_map::iterator it, int32_t key, bool search) {
    if (search) return (it != m.end() && it->first < key) ? m.lower_bound(key) : it;
    while (it != m.end() && it->first < key) ++it;
    return it;
}

// Compares block counts, not members. With 3 blocks walked, 49 blocks on the other side choose the
// search (48 < 49), while 48 choose stepping.
bool prefer_search(size_t walked, size_t searched) { return walked * 16 < searched; }

// Writes the decimal form of a non-negative value at the end of buf and returns
// where it starts.
char* decimal_digits(char* end, uint32_t v) {
    char* p = end;
    // The body runs before the test so that 0 still yields one digit.
    do {
        *--p = char('0' + v % 10);
        v /= 10;
    } while (v);
    return p;
}

// Only reports the stale step; the step functions then carry on to a neighbouring member.
void log_stale_step(const char* label) {
    LOG_AT(log_general, 2, 0, str(label), empty_str);
}

// Reads one blank-separated piece like the decimal conversion: blanks and tabs,
// one "+", one "-", digits up to the first other byte, overflow wrapping. A piece
// without a digit is no number at all and gives false.
bool read_piece(const char* p, int n, int32_t& value) {
    int i = 0;
    while (i < n && (p[i] == ' ' || p[i] == '\t')) i++;
    // The signs are taken in this order only: "+-5" reads as -5, while "-+5" has no digit where
    // one is expected and gives false.
    if (i < n && p[i] == '+') i++;
    bool negative = false;
    if (i < n && p[i] == '-') {
        negative = true;
        i++;
    }
    // Unsigned, so that overflow wraps instead of being undefined: 4294967297 reads as 1.
    uint32_t v = 0;
    int digits = 0;
    while (i < n && p[i] >= '0' && p[i] <= '9') {
        v = v * 10 + uint32_t(p[i] - '0');
        i++;
        digits++;
    }
    // Leaves value unset, so the caller must test the result before using it.
    if (digits == 0) return false;
    value = int32_t(negative ? 0u - v : v);
    return true;
}

}  // namespace

int_set::int_set() : body(new int_set_data) {}

int_set::int_set(int value) : body(new int_set_data) { insert(value); }

// Only a blank ends a piece. Two blanks in a row make an empty piece, which read_piece refuses,
// and a negative number is dropped by insert.
int_set::int_set(const str& text) : body(new int_set_data) {
    const char* p = text.data();
    int n = text.length();
    int start = 0;
    while (start < n) {
        int end = start;
        while (end < n && p[end] != ' ') end++;
        int32_t value;
        if (read_piece(p + start, end - start, value)) insert(value);
        start = end + 1;
    }
}

// Copying costs one increment whatever the size of the set; the blocks are copied later, if a
// handle changes.
int_set::int_set(const int_set& other) : body(other.body) { body->refs++; }

int_set& int_set::operator=(const int_set& other) {
    if (this == &other || body == other.body) return *this;
    other.body->refs++;
    if (--body->refs <= 0) delete body;
    body = other.body;
    return *this;
}

int_set::~int_set() {
    if (--body->refs <= 0) delete body;
}

// Must run before any write to the body. It may replace body, so references and map iterators into
// the blocks have to be taken after it.
void int_set::make_private() {
    if (body->refs < 2) return;
    int_set_data* copy = new int_set_data(*body);
    // The copy took over the old counter as well, but it has just this one handle.
    copy->refs = 1;
    body->refs--;
    body = copy;
}

uint64_t int_set::size() const { return body->count; }

bool int_set::empty() const { return body->count == 0; }

bool int_set::contains(int value) const {
    if (value < 0) return false;
    // The shift and mask equal division and remainder because value is not negative. 300 is block
    // 1, bit 44, which is word 1, bit 12.
    auto it = body->blocks.find(value >> 8);
    if (it == body->blocks.end()) return false;
    int bit = value & 255;
    return (it->second.w[bit >> 5] >> (bit & 31)) & 1u;
}

// A value that is not a member yields -1, which compares equal to end().
int_set::iterator int_set::find(int value) { return iterator(this, contains(value) ? value : -1); }

int_set::const_iterator int_set::find(int value) const { return const_iterator(this, contains(value) ? value : -1); }

int int_set::front() const {
    if (body->blocks.empty()) return -1;
    // The first block holds the smallest member, since blocks are sorted and none is clear.
    auto it = body->blocks.begin();
    return block_value(it->first, lowest_bit(it->second));
}

int int_set::back() const {
    if (body->blocks.empty()) return -1;
    auto it = std::prev(body->blocks.end());
    return block_value(it->first, highest_bit(it->second));
}

bool int_set::operator==(const int_set& other) const {
    if (this == &other || body == other.body) return true;
    // Unequal counts settle most differences before any block is read.
    if (body->count != other.body->count) return false;
    // No block is ever clear, so equal sets have the same blocks in the same order.
    const block_map& a = body->blocks;
    const block_map& b = other.body->blocks;
    if (a.size() != b.size()) return false;
    // j needs no end test of its own because both maps have the same number of blocks.
    for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j) {
        if (i->first != j->first) return false;
        for (int k = 0; k < 8; k++)
            if (i->second.w[k] != j->second.w[k]) return false;
    }
    return true;
}

str int_set::to_text() const {
    str out;
    if (body->count == 0) return out;
    // The count is tested before it is multiplied, so the cast to int stays in range: at most
    // 100000000 * 8 = 800000000.
    out.reserve(int(body->count > 100000000 ? 100000000 : body->count * 8));
    // Room for the longest piece: ten digits of 2147483647 and one separator.
    char buf[16];
    bool first = true;
    for (const auto& [block, bits] : body->blocks) {
        for (int i = 0; i < 8; i++) {
            uint32_t w = bits.w[i];
            while (w) {
                int b = std::countr_zero(w);
                // Clears the lowest set bit, so the loop runs once per member: binary 10100
                // becomes 10000, then 0.
                w &= w - 1;
                char* end = buf + sizeof buf;
                char* p = decimal_digits(end, uint32_t(block_value(block, i * 32 + b)));
                // The separator goes into the buffer in front of the digits, so a single append
                // writes both.
                if (!first) *--p = ' ';
                first = false;
                out.append(p, int(end - p));
            }
        }
    }
    return out;
}

// The same ascending walk as to_text, but an empty set still gives its brackets, "[]".
str int_set::to_list_text() const {
    str out;
    out.append("[", 1);
    char buf[16];
    bool first = true;
    for (const auto& [block, bits] : body->blocks) {
        for (int i = 0; i < 8; i++) {
            uint32_t w = bits.w[i];
            while (w) {
                int b = std::countr_zero(w);
                w &= w - 1;
                char* end = buf + sizeof buf;
                char* p = decimal_digits(end, uint32_t(block_value(block, i * 32 + b)));
                if (!first) *--p = ',';
                first = false;
                out.append(p, int(end - p));
            }
        }
    }
    out.append("]", 1);
    return out;
}

std::set<int> int_set::to_ordered_set() const {
    std::set<int> out;
    for (const auto& [block, bits] : body->blocks) {
        for (int i = 0; i < 8; i++) {
            uint32_t w = bits.w[i];
            while (w) {
                int b = std::countr_zero(w);
                w &= w - 1;
                // Values arrive in ascending order, so the end is the right hint and no insertion
                // has to search the tree.
                out.emplace_hint(out.end(), block_value(block, i * 32 + b));
            }
        }
    }
    return out;
}

// For an empty set front() is -1, so begin() equals end() without a special case.
int_set::iterator int_set::begin() { return iterator(this, front()); }
int_set::const_iterator int_set::begin() const { return const_iterator(this, front()); }
int_set::const_iterator int_set::cbegin() const { return const_iterator(this, front()); }
// Reverse iterators hold the member they stand on, unlike std::reverse_iterator, whose base lies
// one past it.
int_set::reverse_iterator int_set::rbegin() { return reverse_iterator(this, back()); }
int_set::const_reverse_iterator int_set::rbegin() const { return const_reverse_iterator(this, back()); }
int_set::const_reverse_iterator int_set::crbegin() const { return const_reverse_iterator(this, back()); }
int_set::iterator int_set::end() { return iterator(this, -1); }
int_set::const_iterator int_set::end() const { return const_iterator(this, -1); }
int_set::const_iterator int_set::cend() const { return const_iterator(this, -1); }
int_set::reverse_iterator int_set::rend() { return reverse_iterator(this, -1); }
int_set::const_reverse_iterator int_set::rend() const { return const_reverse_iterator(this, -1); }
int_set::const_reverse_iterator int_set::crend() const { return const_reverse_iterator(this, -1); }

void int_set::insert(int value) {
    if (value < 0) return;
    // Comes before the lookup so that the reference below points into this handle's own body. A
    // shared body is copied here even if value turns out to be a member.
    make_private();
    // A missing block is created with all words zero. It cannot stay clear, since its bit is set
    // just below.
    int_set_block& b = body->blocks.try_emplace(value >> 8).first->second;
    int bit = value & 255;
    uint32_t mask = 1u << (bit & 31);
    // A duplicate must not raise the count.
    if (b.w[bit >> 5] & mask) return;
    b.w[bit >> 5] |= mask;
    body->count++;
}

void int_set::erase(int value) {
    if (value < 0) return;
    make_private();
    auto it = body->blocks.find(value >> 8);
    if (it == body->blocks.end()) return;
    int bit = value & 255;
    uint32_t mask = 1u << (bit & 31);
    if (!(it->second.w[bit >> 5] & mask)) return;
    body->count--;
    it->second.w[bit >> 5] &= ~mask;
    // Dropping the emptied block keeps the rule that front, back, operator== and the step
    // functions rely on.
    if (block_is_clear(it->second)) body->blocks.erase(it);
}

void int_set::clear() {
    if (body->count == 0) return;
    // A shared body is left to its other handles rather than copied and emptied.
    if (body->refs > 1) {
        body->refs--;
        body = new int_set_data;
        return;
    }
    body->blocks.clear();
    body->count = 0;
}

// Merges block by block. Both maps ascend, so pos only moves forward, and blocks missing here are
// copied whole.
void int_set::insert_all(const int_set& other) {
    if (other.body == body || other.body->count == 0) return;
    make_private();
    block_map& m = body->blocks;
    const block_map& src = other.body->blocks;
    bool search = prefer_search(src.size(), m.size());
    auto pos = m.begin();
    for (const auto& [key, bits] : src) {
        pos = advance_to_mut(m, pos, key, search);
        if (pos != m.end() && pos->first == key) {
            // The count grows by the new bits only: a block with 3 bits that receives 2, one of
            // them already present, ends with 4 and adds 1.
            int before = block_bits(pos->second);
            for (int i = 0; i < 8; i++) pos->second.w[i] |= bits.w[i];
            body->count += uint64_t(block_bits(pos->second) - before);
            ++pos;
        } else {
            // pos is the first block above key or the end, which is the exact hint. Map insertion
            // leaves it valid for the next, larger key.
            m.emplace_hint(pos, key, bits);
            body->count += uint64_t(block_bits(bits));
        }
    }
}

void int_set::erase_all(const int_set& other) {
    if (body->count == 0 || other.body->count == 0) return;
    // A set less itself is empty, and clear reaches that without copying a shared body first.
    if (other.body == body) {
        clear();
        return;
    }
    make_private();
    block_map& m = body->blocks;
    const block_map& src = other.body->blocks;
    bool search = prefer_search(src.size(), m.size());
    auto pos = m.begin();
    for (const auto& [key, bits] : src) {
        pos = advance_to_mut(m, pos, key, search);
        // No block at or above key is left, so later keys, being larger, cannot match either.
        if (pos == m.end()) break;
        if (pos->first != key) continue;
        int before = block_bits(pos->second);
        for (int i = 0; i < 8; i++) pos->second.w[i] &= ~bits.w[i];
        body->count -= uint64_t(before - block_bits(pos->second));
        // Erasing invalidates pos, so the walk goes on from the iterator that erase returns.
        if (block_is_clear(pos->second)) pos = m.erase(pos);
        else ++pos;
    }
}

void int_set::insert_range(const_iterator first, const_iterator last) {
    // Steps only ever move forward, so the walk ends at last or at the end.
    while (first.value >= 0 && first != last) {
        insert(first.value);
        ++first;
    }
}

// Finds the next member from the value alone. An end position stays at the end.
int32_t int_set::step_up(const int_set* set, int32_t value, const char* label) {
    if (value < 0 || !set) return value;
    const block_map& m = set->body->blocks;
    int32_t block = value >> 8;
    auto it = m.find(block);
    if (it == m.end()) {
        // The block under the iterator was dropped through the walked handle. The
        // walk goes on with the next member above, so that it still ends.
        log_stale_step(label);
        it = m.upper_bound(block);
        return it == m.end() ? -1 : block_value(it->first, lowest_bit(it->second));
    }
    int bit = value & 255;
    if (bit < 255) {
        // Works from the bit number, so it makes no difference whether the current value itself
        // has been erased while its block remains.
        int next = bit_above(it->second, bit);
        if (next >= 0) return block_value(block, next);
    }
    ++it;
    return it == m.end() ? -1 : block_value(it->first, lowest_bit(it->second));
}

int32_t int_set::step_down(const int_set* set, int32_t value, const char* label) {
    if (!set) return -1;
    // Stepping down from the end gives the largest member, which lets -- on end() reach the last
    // element.
    if (value < 0) return set->back();
    const block_map& m = set->body->blocks;
    int32_t block = value >> 8;
    auto it = m.find(block);
    if (it == m.end()) {
        log_stale_step(label);
        // Finds the first block above the missing one; the block before that, if there is one,
        // holds the next smaller member.
        it = m.lower_bound(block);
        if (it == m.begin()) return -1;
        --it;
        return block_value(it->first, highest_bit(it->second));
    }
    int bit = value & 255;
    if (bit > 0) {
        int prev = bit_below(it->second, bit);
        if (prev >= 0) return block_value(block, prev);
    }
    if (it == m.begin()) return -1;
    --it;
    return block_value(it->first, highest_bit(it->second));
}

// The copy of the larger set only shares its body, so the work lies in merging the smaller one. If
// the smaller is empty or shares that body, the result goes on sharing it.
int_set int_set_union(const int_set& a, const int_set& b) {
    const int_set& larger = a.size() > b.size() ? a : b;
    const int_set& smaller = &larger == &a ? b : a;
    int_set result(larger);
    result.insert_all(smaller);
    return result;
}

int_set int_set_intersection(const int_set& a, const int_set& b) {
    int_set result;
    if (a.empty() || b.empty()) return result;
    // For equal sets the result shares the body of a and no block is built.
    if (a == b) {
        result = a;
        return result;
    }
    const int_set& walked = a.size() <= b.size() ? a : b;
    const int_set& other = &walked == &a ? b : a;
    const block_map& src = walked.body->blocks;
    const block_map& m = other.body->blocks;
    // The result's body is new and has one handle, so it may be written directly, without
    // make_private.
    block_map& out = result.body->blocks;
    bool search = prefer_search(src.size(), m.size());
    auto pos = m.begin();
    for (const auto& [key, bits] : src) {
        advance_to(m, pos, key, search);
        if (pos == m.end()) break;
        if (pos->first != key) continue;
        // Starts uninitialised; the loop below fills all eight words before the block is used.
        int_set_block both;
        int n = 0;
        for (int i = 0; i < 8; i++) {
            both.w[i] = bits.w[i] & pos->second.w[i];
            n += std::popcount(both.w[i]);
        }
        // Blocks can share a key and no value, as with {1} and {2}; storing the clear result would
        // break the rule on blocks.
        if (n > 0) {
            out.emplace_hint(out.end(), key, both);
            result.body->count += uint64_t(n);
        }
    }
    return result;
}

// Each step is a fresh map lookup, so insertions and erasures through the walked handle do not
// invalidate the iterator.
int_set::iterator& int_set::iterator::operator++() {
    value = int_set::step_up(set, value, "resultset #1");
    return *this;
}
int_set::iterator int_set::iterator::operator++(int) {
    iterator old = *this;
    ++*this;
    return old;
}
int_set::iterator& int_set::iterator::operator--() {
    value = int_set::step_down(set, value, "resultset #3");
    return *this;
}
int_set::iterator int_set::iterator::operator--(int) {
    iterator old = *this;
    --*this;
    return old;
}

int_set::const_iterator& int_set::const_iterator::operator++() {
    value = int_set::step_up(set, value, "resultset #2");
    return *this;
}
int_set::const_iterator int_set::const_iterator::operator++(int) {
    const_iterator old = *this;
    ++*this;
    return old;
}
int_set::const_iterator& int_set::const_iterator::operator--() {
    value = int_set::step_down(set, value, "resultset #4");
    return *this;
}
int_set::const_iterator int_set::const_iterator::operator--(int) {
    const_iterator old = *this;
    --*this;
    return old;
}

// Going forward in reverse order means stepping down, from back() towards -1, the value of rend().
int_set::reverse_iterator& int_set::reverse_iterator::operator++() {
    value = int_set::step_down(set, value, "resultset #3");
    return *this;
}
int_set::reverse_iterator int_set::reverse_iterator::operator++(int) {
    reverse_iterator old = *this;
    ++*this;
    return old;
}

int_set::const_reverse_iterator& int_set::const_reverse_iterator::operator++() {
    value = int_set::step_down(set, value, "resultset #4");
    return *this;
}
int_set::const_reverse_iterator int_set::const_reverse_iterator::operator++(int) {
    const_reverse_iterator old = *this;
    ++*this;
    return old;
}
