/*
 * Shows the resolver's cache and maintains the static entries of the table dnsentries for system
 * administrators. Both changing methods first bring the type to upper case and the name to its
 * normalised form, then use that one pair for the activity log, the cache and the table. The three
 * have to agree on it, or a change would miss the cached answer or the stored row.
 */
#include "rest/system_dns.h"
#include "rest/rest_reply.h"
#include "rest/rest_routes.h"
#include "config/columns/dnsentries.h"
#include "config/event_log.h"
#include "core/format.h"
#include "net/dns_resolver.h"
#include "rest/rest_body.h"
#include "rest/rest_query.h"
#include "storage/table.h"
#include "util/json.h"

namespace {

// The record types the resolver asks for: an entry of another type would be
// stored and never used.
bool asked_type(const str& type) {
    // The comparison is exact, so the caller has to pass the type in upper case.
    for (const char* t : {"A", "AAAA", "SRV", "NAPTR", "CNAME", "TXT", "CAA"})
        if (type == t) return true;
    return false;
}

// Lookups find static entries by the normalised name; stored otherwise, an
// entry answered "true" and never took effect.
void forget_cached(const str& type, const str& name) {
    // The cache key is the type, one space and the name, as in "A host"; it has to be built from
    // the same forms the resolver uses.
    dns_resolver::unregister_entry(format_text("%s %s", {format_arg_str(type), format_arg_str(name)}));
}

// The text in what needs two %s, the first for the type and the second for the name.
void note(const rest_call& request, const char* what, const str& type, const str& name) {
    extlog_add_system(request.origin(), format_text(what, {format_arg_str(type), format_arg_str(name)}));
}

}  // namespace

void rest_system_dns(const rest_call& request, rest_reply& reply) {
    if (!request.system_admin()) return reply.permission_denied();
    if (request.method == "GET") return reply.json_ok(dns_resolver_instance().to_json());
    if (request.method == "DELETE") {
        str type, raw_name;
        query_args2(request.query, "type", type, "name", raw_name);
        type = type.to_upper();
        str name = raw_name.empty() ? str() : dns_normalize_name(raw_name);
        // Noted before the table is searched, so deleting an entry that does not exist leaves a
        // line too and is answered with true.
        note(request, "Delete DNS %s entry %s", type, name);
        forget_cached(type, name);
        // Removes each row with this pair. The type is not checked against asked_type here, so a
        // row of another type can still be cleared away.
        dnsentries::rows.delete_rows(dnsentries::type, type, dnsentries::adr, name);
        return reply.json_ok(str("true"));
    }
    if (request.method == "POST") {
        json_value json;
        rest_body_error error;
        if (!rest_body_read(request.body, rest_body_shape::object,
                            {{"type", rest_field_type::string, field_limit::account_name},
                             {"name", rest_field_type::string, field_limit::tenant_name},
                             {"value", rest_field_type::string, field_limit::free_text}},
                            json, error))
            return reply.body_refused(error);
        str type = json.get_string(str("type")).to_upper();
        str raw_name = json.get_string(str("name"));
        // "aaaa" passes, as it was put in upper case above; "MX" is refused before anything is
        // noted or dropped from the cache.
        if (!type.empty() && !asked_type(type)) {
            rest_body_fail(error, "unknown_type", str("type"));
            return reply.body_refused(error);
        }
        str name = raw_name.empty() ? str() : dns_normalize_name(raw_name);
        str value = json.get_string(str("value"));
        forget_cached(type, name);
        int row = dnsentries::rows.find(dnsentries::type, type, dnsentries::adr, name);
        // Type and name identify an entry, so posting the same pair again replaces its value
        // instead of adding a second row.
        if (row > 0) {
            note(request, "Update DNS %s entry %s", type, name);
            dnsentries::rows.set(row, dnsentries::value, value, true, false);
        } else if (!type.empty() && !name.empty()) {
            // A new row needs both parts of the key; with one of them empty and no row found,
            // nothing is stored.
            note(request, "Create DNS %s entry %s", type, name);
            row = dnsentries::rows.new_row(false);
            dnsentries::rows.set(row, dnsentries::type, type, false, false);
            dnsentries::rows.set(row, dnsentries::adr, name, false, false);
            dnsentries::rows.set(row, dnsentries::value, value, true, false);
        }
        return reply.json_ok(str("true"));
    }
    reply.unsupported_text(str("REST: Unsupported call for domain admins"));
}
