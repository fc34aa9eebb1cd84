// A tenant's account counts by kind and department against its limits, its
// registration count, and for system administrators the usage lists by kind
// and by label per department.
#pragma once

struct rest_call;
class rest_reply;
class str;

void rest_domain_status(const rest_call& request, rest_reply& reply);
