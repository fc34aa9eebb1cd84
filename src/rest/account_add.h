// Adding accounts over REST, singly, from CSV text or as copies of an account
// of the tenant, within the tenant's quota of accounts of each type.
#pragma once
#include <map>

struct rest_call;
class rest_reply;
class str;

// /rest/domain/{tenant}/addacc[/{name}]: GET "{}"; POST or PUT add (the
// reply "{}", or {"error":word} when the account code refused the account);
// DELETE the account of that name. System administrators, and tenant
// administrators unless ac_dom_admin is "false".
void rest_domain_addacc(const rest_call& request, rest_reply& reply);
// POST /rest/domain/{tenant}/cloneaccount {"from","type","to":[names]}.
void rest_domain_cloneaccount(const rest_call& request, rest_reply& reply);
// Whether the tenant may have one more account of the type: its max_ column
// for the type, empty for no limit; types without a quota column always may.
bool account_type_quota_ok(int tenant, const str& type);
// A recording a cloned account's row names (the column's value, a file below
// the root directory) is copied to the new name, which the row then holds. A
// value shared from the system folder ("$s/"), or naming no file or an empty
// one, is kept; one that names a file outside the root directory is left out
// of the row.
void clone_recording_file(const str& column, std::map<str, str>& row, const str& new_name);
