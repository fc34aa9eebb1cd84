/*
 * Serves the tenant collection to system administrators. rest_system_domains checks the caller,
 * works out once whether hidden tenants may be handled, and picks the work by method and, for a
 * POST, by the JSON type of the body. Backup, restore and the DNS script are handed the
 * connection's id and answer later by themselves, so those paths return without a reply when the
 * work was taken. The two limit functions are separate from this: they tell from the method,
 * target and head how large an upload may be before a body is read.
 */
#include "rest/tenant_admin.h"
#include "rest/rest_connection.h"
#include "rest/rest_reply.h"
#include "rest/rest_routes.h"
#include "config/columns/domain_alias.h"
#include "config/columns/domains.h"
#include "config/event_log.h"
#include "config/lookup.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "config/tenant_create.h"
#include "config/tenant_delete.h"
#include "config/accounts.h"
#include "core/format.h"
#include "core/str.h"
#include "rest/rest_auth.h"
#include "rest/rest_body.h"
#include "rest/rest_query.h"
#include "rest/rest_replies.h"
#include "script/js_hooks.h"
#include "storage/table.h"
#include "util/json.h"
#include "util/text.h"
#include "web/http_request.h"
#include "web/web_services.h"
#include "web/web_session.h"
#include <vector>

// Both providers are optional and may be empty, so a caller has to ask provided() before the call,
// as backup_download and restore do.
provider<void(int, int, const std::map<str, str>&, const str&)> backup_start("backup_start", provider_need::optional);
provider<int(int, int, const str&, const str&, const str&, rest_body_error&)> tenant_restore(
    "tenant_restore", provider_need::optional);

namespace {

void unsupported(rest_reply& reply) { reply.unsupported(str("domain admins")); }

// Builds one JSON object keyed by the tenant number, in the order of the table's rows. Without the
// privilege hidden tenants are left out silently.
str tenant_list(bool privileged) {
    str out("{");
    bool first = true;
    for (int tenant = domains::rows.first(); tenant > 0; tenant = domains::rows.next(tenant)) {
        if (!privileged && tenant_is_hidden(tenant)) continue;
        str aliases;
        for (int alias : domain_alias::rows.find_all(domain_alias::domain, str(tenant))) {
            if (!aliases.empty()) aliases += ',';
            rest_json_append(aliases, domain_alias::rows.get(alias, domain_alias::name));
        }
        // The flag is needed because out already holds the opening brace, and because a skipped
        // hidden tenant must not leave a comma behind.
        if (!first) out += ',';
        first = false;
        out += format_text("\"%j\":{\"name\":%j,\"display\":%j,\"alias\":[%s],\"country\":%j,\"area\":%j}",
                           {format_arg_int(tenant), format_arg_str(domain_name(tenant)),
                            format_arg_str(domains::rows.get(tenant, domains::display)), format_arg_str(aliases),
                            format_arg_str(domains::rows.get(tenant, domains::country_code)),
                            format_arg_str(domains::rows.get(tenant, domains::area_code))});
    }
    out += '}';
    return out;
}

// Checks the tenant and the right to download, then hands over to the backup job.
void backup_download(const rest_call& request, rest_reply& reply, const str& name, bool privileged) {
    int tenant = domain_find_by_name(name);
    // A hidden tenant gets the same answer as a name that does not exist, so the reply does not
    // tell an unprivileged caller that it is there.
    if (tenant <= 0 || !domains::rows.exists(tenant) || (tenant_is_hidden(tenant) && !privileged))
        return unsupported(reply);
    if (!downloads_allowed()) return reply.permission_denied();
    // All three keys are put in with empty values, so the job finds them whether or not the query
    // names them.
    std::map<str, str> options{{str("cdr"), str()}, {str("recs"), str()}, {str("size"), str()}};
    str password;
    // The query values are written straight into the map's entries. References into a std::map
    // stay valid while other entries are looked up or added, so the three can be taken in one
    // call.
    query_args4(request.query, "cdr", options[str("cdr")], "recs", options[str("recs")], "size", options[str("size")],
                "password", password);
    if (!backup_start.provided()) return reply.not_found();
    // No reply is sent here: the job answers the connection by its id.
    backup_start(tenant, rest_connection_id(request.connection), options, password);
}

// Imports an uploaded archive into an existing tenant; it creates none. Unlike the download, the
// name has to match exactly.
void restore(const rest_call& request, rest_reply& reply, const str& name, bool privileged) {
    int tenant = domain_find_by_name_exact(name);
    if (tenant <= 0 || !domains::rows.exists(tenant) || (tenant_is_hidden(tenant) && !privileged)) {
        // Answered like the restore's other refusals: the uploader's script
        // reads why from the body.
        rest_body_error refusal;
        rest_refusal(refusal, 404, "not_found", str("name"));
        return reply.body_refused(refusal);
    }
    str password;
    query_args1(request.query, "password", password);
    // Only an archive that was imported is a restore: a refused one changes
    // nothing and must not be answered as done. The restore answers and logs
    // the import itself once it has been written.
    if (!tenant_restore.provided()) return reply.refuse(400, "not_built", str());
    // Filled by the restore when it refuses the archive; an empty code afterwards means that there
    // is no reason to pass on.
    rest_body_error refusal;
    int status = tenant_restore(tenant, rest_connection_id(request.connection), request.body,
                                request.connection.body_file, password, refusal);
    // The two statuses with a fixed reason come first, then a refusal that carries its own, then
    // the bare status. Status 0 falls through all of them without a reply, because the answer
    // follows from the import.
    if (status == 409) return reply.refuse(409, "busy", str("name"));
    if (status == 500) return reply.refuse(500, "not_read", str());
    // A refusal says why, as every refused body does: the operator's log
    // is not where the answer to an upload should be looked for.
    if (status != 0 && !refusal.code.empty()) return reply.body_refused(refusal);
    if (status != 0) reply.error(status);
}

// Takes a comma-separated list, such as "a.example,b.example". Names that are unknown, or hidden
// from this caller, are skipped, and the answer is true even if nothing was deleted.
void delete_tenants(const rest_call& request, rest_reply& reply, const str& names, bool privileged) {
    for (const str& name : str_split(names, ',', -1)) {
        // Looked up afresh for each name, after the deletions before it: a second alias of a
        // tenant that is already gone no longer leads to a row.
        int tenant = domain_find_by_name_exact(name);
        if (tenant <= 0 || !domains::rows.exists(tenant)) continue;
        if (tenant_is_hidden(tenant) && !privileged) continue;
        extlog_add_system(request.origin(), format_text("Delete tenant %s", {format_arg_str(name)}));
        domain_delete(tenant);
    }
    reply.json_ok(str("true"));
}

// Creates one tenant from a list of names. Items that are not strings are dropped before the list
// is judged empty.
void create_tenant(const rest_call& request, rest_reply& reply, const json_value& json) {
    std::vector<str> names;
    for (const json_value& item : json.array_items())
        if (item.type() == json_type_string) names.push_back(item.text_value());
    // A list without a name is a malformed request, not a refused name: it
    // is answered 400 with its reason, and nothing was tried, so no
    // change-log line tells of a creation.
    if (names.empty()) return reply.refuse(400, "empty", str());
    str result = domain_create(names);
    // The creation returns a text, not a number, so the tenant is found again by its first name.
    // The system's change log gets the note in either case, the tenant's own just when that lookup
    // succeeds.
    int tenant = domain_find_by_name(names[0]);
    str joined;
    for (const str& name : names) {
        if (!joined.empty()) joined += ' ';
        joined += name;
    }
    str note = format_text("Create new tenant with names: %s", {format_arg_str(joined)});
    event_origin origin = request.origin();
    extlog_add_system(origin, note);
    if (tenant > 0) extlog_add_for_domain(tenant, origin, note);
    // The text from domain_create is sent as a JSON string with a successful status, so the caller
    // has to read it to learn the outcome.
    reply.json_ok(format_text("%j", {format_arg_str(result)}));
}

}  // namespace

// Works on the bare request line, since it is asked before there is a rest_call.
int64_t tenant_restore_spooled_limit(const str& method, const str& target) {
    if (method != "PUT") return 0;
    // The query is cut off first. "/rest/system/domains/acme?password=x" then splits into "",
    // "rest", "system", "domains" and "acme": five parts, the first empty because of the leading
    // slash. A further slash or a missing name changes the count or leaves the last part empty,
    // and the limit is 0.
    std::vector<str> parts = str_split(target.field(0, '?'), '/', -1);
    bool restore = parts.size() == 5 && parts[0].empty() && parts[1] == "rest" && parts[2] == "system" &&
                   parts[3] == "domains" && !parts[4].empty();
    return restore ? tenant_restore_upload_limit : 0;
}

int64_t tenant_restore_head_limit(http_request& c, const str& method, const str& target, const str& head) {
    int64_t limit = tenant_restore_spooled_limit(method, target);
    // The administrator check runs just for a target that is a restore; other requests stop at the
    // first test.
    return limit > 0 && rest_head_system_admin(c, head) ? limit : 0;
}

// Only the text "false" hides a tenant; an empty cell counts as visible.
bool tenant_is_hidden(int tenant) { return domains::rows.get(tenant, domains::visible) == "false"; }

bool rest_may_handle_hidden_tenants(const rest_call& call) {
    return call.root() || call.system_admin(str("manager"));
}

void rest_system_domains(const rest_call& record, rest_reply& reply) {
    // The name after /rest/system/domains/, empty for the collection itself.
    const str& segment = record.segment(3);
    if (!record.system_admin()) return reply.permission_denied();
    bool privileged = rest_may_handle_hidden_tenants(record);
    if (record.method == "GET") {
        if (segment.empty()) return reply.json_ok(tenant_list(privileged));
        return backup_download(record, reply, segment, privileged);
    }
    // A PUT without a name matches no branch and ends at the refusal at the bottom.
    if (record.method == "PUT" && !segment.empty()) return restore(record, reply, segment, privileged);
    if (record.method == "DELETE") return delete_tenants(record, reply, segment, privileged);
    if (record.method == "POST") {
        json_value json = json_value::from_text(record.body);
        // An array holds the names of a tenant to create; an object asks for automatic DNS names.
        // Any other body, broken JSON included, falls through to the refusal.
        if (json.type() == json_type_array) return create_tenant(record, reply, json);
        if (json.type() == json_type_object) {
            // Without a script that took the request (no "autodns.js", no
            // createDNS in it, or one that failed before answering) the
            // caller would wait for an answer that never comes.
            if (!js_create_dns(rest_connection_id(record.connection), setting_value(setting_sys_wildcard),
                               setting_value(setting_sys_ip4), setting_value(setting_sys_ip6), false))
                return reply.not_found();
            // The script has taken the request and answers the connection by its id, so nothing
            // may be sent here.
            return;
        }
    }
    unsupported(reply);
}
