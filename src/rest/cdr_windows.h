// The call records as windows of positions counted from the newest, with
// their counts, and one record's whole document for its tenant.
#pragma once

struct rest_call;
class rest_reply;
class str;

// /rest/system/cdr[/<from>-<to> | /count]: every tenant's records.
void rest_system_cdr(const rest_call& request, rest_reply& reply);
// /rest/domain/<d>/cdr[/<from>-<to> | /count][?id=]: the tenant's logged
// records, numbers masked as the tenant asks.
void rest_domain_cdr(const rest_call& request, rest_reply& reply);
// The window <from>-<to> as its JSON array: every tenant's records for tenant
// 0, else the tenant's logged ones with mask trailing digits hidden.
str cdr_window_json(int tenant, const str& x, int mask);
// One window entry; mask is the count of trailing digits hidden, system the
// form with the record's own tenant and its capture mark.
str cdr_list_entry_json(int row, int tenant, int mask, bool system);
