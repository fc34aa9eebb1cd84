// Do-not-call marks of address-book entries: the calling user's own book and
// the tenant's shared one are asked before a number leaves over a dial plan,
// and a user may take the mark off his own entry. Numbers are compared as the
// books store them (the callers pass the tenant's global form).
#pragma once
#include "storage/column.h"

class str;

// The first entry (by row id) holding the number in the column.
bool adrbook_user_dnc(int tenant, int account, column field, const str& number);
bool adrbook_domain_dnc(int tenant, column field, const str& number);
// number, then mobile, then fax.
bool user_do_not_call(int tenant, int account, const str& number);
bool domain_do_not_call(int tenant, const str& number);
// Empties the mark of the user's first entry of the number in the column;
// false when there is no such entry.
bool adrbook_clear_dnc(int tenant, int account, column field, const str& number);
// The first entry found through number, mobile or fax, in this order.
void user_clear_do_not_call(int tenant, int account, const str& number);
