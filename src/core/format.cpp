#include "core/format.h"
#include "core/escape.h"
#include "core/pool.h"
#include "core/str.h"
#include <cstring>
#include <new>

namespace {

// A slot keeps text arguments in place (a str is 16 bytes), so taking one costs
// a reference count or a short copy but no allocation of its own.
struct format_slot {
    int kind;
    union {
        int64_t i;
        uint64_t u;
        const char* p;
        alignas(str) unsigned char text[sizeof(str)];
    } v;
};

constexpr int block_slots = 256;
// No format needs a width beyond this; it keeps a stray width from asking for
// gigabytes of fill.
constexpr int max_width = 65536;

// Slots 0 to 255 live in the thread's own block; deeper nesting gets further
// blocks of 256, which never move once made, so a slot's address stays valid
// while formatting calls made during a conversion take slots of their own.
struct slot_stack {
    format_slot first[block_slots];
    format_slot** more;     // blocks for slots 256 and up
    int more_blocks;
    int more_room;          // length of the more array
    int count;              // slots in use
};

// Zero-initialised and trivially destructible: no per-access initialisation guard.
thread_local slot_stack slots;

bool is_text_kind(int kind) {
    return kind == format_kind_str || kind == format_kind_ip_port || kind == format_kind_list_text;
}

str& slot_text(format_slot& s) { return *std::launder(reinterpret_cast<str*>(s.v.text)); }
const str& slot_text(const format_slot& s) { return *std::launder(reinterpret_cast<const str*>(s.v.text)); }

int slot_capacity() { return block_slots * (1 + slots.more_blocks); }

format_slot& slot_at(int i) {
    if (i < block_slots) return slots.first[i];
    return slots.more[(i / block_slots) - 1][i % block_slots];
}

void release_slot(int i) {
    format_slot& s = slot_at(i);
    if (is_text_kind(s.kind)) {
        slot_text(s).~str();
        s.kind = format_kind_int;
    }
}

// Frees the extra blocks when a thread that needed them ends. Only touched when
// growing, so threads that never nest deeply pay nothing for it.
struct slot_blocks_owner {
    bool armed = false;
    ~slot_blocks_owner() {
        for (int i = slots.count - 1; i >= 0; i--) release_slot(i);
        slots.count = 0;
        for (int b = 0; b < slots.more_blocks; b++) str_pool_free(slots.more[b]);
        str_pool_free(slots.more);
        slots.more = nullptr;
        slots.more_blocks = 0;
        slots.more_room = 0;
    }
};
thread_local slot_blocks_owner blocks_owner;

void grow_slots() {
    blocks_owner.armed = true;
    if (slots.more_blocks == slots.more_room) {
        int room = slots.more_room ? slots.more_room * 2 : 4;
        auto** table = static_cast<format_slot**>(str_pool_malloc(sizeof(format_slot*) * size_t(room)));
        if (slots.more_blocks) memcpy(table, slots.more, sizeof(format_slot*) * size_t(slots.more_blocks));
        str_pool_free(slots.more);
        slots.more = table;
        slots.more_room = room;
    }
    auto* block = static_cast<format_slot*>(str_pool_malloc(sizeof(format_slot) * block_slots));
    memset(static_cast<void*>(block), 0, sizeof(format_slot) * block_slots);
    slots.more[slots.more_blocks++] = block;
}

format_slot* take(int& index) {
    index = format_take_slot();
    return &slot_at(index);
}

int store_int(int kind, int64_t value) {
    int i;
    format_slot* s = take(i);
    s->kind = kind;
    s->v.i = value;
    return i;
}

int store_uint(int kind, uint64_t value) {
    int i;
    format_slot* s = take(i);
    s->kind = kind;
    s->v.u = value;
    return i;
}

int store_text(int kind, const str& text) {
    int i;
    format_slot* s = take(i);
    s->kind = kind;
    new (s->v.text) str(text);
    return i;
}

// The output is gathered in a buffer on the stack and becomes a str once, at
// the end; only long results spill into a growing str on the way.
class out_buffer {
public:
    void put(const char* s, int n) {
        if (n <= 0) return;
        if (n <= room - used) {
            memcpy(local + used, s, size_t(n));
            used += n;
            return;
        }
        put_slow(s, n);
    }
    void put_char(char c) {
        if (used < room) local[used++] = c;
        else put_slow(&c, 1);
    }
    void put_fill(char c, int n) {
        while (n > 0) {
            if (used == room) flush();
            int k = room - used < n ? room - used : n;
            memset(local + used, c, size_t(k));
            used += k;
            n -= k;
        }
    }
    void put(const str& s) { put(s.data(), s.length()); }
    void finish(str& out) {
        if (spill.empty()) {
            out = str(local, used);
            return;
        }
        flush();
        out = static_cast<str&&>(spill);
    }
    void append_to(str& out) {
        flush();
        out += spill;
    }

private:
    static constexpr int room = 480;
    char local[room];
    int used = 0;
    str spill;

    void flush() {
        spill.append(local, used);
        used = 0;
    }
    // Out of line: the slow path stays out of the callers' inlined fast paths,
    // where the compiler would also judge its copies against their small arrays.
    [[gnu::noinline]] void put_slow(const char* s, int n) {
        flush();
        if (n <= room) {
            memcpy(local, s, size_t(n));
            used = n;
        } else {
            spill.append(s, n);
        }
    }
};

const char hex_upper[] = "0123456789ABCDEF";

// Decimal text written backwards from the end of buf; returns its start.
char* decimal_u64(char* end, uint64_t v) {
    char* p = end;
    do {
        *--p = char('0' + v % 10);
        v /= 10;
    } while (v);
    return p;
}

char* decimal_i64(char* end, int64_t v) {
    if (v >= 0) return decimal_u64(end, uint64_t(v));
    char* p = decimal_u64(end, uint64_t(0) - uint64_t(v));
    *--p = '-';
    return p;
}

// Two digits per byte, from the most significant byte that is not zero down to
// the lowest, at least one byte.
char* hex_bytes(char* end, uint64_t v) {
    char* p = end;
    do {
        unsigned b = unsigned(v & 0xFF);
        *--p = hex_upper[b & 15];
        *--p = hex_upper[b >> 4];
        v >>= 8;
    } while (v);
    return p;
}

void hex_of_text(out_buffer& o, const char* s, int n) {
    char pair[64];
    int k = 0;
    for (int i = 0; i < n; i++) {
        unsigned b = static_cast<unsigned char>(s[i]);
        pair[k++] = hex_upper[b >> 4];
        pair[k++] = hex_upper[b & 15];
        if (k == int(sizeof(pair))) {
            o.put(pair, k);
            k = 0;
        }
    }
    o.put(pair, k);
}

// The bytes of a text-like argument (str copies, C strings).
bool text_of(const format_slot& s, const char*& p, int& n) {
    if (is_text_kind(s.kind)) {
        const str& t = slot_text(s);
        p = t.data();
        n = t.length();
        return true;
    }
    if (s.kind == format_kind_cstr) {
        p = s.v.p ? s.v.p : "";
        n = s.v.p ? int(strlen(s.v.p)) : 0;
        return true;
    }
    return false;
}

// The plain text of any argument, as %s prints it, into buf (numbers) or as a
// pointer to the argument's own bytes.
void plain_text(const format_slot& s, char* buf_end, const char*& p, int& n) {
    char* q;
    switch (s.kind) {
    case format_kind_int:
        q = decimal_i64(buf_end, int32_t(s.v.i));
        break;
    case format_kind_uint:
        q = decimal_u64(buf_end, uint32_t(s.v.u));
        break;
    case format_kind_char:
        q = buf_end - 1;
        *q = char(s.v.i);
        break;
    case format_kind_bool:
        p = s.v.i ? "true" : "false";
        n = s.v.i ? 4 : 5;
        return;
    case format_kind_int64:
        q = decimal_i64(buf_end, s.v.i);
        break;
    case format_kind_uint64:
        q = decimal_u64(buf_end, s.v.u);
        break;
    default:
        if (!text_of(s, p, n)) {
            p = "";
            n = 0;
        }
        return;
    }
    p = q;
    n = int(buf_end - q);
}

bool is_number_kind(int kind) {
    return kind == format_kind_int || kind == format_kind_uint || kind == format_kind_int64 ||
           kind == format_kind_uint64;
}

// Fill in front of the text up to the width; with zero fill a leading minus
// sign stays in front of the zeros.
void put_padded(out_buffer& o, const char* p, int n, int width, bool zero_fill) {
    if (n < width) {
        if (zero_fill) {
            if (n > 0 && p[0] == '-') {
                o.put_char('-');
                p++;
                n--;
                width--;
            }
            o.put_fill('0', width - n);
        } else {
            o.put_fill(' ', width - n);
        }
    }
    o.put(p, n);
}

void convert(out_buffer& o, int letter, int width, bool zero_fill, const format_slot& s) {
    char buf[48];
    char* end = buf + sizeof(buf);
    const char* p = nullptr;
    int n = 0;
    switch (letter) {
    case 'd':
    case 'u':
        if (s.kind == format_kind_char) {
            p = decimal_i64(end, int32_t(s.v.i));
            n = int(end - p);
        } else {
            plain_text(s, end, p, n);
        }
        put_padded(o, p, n, width, zero_fill);
        return;
    case 'x':
    case 'X': {
        char* q;
        switch (s.kind) {
        case format_kind_int:
        case format_kind_uint:
        case format_kind_bool:
            q = hex_bytes(end, uint32_t(s.v.u));
            break;
        case format_kind_char:
            q = end - 2;
            q[0] = hex_upper[(s.v.u >> 4) & 15];
            q[1] = hex_upper[s.v.u & 15];
            break;
        case format_kind_int64:
        case format_kind_uint64:
            q = hex_bytes(end, s.v.u);
            break;
        default:
            if (text_of(s, p, n)) {
                if (2 * n < width) o.put_fill(zero_fill ? '0' : ' ', width - 2 * n);
                hex_of_text(o, p, n);
            }
            return;
        }
        put_padded(o, q, int(end - q), width, zero_fill);
        return;
    }
    case 's':
        plain_text(s, end, p, n);
        o.put(p, n);
        return;
    case 'j':
        if (s.kind == format_kind_list_text) {
            o.put_char('[');
            o.put(slot_text(s));
            o.put_char(']');
            return;
        }
        plain_text(s, end, p, n);
        if (s.kind == format_kind_bool || is_number_kind(s.kind)) {
            o.put(p, n);
            return;
        }
        o.put_char('"');
        o.put(json_escape_utf8(str(p, n)));
        o.put_char('"');
        return;
    case 'm':
    case 'r':
        plain_text(s, end, p, n);
        if (s.kind == format_kind_bool || is_number_kind(s.kind)) {
            o.put(p, n);
            return;
        }
        if (s.kind == format_kind_str) {
            const str& t = slot_text(s);
            o.put(letter == 'm' ? xml_escape(t) : url_encode(t));
        } else {
            str t(p, n);
            o.put(letter == 'm' ? xml_escape(t) : url_encode(t));
        }
        return;
    default:
        return;
    }
}

bool slot_in_use(int slot) { return slot >= 0 && slot < slots.count; }

// The grammar shared by both formatting entries.
void run_format(out_buffer& o, const char* f, int flen, const int* numbers, int n, bool keep_trailing_percent) {
    int next = 0;
    int i = 0;
    while (i < flen) {
        const char* pct = static_cast<const char*>(memchr(f + i, '%', size_t(flen - i)));
        if (!pct) {
            o.put(f + i, flen - i);
            return;
        }
        int at = int(pct - f);
        o.put(f + i, at - i);
        i = at + 1;
        if (i == flen) {
            if (keep_trailing_percent) o.put_char('%');
            return;
        }
        bool zero_fill = f[i] == '0';
        int width = 0;
        while (i < flen && f[i] >= '0' && f[i] <= '9') {
            width = width * 10 + (f[i] - '0');
            if (width > max_width) width = max_width;
            i++;
        }
        if (i == flen) return;
        char c = f[i++];
        switch (c) {
        case '%':
            o.put_char('%');
            break;
        case 'd':
        case 'u':
        case 's':
        case 'x':
        case 'X':
        case 'm':
        case 'j':
        case 'r':
            if (next < n) {
                int slot = numbers[next++];
                if (slot_in_use(slot)) convert(o, c, width, zero_fill, slot_at(slot));
            }
            break;
        default:
            break;
        }
    }
}

}  // namespace

char* format_decimal_before(char* end, int64_t value) { return decimal_i64(end, value); }

int format_take_slot() {
    int i = slots.count;
    if (i >= block_slots && i >= slot_capacity()) grow_slots();
    slots.count = i + 1;
    return i;
}

int format_slots_in_use() { return slots.count; }

int format_arg_int(int value) { return store_int(format_kind_int, value); }
int format_arg_long(long value) { return store_int(format_kind_int64, value); }
int format_arg_uint(unsigned value) { return store_uint(format_kind_uint, value); }
int format_arg_char(char value) { return store_int(format_kind_char, static_cast<signed char>(value)); }
int format_arg_uchar(unsigned char value) { return store_int(format_kind_char, value); }
int format_arg_str(const str& value) { return store_text(format_kind_str, value); }
int format_arg_bool(bool value) { return store_int(format_kind_bool, value ? 1 : 0); }
int format_arg_int64(int64_t value) { return store_int(format_kind_int64, value); }
int format_arg_uint64(uint64_t value) { return store_uint(format_kind_uint64, value); }
int format_arg_list_text(const str& items) { return store_text(format_kind_list_text, items); }

int format_arg_cstr(const char* value) {
    int i;
    format_slot* s = take(i);
    s->kind = format_kind_cstr;
    s->v.p = value;
    return i;
}

int format_arg_kind_str(int kind, const str& text) {
    // Only the text-holding kinds can carry a str; anything else prints as plain text.
    return store_text(is_text_kind(kind) ? kind : format_kind_str, text);
}

void format_slots(str& out, const char* format, int n, const int* numbers) {
    if (n < 0 || !numbers) n = 0;
    out_buffer o;
    if (format) run_format(o, format, int(strlen(format)), numbers, n, false);
    o.finish(out);
    int release = n < slots.count ? n : slots.count;
    for (int k = 0; k < release; k++) release_slot(--slots.count);
}

void format_slots_str(str& out, const str& format, const std::vector<int>& numbers) {
    out_buffer o;
    run_format(o, format.data(), format.length(), numbers.data(), int(numbers.size()), true);
    o.finish(out);
    for (int slot : numbers)
        if (slot_in_use(slot)) release_slot(slot);
    int release = int(numbers.size()) < slots.count ? int(numbers.size()) : slots.count;
    slots.count -= release;
}

void format_convert(int letter, int width, bool zero_fill, int slot, str& out) {
    if (!slot_in_use(slot)) return;
    if (width > max_width) width = max_width;
    out_buffer o;
    convert(o, letter, width, zero_fill, slot_at(slot));
    o.append_to(out);
}

str format_text(const char* format, std::initializer_list<int> numbers) {
    str out;
    format_slots(out, format, int(numbers.size()), numbers.begin());
    return out;
}
