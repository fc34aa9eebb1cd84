/*
 * Lets system administrators list, read, write and delete billing plans, and start invoice runs
 * for a tenant. One handler picks the action from the method and from which of the query arguments
 * id, test and domain are filled. Plans live in the billcfg rows, and the rate tables are built
 * from their rates text, so plan_write and plan_delete have to keep the two in step. Tenants refer
 * to a plan by its row id, which is why a plan in use cannot be deleted.
 */
#include "rest/billing_plans.h"
#include "rest/rest_connection.h"
#include "rest/rest_reply.h"
#include "rest/rest_routes.h"
#include "calls/billing.h"
#include "calls/rate_tables.h"
#include "config/columns/billcfg.h"
#include "config/columns/domains.h"
#include "config/event_log.h"
#include "config/lookup.h"
#include "core/format.h"
#include "rest/rest_body.h"
#include "rest/rest_query.h"
#include "storage/table.h"
#include "util/json.h"

namespace {

void plan_list(rest_reply& reply) {
    str out;
    // Walks the table until next gives no positive row. The list carries just id and name; the
    // larger data and rates texts are fetched one plan at a time through plan_get.
    for (int row = billcfg::rows.first(); row > 0; row = billcfg::rows.next(row)) {
        if (!out.empty()) out += ',';
        out += format_text("{\"id\":%d,\"name\":%j}", {format_arg_int(row), format_arg_str(billcfg::rows.get(row, billcfg::name))});
    }
    reply.json_ok("[" + out + "]");
}

// The data and rates texts are written with %j, so they arrive as JSON strings, not as nested
// objects. A client has to parse them a second time, and sends them back as strings too.
void plan_get(rest_reply& reply, int row) {
    reply.json_ok(format_text(
        "{\"name\":%j,\"data\":%j,\"rates\":%j}",
        {format_arg_str(billcfg::rows.get(row, billcfg::name)), format_arg_str(billcfg::rows.get(row, billcfg::data)),
         format_arg_str(billcfg::rows.get(row, billcfg::rates))}));
}

// An empty id creates a plan and any other must name an existing one. The body is checked first,
// so a refused request neither creates a row nor writes a log entry.
void plan_write(const rest_call& request, rest_reply& reply, const str& id) {
    json_value json;
    rest_body_error error;
    if (!rest_body_read(request.body, rest_body_shape::object,
                        {{"name", rest_field_type::string, field_limit::person_name},
                         {"data", rest_field_type::string, field_limit::json_document},
                         {"rates", rest_field_type::string, field_limit::json_document}},
                        json, error))
        return reply.body_refused(error);
    int row = id.to_int();
    // An id of no plan would make a plan under a number nobody chose.
    if (!id.empty() && (row <= 0 || !billcfg::rows.exists(row))) return reply.not_found();
    if (id.empty()) {
        row = billcfg::rows.new_row(false);
        extlog_add_system(request.origin(),
                          format_text("Add billing %s", {format_arg_str(json.get_string(str("name")))}));
    } else {
        // The name comes from the row, not from the body, so the log shows what the plan was
        // called before this edit, and has a name even when the body brings none.
        extlog_add_system(request.origin(),
                          format_text("Edit billing %s", {format_arg_str(billcfg::rows.get(row, billcfg::name))}));
    }
    // Members that are absent keep their stored value, so a client can rename a plan without
    // sending its rates again.
    if (json.has_string(str("name"))) billcfg::rows.set(row, billcfg::name, json.get_string(str("name")), false, true);
    if (json.has_string(str("data"))) billcfg::rows.set(row, billcfg::data, json.get_string(str("data")), false, true);
    if (json.has_string(str("rates"))) {
        billcfg::rows.set(row, billcfg::rates, json.get_string(str("rates")), false, true);
        // The rate table is derived from this text and must be rebuilt whenever it changes;
        // otherwise calls would still be priced by the old rates. A request without rates leaves
        // the table alone.
        rate_table_build(row, json.get_string(str("rates")));
    }
    billcfg::rows.save_row(row, true);
    // Replies with the row id, which is how the client learns the number of a plan it has just
    // created.
    reply.json_ok(str(row));
}

void plan_delete(const rest_call& request, rest_reply& reply, const str& id) {
    int row = id.to_int();
    // A plan that a tenant names would leave that tenant's calls unpriced.
    if (row > 0 && domains::rows.find(domains::bill_plan, str(row)) > 0)
        return reply.refuse(409, "in_use", str("id"));
    // Logged before delete_row, while the plan's name can still be read.
    extlog_add_system(request.origin(),
                      format_text("Delete billing %s", {format_arg_str(billcfg::rows.get(row, billcfg::name))}));
    if (row > 0) {
        // The derived rate table goes together with its plan, so no rates stay behind under an id
        // that names no plan.
        rate_table_drop(row);
        if (billcfg::rows.exists(row)) billcfg::rows.delete_row(row);
    }
    reply.json_ok(str("true"));
}

}  // namespace

// The meaning of test depends on the method: for GET it is a flag that counts when it is "true",
// for POST it is the name of the tenant to run a test invoice for.
void rest_system_billing(const rest_call& request, rest_reply& reply) {
    if (!request.system_admin()) return reply.permission_denied();
    str id, test, domain;
    query_args3(request.query, "id", id, "test", test, "domain", domain);
    if (request.method == "GET") {
        if (!domain.empty()) {
            // Only the tenant named: another one's records must not be billed or removed.
            int tenant = domain_find_by_name_exact(domain);
            if (tenant <= 0) return reply.not_found();
            // Nothing is written to reply here. The invoice code is given the connection's id
            // instead of the reply object.
            return billing_invoice_api(tenant, test == "true", rest_connection_id(request.connection));
        }
        if (id.empty()) return plan_list(reply);
        return plan_get(reply, id.to_int());
    }
    if (request.method == "POST") {
        // A test name takes precedence over a plan: when it is filled, id and body are ignored and
        // no plan is written.
        if (!test.empty()) {
            int tenant = domain_find_by_name_exact(test);
            if (tenant <= 0) return reply.not_found();
            billing_invoice_test(tenant);
            return reply.json_ok(str("true"));
        }
        return plan_write(request, reply, id);
    }
    if (request.method == "DELETE") return plan_delete(request, reply, id);
    reply.unsupported(str("domain billing"));
}
