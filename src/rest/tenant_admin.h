// /rest/system/domains: system administrators list, create and delete the
// tenants, download a tenant's backup and restore one into a tenant, and hand
// a request for automatic DNS names to the scripts.
#pragma once
#include "core/registry.h"
#include <map>

struct rest_call;
struct rest_body_error;
class rest_reply;
class str;

// What the resource reaches of the backups. Absent, the download answers 404
// and a restore 400.
// The job answers the connection (by its id) with the size summary or the
// archive; the options are "cdr", "recs" and "size".
// Filled by tenant backups.
extern provider<void(int tenant, int connection, const std::map<str, str>& options, const str& password)>
    backup_start;
// Takes the archive for the tenant and answers the connection (by its id)
// when it has been imported: 0, or the status to answer at once when nothing
// was taken (400 unreadable, with the refusal's code and member; 409 busy).
// Filled by tenant backups.
extern provider<int(int tenant, int connection, const str& archive, const str& password, rest_body_error& refusal)>
    tenant_restore;

void rest_system_domains(const rest_call& request, rest_reply& reply);
// Whether the caller may see and handle tenants whose visible is "false": the
// root administrator and system administrators of the type "manager".
bool rest_may_handle_hidden_tenants(const rest_call& call);
bool tenant_is_hidden(int tenant);
