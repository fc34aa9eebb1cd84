// Call detail records over REST at system, tenant and user level: counted,
// listed page by page, read by id and deleted, from the own tables or through
// the call record functions of the database script.
#pragma once
#include "core/int_set.h"
#include "core/str.h"
#include <vector>

struct rest_call;
class rest_reply;

// Most ids one request names, and most records on one page.
constexpr int cdr_request_limit = 500;

struct cdr_query {
    int64_t page = 0;   // index, from 0
    int64_t size = 0;
    str callid, start, end, user_text;
    int user = 0;
    std::vector<str> ids;
    bool listing = false;
};
// The query string's items; "user" is looked up in the tenant (0: tenant 0).
cdr_query cdr_query_parse(int tenant, const str& query);

str cdr_summary_json(int row, bool with_domain);
bool cdr_matches_filter(int row, int user, const str& text);
void cdr_ids_in_range(int_set& out, int tenant, const str& start, const str& end);

void rest_cdrs(const rest_call& request, rest_reply& reply);

// Requests handed to the database script and not answered yet (tests).
int cdr_script_replies_pending();
