// The activity log (extlog) over REST: one account's notes oldest first, and
// the paged, searchable change lists of a tenant and of the system, newest
// first; each cleared only by the level above the one it concerns.
#pragma once

struct rest_call;
class rest_reply;
class str;

void rest_user_log(const rest_call& request, rest_reply& reply);
void rest_domain_changes(const rest_call& request, rest_reply& reply);
void rest_system_changes(const rest_call& request, rest_reply& reply);
