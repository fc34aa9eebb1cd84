// The caller-ID a user's outbound calls show, chosen over REST within the
// tenant's policy: from the tenant's and its accounts' number lists, from the
// account's own list, freely, or freely among North American numbers.
#pragma once
#include <set>

struct rest_call;
class rest_reply;
class str;

// The account's caller-ID in global form: its first untagged entry, else the
// number of its last tagged one; empty when it has neither.
str account_default_ani(int tenant, int account);
// Adds {"display","number","selected"} for each usable entry of the list.
void ani_list_entries(std::set<str>& out, int tenant, const str& list, const str& current);

// /rest/user/{account}/ani.
void rest_user_ani(const rest_call& request, rest_reply& reply);
