/*
 * Turns the end data of a call into one charge and hands it on twice, first to the PMS link and
 * then to the script hook.
 */
#include "calls/pms_charge.h"
#include "calls/pms_postings_hooks.h"
#include "config/accounts.h"
#include "core/clock.h"

provider<void(const pms_charge&)> js_pms_charge("js_pms_charge", provider_need::optional);

void pms_charge_outbound_call(int, int tenant, const str& type, const str& account, const str& remote,
                              const str& from, const str& to, const str& start, int duration, const str& cost,
                              const str& price, int units, const str& rate) {
    if (!(type == "extcall")) return;
    pms_charge charge;
    charge.tenant = tenant;
    charge.account = account.to_int();
    charge.number = remote;
    charge.from = from;
    charge.to = to;
    charge.start = start;
    charge.duration = duration;
    charge.cost = cost;
    // The names shift here: price fills the struct's rate, while the rate argument becomes its
    // description.
    charge.rate = price;
    charge.units = units;
    charge.description = rate;
    // The link gets the account's name as the room and the start as whole seconds; the script gets
    // the start text unchanged.
    pms_call_charge_post(tenant, remote, cost, account_name(charge.account),
                         int64_t(usec_time::from_seconds_text(start).seconds()), duration);
    js_pms_charge(charge);
}
