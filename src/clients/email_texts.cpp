#include "clients/email_texts.h"
#include "core/log.h"
#include "core/str.h"

namespace {

unsigned char ascii_lower(unsigned char c) { return (c >= 'A' && c <= 'Z') ? c | 0x20 : c; }

// `tag` is lower case; the position of its first match at or after `from`, -1
// when none. Only ASCII letters fold, so positions stay those of the text.
int find_tag(const str& text, const char* tag, int from) {
    int n = text.length(), m = int(__builtin_strlen(tag));
    const unsigned char* s = text.udata();
    for (int i = from; i + m <= n; i++) {
        int k = 0;
        while (k < m && ascii_lower(s[i + k]) == static_cast<unsigned char>(tag[k])) k++;
        if (k == m) return i;
    }
    return -1;
}

}  // namespace

str format_email_address(const str& display_name, const str& address) {
    if (display_name.empty()) return address;
    return display_name + " <" + address + ">";
}

str normalize_email_address(const str& text) {
    str name, address;
    if (!parse_email_address(text, name, address)) return str();
    return format_email_address(name, address);
}

str html_extract_title(const str& html) {
    int close = find_tag(html, "</title>", 0);
    int from = -1;
    for (int open = find_tag(html, "<title>", 0); open >= 0 && open + 7 <= close; open = find_tag(html, "<title>", open + 1))
        from = open + 7;
    if (close < 0 || from < 0 || from == close) {
        LOG_AT(log_email, 5, 0, str("Could not find title tag in html document"));
        return str();
    }
    return html.substr(from, close - from);
}
