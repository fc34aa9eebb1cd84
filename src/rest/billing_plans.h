// Billing plans (/rest/system/billing): system administrators list, read,
// create, edit and delete the plans with their rate tables, and start the
// invoice run of one tenant.
#pragma once

struct rest_call;
class rest_reply;
class str;

void rest_system_billing(const rest_call& request, rest_reply& reply);
