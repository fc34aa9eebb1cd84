#include "clients/email_texts.h"
#include "core/log.h"
#include "core/str.h"
#include "util/encoding.h"
#include "util/text.h"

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
    return display_name + " <" + address + ">";
}

bool email_address_has_at(const str& text) { return text.find('@') > 0; }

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

str email_angle_address(const str& text) {
    if (text.empty() || text.at(0) == '<') return text;
    return str("<") + text + str(">");
}

str email_envelope_address(const str& text) {
    if (text.empty()) return str();
    int n = text.length();
    if (text.at(0) == '"') {
        for (int j = n - 1; j >= 1; j--)
            if (text.at(j) == '"') return email_angle_address(text.substr(j + 1).trim(str(" \t\r\n")));
    }
    int lt = 0, gt = -1;
    for (int i = 0; i < n; i++) {
        int c = text.at(i);
        if (c == '<') {
            lt = i;
        } else if (c == '>' && i > lt) {
            gt = i;
            break;
        }
    }
    int last_lt = text.rfind('<');
    if (gt >= 0 && last_lt >= 0 && last_lt < gt) return text.substr(last_lt, gt - last_lt + 1);
    return email_angle_address(text);
}

bool header_needs_encoding(const str& value) {
    const unsigned char* v = value.udata();
    int n = value.length();
    for (int i = 0; i < n; i++) {
        if (v[i] < 0x20 || v[i] > 0x7e) return true;
        if (v[i] == '=' && i + 1 < n && v[i + 1] == '?') return true;
    }
    return false;
}

bool is_plain_text(const str& text) {
    if (text.length() <= 15) return false;
    const unsigned char* t = text.udata();
    for (int i = 0; i < text.length(); i++)
        if (t[i] != '\r' && t[i] != '\n' && (t[i] < 0x20 || t[i] > 0x7f)) return false;
    return true;
}

namespace {

constexpr int header_line_most = 78;

str encoded_word(const str& bytes) { return str("=?UTF-8?B?") + base64_encode(bytes, -1) + str("?="); }

}  // namespace

str email_encode_header(const str& name, const str& value) {
    bool encode = header_needs_encoding(value);
    str plain = name + str(": ") + value;
    if (!encode && plain.length() <= header_line_most) return plain;
    str lower = name.to_lower();
    if (lower == "from" || lower == "to" || lower == "cc") {
        std::vector<str> words;
        for (const str& w : str_split(value, ' ', -1))
            if (!w.empty()) words.push_back(w);
        if (words.size() >= 2) {
            const str& last = words.back();
            if (last.starts_with("<") && last.ends_with(">") && !header_needs_encoding(last)) {
                str display;
                for (size_t i = 0; i + 1 < words.size(); i++) {
                    if (i) display += ' ';
                    display += words[i];
                }
                // Broken after 72 characters: a name too long for one line goes
                // the general way below.
                str e = name + str(": =?UTF-8?B?") + base64_encode(display, 18) + str("?=");
                if (e.length() + 1 + last.length() <= header_line_most) return e + str(" ") + last;
                if (e.length() <= header_line_most && last.length() <= header_line_most - 1)
                    return e + str("\r\n ") + last;
            }
        }
    }
    str line = name + str(": ");
    int first = (3 * (header_line_most - line.length()) - 36) / 4;
    if (first < 0) first = 0;
    if (first > value.length()) first = value.length();
    line += encoded_word(value.left(first));
    for (int at = first; at < value.length(); at += 48) line += str("\r\n ") + encoded_word(value.substr(at, 48));
    return line;
}
