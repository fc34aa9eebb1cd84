// The call records of one call queue over REST: for its agents and managers
// a user's pages of the records of a day, and for the queue's account the
// newest records and the per-agent totals over days.
#pragma once

struct rest_call;
class rest_reply;
class str;

// /rest/user/{account}/acdcdr?acd=..&day=..&page=..&size=..
void rest_user_acdcdr(const rest_call& request, rest_reply& reply);
// /rest/acd/{queue}/cdr?page=..&size=..
void rest_acd_cdr(const rest_call& request, rest_reply& reply);
// /rest/acd/{queue}/stat?date=..&days=..&idle=..
void rest_acd_stat(const rest_call& request, rest_reply& reply);

// A page size as a client sent it, within the most one page may hold.
constexpr int queue_records_page_most = 1000;
