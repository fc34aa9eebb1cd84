// The provisioned devices announced again to the outside provisioning
// services: every device (/rest/system/syncrpc), a tenant's
// (/rest/domain/<t>/syncrpc, with the tenant's certificate refresh) or an
// extension's (/rest/user/<u>/syncrpc).
#pragma once

class http_request;
class str;

void rest_system_syncrpc(http_request& connection, const str& method, const str& body);
void rest_domain_syncrpc(http_request& connection, int tenant, const str& method, const str& body);
void rest_user_syncrpc(http_request& connection, int account, const str& method, const str& body);
