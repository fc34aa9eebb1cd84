#include "web/header_index.h"
#include <cstring>

namespace {

const str blanks(" \t\r\n");

bool is_trim_byte(unsigned char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

unsigned char lower(unsigned char c) { return c >= 'A' && c <= 'Z' ? uint8_t(c + 32) : c; }

bool same_name(const unsigned char* p, const char* name, int n) {
    for (int i = 0; i < n; i++)
        if (lower(p[i]) != lower(static_cast<unsigned char>(name[i]))) return false;
    return true;
}

}  // namespace

bool header_index::indexes(const str& head) const {
    if (head.length() != indexed.length()) return false;
    // A long text's bytes live in a node that the index holds: the same
    // place means the same bytes. Short texts are held inline and compared.
    return head.is_long() ? head.data() == indexed.data() : head.equals(indexed);
}

void header_index::assign(const str& head) {
    indexed = head;
    lines.clear();
    irregular = false;
    const unsigned char* d = head.udata();
    int n = head.length();
    int from = 0;
    while (from < n) {
        const void* lf = memchr(d + from, '\n', size_t(n - from));
        int e = lf ? int(static_cast<const unsigned char*>(lf) - d) : n;
        int next = lf ? e + 1 : n;
        if (e > from && d[e - 1] == '\r') e--;
        bool crlf = lf && e < next - 1;
        // A CR anywhere else, a continuation line, or a line end of LF CR,
        // follows rules of its own in the text search.
        if (memchr(d + from, '\r', size_t(e - from)) || (!lf && e < n) ||
            (next < n && (d[next] == ' ' || d[next] == '\t' || (!crlf && d[next] == '\r')))) {
            irregular = true;
            return;
        }
        if (e == from) {
            // Only the blank line that ends the head may be empty.
            if (next < n) {
                irregular = true;
                return;
            }
            break;
        }
        // The name: leading colons skipped, up to the next colon, trimmed.
        int a = from;
        while (a < e && d[a] == ':') a++;
        const void* colon = memchr(d + a, ':', size_t(e - a));
        int b = colon ? int(static_cast<const unsigned char*>(colon) - d) : e;
        int v = colon ? b + 1 : e;
        while (a < b && is_trim_byte(d[a])) a++;
        while (b > a && is_trim_byte(d[b - 1])) b--;
        int w = e;
        while (v < w && is_trim_byte(d[v])) v++;
        while (w > v && is_trim_byte(d[w - 1])) w--;
        lines.push_back(line{a, b - a, v, w - v});
        from = next;
    }
}

int header_index::find(const char* name, int length) const {
    const unsigned char* d = indexed.udata();
    for (size_t i = 0; i < lines.size(); i++)
        if (lines[i].name_length == length && same_name(d + lines[i].name, name, length)) return int(i);
    return -1;
}

str header_index::value(const str& head, const char* name) {
    if (!indexes(head)) assign(head);
    int length = int(strlen(name));
    if (irregular || length == 0) return head.header_value(str(name), ':', blanks);
    int i = find(name, length);
    return i < 0 ? str() : indexed.substr(lines[size_t(i)].value, lines[size_t(i)].value_length);
}

str header_index::value_alt(const str& head, const char* name, const char* other_name) {
    if (!indexes(head)) assign(head);
    int length = int(strlen(name)), other_length = int(strlen(other_name));
    if (irregular || length == 0 || other_length == 0)
        return head.header_value_alt(str(name), str(other_name), ':', blanks);
    // The first line of either name, as the text search finds it.
    int i = find(name, length), j = find(other_name, other_length);
    if (i < 0 || (j >= 0 && j < i)) i = j;
    return i < 0 ? str() : indexed.substr(lines[size_t(i)].value, lines[size_t(i)].value_length);
}
