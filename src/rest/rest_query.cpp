/*
 * Picks requested names out of a REST query string and writes their decoded values into the
 * caller's strings. The functions with a fixed number of names each build a list of name, output
 * and optional flag for query_args, which walks the pieces between "&" and has piece_field cut out
 * name and value. Decoding comes after the cutting, so an encoded "&" or "=" stays part of its
 * value. list_paging::parse sits on top and turns three such values into paging with defaults.
 */
#include "rest/rest_query.h"
#include "core/escape.h"
#include "core/utf8.h"
#include "util/text.h"

namespace {

// The fields of a piece split at runs of "=" (leading ones skipped), each
// ending at CR or LF too.
str piece_field(const str& piece, int n) {
    int i = 0, len = piece.length();
    for (int f = 0;; f++) {
        while (i < len && piece.at(i) == '=') i++;
        // Field n starts behind the nth run of "=": in "id=7=8" field 0 is "id", field 1 is "7"
        // and the "8" is left over. "id" alone has no field 1 and gives an empty text.
        int start = i;
        while (i < len && piece.at(i) != '=' && piece.at(i) != '\r' && piece.at(i) != '\n') i++;
        if (f == n) return piece.substr(start, i - start);
        while (i < len && piece.at(i) != '=') i++;
        if (i >= len) return str();
    }
}

}  // namespace

void query_args(const str& query, std::initializer_list<query_arg> args) {
    // The flags are cleared before the return for an empty query, so a caller never reads a stale
    // one.
    for (const query_arg& a : args)
        if (a.found) *a.found = false;
    if (query.empty()) return;
    for (const str& piece : str_split(query, '&', -1)) {
        str name = url_decode_form(piece_field(piece, 0), true);
        if (name.empty()) continue;
        for (const query_arg& a : args) {
            if (name != a.name) continue;
            if (a.found) *a.found = true;
            *a.out = url_decode_form(piece_field(piece, 1), true);
            // One piece fills one output: of two requests with the same name only the first is
            // set.
            break;
        }
    }
}

void query_args1(const str& query, const char* n1, str& v1) { query_args(query, {{n1, &v1}}); }

void query_args2(const str& query, const char* n1, str& v1, const char* n2, str& v2) {
    query_args(query, {{n1, &v1}, {n2, &v2}});
}

void query_args3(const str& query, const char* n1, str& v1, const char* n2, str& v2, const char* n3, str& v3) {
    query_args(query, {{n1, &v1}, {n2, &v2}, {n3, &v3}});
}

void query_args4(const str& query, const char* n1, str& v1, const char* n2, str& v2, const char* n3, str& v3,
                 const char* n4, str& v4) {
    query_args(query, {{n1, &v1}, {n2, &v2}, {n3, &v3}, {n4, &v4}});
}

void query_args5(const str& query, const char* n1, str& v1, const char* n2, str& v2, const char* n3, str& v3,
                 const char* n4, str& v4, const char* n5, str& v5) {
    query_args(query, {{n1, &v1}, {n2, &v2}, {n3, &v3}, {n4, &v4}, {n5, &v5}});
}

void query_args6(const str& query, const char* n1, str& v1, const char* n2, str& v2, const char* n3, str& v3,
                 const char* n4, str& v4, const char* n5, str& v5, const char* n6, str& v6) {
    query_args(query, {{n1, &v1}, {n2, &v2}, {n3, &v3}, {n4, &v4}, {n5, &v5}, {n6, &v6}});
}

void query_args_found1(const str& query, const char* n1, str& v1, bool& f1) { query_args(query, {{n1, &v1, &f1}}); }

void query_args_found2(const str& query, const char* n1, str& v1, bool& f1, const char* n2, str& v2, bool& f2) {
    query_args(query, {{n1, &v1, &f1}, {n2, &v2, &f2}});
}

void query_args_found3(const str& query, const char* n1, str& v1, bool& f1, const char* n2, str& v2, bool& f2,
                       const char* n3, str& v3, bool& f3) {
    query_args(query, {{n1, &v1, &f1}, {n2, &v2, &f2}, {n3, &v3, &f3}});
}

void list_paging::parse(list_paging& p, const str& query) {
    p.page = 1;
    p.size = 25;
    p.filter.clear();
    str page, size, filter;
    query_args3(query, "page", page, "size", size, "filter", filter);
    // Zero and negative numbers keep the defaults, so "page=-3" means page 1 and skip() cannot
    // turn negative.
    if (page.to_int() > 0) p.page = page.to_int();
    if (size.to_int() > 0) p.size = size.to_int();
    p.filter = utf8_to_lower(filter);
}
