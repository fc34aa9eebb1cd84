/*
 * Counts the enabled accounts of the tenants in one pass over the users table and answers the
 * totals as a JSON array. A first pass over the domains table creates an entry with zero counts
 * per tenant, so a tenant without accounts is still listed. The second pass finds the entry by the
 * account's tenant number. The map is ordered, so the array comes out by ascending tenant number.
 */
#include "rest/system_usage.h"
#include "rest/rest_reply.h"
#include "rest/rest_routes.h"
#include "config/accounts.h"
#include "config/columns/domains.h"
#include "config/columns/users.h"
#include "core/format.h"
#include "core/log.h"
#include "storage/table.h"
#include <map>

namespace {

struct usage_counts {
    int extensions = 0;
    int acd = 0;
    int conf = 0;
};

}  // namespace

void rest_system_usage(const rest_call& request, rest_reply& reply) {
    if (!request.system_admin()) return reply.permission_denied();
    if (request.method != "GET") return reply.unsupported_text(str("REST: Unsupported call for domain admins"));
    std::map<int, usage_counts> counts;
    for (int row = domains::rows.first(); row > 0; row = domains::rows.next(row)) counts[row];
    for (int row = users::rows.first(); row > 0; row = users::rows.next(row)) {
        if (users::rows.get(row, users::disabled) == "true") continue;
        // An account whose tenant number has no row in the domains table creates an entry of its
        // own here.
        usage_counts& u = counts[users::rows.get(row, users::domain).to_int()];
        const str& type = users::rows.get(row, users::type);
        // Accounts of other types are passed over, so the three counts need not add up to the
        // tenant's accounts.
        if (type == "extensions") u.extensions++;
        else if (type == "acds") u.acd++;
        else if (type == "conferences") u.conf++;
    }
    str out;
    for (const auto& [tenant, u] : counts) {
        if (!out.empty()) out += ',';
        // For an entry without a domains row the name and the parameters are sent as empty strings
        // instead of being read.
        bool exists = domains::rows.exists(tenant);
        out += format_text("{\"name\":%j,\"extensions\":%j,\"acd\":%j,\"conf\":%j,\"parm1\":%j,\"parm2\":%j,\"parm3\":%j}",
                           {format_arg_str(exists ? domain_name(tenant) : str()), format_arg_int(u.extensions),
                            format_arg_int(u.acd), format_arg_int(u.conf),
                            format_arg_str(exists ? domains::rows.get(tenant, domains::parm1) : str()),
                            format_arg_str(exists ? domains::rows.get(tenant, domains::parm2) : str()),
                            format_arg_str(exists ? domains::rows.get(tenant, domains::parm3) : str())});
    }
    reply.json_ok("[" + out + "]");
}
