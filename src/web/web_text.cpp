#include "web/web_text.h"
#include "config/columns/adrbook.h"
#include "storage/table.h"
#include "core/format.h"
#include "core/int_set.h"
#include "web/http_connections.h"

namespace {

struct mime_entry {
    const char* ending;
    const char* type;
};

const mime_entry mime_types[] = {
    {".htm", "text/html; charset=utf-8"},
    {".css", "text/css; charset=utf-8"},
    {".js", "text/javascript; charset=utf-8"},
    {".js.map", "application/json; charset=utf-8"},
    {".json", "application/json; charset=utf-8"},
    {".gif", "image/gif"},
    {".jpg", "image/jpeg"},
    {".png", "image/png"},
    {".tif", "image/tiff"},
    {".bmp", "image/bmp"},
    {".ico", "image/x-icon"},
    {".wav", "audio/wav"},
    {".woff", "font/woff"},
    {".woff2", "font/woff2"},
    {".ttf", "font/ttf"},
    {".svg", "image/svg+xml"},
    {".webmanifest", "application/manifest+json; charset=utf-8"},
};

bool attribute_special(unsigned char b) { return b == '"' || b == '<' || b == '>' || b == '&' || b == '\''; }

void directory_search(std::map<str, directory_entry>& result, const int_set& rows, const str& digits,
                      int max_count) {
    int left = max_count;
    int n = digits.length();
    for (int id : rows) {
        if (left <= 0) break;
        str first = adrbook::rows.get(id, adrbook::first);
        str last = adrbook::rows.get(id, adrbook::name);
        if (first.empty() && last.empty()) continue;
        bool match = keypad_digits(first.left(n)) == digits || keypad_digits(last.left(n)) == digits;
        if (!match) continue;
        str number = adrbook::rows.get(id, adrbook::number);
        if (number.empty()) continue;
        directory_entry e;
        e.first = first;
        e.last = last;
        e.full = first.empty() ? last : last.empty() ? first : first + " " + last;
        e.number = number;
        e.display_number = adrbook::rows.get(id, adrbook::display_number);
        result[format_text("%s %s %s", {format_arg_str(last), format_arg_str(first), format_arg_str(number)})] = e;
        left--;
    }
}

}  // namespace

str html_attribute_escape(const str& text) {
    const unsigned char* s = text.udata();
    int n = text.length();
    int i = 0;
    while (i < n && !attribute_special(s[i])) i++;
    if (i == n) return text;
    str out(text.data(), i);
    for (; i < n; i++) {
        if (attribute_special(s[i])) out += html_char_ref(s[i]);
        else out.append_char(char(s[i]));
    }
    return out;
}

str mime_type_for_name(const str& name) {
    for (const mime_entry& e : mime_types)
        if (name.ends_with(e.ending)) return str(e.type);
    return str("application/octet-stream");
}

bool is_trimmed_lower_ascii(const str& text) {
    const unsigned char* p = text.udata();
    int n = text.length();
    if (n == 0) return true;
    auto blank = [](unsigned char b) { return b == ' ' || b == '\t' || b == '\r' || b == '\n'; };
    if (blank(p[0]) || blank(p[n - 1])) return false;
    for (int i = 0; i < n; i++)
        if (p[i] >= 0x80 || (p[i] >= 'A' && p[i] <= 'Z')) return false;
    return true;
}

void directory_search_domain(std::map<str, directory_entry>& result, const str& domain_name, const str& digits,
                             int max_count) {
    static const str user_col("user");
    directory_search(result, adrbook::rows.find_all(adrbook::domain, domain_name, adrbook::user, str()), digits, max_count);
}

void directory_search_user(std::map<str, directory_entry>& result, const str& account_name, const str& digits,
                           int max_count) {
    static const str user_col("user");
    directory_search(result, adrbook::rows.find_all(adrbook::user, account_name), digits, max_count);
}

namespace {

bool parameter_value_end(int c) { return c == '&' || c == ' ' || c == '\r' || c == '\n' || c == '#' || c == 0; }

}  // namespace

str request_text_masked(const str& text, const std::set<str>& secret_parameters) {
    const str stars("********");
    str out;
    int at = 0;
    while (at < text.length()) {
        int lf = text.find(str("\n"), at);
        int end = lf < 0 ? text.length() : lf + 1;
        str line = text.substr(at, end - at);
        at = end;
        if (line.left(14).to_lower() == "authorization:") {
            int cut = line.length();
            while (cut > 0 && (line.at(cut - 1) == '\r' || line.at(cut - 1) == '\n')) cut--;
            out += line.left(14) + str(" ") + stars + line.substr(cut);
            continue;
        }
        for (const str& name : secret_parameters) {
            if (name.empty()) continue;
            str key = name + str("=");
            for (int from = 0; (from = line.find(key, from)) >= 0;) {
                int before = from > 0 ? line.at(from - 1) : '?';
                int value = from + key.length();
                if (before != '?' && before != '&') {
                    from = value;
                    continue;
                }
                int stop = value;
                while (stop < line.length() && !parameter_value_end(line.at(stop))) stop++;
                line = line.left(value) + stars + line.substr(stop);
                from = value + stars.length();
            }
        }
        out += line;
    }
    return out;
}
