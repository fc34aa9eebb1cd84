// The accounts an app shows its user: chosen by the tenant's policy or by one
// of the user's groups, numbers first, paged; and the app user cache, which
// remembers per user and connection which accounts the client has listed.
#pragma once

struct rest_call;
class rest_reply;
class str;

// /rest/user/{account}/accounts (the account's tenant and id).
void rest_user_accounts(const rest_call& request, rest_reply& reply);

// Removes the connection's sets under every user; the users' entries stay.
// Registered as the web server's connection clean-up.
void app_user_cache_drop_connection_run(int connection);
// True when the cache holds no set for the user or for the connection, else
// whether the target is in that set.
bool app_user_cache_allows(int user, int connection, int target);
// The number of user entries (registered as notify_app_user_cache_count).
int app_user_cache_count();
// The number of accounts with call objects in user_call_grants (registered as
// notify_app_cobj_cache_count).
int app_cobj_cache_count();
