// Small questions nearly every part of the call handling asks: a call object's
// tenant, feature-code prefixes, the dial plan an account dials with and the
// maximum call duration of a tenant. Reads only.
#pragma once

class str;

// The tenant of a call object; 0 when it does not exist.
int cobj_domain(int call_object);
// True when the code is not empty and the number begins with it.
bool has_code_prefix(const str& number, const str& code);
// The dial plan the account dials with; may name no existing row when nothing
// is configured (callers pass it on unchanged).
int account_dial_plan_id(int account);
// The tenant's max_call_duration when above 0, else the system setting (0: none).
int domain_max_call_duration(int tenant);
