// A user's live calls over REST: the calls it has a leg in, the tenant's calls
// it may see, one call with what the user may do with it, and the end of a
// whole call; who may see and who may control a call.
#pragma once
#include "core/int_set.h"
#include <map>

struct rest_call;
class rest_reply;
class str;

// Account id -> call objects the user may see in the tenant-wide list beside
// the appcalls rule (filled by the queue information); pruned as it is read.
std::map<int, int_set>& user_call_grants();

// Whether the tenant-wide list shows the call to the user; prunes one entry
// of the grants.
bool user_call_visible(int call_object, int user, const str& appcalls);
bool user_may_control_call(int tenant, int user, int call_object);
// The weight of a leg state when a call shows one state for the user.
int leg_state_rank(const str& state);
// One call object of the list; with permissions the one-call form.
str user_call_json(int tenant, int user, int call_object, bool permissions);

// /rest/user/{account}/calls.
void rest_user_calls(const rest_call& request, rest_reply& reply);
