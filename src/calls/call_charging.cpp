/*
 * Runs one step of a call's charging and arms the following step itself, so the ticks form a chain
 * that an early return ends. What has to last between ticks sits in the charged leg's columns:
 * period, price, rate name, paying account and running cost. The order inside a tick matters:
 * credit is checked before it is debited, the new cost is stored before it is reported to the
 * phones, and the next tick is armed only after the checks have passed.
 */
#include "calls/call_charging.h"
#include "calls/call_callbacks.h"
#include "calls/call_legs.h"
#include "calls/call_log.h"
#include "calls/call_prompts.h"
#include "calls/call_queries.h"
#include "calls/rate_tables.h"
#include "config/accounts.h"
#include "calls/call_objects.h"
#include "config/catalogue.h"
#include "config/columns/domains.h"
#include "config/settings.h"
#include "core/format.h"
#include "core/log.h"
#include "storage/table.h"
#include "calls/call_records.h"

provider<void(const str&, const str&, const str&)> callid_send_aoc_info("callid_send_aoc_info", provider_need::optional);

// ---- ticks ----

namespace {

void bill_log(int call, int tenant, const str& text) { call_object_log(call, log_bill, 8, tenant, text, str()); }

// Hangs up the whole call, so the tick returns right after it, before a cost is added or another
// callback is armed.
void disconnect(int call, int tenant, const char* text) {
    call_object_log(call, log_app, 5, tenant, str(text), str());
    cobj_hangup(call, 402, str("Payment Required"), false);
}

}  // namespace

void charge_tick(int call, int leg, const str& port_key, const money_amount& connect_charge, bool first, bool debit) {
    int tenant = cobj_domain(call);
    bill_log(call, tenant, str("Charge tick"));
    int charged = leg;
    // The tick's own leg may carry no rate; the first other active leg is then the one charged,
    // while the callback stays on the tick's leg.
    if (!legs.has_value(leg, leg_col::rate_period)) {
        charged = 0;
        for (int other : cobj_active_legs(call))
            if (other != leg) { charged = other; break; }
    }
    if (!charged) {
        bill_log(call, tenant, str("No trunk for charge"));
        return;
    }
    int period = legs.get(charged, leg_col::rate_period);
    // A period of 0 or less would re-arm the tick at once, on every pass of the
    // loop: charging ends instead.
    if (period <= 0) {
        bill_log(call, tenant, str("No duration for charge"));
        return;
    }
    int account = legs.get(charged, leg_col::charged_account);
    money_amount price = money_amount::parse(legs.get(charged, leg_col::rate_price));
    str rate = legs.get(charged, leg_col::rate_name);
    bool emergency = cobjs.get(call, cobj_col::priority) == cobj_priority_emergency;
    if (first && debit && connect_charge > 0) {
        if (credit_sufficient(account, connect_charge)) {
            credit_charge(account, connect_charge);
        } else if (emergency) {
            // An emergency call without credit goes on, but its charging ends here because no
            // further tick is armed.
            bill_log(call, tenant, str("No charge for emergency call"));
            return;
        } else {
            disconnect(call, tenant, "Disconnect call because account does not have enough money left for connect charge");
            return;
        }
    }
    if (!(connect_charge > 0) && !credit_sufficient(account, price)) {
        if (emergency) bill_log(call, tenant, str("No charge for emergency call"));
        else disconnect(call, tenant, "Disconnect call because account does not have enough money left");
        return;
    }
    if (debit && connect_charge == 0) credit_charge(account, price);
    money_amount cost = money_amount::parse(legs.get(charged, leg_col::cost)) + price;
    legs.set(charged, leg_col::cost, cost.to_text());
    bill_log(call, tenant, format_text("Set cost to %s", {format_arg_str(cost.to_text())}));
    // The delay is the period times 1000, so a period of 60 passes 60000. The debit flag travels
    // along as text for the next tick.
    cobj_set_leg_callback(call, leg, period * 1000, str("tocrg"), str(debit ? "true" : "false"), true);
    if (!first) {
        str beep = domains::rows.get(tenant, domains::charge_beep);
        if (beep != "never") {
            // When the tick debits, this check comes after the debit and so tells whether another
            // period can be paid: a 0.10 price taken from 0.15 leaves 0.05, which no longer covers
            // it.
            if (!credit_sufficient(account, price))
                port_play_files(port_key, str("$m/bi_charge3.wav"), false, false, str());
            else if (beep == "always")
                port_play_files(port_key, str("$m/bi_charge1.wav"), false, false, str());
        }
    }
    str policy = setting_value(setting_aoc_policy);
    // A policy other than "true" or "false" leaves the choice to the rate's name: one containing
    // "/" gets no advice.
    bool aoc = policy == "true" || (rate.find('/') < 0 && policy != "false");
    if (!aoc) return;
    str body = aoc_d_body(cost.to_text(), billing_currency(tenant));
    // Legs with a trunk are passed over. The body holds the total so far, not this period's price.
    for (int phone : cobj_active_legs(call))
        if (legs.get(phone, leg_col::trunk).empty())
            callid_send_aoc_info(legs.get(phone, leg_col::port_key), str("application/vnd.etsi.aoc+xml"), body);
}
