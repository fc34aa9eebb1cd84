// A call record's small set of ids: the accounts and the trunks a call
// involves, the members that refused it. A call collects a few, so the first
// ones live in the set itself and adding them allocates nothing; the text form
// is the one these cells were always stored and read by name in.
#pragma once
#include <cstdint>

class str;

class id_set {
public:
    id_set() = default;
    id_set(const id_set& other);
    id_set& operator=(const id_set& other);
    ~id_set();

    bool empty() const { return count == 0; }
    int size() const { return count; }
    bool contains(int id) const;
    // Negative ids are never members (as in int_set): adding one changes nothing.
    void insert(int id);
    void erase(int id);
    void clear() { count = 0; }
    // Ascending.
    const int* begin() const { return ids(); }
    const int* end() const { return ids() + count; }
    bool operator==(const id_set& other) const;
    bool operator!=(const id_set& other) const { return !(*this == other); }

    // The ids in ascending order separated by blanks ("3 17 256").
    str to_text() const;
    // The same in the order of their decimal texts ("10 2 3"): as a set of
    // texts sorts them.
    str to_text_by_digits() const;
    // Decimal numbers separated by blanks, read as int_set reads them: a
    // piece without a digit adds nothing.
    static id_set from_text(const str& text);

private:
    static constexpr int kept_inline = 4;
    int count = 0;
    int capacity = kept_inline;
    union {
        int local[kept_inline] = {};
        int* heap;
    };
    int* ids() { return capacity > kept_inline ? heap : local; }
    const int* ids() const { return capacity > kept_inline ? heap : local; }
};
