// The account lists of a tenant: the one paging every REST list of accounts of
// one type shares (names in byte order, a page and size or one account named,
// or the count alone), and the extension list of the administrator's table.
#pragma once
#include "core/str.h"
#include <vector>

class int_set;
struct rest_call;
class rest_reply;

// The accounts to consider, ordered by name (unsigned bytes, a prefix first),
// each name once: of two accounts of one name the larger id.
struct account_page_entry {
    str name;
    int id = 0;
};
using account_page_map = std::vector<account_page_entry>;

// Reads "page", "size" and "account" from the query. True: the caller answers
// page_size, the number of accounts, alone. False: the caller emits the page
// of page_map that account_list_slice gives. page_index and page_size are
// left alone when an account is asked for of an empty set; callers preset 0.
bool account_list_page(const str& query, const int_set& accounts, account_page_map& page_map, int& page_index,
                       int& page_size);
// The ids of the page: the entries from position page_index * page_size on,
// at most page_size of them (a negative size sets no limit).
std::vector<int> account_list_slice(const account_page_map& page_map, int page_index, int page_size);

// GET /rest/domain/{tenant}/extensions: tenant administrators; "filter",
// "page", "size" and "account".
void rest_domain_extensions(const rest_call& request, rest_reply& reply);
// The JSON object of one extension of the list.
str extension_list_json(int tenant, int account, int default_dialplan);
