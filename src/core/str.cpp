#include "core/str.h"
#include "core/named_mutex.h"
#include "core/pool.h"
#include <cstring>

// The string mutex and the shared constants are defined here, first in this
// file, so that they exist before any code of this library uses a str.
constinit named_mutex str_mutex;

void set_str_mutex_debug_level(unsigned level) { str_mutex.set_debug_level(level); }

using lit = str::literal_tag;
constinit const str empty_str;
constinit const str blank_chars(lit{}, " \t\r\n");
constinit const str crlf_str(lit{}, "\r\n");
constinit const str space_str(lit{}, " ");
constinit const str comma_space_str(lit{}, ", ");
constinit const str lf_str(lit{}, "\n");
constinit const str true_str(lit{}, "true");
constinit const str false_str(lit{}, "false");
constinit const str zero_byte_str(lit{}, static_cast<unsigned char>(0));
constinit const str byte_01_str(lit{}, static_cast<unsigned char>(1));
constinit const str byte_ff_str(lit{}, static_cast<unsigned char>(255));
constinit const str backslash_str(lit{}, "\\");
constinit const str slash_str(lit{}, "/");
constinit const str dot_str(lit{}, ".");
constinit const str dot_dot_str(lit{}, "..");

namespace {
inline int lower_ascii(int c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; }
}

void str::set_short(const char* s, int n) {
    v.b[0] = static_cast<unsigned char>(n);
    if (n > 0) memcpy(v.b + 1, s, size_t(n));
}

namespace {

// At debug level 0 a node's reference count is changed with atomic operations
// alone: the string mutex would only serialise what the atomics already make
// safe, and copies and releases are the commonest thing both threads do. Above
// level 0 every change still happens under the mutex, so that its history and
// reports show each string operation with its label and codes. The decision is
// taken once per operation, so a level changed meanwhile never unlocks a mutex
// this operation did not lock.
class str_lock {
public:
    str_lock(const char* where, int code) : label(where), held(str_mutex.records()) {
        if (held) str_mutex.lock(label, code);
    }
    void unlock(int code) {
        if (held) str_mutex.unlock(label, code);
        held = false;
    }
    ~str_lock() { unlock(0); }
    str_lock(const str_lock&) = delete;
    str_lock& operator=(const str_lock&) = delete;

private:
    const char* label;
    bool held;
};

// Until the second thread starts nobody else can touch a count, and start-up
// copies many texts while it loads the tables: plain arithmetic then, as cheap
// as before the counts were atomic.
void share_node(str_node* n) {
    if (named_mutex_disabled) n->refs++;
    else __atomic_fetch_add(&n->refs, 1, __ATOMIC_RELAXED);
}

// A count of 1 cannot rise under us: only the value that holds that one
// reference could be copied, and it is ours. So the last owner gives the node
// back without a locked instruction. The acquire pairs with the release of the
// other owners' decrements, so their last reads come before the node's reuse.
void unshare_node(str_node* n) {
    if (__atomic_load_n(&n->refs, __ATOMIC_ACQUIRE) == 1) {
        release_cstring(n);
        return;
    }
    if (named_mutex_disabled) n->refs--;   // more than one owner: cannot reach 0
    else if (__atomic_sub_fetch(&n->refs, 1, __ATOMIC_ACQ_REL) == 0) release_cstring(n);
}

// True when this value is the node's only owner, so that it may write in place.
bool sole_owner(const str_node* n) { return __atomic_load_n(&n->refs, __ATOMIC_ACQUIRE) == 1; }

}  // namespace

// The common case (nothing recorded) keeps no lock object and no label on the
// stack: every long value that dies comes through here.
void str::release(const char* label, int lock_code, int unlock_code) {
    str_node* n = node();
    if (__builtin_expect(!str_mutex.records(), 1)) {
        unshare_node(n);
        return;
    }
    str_mutex.lock(label, lock_code);
    unshare_node(n);
    str_mutex.unlock(label, unlock_code);
}

void str::construct(const char* s, int n) {
    if (n <= 0) { v.b[0] = 0; return; }
    if (n <= 15) { set_short(s, n); return; }
    str_lock lock("construct", 1);
    str_node* nd = get_cstring_static(n);
    lock.unlock(2);
    memcpy(nd->bytes(), s, size_t(n));
    set_long(nd, 0, n);
}

void str::share_copied() {
    if (__builtin_expect(!str_mutex.records(), 1)) {
        share_node(node());
        return;
    }
    str_mutex.lock("str", 1);
    share_node(node());
    str_mutex.unlock("str", 1);
}

str::str(unsigned char c, int n) {
    if (n <= 0) { v.b[0] = 0; return; }
    if (n <= 15) {
        v.b[0] = static_cast<unsigned char>(n);
        memset(v.b + 1, c, size_t(n));
        return;
    }
    str_lock lock("str", 1);
    str_node* nd = get_cstring_static(n);
    lock.unlock(2);
    memset(nd->bytes(), c, size_t(n));
    set_long(nd, 0, n);
}

str& str::assign_slow(const str& o) {
    if (this == &o) return *this;
    if (o.is_long()) {
        // Share first, then release: assigning a copy that shares our own node
        // must not free it in between.
        str_lock lock("operator=", 1);
        share_node(o.node());
        if (is_long()) unshare_node(node());
        lock.unlock(2);
        copy_raw(o);
        return *this;
    }
    if (is_long()) release("operator=", 1, 2);
    copy_raw(o);
    return *this;
}

str& str::operator=(const char* s) {
    int n = s ? int(strlen(s)) : 0;
    if (n <= 15) {
        if (is_long()) release("operator=", 1, 2);
        set_short(s, n);
        return *this;
    }
    str tmp(s, n);
    return *this = static_cast<str&&>(tmp);
}

void str::linkto(const str& other, int start, int end) {
    if (!other.is_long()) {   // nothing to share: take a copy of the piece
        str tmp = other.substr(start, end - start);
        *this = static_cast<str&&>(tmp);
        return;
    }
    str_lock lock("linkto", 1);
    str_node* n = other.node();
    share_node(n);
    if (is_long()) unshare_node(node());
    lock.unlock(2);
    set_long(n, start, end);
}

int str::buffer_size() const {
    if (!is_long()) return 0;
    str_lock lock("buffer_size", 1);
    int cap = int(node()->capacity);
    lock.unlock(2);
    return cap;
}

char* str::writable_data() {
    writable(0);
    return const_cast<char*>(data());
}

char* str::writable_slow(int n) {
    if (n < 0) n = 0;
    int len = length();
    if (!is_long()) {
        if (len + n <= 15) {
            v.b[0] = static_cast<unsigned char>(len + n);
            return reinterpret_cast<char*>(v.b + 1 + len);
        }
        str_lock lock("writable", 1);
        str_node* nd = get_cstring_static(int64_t(len) + n);
        lock.unlock(2);
        memcpy(nd->bytes(), v.b + 1, size_t(len));
        set_long(nd, 0, len + n);
        return reinterpret_cast<char*>(nd->bytes() + len);
    }
    str_lock lock("writable", 3);
    str_node* cur = node();
    if (sole_owner(cur) && int64_t(long_end()) + n <= cur->capacity) {
        v.l.len += n;
        lock.unlock(4);
        return reinterpret_cast<char*>(cur->bytes() + long_end() - n);
    }
    str_node* nd = get_cstring_static(int64_t(len) + n);
    memcpy(nd->bytes(), cur->bytes() + long_start(), size_t(len));
    unshare_node(cur);
    lock.unlock(5);
    set_long(nd, 0, len + n);
    return reinterpret_cast<char*>(nd->bytes() + len);
}

char* str::writable_node(int n) {
    if (n < 0) n = 0;
    clear();
    str_lock lock("writable", 1);
    str_node* nd = get_cstring_static(n);
    lock.unlock(2);
    set_long(nd, 0, n);
    return reinterpret_cast<char*>(nd->bytes());
}

void str::reserve(int n) {
    int len = length();
    if (!is_long()) {
        if (n <= 15) return;
        str_lock lock("reserve", 1);
        str_node* nd = get_cstring_static(n);
        lock.unlock(2);
        memcpy(nd->bytes(), v.b + 1, size_t(len));
        set_long(nd, 0, len);
        return;
    }
    str_lock lock("reserve", 1);
    str_node* cur = node();
    if (sole_owner(cur) && int64_t(cur->capacity) >= n) {
        lock.unlock(4);
        return;
    }
    str_node* nd = get_cstring_static(n > len ? n : len);
    memcpy(nd->bytes(), cur->bytes() + long_start(), size_t(len));
    unshare_node(cur);
    lock.unlock(5);
    set_long(nd, 0, len);
}

void str::append_slow(const char* s, int n) {
    if (n <= 0) return;
    // The source may lie inside this value's own buffer (s += s): growing may
    // move or free it, so copy a short source aside and keep a long one shared.
    const char* own = data();
    int len = length();
    if (s >= own && s < own + len) {
        str keep(*this);
        int off = int(s - own);
        // The bytes past the value's end are none of its own: a source inside
        // it ends where the value does.
        if (n > len - off) n = len - off;
        char* dst = writable(n);
        memcpy(dst, keep.data() + off, size_t(n));
        return;
    }
    char* dst = writable(n);
    memcpy(dst, s, size_t(n));
}

str& str::operator+=(const str& o) {
    if (o.empty()) return *this;
    // An empty value with room of its own (reserved for what follows) keeps
    // it: sharing the other's node would give the room back and make every
    // later append grow a fresh one.
    if (!is_long()) {
        if (v.b[0] == 0) return *this = o;
    } else if (empty() && !sole_owner(node())) {
        return *this = o;
    }
    if (&o == this) {
        str copy(o);
        append(copy.data(), copy.length());
        return *this;
    }
    append(o.data(), o.length());
    return *this;
}

str& str::operator+=(const char* s) {
    if (s) append(s, int(strlen(s)));
    return *this;
}


str operator+(const str& a, const str& b) {
    int la = a.length(), lb = b.length();
    int64_t total = int64_t(la) + lb;
    str r;
    if (total == 0) return r;
    if (total <= 15) {
        r.v.b[0] = static_cast<unsigned char>(total);
        if (la) memcpy(r.v.b + 1, a.data(), size_t(la));
        if (lb) memcpy(r.v.b + 1 + la, b.data(), size_t(lb));
        return r;
    }
    str_lock lock("operator+", 1);
    str_node* nd = get_cstring_static(total);
    lock.unlock(1);
    memcpy(nd->bytes(), a.data(), size_t(la));
    memcpy(nd->bytes() + la, b.data(), size_t(lb));
    r.set_long(nd, 0, int(total));
    return r;
}

bool str::equals_nocase(const str& o) const {
    int n = length();
    if (n != o.length()) return false;
    const unsigned char* a = udata();
    const unsigned char* b = o.udata();
    for (int i = 0; i < n; i++)
        if (lower_ascii(a[i]) != lower_ascii(b[i])) return false;
    return true;
}

bool str::equals_nocase(const char* s) const {
    int n = length();
    size_t m = s ? strlen(s) : 0;
    if (size_t(n) != m) return false;
    const unsigned char* a = udata();
    for (int i = 0; i < n; i++)
        if (lower_ascii(a[i]) != lower_ascii(static_cast<unsigned char>(s[i]))) return false;
    return true;
}

bool str::starts_with(const str& p) const {
    int n = p.length();
    return n <= length() && (n == 0 || memcmp(data(), p.data(), size_t(n)) == 0);
}

bool str::ends_with(const char* p) const {
    size_t n = p ? strlen(p) : 0;
    int len = length();
    return n <= size_t(len) && (n == 0 || memcmp(data() + len - int(n), p, n) == 0);
}

// Every way out returns the one value r, so that it is built where the
// caller keeps it: a copy of a value just written field by field would read
// it back before the stores reach memory, and stall.
str str::substr(int start, int len) const {
    str r;
    int total = length();
    if (start < 0) {
        len += start;
        start = 0;
    }
    if (start > total || len <= 0) return r;
    if (len > total - start) len = total - start;
    if (len <= 0) return r;
    if (!is_long()) {   // a piece of a short value is short
        r.set_short(reinterpret_cast<const char*>(v.b + 1) + start, len);
        return r;
    }
    const char* from = data() + start;
    if (len <= 15) {
        r.set_short(from, len);
        return r;
    }
    if (len < total / 4) {
        str_lock lock("substr", 5);
        str_node* nd = get_cstring_static(len);
        lock.unlock(5);
        memcpy(nd->bytes(), from, size_t(len));
        r.set_long(nd, 0, len);
        return r;
    }
    // The start is read before the count changes: the count's store could
    // alias this value's bytes, and reading them again would wait for it.
    int s0 = long_start();
    str_node* n = reinterpret_cast<str_node*>(const_cast<unsigned char*>(v.l.p) - s0) - 1;
    s0 += start;
    if (__builtin_expect(!str_mutex.records(), 1)) {
        share_node(n);
    } else {
        str_mutex.lock("str", 1);
        share_node(n);
        str_mutex.unlock("str", 1);
    }
    r.set_long(n, s0, s0 + len);
    return r;
}

str str::substr(int start) const {
    if (start < 0) start = 0;
    int total = length();
    if (start >= total) return str();
    return substr(start, total - start);
}

str str::right(int n) const {
    int len = length();
    if (n < 0) return str();
    if (n >= len) return *this;
    return substr(len - n, n);
}

str str::after_prefix(const char* p) const {
    int n = p ? int(strlen(p)) : 0;
    if (length() <= n) return str();
    return substr(n);
}

str strip_suffix_length(const str& s, const char* suffix) {
    int n = suffix ? int(strlen(suffix)) : 0;
    if (s.length() <= n) return str();
    return s.substr(0, s.length() - n);
}

namespace {

bool held_in_a_larger_block(const str& text) {
    return text.is_long() && text.buffer_size() > str_pool_capacity_for(text.length());
}

}  // namespace

str own_text(const str& text) {
    return held_in_a_larger_block(text) ? str(text.data(), text.length()) : text;
}

void own_text_in_place(str& text) {
    if (held_in_a_larger_block(text)) text = str(text.data(), text.length());
}
