// The address book as one account sees and keeps it over REST: its merged
// book by page and filter, one entry by id or number, its categories, and the
// entries it may create, merge, move between its own and the shared book, and
// delete.
#pragma once

struct rest_call;
class rest_reply;
class str;

// /rest/user/{account}/adrbook
void rest_user_adrbook(const rest_call& request, rest_reply& reply);
