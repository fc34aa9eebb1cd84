// A ring of fixed capacity that keeps the newest elements: a push on a full
// ring drops the oldest first. Used with 8-, 4- and 1-byte elements, each
// width with its own pair of names, which the compiler holds a caller to.
#pragma once
#include <cstddef>
#include <vector>

template <typename T>
class ring_buffer {
public:
    explicit ring_buffer(int capacity = 0) { set_capacity(capacity); }
    // Empties the ring and gives it room for capacity elements.
    void set_capacity(int capacity) {
        items.assign(capacity > 0 ? size_t(capacity) : 0, T());
        head = write = used = 0;
    }
    void push(const T& value)
        requires(sizeof(T) == 8)
    {
        put(value);
    }
    void push_int(const T& value)
        requires(sizeof(T) == 4)
    {
        put(value);
    }
    void push_byte(const T& value)
        requires(sizeof(T) == 1)
    {
        put(value);
    }
    // Element i counted from the oldest.
    const T& at(int i) const
        requires(sizeof(T) == 8)
    {
        return get(i);
    }
    const T& at_int(int i) const
        requires(sizeof(T) == 4)
    {
        return get(i);
    }
    const T& at_byte(int i) const
        requires(sizeof(T) == 1)
    {
        return get(i);
    }
    int count() const { return used; }
    int capacity() const { return int(items.size()); }

private:
    void put(const T& value) {
        int n = int(items.size());
        if (n == 0) return;
        if (used == n) {
            head = (head + 1) % n;
            used--;
        }
        items[size_t(write)] = value;
        write = (write + 1) % n;
        used++;
    }
    const T& get(int i) const { return items[size_t((head + i) % int(items.size()))]; }

    std::vector<T> items;
    int head = 0;
    int write = 0;
    int used = 0;
};
