// Named arguments of a REST query string and the paging arguments of lists.
#pragma once
#include "core/str.h"
#include <cstdint>
#include <initializer_list>

// One requested name: its output and, where presence matters, its flag.
struct query_arg {
    const char* name;
    str* out;
    bool* found = nullptr;
};

// The core: every piece "name=value" of the query (split at "&"; name and
// value URL-decoded with "+" kept) whose name is requested sets that output
// (a later piece wins); outputs of absent names keep what they held.
void query_args(const str& query, std::initializer_list<query_arg> args);
void query_args1(const str& query, const char* n1, str& v1);
void query_args2(const str& query, const char* n1, str& v1, const char* n2, str& v2);
void query_args3(const str& query, const char* n1, str& v1, const char* n2, str& v2, const char* n3, str& v3);
void query_args4(const str& query, const char* n1, str& v1, const char* n2, str& v2, const char* n3, str& v3,
                 const char* n4, str& v4);
void query_args5(const str& query, const char* n1, str& v1, const char* n2, str& v2, const char* n3, str& v3,
                 const char* n4, str& v4, const char* n5, str& v5);
void query_args6(const str& query, const char* n1, str& v1, const char* n2, str& v2, const char* n3, str& v3,
                 const char* n4, str& v4, const char* n5, str& v5, const char* n6, str& v6);
// Each flag tells whether its name occurred (cleared first).
void query_args_found1(const str& query, const char* n1, str& v1, bool& f1);
void query_args_found2(const str& query, const char* n1, str& v1, bool& f1, const char* n2, str& v2, bool& f2);
void query_args_found3(const str& query, const char* n1, str& v1, bool& f1, const char* n2, str& v2, bool& f2,
                       const char* n3, str& v3, bool& f3);

struct list_paging {
    int32_t page = 1;
    int32_t size = 25;
    str filter;
    static void parse(list_paging& paging, const str& query);
    // Entries passed over before the page, in 64 bits: page times size
    // overflows 32.
    int64_t skip() const { return (int64_t(page) - 1) * int64_t(size); }
};
