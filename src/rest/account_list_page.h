// The REST resources of the account-list page: the tenant's account list, the
// two password settings the page judges passwords by, and the bulk actions on
// the selected accounts, trunks, address-book entries or dial plans.
#pragma once

class http_request;
class str;

void rest_domain_userlist(http_request& connection, int tenant, const str& method, const str& body, const str& type);
void rest_domain_system_setting(http_request& connection, int tenant, const str& method, const str& body,
                                const str& name);
void rest_domain_domain_action(http_request& connection, int tenant, const str& method, const str& body);
