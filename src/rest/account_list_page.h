// The REST resources of the account-list page: the tenant's account list, the
// two password settings the page judges passwords by, and the bulk actions on
// the selected accounts, trunks, address-book entries or dial plans.
#pragma once

struct rest_call;
class rest_reply;
class str;

void rest_domain_userlist(const rest_call& request, rest_reply& reply);
void rest_domain_system_setting(const rest_call& request, rest_reply& reply);
void rest_domain_domain_action(const rest_call& request, rest_reply& reply);
