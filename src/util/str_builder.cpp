#include "util/str_builder.h"
#include "core/char_set.h"
#include "core/file.h"
#include "core/pool.h"
#include <cstring>

namespace {

bool is_trim_byte(int c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

str trimmed(const str& text, int start, int end) {
    while (start < end && is_trim_byte(text.at(start))) start++;
    while (end > start && is_trim_byte(text.at(end - 1))) end--;
    return text.substr(start, end - start);
}

// Quote states of a parameter list walk.
enum quote_state { outside, inside, escaped_outside, escaped_inside };

quote_state next_state(quote_state s, int c) {
    switch (s) {
    case outside: return c == '"' ? inside : c == '\\' ? escaped_outside : outside;
    case inside: return c == '\\' ? escaped_inside : c == '"' ? outside : inside;
    case escaped_outside: return outside;
    case escaped_inside: return inside;
    }
    return outside;
}

const char_set& token_bytes() {
    static const char_set set = [] {
        char_set s;
        s.assign("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-.!%*_+`'~");
        return s;
    }();
    return set;
}

void builder_sink(void* context, const str& piece) { static_cast<str_builder*>(context)->append(piece); }

}  // namespace

str_builder::str_builder(const str& piece) { append(piece); }

str_builder::~str_builder() = default;

void str_builder::add_chunk(const str& piece) {
    // Room for the chunk list grows in few big steps, so that even a builder of
    // a gigabyte moves its list only a handful of times.
    static const size_t steps[][2] = {{0, 8}, {8, 64}, {64, 256}, {256, 1024}, {1024, 4096}, {4096, 16386}};
    for (const auto& step : steps)
        if (chunks.size() == step[0]) chunks.reserve(step[1]);
    chunks.push_back(piece);
}

str_builder& str_builder::append(const str& piece) {
    int n = piece.length();
    if (!chunks.empty() && chunks.back().length() + n <= chunk_limit) chunks.back() += piece;
    else add_chunk(piece);
    total += n;
    return *this;
}

str_builder& str_builder::append_bytes(const char* bytes, int count) {
    if (count < 0) count = 0;
    if (!chunks.empty() && chunks.back().length() + count <= chunk_limit) {
        chunks.back().append(bytes, count);
        total += count;
        return *this;
    }
    return append(str(bytes, count));
}

str_builder& str_builder::append_builder(const str_builder& other) {
    if (&other == this) {
        std::vector<str> copy = chunks;
        for (const str& c : copy) append(c);
        return *this;
    }
    for (const str& c : other.chunks) append(c);
    return *this;
}

str str_builder::to_str() const {
    if (chunks.size() == 1) return chunks[0];
    if (total > str_pool_largest_block) return str();
    str result;
    result.reserve(int(total));
    for (const str& c : chunks) result += c;
    return result;
}

str str_builder::substr(int64_t start, int count) {
    if (start < 0 || count <= 0) return str();
    if (start + count > total) count = int(total - start);
    if (count <= 0) return str();
    if (start < cursor_offset) {
        cursor_chunk = 0;
        cursor_offset = 0;
    }
    while (cursor_chunk < chunks.size() && cursor_offset + chunks[cursor_chunk].length() <= start) {
        cursor_offset += chunks[cursor_chunk].length();
        cursor_chunk++;
    }
    if (cursor_chunk >= chunks.size()) return str();

    int from = int(start - cursor_offset);
    const str& first = chunks[cursor_chunk];
    if (from + count <= first.length()) return first.substr(from, count);   // shares the chunk

    str result;
    char* out = result.writable(count);
    int done = 0;
    for (;;) {
        const str& c = chunks[cursor_chunk];
        int take = c.length() - from;
        if (take > count - done) take = count - done;
        memcpy(out + done, c.data() + from, size_t(take));
        done += take;
        if (done == count) break;
        if (cursor_chunk + 1 >= chunks.size()) return result.left(done);   // chunks fell short
        cursor_offset += c.length();
        cursor_chunk++;
        from = 0;
    }
    return result;
}

void load_file_chunks(const str& path, str_builder& builder, bool quiet) {
    read_file_pieces(path, builder_sink, &builder, quiet);
}

namespace {

// What a byte takes inside quotes: 1 itself, 2 a backslash and itself, 0
// nothing (CR and LF).
struct quoted_widths {
    unsigned char width[256];
};

constexpr quoted_widths make_quoted_widths() {
    quoted_widths w{};
    for (int c = 0; c < 256; c++) {
        bool plain = c == ' ' || c == '!' || (c >= 0x23 && c <= 0x5B) || (c >= 0x5D && c <= 0x7E);
        w.width[c] = c == '\r' || c == '\n' ? 0 : plain ? 1 : 2;
    }
    return w;
}

constexpr quoted_widths quoted_width = make_quoted_widths();

}  // namespace

str quote_with_backslashes(const str& text) {
    const unsigned char* p = text.udata();
    int n = text.length();
    // Sized first, then written in one go: digest parameters and names quote
    // many short texts, nearly all of them plain, which are copied whole.
    int size = 2;
    unsigned special = 0;
    for (int i = 0; i < n; i++) {
        unsigned w = quoted_width.width[p[i]];
        size += int(w);
        special |= w ^ 1;
    }
    str out;
    char* w = out.writable(size);
    *w++ = '"';
    if (special == 0) {
        if (n > 0) memcpy(w, p, size_t(n));
        w += n;
    } else {
        for (int i = 0; i < n; i++) {
            unsigned width = quoted_width.width[p[i]];
            if (width == 0) continue;
            if (width == 2) *w++ = '\\';
            *w++ = char(p[i]);
        }
    }
    *w = '"';
    return out;
}

str unquote_backslashed(const str& text) {
    int n = text.length();
    const unsigned char* p = text.udata();
    // Most values hold no escape: one copy of what lies between the quotes.
    int close = 1;
    while (close < n && p[close] != '"' && p[close] != '\\') close++;
    if (close >= n || p[close] == '"') return text.substr(1, close - 1);
    str out;
    for (int i = 1; i < n; i++) {
        int c = text.at(i);
        if (c == '\\' && i + 1 < n && text.at(i + 1) == '"') {
            out += '"';
            i++;
            continue;
        }
        if (c == '"') break;
        out += char(c);
    }
    return out;
}

bool is_token(const str& text) {
    const char_set& set = token_bytes();
    for (int i = 0; i < text.length(); i++)
        if (!set.contains(text.at(i))) return false;
    return true;
}

namespace {

// The first quote or backslash from start on, or end: quoted texts are long
// (nonces, digests) and seldom hold a backslash, so the quote is found by the
// library's wide scan and the stretch before it checked the same way.
int plain_run_end(const unsigned char* p, int start, int end) {
    if (start >= end) return end;
    const void* quote = memchr(p + start, '"', size_t(end - start));
    int stop = quote ? int(static_cast<const unsigned char*>(quote) - p) : end;
    const void* backslash = memchr(p + start, '\\', size_t(stop - start));
    return backslash ? int(static_cast<const unsigned char*>(backslash) - p) : stop;
}

// Just past the quote that closes a quoted stretch starting at start (after
// its opening quote), or n; a backslash takes the byte after it.
int quoted_end(const unsigned char* p, int start, int n) {
    int pos = start;
    while (pos < n) {
        pos = plain_run_end(p, pos, n);
        if (pos >= n) return n;
        if (p[pos] == '"') return pos + 1;
        pos += 2;
    }
    return n;
}

// The trimmed value between start and end, unquoted: cut from the list in
// one piece when its quotes hold no escape, as nearly every value's do.
str value_between(const str& text, int start, int end) {
    const unsigned char* p = text.udata();
    while (start < end && is_trim_byte(p[start])) start++;
    while (end > start && is_trim_byte(p[end - 1])) end--;
    if (start == end || p[start] != '"') return text.substr(start, end - start);
    int close = plain_run_end(p, start + 1, end);
    if (close < end && p[close] == '\\') return unquote_backslashed(text.substr(start, end - start));
    return text.substr(start + 1, close - start - 1);
}

}  // namespace

namespace {

// The bytes that mean something outside quotes: a quote, a backslash, "="
// and the separator; one probe a byte instead of four comparisons.
struct stop_bytes {
    bool stops[256];
};

constexpr stop_bytes stops_for(char separator) {
    stop_bytes s{};
    s.stops[static_cast<unsigned char>('"')] = true;
    s.stops[static_cast<unsigned char>('\\')] = true;
    s.stops[static_cast<unsigned char>('=')] = true;
    s.stops[static_cast<unsigned char>(separator)] = true;
    return s;
}

constexpr stop_bytes comma_stops = stops_for(','), semicolon_stops = stops_for(';');

inline int lower_ascii(int c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; }

}  // namespace

void param_list_get_many(const str& text, char separator, const str* names, str* values, int count) {
    int n = text.length();
    const unsigned char* p = text.udata();
    int item_start = 0, value_start = 0;
    int name_start = 0, name_end = -1;   // the trimmed name of the item; none yet
    if (count > 64) count = 64;
    for (int k = 0; k < count; k++) values[k].clear();
    if (count <= 0) return;
    // The wanted names still missing, as bits; with their lengths and lower-case
    // first bytes an item's name is compared in full only against names that
    // agree in both.
    uint64_t missing = count == 64 ? ~uint64_t(0) : (uint64_t(1) << count) - 1;
    int lengths[64];
    unsigned char firsts[64];
    for (int k = 0; k < count; k++) {
        lengths[k] = names[k].length();
        firsts[k] = lengths[k] > 0 ? static_cast<unsigned char>(lower_ascii(names[k].udata()[0])) : 0;
    }
    stop_bytes other{};
    if (separator != ',' && separator != ';') other = stops_for(separator);
    const bool* stops = separator == ',' ? comma_stops.stops : separator == ';' ? semicolon_stops.stops : other.stops;
    // Outside quotes only four bytes mean anything; the walk goes from one to
    // the next. Digest credentials are read this way for every REGISTER.
    int pos = 0;
    while (missing != 0) {
        while (pos < n && !stops[p[pos]]) pos++;
        if (pos < n) {
            int c = p[pos];
            if (c == '"') {
                pos = quoted_end(p, pos + 1, n);
                continue;
            }
            if (c == '\\') {
                // Outside quotes a backslash keeps only a quote or another
                // backslash from acting.
                pos++;
                if (pos < n && (p[pos] == '"' || p[pos] == '\\')) pos++;
                continue;
            }
            if (c == '=') {
                name_start = item_start;
                name_end = pos;
                while (name_start < name_end && is_trim_byte(p[name_start])) name_start++;
                while (name_end > name_start && is_trim_byte(p[name_end - 1])) name_end--;
                value_start = ++pos;
                continue;
            }
        }
        // The item ends at a separator or at the end of the list.
        if (name_end >= 0) {
            int length = name_end - name_start;
            unsigned char first = length > 0 ? static_cast<unsigned char>(lower_ascii(p[name_start])) : 0;
            for (uint64_t left = missing; left != 0; left &= left - 1) {
                int k = __builtin_ctzll(left);
                if (lengths[k] != length || firsts[k] != first) continue;
                const unsigned char* q = names[k].udata();
                int i = 1;
                while (i < length && lower_ascii(p[name_start + i]) == lower_ascii(q[i])) i++;
                if (i < length) continue;
                values[k] = value_between(text, value_start, pos);
                missing &= ~(uint64_t(1) << k);
            }
        }
        if (pos >= n) break;
        item_start = ++pos;
    }
}

str param_list_get(const str& text, const str& name, char separator) {
    str value;
    param_list_get_many(text, separator, &name, &value, 1);
    return value;
}

str param_list_field(const str& text, int index, char separator) {
    int n = text.length();
    quote_state state = outside;
    int item_start = 0, item = 0;
    for (int pos = 0; pos <= n; pos++) {
        if (pos < n) {
            int c = text.at(pos);
            state = next_state(state, c);
            if (state != outside || c != separator) continue;
        }
        if (item == index) return trimmed(text, item_start, pos);
        item++;
        item_start = pos + 1;
    }
    return str();
}
