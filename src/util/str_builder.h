// str_builder collects a long text or byte stream from many pieces as a list of
// str chunks, never one ever-growing buffer, and reads slices back with a cursor
// that makes front-to-back reading cheap. Beside it: quoting of header and
// parameter values, the SIP token test and name=value lookup in lists.
#pragma once
#include "core/str.h"
#include <cstdint>
#include <vector>

class str_builder {
public:
    // A chunk grows by appends up to this size; a longer piece is a chunk of its own.
    static constexpr int chunk_limit = 64999;

    str_builder() = default;
    explicit str_builder(const str& piece);
    ~str_builder();

    str_builder& append(const str& piece);
    str_builder& append_bytes(const char* bytes, int count);
    str_builder& append_builder(const str_builder& other);

    // The whole text as one str; empty when it is longer than a str can be.
    str to_str() const;
    // count bytes from start (fewer at the end); moves the cursor, so slices
    // read in order visit every chunk once.
    str substr(int64_t start, int count);

    int64_t length() const { return total; }
    int chunk_count() const { return int(chunks.size()); }
    const str& chunk(int i) const { return i >= 0 && size_t(i) < chunks.size() ? chunks[size_t(i)] : empty_str; }
    bool empty() const { return total == 0; }

private:
    int64_t total = 0;
    size_t cursor_chunk = 0;
    int64_t cursor_offset = 0;   // position of the cursor chunk in the whole text
    std::vector<str> chunks;

    void add_chunk(const str& piece);
};

// Appends the file's content in pieces, without holding it whole in one str.
void load_file_chunks(const str& path, str_builder& builder, bool quiet);

// The text in double quotes; a backslash goes before every byte other than blank,
// "!" and printable ASCII apart from double quote and backslash. CR and LF are
// left out: no quoting makes a line break safe inside a header.
str quote_with_backslashes(const str& text);
// The value of a quoted text: the opening quote dropped, backslash-quote turned
// into a quote, ending at the first other quote (or the end).
str unquote_backslashed(const str& text);
// Every byte is an RFC 3261 token byte; true for the empty text.
bool is_token(const str& text);
// The value of name=value in a list split at separator (quotes and backslash
// escapes respected, names without regard to ASCII case, value trimmed and
// unquoted); empty when absent.
str param_list_get(const str& text, const str& name, char separator);
// The same for up to 64 names in one pass: values[k] is the value of names[k].
void param_list_get_many(const str& text, char separator, const str* names, str* values, int count);
// The index-th item of such a list (from 0), trimmed, quotes kept; empty when
// the list is shorter.
str param_list_field(const str& text, int index, char separator);
