/*
 * Decides whether a further call may be placed, by number of calls and by credit. The limits are
 * compared with counts taken from cobjs and legs at the moment of asking; no counter is kept, so
 * nothing has to be given back when a call ends. An empty limit means unlimited, and the trunk
 * checks also send the threshold notice on their way. On the money side check_rate_and_credit
 * finds the rate and weighs the credit, while trunk_call_rate_lookup calls it for the rate alone
 * and hands the amounts on as text.
 */
#include "calls/call_limits.h"
#include "calls/call_legs.h"
#include "calls/rate_tables.h"
#include "config/accounts.h"
#include "config/columns/domains.h"
#include "config/columns/trunks.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "core/format.h"
#include "core/log.h"
#include "net/blocking.h"
#include "sip/address_texts.h"
#include "sip/phone_number_forms.h"
#include "storage/table.h"
#include "util/text.h"
#include "calls/call_records.h"

namespace {

// Leading decimal digits; a text without them reads as 0.
long leading_digits(const str& text) {
    // "25 calls" reads as 25, while "none" reads as 0, which as a limit refuses every further
    // call, unlike an empty text. The loop takes no more digits once the value has reached
    // 1000000000, which bounds the result for overlong input.
    long v = 0;
    for (int i = 0; i < text.length() && text.at(i) >= '0' && text.at(i) <= '9' && v < 1000000000L; i++)
        v = v * 10 + (text.at(i) - '0');
    return v;
}

void limit_log(int tenant, const str& text) { LOG_AT_WITH_DOMAIN(log_general, 7, tenant, text); }

str tenant_cell(int tenant, column field) { return domains::rows.get(tenant, field); }

}  // namespace

void count_domain_trunk_calls(int tenant, int& total, int& inbound, int& outbound) {
    total = inbound = outbound = 0;
    // Counts legs, not call objects: a call that came in on one trunk and leaves on another adds 2
    // to the total, 1 inbound and 1 outbound. Terminated legs whose rows still exist are left out.
    for (int call : cobjs.find_all(cobj_col::domain, tenant)) {
        for (int leg : cobj_active_legs(call)) {
            if (legs.get(leg, leg_col::trunk).empty()) continue;
            total++;
            if (legs.get(leg, leg_col::inbound) == "true") inbound++;
            else outbound++;
        }
    }
}

void trunk_call_threshold_notify(int tenant, int count, int inbound, int outbound) {
    str threshold = tenant_cell(tenant, domains::max_trunk_notify);
    // The count includes the call being asked for. With a threshold of 10 and 9 trunk legs up, the
    // callers here pass 10 for one more call and the notice goes out.
    if (threshold.empty() || count < threshold.to_int()) return;
    str text = format_text("Domain %s has reached %d trunk calls (threshold is %s, inbound %d, outbound %d)",
                           {format_arg_str(domain_name(tenant)), format_arg_int(count), format_arg_str(threshold),
                            format_arg_int(inbound), format_arg_int(outbound)});
    admin_notification_send(tenant, setting_email_trunk_calls, str("Trunk call threshold"), text, str(), true, true);
}

// The check for a single outbound trunk call; call_limit_allows has the same rule for several
// calls at once.
bool trunk_call_limit_check(int tenant) {
    str limit = tenant_cell(tenant, domains::max_trunk_calls);
    // Without a limit and a threshold the walk over the tenant's calls and legs is spared.
    if (limit.empty() && tenant_cell(tenant, domains::max_trunk_notify).empty()) return true;
    int total = 0, inbound = 0, outbound = 0;
    count_domain_trunk_calls(tenant, total, inbound, outbound);
    // Comes before the limit test, so the administrators also hear of a call that is then refused.
    trunk_call_threshold_notify(tenant, total + 1, inbound, outbound);
    // The limit itself may be reached: with a maximum of 10 the tenth call passes (10 < 10 is
    // false) and the eleventh is refused (10 < 11).
    if (!limit.empty() && limit.to_int() < total + 1) {
        limit_log(tenant, format_text("Domain %s has already %d trunk calls, rejecting additional outbound call "
                                      "because of maximum %s",
                                      {format_arg_str(domain_name(tenant)), format_arg_int(total), format_arg_str(limit)}));
        return false;
    }
    return true;
}

// Checks the system, then the tenant, then the tenant's trunks, and stops at the first limit
// exceeded. additional comes on top of the call objects that already exist, so a call whose row
// has been created must not be counted in it again.
bool call_limit_allows(int tenant, int additional, bool trunk_call) {
    str system_limit = setting_value(setting_max_calls);
    if (!system_limit.empty()) {
        long calls = long(cobjs.size());
        // With a maximum of 100, 98 calls and 2 more are allowed, while 99 and 2 more are refused
        // as a whole; no part of the request is granted.
        if (calls + additional > leading_digits(system_limit)) {
            limit_log(tenant, format_text("System has already %d calls, rejecting additional %d calls because of maximum %s",
                                          {format_arg_long(calls), format_arg_int(additional), format_arg_str(system_limit)}));
            return false;
        }
    }
    str tenant_limit = tenant_cell(tenant, domains::max_calls);
    if (!tenant_limit.empty()) {
        long calls = long(cobjs.count(cobj_col::domain, tenant));
        long limit = leading_digits(tenant_limit);
        if (calls + additional > limit) {
            limit_log(tenant, format_text("Domain %s has already %d calls, rejecting additional %d calls because of maximum %d",
                                          {format_arg_str(domain_name(tenant)), format_arg_long(calls),
                                           format_arg_int(additional), format_arg_long(limit)}));
            return false;
        }
    }
    // The trunk figures need a walk over all of the tenant's legs, so calls that use no trunk end
    // here.
    if (!trunk_call) return true;
    str trunk_limit = tenant_cell(tenant, domains::max_trunk_calls);
    if (trunk_limit.empty() && tenant_cell(tenant, domains::max_trunk_notify).empty()) return true;
    int total = 0, inbound = 0, outbound = 0;
    count_domain_trunk_calls(tenant, total, inbound, outbound);
    trunk_call_threshold_notify(tenant, total + additional, inbound, outbound);
    if (!trunk_limit.empty() && total + additional > leading_digits(trunk_limit)) {
        limit_log(tenant, format_text("Domain %s has already %d trunk calls, rejecting additional call because of maximum %s",
                                      {format_arg_str(domain_name(tenant)), format_arg_int(total), format_arg_str(trunk_limit)}));
        return false;
    }
    return true;
}

// The result's code is 0 when the credit suffices, 2 when no rate was found and 3 when the credit
// is too small. With 3 the rate outputs are filled as well, which trunk_call_rate_lookup relies
// on.
dial_plan_result check_rate_and_credit(int tenant, int account, int trunk, bool outbound, const str& number,
                                       const str& destination, money_amount& connect_charge, int& increment,
                                       money_amount& price, str& rate_name) {
    dial_plan_result result;
    str trunk_name = trunks::rows.get(trunk, trunks::name);
    if (!rate_lookup(tenant, outbound, number, connect_charge, increment, price, rate_name)) {
        // Only an outbound call without a rate is logged; an inbound one returns code 2 silently.
        if (outbound)
            LOG_AT_WITH_DOMAIN(log_trunk, 5, tenant,
                               format_text("No rate found for destination %s on trunk %s",
                                           {format_arg_str(destination), format_arg_str(trunk_name)}));
        result.code = 2;
        return result;
    }
    // The account must cover the connect charge plus one price: with 0.10 to connect and a price
    // of 0.05 it needs 0.15.
    money_amount needed;
    // A first charge too large to add up is not one any credit covers.
    if (connect_charge.add_checked(price, needed) && credit_sufficient(account, needed)) {
        result.code = 0;
        return result;
    }
    LOG_AT_WITH_DOMAIN(log_trunk, 5, tenant,
                       format_text("Extension %s has not enough credit for destination %s on trunk %s",
                                   {format_arg_str(account_name(account)), format_arg_str(destination),
                                    format_arg_str(trunk_name)}));
    // An inbound call's verdict decides nothing, and its number is the
    // outside caller's choice: a mail here would let callers flood the
    // administrators.
    if (!outbound) {
        result.code = 3;
        return result;
    }
    // The mail shows the number in the tenant's local form, whereas the log line above has the
    // destination as it was passed in.
    str local = phone_number_forms::domain_local_number(tenant, number);
    str body = format_text("Not enough credit to place call from %s to %s.",
                           {format_arg_str(account_address(account)), format_arg_str(local)});
    admin_notification_send(tenant, setting_email_low_credit, str("Not enough credit to place the call"),
                            text_wrap_lines(body, 72), str(), true, true);
    result.code = 3;
    return result;
}

// The rate is looked up by global; destination only appears in the log lines. An outbound call
// without enough credit still causes the log entry and the mail of check_rate_and_credit, even
// though the verdict is not returned.
void trunk_call_rate_lookup(int tenant, int account, int trunk, bool outbound, const str& destination,
                            const str& global, str& connect_charge, int& period, str& price, str& rate_name) {
    money_amount connect, period_price;
    int increment = 0;
    str name;
    // The verdict (no credit) is the caller's to weigh; the rate stands either way.
    dial_plan_result verdict =
        check_rate_and_credit(tenant, account, trunk, outbound, global, destination, connect, increment, period_price, name);
    if (verdict.code == 2) {
        // Period 0 tells the caller that there is no rate. The charge, price and rate name keep
        // whatever the caller had in them, so they must not be read in that case.
        period = 0;
        return;
    }
    // Reached with code 0 and with code 3 alike, so the call can be priced even when the credit is
    // too small.
    connect_charge = connect.to_text();
    period = increment;
    price = period_price.to_text();
    rate_name = name;
}
