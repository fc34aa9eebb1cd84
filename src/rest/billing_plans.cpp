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
#include "rest/rest_auth.h"
#include "rest/rest_body.h"
#include "rest/rest_query.h"
#include "rest/rest_replies.h"
#include "storage/table.h"
#include "util/json.h"

namespace {

void reply(http_request& c, const str& body) { rest_reply(c).send(200, str("Ok"), str("application/json"), body); }

void plan_list(http_request& c) {
    str out;
    for (int row = billcfg::rows.first(); row > 0; row = billcfg::rows.next(row)) {
        if (!out.empty()) out += ',';
        out += format_text("{\"id\":%d,\"name\":%j}", {format_arg_int(row), format_arg_str(billcfg::rows.get(row, billcfg::name))});
    }
    reply(c, "[" + out + "]");
}

void plan_get(http_request& c, int row) {
    reply(c, format_text("{\"name\":%j,\"data\":%j,\"rates\":%j}",
                         {format_arg_str(billcfg::rows.get(row, billcfg::name)),
                          format_arg_str(billcfg::rows.get(row, billcfg::data)),
                          format_arg_str(billcfg::rows.get(row, billcfg::rates))}));
}

void plan_write(http_request& c, const str& body, const str& id) {
    json_value json;
    rest_body_error error;
    if (!rest_body_read(body, rest_body_shape::object,
                        {{"name", rest_field_type::string, field_limit::person_name},
                         {"data", rest_field_type::string, field_limit::json_document},
                         {"rates", rest_field_type::string, field_limit::json_document}},
                        json, error))
        return rest_body_refuse(c, error);
    int row = id.to_int();
    // An id of no plan would make a plan under a number nobody chose.
    if (!id.empty() && (row <= 0 || !billcfg::rows.exists(row))) return rest_not_found(c);
    if (id.empty()) {
        row = billcfg::rows.new_row(false);
        extlog_add_system(rest_event_origin(c), format_text("Add billing %s", {format_arg_str(json.get_string(str("name")))}));
    } else {
        extlog_add_system(rest_event_origin(c),
                          format_text("Edit billing %s", {format_arg_str(billcfg::rows.get(row, billcfg::name))}));
    }
    if (json.has_string(str("name"))) billcfg::rows.set(row, billcfg::name, json.get_string(str("name")), false, true);
    if (json.has_string(str("data"))) billcfg::rows.set(row, billcfg::data, json.get_string(str("data")), false, true);
    if (json.has_string(str("rates"))) {
        billcfg::rows.set(row, billcfg::rates, json.get_string(str("rates")), false, true);
        rate_table_build(row, json.get_string(str("rates")));
    }
    billcfg::rows.save_row(row, true);
    reply(c, str(row));
}

void plan_delete(http_request& c, const str& id) {
    int row = id.to_int();
    // A plan that a tenant names would leave that tenant's calls unpriced.
    if (row > 0 && domains::rows.find(domains::bill_plan, str(row)) > 0)
        return rest_reply(c).send(409, str("Conflict"), str(), str());
    extlog_add_system(rest_event_origin(c), format_text("Delete billing %s", {format_arg_str(billcfg::rows.get(row, billcfg::name))}));
    if (row > 0) {
        rate_table_drop(row);
        if (billcfg::rows.exists(row)) billcfg::rows.delete_row(row);
    }
    reply(c, str("true"));
}

}  // namespace

void rest_system_billing(const rest_call& request, rest_reply&) {
    http_request& c = request.connection;
    const str& method = request.method;
    const str& body = request.body;
    const str& query = request.query;
    if (!request.system_admin()) return rest_permission_denied(c);
    str id, test, domain;
    query_args3(query, "id", id, "test", test, "domain", domain);
    if (method == "GET") {
        if (!domain.empty()) {
            // Only the tenant named: another one's records must not be billed or removed.
            int tenant = domain_find_by_name_exact(domain);
            if (tenant <= 0) return rest_not_found(c);
            return billing_invoice_api(tenant, test == "true", rest_connection_id(c));
        }
        if (id.empty()) return plan_list(c);
        return plan_get(c, id.to_int());
    }
    if (method == "POST") {
        if (!test.empty()) {
            int tenant = domain_find_by_name_exact(test);
            if (tenant <= 0) return rest_not_found(c);
            billing_invoice_test(tenant);
            return reply(c, str("true"));
        }
        return plan_write(c, body, id);
    }
    if (method == "DELETE") return plan_delete(c, id);
    rest_unsupported(c, str("domain billing"));
}
