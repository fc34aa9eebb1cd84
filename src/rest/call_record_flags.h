// Apps mark call records: the calls between two parties as called back, and
// the records a user has looked at as seen.
#pragma once

struct rest_call;
class rest_reply;
class str;

// /rest/domain/{tenant}/account/{account}/update_cdrs.
void rest_account_update_cdrs(const rest_call& request, rest_reply& reply);
