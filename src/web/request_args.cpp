/*
 * Decodes query strings and form bodies into a map in one pass over the bytes, and checks account
 * ids against a tenant.
 */
#include "web/request_args.h"
#include "config/columns/users.h"
#include "storage/table.h"
#include "core/format.h"

namespace {

// A character that is no hexadecimal digit counts as 32, so "%zz" gives 32 * 16 + 32 = 544, cut to
// the byte 32, a blank.
int hex_or_blank(int c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 32;
}

}  // namespace

void parse_request_args(const str& text, std::map<str, str>& args) {
    str token, name;
    const unsigned char* p = text.udata();
    int n = text.length();
    for (int i = 0; i < n; i++) {
        unsigned char c = p[i];
        if (c == '+') {
            token.append_char(' ');
        } else if (c == '&' || c == '?') {
            // Text without "=" has no name and is dropped.
            if (!name.empty()) request_arg_store(args, name, token);
            name.clear();
            token.clear();
        } else if (c == '=') {
            name = token;
            // An escape cut short by the end of the text stays as it is: "100%" keeps its percent
            // sign.
            token.clear();
        } else if (c == '%' && i + 2 < n) {
            token.append_char(char((hex_or_blank(p[i + 1]) * 16 + hex_or_blank(p[i + 2])) & 0xFF));
            i += 2;
        } else {
            token.append_char(char(c));
        }
    }
    if (!name.empty()) request_arg_store(args, name, token);
}

void request_arg_store(std::map<str, str>& args, const str& name, const str& value) {
    str key = name.to_lower();
    str v = value.trim(str(" \t\r\n"));
    if (key.ends_with("[]")) {
        str base = key.left(key.length() - 2);
        // The first value joins an empty one, so "a[]=1&a[]=2" stores " 1 2" with a leading blank.
        args[base] = format_text("%s %s", {format_arg_str(args[base]), format_arg_str(v)});
    } else {
        args[key] = v;
    }
}

str account_id_in_domain(const str& tenant_id, const str& account_id) {
    int id = account_id.to_int();
    if (id <= 0 || !account_id.is_integer()) return str();
    if (!users::rows.exists(id) || users::rows.get(id, users::domain) != tenant_id) return str();
    return account_id;
}
