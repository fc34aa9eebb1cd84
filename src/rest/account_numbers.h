// An account's numbers over REST, for tenant administrators: list them, fetch
// and upload the recording of one, change one (text, comment, displayed form,
// primary), add one and delete one.
#pragma once

struct rest_call;
class rest_reply;
class str;

// /rest/account/{address}/alias[/{n}]; n is 0 when the path has none.
void rest_account_alias(const rest_call& request, rest_reply& reply);
