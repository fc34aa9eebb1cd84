// The one owner of an object on the heap, for members of widely included
// records: std::unique_ptr's header costs every unit that reads the record
// some 30,000 lines, this one none. The owned type may be incomplete where
// the owner is declared; it must be complete where the owner is destroyed.
#pragma once

template <class T>
class owned {
public:
    owned() = default;
    owned(const owned&) = delete;
    owned& operator=(const owned&) = delete;
    owned(owned&& other) noexcept : held(other.held) { other.held = nullptr; }
    owned& operator=(owned&& other) noexcept {
        if (this != &other) {
            drop();
            held = other.held;
            other.held = nullptr;
        }
        return *this;
    }
    ~owned() { drop(); }

    // A new object in place of the one held (if any), made from the arguments.
    template <class... A>
    T& make(A&&... args) {
        T* made = new T(static_cast<A&&>(args)...);
        drop();
        held = made;
        return *made;
    }
    void reset() {
        drop();
        held = nullptr;
    }

    T* get() const { return held; }
    T* operator->() const { return held; }
    T& operator*() const { return *held; }
    explicit operator bool() const { return held != nullptr; }
    bool operator==(decltype(nullptr)) const { return held == nullptr; }

private:
    // Deleting an incomplete type would skip its destructor: refused here.
    void drop() {
        static_assert(sizeof(T) > 0, "owned<T> destroyed where T is incomplete");
        delete held;
    }

    T* held = nullptr;
};
