// /rest/system/domains: system administrators list, create and delete the
// tenants, download a tenant's backup and restore one into a tenant, and hand
// a request for automatic DNS names to the scripts.
#pragma once
#include "core/registry.h"
#include <map>

struct rest_call;
struct rest_body_error;
class http_request;
class rest_reply;
class str;

// What the resource reaches of the backups. Absent, the download answers 404
// and a restore 400.
// The job answers the connection (by its id) with the size summary or the
// archive; the options are "cdr", "recs" and "size".
// Filled by tenant backups.
extern provider<void(int tenant, int connection, const std::map<str, str>& options, const str& password)>
    backup_start;
// Takes the archive for the tenant (the file its upload went to, else the
// request's body) and answers the connection (by its id) when it has been
// imported: 0, or the status to answer at once when nothing was taken (400
// unreadable, with the refusal's code and member; 409 busy; 500 the upload
// could not be read). Filled by tenant backups.
extern provider<int(int tenant, int connection, const str& archive, const str& archive_file, const str& password,
                    rest_body_error& refusal)>
    tenant_restore;
// The most bytes a restore's upload may hold: written to a file as it
// arrives, it is never held in memory, so a backup of any size the system
// writes comes in.
constexpr int64_t tenant_restore_upload_limit = int64_t(64) << 30;
// The upload limit of the method and target: a PUT to
// /rest/system/domains/{name}; 0 for every other.
int64_t tenant_restore_spooled_limit(const str& method, const str& target);
// That limit for a head whose caller is a system administrator, 0 for any
// other (http_route_spooled_body_limit).
int64_t tenant_restore_head_limit(http_request& connection, const str& method, const str& target, const str& head);

void rest_system_domains(const rest_call& request, rest_reply& reply);
// Whether the caller may see and handle tenants whose visible is "false": the
// root administrator and system administrators of the type "manager".
bool rest_may_handle_hidden_tenants(const rest_call& call);
bool tenant_is_hidden(int tenant);
