// Service flags over REST: the tenant's administrators list them, read one
// with the accounts that depend on it and set its state; a user lists the
// enabled flags of its tenant and sets those its groups let it switch.
#pragma once

struct rest_call;
class rest_reply;
class str;

// /rest/domain/{tenant}/srvflags: GET the list (or "name" one flag with its
// references), POST "name" with {"state":...}.
void rest_domain_srvflags(const rest_call& request, rest_reply& reply);
// /rest/user/{account}/srvflags: GET the enabled flags with "change", POST as above.
void rest_user_srvflags(const rest_call& request, rest_reply& reply);
