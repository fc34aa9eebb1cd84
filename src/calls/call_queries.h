// Small questions nearly every part of the call handling asks: a call object's
// tenant, feature-code prefixes, the dial plan an account dials with and the
// maximum call duration of a tenant. Reads only.
#pragma once

class int_set;
class str;
struct event_origin;

// The tenant of a call object; 0 when it does not exist.
int cobj_domain(int call_object);
// True when the code is not empty and the number begins with it.
bool has_code_prefix(const str& number, const str& code);
// The dial plan the account dials with; may name no existing row when nothing
// is configured (callers pass it on unchanged).
int account_dial_plan_id(int account);
// The tenant's max_call_duration when above 0, else the system setting (0: none).
int domain_max_call_duration(int tenant);
// Legs of the account's extension, and those that count as active calls.
int account_leg_count(int account);
int account_active_leg_count(int account);
// The account's legs that have not terminated, ascending.
int_set account_active_legs(int account);
// Whether that set has a member, without building it: a leg that ends asks
// this of its account, which may have thousands of calls up.
bool account_has_active_leg(int account);
// The leg belongs to an extension and runs over a trunk.
bool leg_has_ext_and_trunk(int leg);
// The origin of a change made during a call: the leg's source address.
event_origin leg_source_address_session(int leg);
