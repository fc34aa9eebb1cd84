// /rest/system/access: the live access lists, the block history and the
// connection log for the system administrator, and the manual allow and block
// entries (rows of accesslist) created, updated and removed.
#pragma once

struct rest_call;
class rest_reply;
class str;

void rest_system_access(const rest_call& request, rest_reply& reply);
