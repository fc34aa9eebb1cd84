// The JSON object of one account of a tenant, the one the account lists and
// the account-change feed send, and the tenant's users list: every account,
// paged by id, and the deletion of one.
#pragma once

struct rest_call;
class rest_reply;
class str;

// {"id":"42","usertype":...,"euse" (extensions only),"name","alias":[...],
// "ani":[...],"eani":[...],"displayname","disabled" (admin only, from the
// caller's text),"visible","icon","department","building","room"}.
str account_json(int tenant, int account, bool admin, const str& disabled);
// The object as the account-change feed sends it: without "disabled".
str account_change_json(int tenant, int account);
// /rest/domain/{tenant}/users: GET the list (tenant administrators, or users
// of the tenant, who do not see disabled accounts); DELETE ?id= one account
// of the tenant (administrators).
void rest_domain_users(const rest_call& request, rest_reply& reply);
