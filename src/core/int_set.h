// The system's set of non-negative integers (search results, index entries, member
// and leg lists): a value type whose copies share one body of 256-bit blocks until
// one of them is changed. A set and all its copies belong to one thread.
#pragma once
#include <cstdint>
#include <set>

class str;
struct int_set_data;

class int_set {
public:
    class iterator;
    class const_iterator;
    class reverse_iterator;
    class const_reverse_iterator;

    int_set();
    explicit int_set(int value);
    // Decimal numbers separated by blanks; a piece without a digit adds nothing.
    explicit int_set(const str& text);
    int_set(const int_set& other);
    int_set& operator=(const int_set& other);
    ~int_set();

    uint64_t size() const;
    bool empty() const;
    bool contains(int value) const;
    iterator find(int value);
    const_iterator find(int value) const;
    int front() const;   // -1 when empty
    int back() const;    // -1 when empty
    bool operator==(const int_set& other) const;
    bool operator!=(const int_set& other) const { return !(*this == other); }
    str to_text() const;        // "3 17 256"
    str to_list_text() const;   // "[3,17,256]"
    std::set<int> to_ordered_set() const;

    iterator begin();
    const_iterator begin() const;
    const_iterator cbegin() const;
    reverse_iterator rbegin();
    const_reverse_iterator rbegin() const;
    const_reverse_iterator crbegin() const;
    iterator end();
    const_iterator end() const;
    const_iterator cend() const;
    reverse_iterator rend();
    const_reverse_iterator rend() const;
    const_reverse_iterator crend() const;

    // Negative values are never members: inserting or erasing one changes nothing.
    void insert(int value);
    void erase(int value);
    void clear();
    void insert_all(const int_set& other);
    void erase_all(const int_set& other);
    void insert_range(const_iterator first, const_iterator last);

    // Whether two handles share one body (copies do until one of them changes).
    bool shares_body_with(const int_set& other) const { return body == other.body; }

private:
    int_set_data* body;

    void make_private();
    // Steps from a value to the next larger or smaller member, -1 past the ends.
    // The label names the iterator kind in the log line of a stale step.
    static int32_t step_up(const int_set* set, int32_t value, const char* label);
    static int32_t step_down(const int_set* set, int32_t value, const char* label);

    friend int_set int_set_union(const int_set& a, const int_set& b);
    friend int_set int_set_intersection(const int_set& a, const int_set& b);
};

int_set int_set_union(const int_set& a, const int_set& b);
int_set int_set_intersection(const int_set& a, const int_set& b);

// Two positions are equal when both are ends (of whatever sets), or when they
// hold the same value of the same handle.
inline bool int_set_same_position(const int_set* a, int32_t va, const int_set* b, int32_t vb) {
    return (va < 0 && vb < 0) || (a == b && va == vb);
}

// Iterators hold a value and the handle they walk, not the body, so a walk sees
// every change made through that handle. The value -1 is the end of every kind.
class int_set::iterator {
public:
    iterator() = default;
    iterator(const int_set* s, int32_t v) : value(v), set(s) {}
    int operator*() const { return value; }
    iterator& operator++();
    iterator operator++(int);
    iterator& operator--();
    iterator operator--(int);
    bool operator==(const iterator& o) const { return int_set_same_position(set, value, o.set, o.value); }
    bool operator!=(const iterator& o) const { return !(*this == o); }

    int32_t value = -1;
    const int_set* set = nullptr;
};

class int_set::const_iterator {
public:
    const_iterator() = default;
    const_iterator(const int_set* s, int32_t v) : value(v), set(s) {}
    const_iterator(const iterator& it) : value(it.value), set(it.set) {}
    int operator*() const { return value; }
    const_iterator& operator++();
    const_iterator operator++(int);
    const_iterator& operator--();
    const_iterator operator--(int);
    bool operator==(const const_iterator& o) const { return int_set_same_position(set, value, o.set, o.value); }
    bool operator!=(const const_iterator& o) const { return !(*this == o); }

    int32_t value = -1;
    const int_set* set = nullptr;
};

class int_set::reverse_iterator {
public:
    reverse_iterator() = default;
    reverse_iterator(const int_set* s, int32_t v) : value(v), set(s) {}
    int operator*() const { return value; }
    reverse_iterator& operator++();
    reverse_iterator operator++(int);
    bool operator==(const reverse_iterator& o) const { return int_set_same_position(set, value, o.set, o.value); }
    bool operator!=(const reverse_iterator& o) const { return !(*this == o); }

    int32_t value = -1;
    const int_set* set = nullptr;
};

class int_set::const_reverse_iterator {
public:
    const_reverse_iterator() = default;
    const_reverse_iterator(const int_set* s, int32_t v) : value(v), set(s) {}
    int operator*() const { return value; }
    const_reverse_iterator& operator++();
    const_reverse_iterator operator++(int);
    bool operator==(const const_reverse_iterator& o) const { return int_set_same_position(set, value, o.set, o.value); }
    bool operator!=(const const_reverse_iterator& o) const { return !(*this == o); }

    int32_t value = -1;
    const int_set* set = nullptr;
};

inline bool operator==(const int_set::iterator& a, const int_set::const_iterator& b) {
    return int_set_same_position(a.set, a.value, b.set, b.value);
}
inline bool operator==(const int_set::const_iterator& a, const int_set::iterator& b) { return b == a; }
inline bool operator!=(const int_set::iterator& a, const int_set::const_iterator& b) { return !(a == b); }
inline bool operator!=(const int_set::const_iterator& a, const int_set::iterator& b) { return !(b == a); }
