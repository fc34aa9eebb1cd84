// The REST dispatcher: every request below /rest/ is answered for CORS
// preflight, counted, logged with its secrets masked, split into decoded
// segments, resolved to its tenant and account or group, and handed to the
// one handler its route names (404 when none).
#pragma once
#include <vector>

class http_request;
class str;
struct rest_call;
class rest_reply;
struct rest_route;
enum class rest_root;

void rest_dispatch_request(http_request& connection, const str& method, const str& path, const str& body,
                           const str& content_type, const str& host, const str& query);
// The answer to an OPTIONS request: 204 with the CORS headers for the origin
// the connection's session recorded, else 403.
void rest_cors_preflight(http_request& connection);
// /rest/acd/{queue}/email/{address}[/{days}] and the same below /rest/hunt:
// the group's call report goes to the address when a tenant administrator
// asks; "true" in every case.
void rest_queue_report_email(const rest_call& call, rest_reply& reply);
// POST /rest/domain/{tenant}/email {"email_cdr":recipients,"cdr_as_att":format}:
// the tenant's call report of today to the recipients, for its administrator.

// The rows a path below /rest/ may reach by its shape alone, before the names
// in it are looked up: a path that roots share (an address below /rest/user,
// a tenant's word or an unknown tenant's image) gives a row of each.
std::vector<const rest_route*> rest_routes_of_path(const str& path);
// The roots below /rest/{word}/{address}/, whose address names an account of
// the type; nullptr for a root that is no group's.
struct rest_group_root {
    const char* word;
    const char* type;
    rest_root root;
};
const rest_group_root* rest_group_root_of(rest_root root);

// ---- the request log line ----
// Whether a query parameter or JSON member of that name holds a secret: the
// name contains "pass", "pin", "secret", "token", "hash", "key" or "private",
// or is "csv" or "csv1" (CSV text holds passwords), in any letter case.
bool rest_secret_name(const str& name);
// The query with the value of every secret parameter written "********".
str rest_log_mask_query(const str& query);
// The body as the log shows it: JSON with the value of every secret member,
// at any depth, written "********"; a form-encoded body masked like a query;
// anything else as its length "(%d bytes)".
str rest_log_mask_body(const str& body, const str& content_type);
