// A tenant's dial plans over REST: the list of its own and the global plans,
// the area-code sets, creation and deletion of a plan, and the editing of one
// plan's settings and its complete list of rules.
#pragma once

struct rest_call;
class rest_reply;
class str;

// /rest/domain/{tenant}/dialplans.
void rest_domain_dialplans(const rest_call& request, rest_reply& reply);
// /rest/domain/{tenant}/edit_dialplan?dialplan=ID.
void rest_domain_edit_dialplan(const rest_call& request, rest_reply& reply);
