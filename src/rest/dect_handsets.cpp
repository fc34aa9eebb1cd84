/*
 * Serves a tenant's table of DECT handsets: reads, adds, edits and deletes its entries.
 * rest_domain_ipeis branches on the method and on whether the query gave an id, and of_tenant ties
 * such an id to the calling tenant before its row is read or changed. A POST passes the checks on
 * rights, ownership, body and duplicate IPEI, in that order, before it touches the table.
 * ipei_entry_json renders a row for the single entry and the list alike.
 */
#include "rest/dect_handsets.h"
#include "rest/rest_reply.h"
#include "rest/rest_routes.h"
#include "config/accounts.h"
#include "config/columns/btmpl.h"
#include "config/columns/ipeis.h"
#include "config/lookup.h"
#include "core/format.h"
#include "rest/rest_body.h"
#include "rest/rest_query.h"
#include "storage/table.h"
#include "util/json.h"

namespace {

str cell(int row, column field) { return ipeis::rows.get(row, field); }

// One table holds the handsets of all tenants, so an id from a query counts only if its row exists
// and its domain cell names this tenant. Zero fails at the first test, before the table is asked.
bool of_tenant(int row, int tenant) {
    return row > 0 && ipeis::rows.exists(row) && ipeis::rows.get(row, ipeis::domain).to_int() == tenant;
}

// Another row that holds the IPEI, in any tenant: the provisioning would give
// one handset to two users.
bool ipei_taken(const str& ipei, int row) {
    for (int other : ipeis::rows.find_all(ipeis::adr, ipei))
        if (other != row) return true;
    return false;
}

}  // namespace

str ipei_entry_json(int row) {
    // The row holds ids where clients see names. An unassigned user, or a template whose row is
    // gone, is shown as empty text.
    int user = ipeis::rows.get(row, ipeis::user).to_int();
    int templ = ipeis::rows.get(row, ipeis::templ).to_int();
    return format_text("{\"id\":%d,\"ipei\":%j,\"mac\":%j,\"user\":%j,\"template\":%j,\"vendor\":%j,\"model\":%j,"
                       "\"version\":%j,\"name\":%j,\"buttons\":%s}",
                       {format_arg_int(row), format_arg_str(ipeis::rows.get(row, ipeis::adr)),
                        format_arg_str(ipeis::rows.get(row, ipeis::mac)),
                        format_arg_str(user > 0 ? account_name(user) : str()),
                        format_arg_str(templ > 0 && btmpl::rows.exists(templ)
                                           ? btmpl::rows.get(templ, btmpl::name)
                                           : str()),
                        format_arg_str(cell(row, ipeis::vendor)), format_arg_str(cell(row, ipeis::model)),
                        format_arg_str(cell(row, ipeis::version)), format_arg_str(cell(row, ipeis::name)),
                        format_arg_str(str(ipeis::rows.get(row, ipeis::buttons).empty() ? "false" : "true"))});
}

void rest_domain_ipeis(const rest_call& request, rest_reply& reply) {
    if (!request.tenant_admin()) return reply.permission_denied();
    str id_text;
    query_args1(request.query, "id", id_text);
    int id = id_text.to_int();
    if (request.method == "GET") {
        if (!id_text.empty())
            return of_tenant(id, request.tenant) ? reply.json_ok(ipei_entry_json(id)) : reply.not_found();
        str out = "[";
        int n = 0;
        for (int row : ipeis::rows.find_all(ipeis::domain, str(request.tenant))) {
            // The count is still zero at the first row, so two entries get one comma between them
            // and none gives [].
            if (n++) out += ',';
            out += ipei_entry_json(row);
        }
        return reply.json_ok(out + "]");
    }
    // A DELETE whose id is missing or belongs elsewhere does not enter here and ends in the
    // unsupported reply below.
    if (request.method == "DELETE" && of_tenant(id, request.tenant)) {
        ipeis::rows.delete_row(id);
        return reply.json_ok(str("true"));
    }
    if (request.method != "POST") return reply.unsupported(str("domain admins"));
    if (!id_text.empty() && !of_tenant(id, request.tenant)) return reply.json_ok(str("false"));
    json_value v;
    rest_body_error error;
    if (!rest_body_read(request.body, rest_body_shape::object,
                        {{"ipei", rest_field_type::string},
                         {"mac", rest_field_type::string},
                         {"vendor", rest_field_type::string},
                         {"model", rest_field_type::string},
                         {"version", rest_field_type::string},
                         {"name", rest_field_type::string},
                         {"user", rest_field_type::string, field_limit::account_name}},
                        v, error))
        return reply.body_refused(error);
    // An addition passes 0, so any holder of the IPEI counts. An edit passes its own row: if row 7
    // holds the IPEI, a POST with id=7 goes on and one with id=9 gets false.
    if (v.has_string(str("ipei")) && ipei_taken(v.get_string(str("ipei")), id_text.empty() ? 0 : id))
        return reply.json_ok(str("false"));
    int row = id;
    if (id_text.empty()) {
        // The row is created only after the last refusal, so a rejected POST leaves no empty entry
        // behind.
        row = ipeis::rows.new_row(false);
        ipeis::rows.set(row, ipeis::domain, str(request.tenant), false, false);
    }
    static const struct {
        const char* member;
        column field;
    } members[] = {
        {"ipei", ipeis::adr}, {"mac", ipeis::mac}, {"vendor", ipeis::vendor}, {"model", ipeis::model},
        {"version", ipeis::version}, {"name", ipeis::name}
    };
    // Only members present in the body are written, so an edit may send a single field and the
    // others keep their values.
    for (const auto& m : members)
        if (v.has_string(str(m.member))) ipeis::rows.set(row, m.field, v.get_string(str(m.member)), false, false);
    if (v.has_string(str("user"))) {
        // The name is looked up within the tenant and must belong to an extension; otherwise the
        // stored assignment stays as it is.
        int user = account_find_by_alias(request.tenant, v.get_string(str("user")));
        if (user > 0 && account_is_extension(user)) ipeis::rows.set(row, ipeis::user, str(user), false, false);
    }
    ipeis::rows.save_row(row, true);
    reply.json_ok(str("true"));
}
