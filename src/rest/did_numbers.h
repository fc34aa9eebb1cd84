// /rest/system/did and /rest/domain/{tenant}/did: the incoming numbers (rows
// of user_alias of type "did") of every tenant for the system administrator,
// and those a tenant's DID policy shows it, with add, assign and delete.
#pragma once

struct rest_call;
class rest_reply;
class str;

void rest_system_did(const rest_call& request, rest_reply& reply);
void rest_domain_did(const rest_call& request, rest_reply& reply);

