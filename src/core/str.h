// The system's one value type for text and byte buffers: 16 bytes, texts up to
// 15 bytes inline, longer ones in a shared reference-counted pool node that is
// copied only when written (copy on write). No terminating zero is stored.
#pragma once
#include <cstddef>
#include <cstdint>

struct str_node {
    str_node* link;      // free-list link while the node is in the pool
    uint32_t capacity;   // data bytes after this header
    uint32_t refs;       // str values sharing the node; changed atomically
    unsigned char* bytes() { return reinterpret_cast<unsigned char*>(this + 1); }
};
static_assert(sizeof(str_node) == 16, "node header is 16 bytes");

class str {
public:
    constexpr str() : v{} {}
    // For the shared constants: built at compile time, so they exist before any
    // constructor of another file runs.
    struct literal_tag {};
    template <int N>
    constexpr str(literal_tag, const char (&s)[N]) : v{} {
        static_assert(N - 1 <= 15, "literal constants are short");
        v.b[0] = static_cast<unsigned char>(N - 1);
        for (int i = 0; i < N - 1; i++) v.b[1 + i] = static_cast<unsigned char>(s[i]);
    }
    constexpr str(literal_tag, unsigned char c) : v{} { v.b[0] = 1; v.b[1] = c; }
    str(const char* s) { construct(s, s ? int(__builtin_strlen(s)) : 0); }
    str(const char* s, int n) { construct(s, n); }
    str(const unsigned char* s, int n) { construct(reinterpret_cast<const char*>(s), n); }
    // A short value's copy is its 16 bytes, made in place: texts are copied
    // far more often than they are long.
    str(const str& o) {
        copy_raw(o);
        if (is_long()) share_copied();
    }
    str(str&& o) noexcept { copy_raw(o); o.v.b[0] = 0; }
    str(unsigned char c, int n);
    str(char c, int n) : str(static_cast<unsigned char>(c), n) {}
    explicit str(char a) { v.b[0] = 1; v.b[1] = a; }
    str(char a, char b) { v.b[0] = 2; v.b[1] = a; v.b[2] = b; }
    str(char a, char b, char c) { v.b[0] = 3; v.b[1] = a; v.b[2] = b; v.b[3] = c; }
    str(char a, char b, char c, char d) { v.b[0] = 4; v.b[1] = a; v.b[2] = b; v.b[3] = c; v.b[4] = d; }
    ~str() { if (is_long()) release("~str", 1, 3); }

    void construct(const char* s, int n);

    // The short cases (no node to share or give back) need no call: fields are
    // set, moved and emptied far more often than they hold long texts.
    str& operator=(const str& o) {
        if (!o.is_long() && !is_long()) {
            copy_raw(o);
            return *this;
        }
        return assign_slow(o);
    }
    str& operator=(str&& o) noexcept {
        if (this != &o) {
            if (is_long()) release("operator=", 1, 2);
            copy_raw(o);
            o.v.b[0] = 0;
        }
        return *this;
    }
    str& operator=(const char* s);
    void clear() {
        if (is_long()) release("cleanup", 1, 3);
        v.b[0] = 0;
    }
    void cleanup() { clear(); }
    void linkto(const str& other, int start, int end);

    // access
    int length() const { return is_long() ? long_length() : short_length(); }
    bool empty() const { return length() == 0; }
    const char* data() const {
        return is_long() ? reinterpret_cast<const char*>(v.l.p) : reinterpret_cast<const char*>(v.b + 1);
    }
    const char* text_ptr() const { return data(); }
    const unsigned char* udata() const { return reinterpret_cast<const unsigned char*>(data()); }
    char* writable_data();
    // Each form read on its own path: a read of the inline bytes is bounded by
    // their length, never by a node's.
    int at(int i) const {
        if (is_long()) {
            bytes_view b = view();
            return (i < 0 || i >= b.n) ? 0 : static_cast<unsigned char>(b.p[i]);
        }
        return unsigned(i) < unsigned(short_length()) ? v.b[1 + i] : 0;
    }
    int buffer_size() const;
    constexpr bool is_long() const { return (v.b[0] & 0x80) != 0; }
    // The node a long value's bytes lie in, null for a short value: values
    // that share a node give the same address, so that a weighing of what
    // texts hold counts each node once. Nothing is shared or locked.
    const void* node_address() const { return is_long() ? static_cast<const void*>(node()) : nullptr; }

    // growing and appending
    // Grows by n bytes, returns a pointer to the new room.
    char* writable(int n) {
        if (!is_long() && n >= 0 && v.b[0] + n <= 15) {
            int len = v.b[0];
            v.b[0] = static_cast<unsigned char>(len + n);
            return reinterpret_cast<char*>(v.b + 1 + len);
        }
        return writable_slow(n);
    }
    // Drops the value and gives it n bytes, left unset, in a node of its own
    // even when they would fit inline: the room of a block that its owner lays
    // out itself, which may hold the value that keeps it.
    char* writable_node(int n);
    void reserve(int n);
    void append(const char* s, int n) {
        // Fast path: the sole owner of a node with room appends in place. A count
        // of 1 cannot change under us (no other value shares the node), so this
        // test needs no lock; any other case takes the slow path.
        if (is_long() && n > 0) {
            str_node* nd = node();
            if (__atomic_load_n(&nd->refs, __ATOMIC_ACQUIRE) == 1 && int64_t(long_end()) + n <= nd->capacity) {
                __builtin_memcpy(const_cast<unsigned char*>(v.l.p) + v.l.len, s, size_t(n));
                v.l.len += n;
                return;
            }
        }
        append_slow(s, n);
    }
    str& operator+=(const str& o);
    str& operator+=(char c) { append_char(c); return *this; }
    str& operator+=(const char* s);
    void append_char(char c) { append(&c, 1); }
    friend str operator+(const str& a, const str& b);

    // comparison
    bool operator==(const str& o) const { return equals(o); }
    bool operator==(const char* s) const { return equals(s); }
    bool operator!=(const str& o) const { return !equals(o); }
    bool operator!=(const char* s) const { return !equals(s); }
    bool equals(const str& o) const {
        bytes_view a = view(), b = o.view();
        return a.n == b.n && (a.n == 0 || __builtin_memcmp(a.p, b.p, size_t(a.n)) == 0);
    }
    // Inline, so that the length of a literal is known where it is compared.
    // g++ at -O1 sees a short string's inline buffer against a longer literal
    // and warns of a read the length test before it never lets happen.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wstringop-overread"
#endif
    bool equals(const char* s) const {
        size_t m = s ? __builtin_strlen(s) : 0;
        int n = length();
        return size_t(n) == m && (n == 0 || __builtin_memcmp(data(), s, m) == 0);
    }
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
    bool equals_nocase(const str& o) const;
    bool equals_nocase(const char* s) const;
    bool operator<(const str& o) const { return compare(o) < 0; }
    bool operator>(const str& o) const { return o < *this; }
    bool operator<=(const str& o) const { return !(o < *this); }
    bool operator>=(const str& o) const { return !(*this < o); }
    int compare(const str& o) const {   // <0, 0, >0 by unsigned bytes, prefix first
        bytes_view a = view(), b = o.view();
        int la = a.n, lb = b.n;
        // The test for a positive count tells the compiler what the lengths
        // always are, so it does not judge the copy by a negative length.
        int n = la < lb ? la : lb;
        int c = n > 0 ? __builtin_memcmp(a.p, b.p, size_t(n)) : 0;
        return c != 0 ? c : (la < lb ? -1 : (la > lb ? 1 : 0));
    }
    bool starts_with(const str& p) const;
    // g++ -O1 judges the read of an inlined short text (kept in place) by the
    // prefix's length, though the length test before it never lets it happen.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wstringop-overread"
#endif
    bool starts_with(const char* p) const {
        size_t n = p ? __builtin_strlen(p) : 0;
        return n <= size_t(length()) && (n == 0 || __builtin_memcmp(data(), p, n) == 0);
    }
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
    bool ends_with(const char* p) const;

    // substrings
    str substr(int start, int len) const;
    str substr(int start) const;
    str left(int n) const { return substr(0, n); }
    str right(int n) const;
    str after_prefix(const char* p) const;

    // ---- text operations (searching, trimming, words, lines, numbers, case) ----
    // BEGIN text-ops (owned by the text operations unit, str_text.cpp)
    // Numbers as decimal text, at least `digits` characters (leading zeros; a
    // minus sign counts as one). Explicit so that a number never turns into a
    // str by accident; int64_t and uint64_t are long and unsigned long here.
    explicit str(int value, int digits = 0);
    explicit str(long value, int digits = 0);
    explicit str(unsigned value, int digits = 0);
    explicit str(unsigned long value, int digits = 0);
    explicit str(double value);   // fixed notation, six decimals, "." always

    // searching: positions, -1 when not found
    int find(const str& needle) const;
    int find(const str& needle, int from) const;
    int rfind(const str& needle) const;
    int find(char c) const;
    int rfind(char c) const;
    bool contains(char c) const;

    // trimming: a result longer than 15 bytes shares this value's node
    str trim(const str& set) const;
    str trim(char c) const;
    str trim_left(const str& set) const;
    str trim_left(char c) const;
    str trim_right(const str& set) const;
    str trim_right(char c) const;

    // words, fields, lines and headers
    str word(int n, const str& set) const;
    str words_from(int n, const str& set) const;
    str field(int n, char sep) const;
    str fields_from(int n, char sep) const;
    int line_start(int n, bool fold) const;
    int line_end(int n, bool fold) const;
    str line(int n) const;
    str take_line();   // removes the first line from this value and returns it
    str header_line(const str& name, const str& other_name, char sep, const str& set) const;
    str header_value(const str& name, char sep, const str& set) const;
    str header_value_alt(const str& name, const str& other_name, char sep, const str& set) const;

    // text to number: values beyond the type's range saturate
    int to_int() const;
    int64_t to_long() const;
    uint32_t to_unsigned() const;
    double to_double() const;
    bool is_integer() const;
    bool is_decimal() const;
    // Every byte a digit 0 to 9; true for the empty text.
    bool is_digits() const;

    // case (UTF-8 aware) and replacement
    str to_lower() const;
    str to_upper() const;
    str replace_all(const str& search, const str& replacement) const;

    // writing bytes in place
    void set_at(int index, unsigned char byte);
    // The bytes of text from offset on, growing this value with zero bytes
    // when it is shorter; a negative offset is ignored.
    void put_at(const str& text, int offset);
    void xor_prefix(unsigned char byte, int count);
    // END text-ops

private:
    // A long value keeps where its bytes are and how many, as a reader wants
    // them (a read then costs two loads, with no sum to wait for); the node
    // they lie in is found from the start, which only writers and owners need.
    union {
        unsigned char b[16];
        struct { uint32_t start_be; int32_t len; const unsigned char* p; } l;
    } v;

    str_node* node() const {
        return reinterpret_cast<str_node*>(const_cast<unsigned char*>(v.l.p) - long_start()) - 1;
    }
    // Where the bytes are and how many: one test of the form for both, where
    // length() and data() would each make it.
    struct bytes_view {
        const char* p;
        int n;
    };
    bytes_view view() const {
        if (is_long()) return {reinterpret_cast<const char*>(v.l.p), long_length()};
        return {reinterpret_cast<const char*>(v.b + 1), short_length()};
    }
    // A short text never holds more than 15 bytes, a long one never ends
    // before its start: said to the compiler, so that it knows an index past
    // 15 never reaches the inline bytes and a length is never negative.
    int short_length() const {
        unsigned n = v.b[0];
        if (n > 15) __builtin_unreachable();
        return int(n);
    }
    int long_length() const {
        int n = v.l.len;
        if (n < 0) __builtin_unreachable();
        return n;
    }
    // The first four bytes, most significant first, less the long mark.
    int long_start() const {
        uint32_t head;
        __builtin_memcpy(&head, v.b, 4);
        return static_cast<int>(__builtin_bswap32(head) & 0x7FFFFFFFu);
    }
    int long_end() const { return long_start() + long_length(); }
    // All 16 bytes in one store: a value is often copied whole right after
    // (returned, moved), and a 16-byte read of bytes just stored in pieces
    // waits for them to reach the cache.
    void set_long(str_node* n, int start, int end) {
        typedef unsigned long long halves __attribute__((vector_size(16)));
        // the start most significant byte first, under the long mark
        unsigned long long head = __builtin_bswap32(static_cast<uint32_t>(start) | 0x80000000u) |
                                  static_cast<unsigned long long>(static_cast<uint32_t>(end - start)) << 32;
        static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the first byte of head is the mark");
        halves whole = {head, reinterpret_cast<uintptr_t>(n->bytes() + start)};
        __builtin_memcpy(v.b, &whole, 16);
    }
    void copy_raw(const str& o) { __builtin_memcpy(v.b, o.v.b, 16); }
    void release(const char* label, int lock_code, int unlock_code);
    // The long form's part of a copy: its node has one owner more.
    void share_copied();
    str& assign_slow(const str& o);
    char* writable_slow(int n);
    void append_slow(const char* s, int n);
    void set_short(const char* s, int n);
    friend str strip_suffix_length(const str& s, const char* suffix);
};
static_assert(sizeof(str) == 16, "str is 16 bytes");

str operator+(const str& a, const str& b);
str strip_suffix_length(const str& s, const char* suffix);
// A text of its own for a record that outlives what it was cut from: a piece
// of a received message shares the buffer of the whole message, which the
// record would keep alive, and a text built with room to spare holds a block
// larger than it needs; its own copy is in the block its length takes. A text
// already in such a block stays as it is.
str own_text(const str& text);
// The same in place: most texts are short or their own already and stay untouched.
void own_text_in_place(str& text);

class named_mutex;
extern named_mutex str_mutex;
void set_str_mutex_debug_level(unsigned level);

extern const str empty_str;
extern const str blank_chars;
extern const str crlf_str;
extern const str space_str;
extern const str comma_space_str;
extern const str lf_str;
extern const str true_str;
extern const str false_str;
extern const str zero_byte_str;
extern const str byte_01_str;
extern const str byte_ff_str;
extern const str backslash_str;
extern const str slash_str;
extern const str dot_str;
extern const str dot_dot_str;
