/*
 * Covers two money matters of a tenant. Billing information is passed to the script, which gets
 * the connection id to answer on, so a successful call sends no reply from here. Credit is read
 * and changed directly, for the tenant or for one of its accounts, and by system administrators
 * alone. Amounts are checked as text and added with overflow checks before anything is stored.
 */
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
#include "rest/rest_body.h"
#include "rest/rest_query.h"
#include "rest/rest_replies.h"
#include "script/js_hooks.h"
#include "storage/table.h"
#include "util/json.h"

namespace {

void answer_json(rest_reply& reply, const str& body) { reply.json_ok(body); }

str quoted(const str& text) {
    str out;
    rest_json_append(out, text);
    return out;
}

// The account the "account" argument names, 0 when it is not one of the
// tenant's enabled accounts.
int credit_account(int tenant, const str& name) {
    // A disabled account gives 0 just like an unknown one, so callers refuse both the same way.
    int account = account_find_by_alias(tenant, name);
    if (account <= 0 || account_domain_id(account) != tenant) return 0;
    if (users::rows.get(account, users::disabled) == "true") return 0;
    return account;
}

// The stored credit plus the value, written as a money amount; false when the
// sum does not fit.
bool credit_sum(const str& stored, const str& value, str& out) {
    // Stored text that is no amount counts as zero, so a first addition works; a bad value to add
    // is a failure. A stored "12.50" and "-2.50" make ten. The output is left untouched on
    // failure.
    money_amount a, b, sum;
    if (!money_amount::parse_checked(stored, a)) a = money_amount();
    if (!money_amount::parse_checked(value, b) || !a.add_checked(b, sum)) return false;
    out = sum.to_text();
    return true;
}

// Builds the same kind of error as the body reader, naming the member "value", so clients see one
// form of refusal.
void refuse_value(rest_reply& reply) {
    rest_body_error error;
    rest_body_fail(error, "invalid_value", str("value"));
    reply.body_refused(error);
}

}  // namespace

// Accepts an optional minus, digits, and optionally a point with more digits: "7" and "-12.5"
// pass; "", ".5", "5.", "+5" and "1,5" do not. The scan is bounded by the length, and every read
// is preceded by a test against the end.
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
    // Needs at least one digit after the point and nothing behind the digits.
    return p == end && p > fraction;
}

void rest_domain_billing(const rest_call& record, rest_reply& reply) {
    if (!record.tenant_admin()) return reply.permission_denied();
    str action, json;
    if (record.method == "GET") {
        action = str("retrieve");
    } else if (record.method == "POST") {
        // A POST may name its action in the query; without one it is an update. GET ignores the
        // query and always retrieves.
        query_args1(record.query, "action", action);
        if (action.empty()) action = str("update");
        // The script takes the text unparsed; only a JSON object reaches it.
        if (!record.body.empty()) {
            // Parsed for the check alone: the original text is handed on. An empty body skips the
            // check and reaches the script as empty text.
            json_value parsed;
            rest_body_error error;
            if (!rest_body_read(record.body, rest_body_shape::object, {}, parsed, error))
                return reply.body_refused(error);
            json = record.body;
        }
    } else {
        return reply.unsupported(str("domain billinfo"));
    }
    // A request the script does not take would otherwise wait for the idle close.
    if (!js_bill_account(rest_connection_id(record.connection), record.tenant, action, json))
        reply.refuse(503, "no_script", str());
}

void rest_domain_credit(const rest_call& request, rest_reply& reply) {
    if (!request.system_admin()) return reply.permission_denied();
    str year, month, account_text;
    query_args3(request.query, "year", year, "month", month, "account", account_text);
    const str unsupported("REST: Unsupported call for domain admins");
    if (request.method == "GET") {
        // Both year and month are needed for the readouts, and an account is then ignored. With
        // just one of them the request falls through to the plain credit.
        if (!year.empty() && !month.empty())
            return answer_json(reply, billing_readouts_json(request.tenant, year.to_int(), month.to_int()));
        if (account_text.empty()) return answer_json(reply, quoted(domains::rows.get(request.tenant, domains::credit)));
        int account = credit_account(request.tenant, account_text);
        if (!account) return reply.unsupported_text(unsupported);
        return answer_json(reply, quoted(users::rows.get(account, users::credit)));
    }
    if (request.method != "POST") return reply.unsupported_text(unsupported);
    json_value json;
    rest_body_error error;
    if (!rest_body_read(request.body, rest_body_shape::object,
                        {{"value", rest_field_type::string, field_limit::free_text, rest_field_need::required},
                         {"add", rest_field_type::string_or_boolean}},
                        json, error))
        return reply.body_refused(error);
    str value = json.get_string(str("value"));
    // An explicit empty text clears the credit; anything else must be an amount.
    if (!value.empty() && !credit_value_valid(value)) return refuse_value(reply);
    bool add = json.has_string(str("add")) && json.get_string(str("add")) == "true";
    // 0 stands for the tenant's own credit. A named account that cannot be used is refused, so the
    // amount never lands on the tenant by mistake.
    int account = 0;
    if (!account_text.empty()) {
        account = credit_account(request.tenant, account_text);
        if (!account) return reply.unsupported_text(unsupported);
    }
    const str& stored =
        account ? users::rows.get(account, users::credit) : domains::rows.get(request.tenant, domains::credit);
    // With 10 stored, a value of "5" sets 5, or 15 when "add" is given. A sum that does not fit is
    // refused before anything is written.
    str credit = value;
    if (add && !credit_sum(stored, value, credit)) return refuse_value(reply);
    // The tenant's event names the resulting credit, also after an addition, unlike the entry for
    // an account below.
    if (!account) {
        domains::rows.set(request.tenant, domains::credit, credit, true, false);
        extlog_add_for_domain(request.tenant, request.origin(),
                              format_text("Set credit to %s", {format_arg_str(credit)}));
        return answer_json(reply, str("true"));
    }
    // The entry names the requested value, written before the change.
    extlog_add_for_domain(request.tenant, request.origin(),
                          format_text(add ? "Add credit of %s to %s" : "Set credit of %s to %s",
                                      {format_arg_str(value), format_arg_str(account_name(account))}));
    users::rows.set(account, users::credit, credit, true, false);
    reply.json_ok(str("true"));
}
