// The call-feature accounts of one type in a tenant, listed for its
// administrators in the order of their names, a page at a time or as a count,
// each entry with the values of its type (members, agents, calls in progress).
#pragma once
struct rest_call;
class rest_reply;
class str;

// Appends the JSON object of one account of the list.
using tenant_list_entry = void (*)(str& out, int tenant, int account);

// The shared procedure: the caller checked, only GET served (else the log
// text and 404), every account of the tenant of the type table (disabled ones
// too) paged by "page", "size" and "account".
void rest_tenant_account_list(const rest_call& call, rest_reply& reply, const str& type, const char* unsupported_text,
                              tenant_list_entry entry);

// GET /rest/domain/{tenant}/{word}, one handler per word.
void rest_domain_paging(const rest_call& request, rest_reply& reply);
void rest_domain_callingcards(const rest_call& request, rest_reply& reply);
void rest_domain_orbits(const rest_call& request, rest_reply& reply);
void rest_domain_acds(const rest_call& request, rest_reply& reply);
void rest_domain_hunts(const rest_call& request, rest_reply& reply);
void rest_domain_conferences(const rest_call& request, rest_reply& reply);
void rest_domain_attendants(const rest_call& request, rest_reply& reply);
void rest_domain_ivrnodes(const rest_call& request, rest_reply& reply);
void rest_domain_doors(const rest_call& request, rest_reply& reply);
void rest_domain_colines(const rest_call& request, rest_reply& reply);
