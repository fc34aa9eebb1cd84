// Parts of a record that most records never use: on the heap from their first
// change, so that the record itself fits a smaller block of the pool, whose
// sizes are powers of two. Until made a part reads as one shared instance of
// its defaults, so that looking never makes it.
#pragma once
#include "core/owned.h"

// A member held that way. A copy of the record copies the part (a made part
// stays at its address when one is assigned over it); a move takes it over.
template <class T>
class made_on_use {
public:
    made_on_use() = default;
    made_on_use(const made_on_use& other) {
        if (other.held) held.make(*other.held);
    }
    made_on_use(made_on_use&&) noexcept = default;
    made_on_use& operator=(const made_on_use& other) {
        if (this == &other) return *this;
        if (!other.held) held.reset();
        else if (held) *held = *other.held;
        else held.make(*other.held);
        return *this;
    }
    made_on_use& operator=(made_on_use&&) noexcept = default;

    const T& get() const {
        static const T defaults;
        return held ? *held : defaults;
    }
    T& edit() { return held ? *held : held.make(); }
    // nullptr while not made: for a change that leaves an unmade part as it
    // reads anyway (clearing it, say).
    T* made() { return held.get(); }
    bool is_made() const { return bool(held); }

private:
    owned<T> held;
};
