// The provisioned devices announced again to the outside provisioning
// services: every device (/rest/system/syncrpc), a tenant's
// (/rest/domain/<t>/syncrpc, with the tenant's certificate refresh) or an
// extension's (/rest/user/<u>/syncrpc).
#pragma once

struct rest_call;
class rest_reply;
class str;

void rest_system_syncrpc(const rest_call& request, rest_reply& reply);
void rest_domain_syncrpc(const rest_call& request, rest_reply& reply);
void rest_user_syncrpc(const rest_call& request, rest_reply& reply);
