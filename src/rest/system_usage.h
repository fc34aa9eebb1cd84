// /rest/system/usage: per tenant the enabled extensions, call queues and
// conferences, with the tenant's free-text parameters, for a system
// administrator.
#pragma once

struct rest_call;
class rest_reply;
class str;

void rest_system_usage(const rest_call& request, rest_reply& reply);
