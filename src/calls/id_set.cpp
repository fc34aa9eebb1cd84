/*
 * Keeps distinct, non-negative ids in an ascending array and converts them to and from text.
 * Lookups are binary searches, so insert and erase must preserve the order. The capacity tells
 * which member of the union is live: at 4 the ids are in local, above that in heap, which the set
 * owns and frees.
 */
#include "calls/id_set.h"
#include "core/int_set.h"
#include "core/str.h"
#include <algorithm>
#include <cstring>

namespace {

// The digits of a non-negative id, written backwards ending at end.
char* id_digits(char* end, uint32_t v) {
    char* p = end;
    // The body runs once even for 0, giving "0". A 32-bit value has at most 10 digits, so the
    // 16-byte buffers suffice.
    do {
        *--p = char('0' + v % 10);
        v /= 10;
    } while (v);
    return p;
}

// The ids' texts joined by blanks in the given order.
str joined(const int* ids, int n) {
    str out;
    if (n == 0) return out;
    out.reserve(n * 8);
    char buf[16];
    for (int i = 0; i < n; i++) {
        char* end = buf + sizeof buf;
        char* p = id_digits(end, uint32_t(ids[i]));
        if (i) out.append_char(' ');
        out.append(p, int(end - p));
    }
    return out;
}

// Whether a's decimal text sorts before b's, byte by byte as texts compare.
bool digits_before(int a, int b) {
    char ba[16], bb[16];
    char* ea = ba + sizeof ba;
    char* eb = bb + sizeof bb;
    char* pa = id_digits(ea, uint32_t(a));
    char* pb = id_digits(eb, uint32_t(b));
    int na = int(ea - pa), nb = int(eb - pb);
    int c = std::memcmp(pa, pb, size_t(std::min(na, nb)));
    // "10" sorts before "2"; with an equal common part the shorter text comes first, "1" before
    // "10".
    return c < 0 || (c == 0 && na < nb);
}

}  // namespace

id_set::id_set(const id_set& other) { *this = other; }

id_set& id_set::operator=(const id_set& other) {
    if (this == &other) return *this;
    // A large enough buffer is reused, so assignment never shrinks the capacity.
    if (other.count > capacity) {
        if (capacity > kept_inline) delete[] heap;
        heap = new int[size_t(other.capacity)];
        capacity = other.capacity;
    }
    std::copy(other.begin(), other.end(), ids());
    count = other.count;
    return *this;
}

id_set::~id_set() {
    if (capacity > kept_inline) delete[] heap;
}

bool id_set::contains(int id) const { return std::binary_search(begin(), end(), id); }

void id_set::insert(int id) {
    if (id < 0) return;
    int* first = ids();
    int* at = std::lower_bound(first, first + count, id);
    if (at != first + count && *at == id) return;
    int index = int(at - first);
    // Grows from 4 to 8 to 16. The ids are copied before heap is set, because heap overlays local.
    if (count == capacity) {
        int grown = capacity * 2;
        int* bigger = new int[size_t(grown)];
        std::copy(first, first + count, bigger);
        if (capacity > kept_inline) delete[] heap;
        heap = bigger;
        capacity = grown;
        first = heap;
    }
    std::copy_backward(first + index, first + count, first + count + 1);
    first[index] = id;
    count++;
}

void id_set::erase(int id) {
    int* first = ids();
    int* at = std::lower_bound(first, first + count, id);
    if (at == first + count || *at != id) return;
    std::copy(at + 1, first + count, at);
    count--;
}

bool id_set::operator==(const id_set& other) const {
    return count == other.count && std::equal(begin(), end(), other.begin());
}

str id_set::to_text() const { return joined(begin(), count); }

str id_set::to_text_by_digits() const {
    if (count < 2) return to_text();
    // Sorting a copy keeps this set ascending for its searches.
    id_set sorted(*this);
    std::sort(sorted.ids(), sorted.ids() + sorted.count, digits_before);
    return joined(sorted.begin(), sorted.count);
}

id_set id_set::from_text(const str& text) {
    id_set out;
    for (int id : int_set(text)) out.insert(id);
    return out;
}
