#include "rest/domain_billing.h"
#include "rest/rest_connection.h"
#include "rest/rest_reply.h"
#include "rest/rest_routes.h"
#include "calls/billing.h"
#include "calls/money_amount.h"
#include "config/accounts.h"
#include "config/columns/domains.h"
#include "config/columns/users.h"
#include "config/event_log.h"
#include "config/lookup.h"
#include "core/format.h"
#include "core/str.h"
#include "rest/rest_auth.h"
#include "rest/rest_body.h"
#include "rest/rest_query.h"
#include "rest/rest_replies.h"
#include "script/js_hooks.h"
#include "storage/table.h"
#include "util/json.h"

namespace {

void answer_json(rest_reply& reply, const str& body) { reply.send(200, str("Ok"), str("application/json"), body); }

str quoted(const str& text) {
    str out;
    rest_json_append(out, text);
    return out;
}

// The account the "account" argument names, 0 when it is not one of the
// tenant's enabled accounts.
int credit_account(int tenant, const str& name) {
    int account = account_find_by_alias(tenant, name);
    if (account <= 0 || account_domain_id(account) != tenant) return 0;
    if (users::rows.get(account, users::disabled) == "true") return 0;
    return account;
}

// The stored credit plus the value, written as a money amount; false when the
// sum does not fit.
bool credit_sum(const str& stored, const str& value, str& out) {
    money_amount a, b, sum;
    if (!money_amount::parse_checked(stored, a)) a = money_amount();
    if (!money_amount::parse_checked(value, b) || !a.add_checked(b, sum)) return false;
    out = sum.to_text();
    return true;
}

void refuse_value(rest_reply& reply) {
    rest_body_error error;
    rest_body_fail(error, "invalid_value", str("value"));
    reply.body_refused(error);
}

}  // namespace

bool credit_value_valid(const str& text) {
    const char* p = text.data();
    const char* end = p + text.length();
    if (p < end && *p == '-') p++;
    const char* digits = p;
    while (p < end && *p >= '0' && *p <= '9') p++;
    if (p == digits) return false;
    if (p == end) return true;
    if (*p++ != '.') return false;
    const char* fraction = p;
    while (p < end && *p >= '0' && *p <= '9') p++;
    return p == end && p > fraction;
}

void rest_domain_billing(const rest_call& record, rest_reply& reply) {
    http_request& c = record.connection;
    int tenant = record.tenant;
    const str& method = record.method;
    const str& body = record.body;
    const str& query = record.query;
    if (!record.tenant_admin()) return reply.permission_denied();
    str action, json;
    if (method == "GET") {
        action = str("retrieve");
    } else if (method == "POST") {
        query_args1(query, "action", action);
        if (action.empty()) action = str("update");
        // The script takes the text unparsed; only a JSON object reaches it.
        if (!body.empty()) {
            json_value parsed;
            rest_body_error error;
            if (!rest_body_read(body, rest_body_shape::object, {}, parsed, error)) return reply.body_refused(error);
            json = body;
        }
    } else {
        return reply.unsupported(str("domain billinfo"));
    }
    // A request the script does not take would otherwise wait for the idle close.
    if (!js_bill_account(rest_connection_id(c), tenant, action, json)) reply.send(503, str("Service Unavailable"), str(), str());
}

void rest_domain_credit(const rest_call& request, rest_reply& reply) {
    http_request& c = request.connection;
    int tenant = request.tenant;
    const str& method = request.method;
    const str& body = request.body;
    const str& query = request.query;
    if (!request.system_admin()) return reply.send(403, str("Permission Denied"), str(), str());
    str year, month, account_text;
    query_args3(query, "year", year, "month", month, "account", account_text);
    const str unsupported("REST: Unsupported call for domain admins");
    if (method == "GET") {
        if (!year.empty() && !month.empty())
            return answer_json(reply, billing_readouts_json(tenant, year.to_int(), month.to_int()));
        if (account_text.empty()) return answer_json(reply, quoted(domains::rows.get(tenant, domains::credit)));
        int account = credit_account(tenant, account_text);
        if (!account) return reply.unsupported_text(unsupported);
        return answer_json(reply, quoted(users::rows.get(account, users::credit)));
    }
    if (method != "POST") return reply.unsupported_text(unsupported);
    json_value json;
    rest_body_error error;
    if (!rest_body_read(body, rest_body_shape::object,
                        {{"value", rest_field_type::string, field_limit::free_text, rest_field_need::required},
                         {"add", rest_field_type::string_or_boolean}},
                        json, error))
        return reply.body_refused(error);
    str value = json.get_string(str("value"));
    // An explicit empty text clears the credit; anything else must be an amount.
    if (!value.empty() && !credit_value_valid(value)) return refuse_value(reply);
    bool add = json.has_string(str("add")) && json.get_string(str("add")) == "true";
    int account = 0;
    if (!account_text.empty()) {
        account = credit_account(tenant, account_text);
        if (!account) return reply.unsupported_text(unsupported);
    }
    const str& stored = account ? users::rows.get(account, users::credit) : domains::rows.get(tenant, domains::credit);
    str credit = value;
    if (add && !credit_sum(stored, value, credit)) return refuse_value(reply);
    if (!account) {
        domains::rows.set(tenant, domains::credit, credit, true, false);
        extlog_add_for_domain(tenant, rest_event_origin(c), format_text("Set credit to %s", {format_arg_str(credit)}));
        return answer_json(reply, str("true"));
    }
    // The entry names the requested value, written before the change.
    extlog_add_for_domain(tenant, rest_event_origin(c),
                          format_text(add ? "Add credit of %s to %s" : "Set credit of %s to %s",
                                      {format_arg_str(value), format_arg_str(account_name(account))}));
    users::rows.set(account, users::credit, credit, true, false);
    reply.json_ok(str("true"));
}
