#include "calls/refer_handling.h"
#include "calls/attended_transfer.h"
#include "calls/blind_transfer.h"
#include "calls/call_hangup.h"
#include "calls/call_legs.h"
#include "calls/call_queries.h"
#include "calls/dial_number.h"
#include "calls/ring_devices.h"
#include "config/account_hooks.h"
#include "config/account_settings.h"
#include "config/accounts.h"
#include "config/columns/dial_plan.h"
#include "config/columns/domains.h"
#include "config/columns/extensions.h"
#include "config/columns/hoots.h"
#include "config/columns/trunks.h"
#include "config/groups.h"
#include "config/lookup.h"
#include "core/format.h"
#include "core/log.h"
#include "sip/name_addr.h"
#include "sip/phone_number_forms.h"
#include "sip/trunk_numbers.h"
#include "storage/table.h"
#include "util/text.h"
#include "calls/call_records.h"

provider<int(int, int, int, const str&)> orbit_park_user_call("orbit_park_user_call", provider_need::optional);

namespace {

const str col_id("id"), col_cid("cid"), col_ref("ref"), col_ext("ext"), col_trunk("trunk"), col_state("state"),
    col_to("to"), col_from("from"), col_domain("domain"), col_inbound("inbound"), col_cu("cu"), col_leg("leg"),
    col_iu("iu"), col_type("type"), col_refnot("refnot");

void answer(const csta_transfer_request& r, int code, const char* reason) {
    if (r.transaction != 0) refer_answer(r.leg, r.transaction, code, str(reason));
}

// The final NOTIFY of a REFER carried out.
void notify_done(const csta_transfer_request& r) {
    if (r.transaction == 0) return;
    refer_notify(r.leg, str("SIP/2.0 200 Ok\r\n"));
}

bool trunk_is_teams(int trunk) { return trunk && trunks::rows.get(trunk, trunks::teams) == "true"; }

bool paging_closed(int account) { return account_is_hoot(account) && account_setting(account, hoots::transfer) != "true"; }

str teams_global(int trunk, const str& number) {
    str cc = trunks::rows.get(trunk, trunks::country_code);
    return phone_number_forms::global_number(cc, str(), number);
}

// Replaces names the referrer's own leg in another call of the same tenant:
// the same account for a device, the same trunk for a trunk leg. Anything
// else is answered as if the Call-ID were unknown, so that a REFER cannot
// probe or take over calls it is no party to.
bool replaces_allowed(int tenant, int m, int f) {
    int c = legs.get(m, leg_col::call), g = legs.get(f, leg_col::call);
    if (f == m || g == c || !cobjs.exists(g)) return false;
    if (cobj_domain(g) != tenant || legs.get(f, leg_col::domain) != tenant) return false;
    int u = legs.get(m, leg_col::account);
    if (u) return legs.get(f, leg_col::account) == u;
    str trunk = legs.get(m, leg_col::trunk);
    return !trunk.empty() && legs.get(f, leg_col::trunk) == trunk;
}

bool handle_replaces(const csta_transfer_request& r, int tenant, int m, const str& replaces) {
    str call_id = replaces.field(0, ';').trim(str(" \t\r\n"));
    int f = call_id.empty() ? 0 : legs.find(leg_col::sip_call_id, call_id);
    if (!f || !replaces_allowed(tenant, m, f)) {
        answer(r, 404, "Not Found");
        LOG_AT(log_sip, 5, tenant, format_text("Replaces: Call-ID %s not found", {format_arg_str(call_id)}));
        return true;
    }
    int c = legs.get(m, leg_col::call), g = legs.get(f, leg_col::call);
    if (paging_closed(cobjs.get(c, cobj_col::app_account)) || paging_closed(cobjs.get(g, cobj_col::app_account))) {
        answer(r, 403, "Forbidden");
        LOG_AT(log_sip, 5, tenant, format_text("Replaces: Tranfer into %s not permitted", {format_arg_str(call_id)}));
        return true;
    }
    attended_transfer(tenant, c, m, g, f, r.leg, r.transaction);
    return true;
}

bool teams_consultation(const csta_transfer_request& r, int tenant, int m, const str& user) {
    int trunk = legs.get(m, leg_col::trunk).to_int();
    if (!trunk_is_teams(trunk)) return false;
    str target = teams_global(trunk, user);
    int k = 0;
    for (int leg : legs.find_all(leg_col::domain, tenant)) {
        if (leg == m || legs.get(leg, leg_col::state) == "terminated") continue;
        if (legs.get(leg, leg_col::trunk) != legs.get(m, leg_col::trunk) || legs.get(leg, leg_col::account) != legs.get(m, leg_col::account)) continue;
        if (teams_global(trunk, name_addr::from_text(legs.get(leg, leg_col::to)).uri.get_user()) == target) k = leg;
    }
    if (!k) return false;
    legs.set(m, leg_col::state, str("holding"));
    attended_transfer(tenant, legs.get(m, leg_col::call), m, legs.get(k, leg_col::call), k, r.leg, r.transaction);
    return true;
}

bool teams_referral(const str& referred_by, int trunk) {
    str first = referred_by.field(0, ';');
    int eq = first.find('=');
    if (first.empty() || eq < 0) return false;
    return first.left(eq).trim(str(" \t")) == "x-m" && !first.substr(eq + 1).trim(str(" \t")).empty() &&
           trunk_is_teams(trunk);
}

void dial_as(int account, int call, const str& number) {
    cobj_dial_number(account, account_dial_plan_id(account), call, number);
}

void blind_by_user(const csta_transfer_request& r, int tenant, int m, int c, int u, str number) {
    answer(r, 202, "Accepted");
    int trunk = legs.get(m, leg_col::trunk).to_int();
    bool teams = teams_referral(r.referred_by, trunk);
    notify_done(r);
    leg_hangup(c, m, 486, str("Busy Here"));
    if (teams && number.empty()) number = r.target;
    cobjs.set(c, cobj_col::referred_by, r.referred_by);
    if (!teams) {
        dial_as(u, c, number);
    } else {
        str cc = trunks::rows.get(trunk, trunks::country_code);
        str z = teams_global(trunk, number);
        int_set before = cobj_active_legs(c);
        str rest = z.starts_with("+") ? z.substr(1) : str();
        str national = z.starts_with("+") && z.substr(1).starts_with(cc) && !cc.empty() ? z.substr(1 + cc.length())
                                                                                        : str();
        str chosen = number;
        if (!rest.empty() && account_find_by_alias(tenant, rest)) chosen = rest;
        else if (!national.empty() && account_find_by_alias(tenant, national)) chosen = national;
        if (chosen == number) {
            LOG_AT(log_app, 7, tenant, format_text("Teams transfer to number %s", {format_arg_str(number)}));
        } else {
            LOG_AT(log_app, 7, tenant, format_text("Teams transfer to extension %s", {format_arg_str(chosen)}));
        }
        dial_as(u, c, chosen);
        for (int leg : cobj_active_legs(c))
            if (!before.contains(leg)) legs.set(leg, leg_col::refer_notify_leg, str(m));
    }
    if (cobjs.get(c, cobj_col::app_name) == "attendant") call_handler_arm_transfer_back(c, u, str("blind"));
}

void transfer_by_trunk(const csta_transfer_request& r, int m, int c, int o, const str& number) {
    int trunk = legs.get(m, leg_col::trunk).to_int();
    if (!trunk) {
        answer(r, 404, "Not Found");
        return;
    }
    str redirect = trunks::rows.get(trunk, trunks::redirect);
    bool accepts = redirect == "true" || redirect == "refer";
    int w = legs.get(o, leg_col::charged_account);
    int plan = trunks::rows.get(trunk, trunks::dialplan).to_int();
    if (accepts && (w || (plan && dial_plan::rows.exists(plan)))) {
        answer(r, 202, "Accepted");
        notify_done(r);
        leg_hangup(c, m, 486, str("Busy Here"));
        if (w) dial_as(w, c, number);
        else cobj_dial_number(0, plan, c, number);
        return;
    }
    LOG_AT(log_app, 5, trunks::rows.get(trunk, trunks::domain).to_int(),
           format_text("REFER without a valid extension is not accepted on trunk %d %d",
                       {format_arg_int(trunk), format_arg_int(w)}));
    answer(r, 403, "Forbidden");
}

}  // namespace

void handle_transfer_request(const csta_transfer_request& r) {
    int m = r.leg.empty() ? 0 : legs.find(leg_col::port_key, r.leg);
    if (!m) {
        LOG_AT(log_sip, 1, 0, format_text("Refer: Call %s not found", {format_arg_str(r.leg)}));
        return;
    }
    int c = legs.get(m, leg_col::call);
    int u = legs.get(m, leg_col::account);
    int tenant = cobj_domain(c);
    sip_uri uri = r.target.trim(str(" \t\r\n")).ends_with(">") ? name_addr::from_text(r.target).uri
                                                                   : sip_uri::from_text(r.target);
    str replaces = uri.get_header(str("Replaces"));
    str user = uri.get_user();
    if (u && account_setting(u, extensions::euse) == "hotdesk") {
        LOG_AT(log_app, 5, tenant, format_text("User %s is not allowed to transfer a call", {format_arg_str(account_name(u))}));
        answer(r, 404, "Not Found");
        return;
    }
    if (!replaces.empty()) {
        handle_replaces(r, tenant, m, replaces);
        return;
    }
    if (teams_consultation(r, tenant, m, user)) return;
    int o = cobj_other_leg(c, m);
    if (!o) {
        LOG_AT(log_app, 4, tenant, str("REFER without existing call"));
        answer(r, 404, "Not Found");
        return;
    }
    str number = account_normalize_phone_number(tenant, user);
    str park = domains::rows.get(tenant, domains::code_park);
    if (!park.empty()) {
        int orbit = account_find_by_alias(tenant, number);
        bool is_orbit = orbit && account_is_orbit(orbit);
        if (is_orbit || number.starts_with(park)) {
            answer(r, 202, "Accepted");
            str target = is_orbit ? number : number.substr(park.length());
            // No current leg: the referring user's own call is the one parked.
            bool parked = orbit_park_user_call(tenant, u, 0, target) != 0;
            if (parked) {
                notify_done(r);
                return;
            }
            LOG_AT(log_app, 5, tenant, format_text("Failed to park the call on %s", {format_arg_str(target)}));
            // The call stays as it was, the transferor's to go on with, try
            // again or end: a final failure in the NOTIFY (or the REFER's
            // answer) makes phones end the call themselves. The accepted
            // REFER still owes its first NOTIFY (RFC 3515 2.4.4).
            if (r.transaction != 0) refer_notify(r.leg, str("SIP/2.0 100 Trying\r\n"));
            return;
        }
    }
    str transfer = domains::rows.get(tenant, domains::code_transfer);
    if (has_code_prefix(number, transfer)) number = number.substr(transfer.length());
    int d = account_find_by_alias(tenant, number);
    if (u && account_is_extension(d) && group_permission_for(tenant, d, u, str("blockint"))) {
        LOG_AT(log_app, 7, tenant, format_text("Call to extension %s is not allowed", {format_arg_str(account_name(d))}));
        answer(r, 403, "Forbidden");
        return;
    }
    if (account_is_extension(d) && !account_can_take_call(d, true, false, 1)) {
        LOG_AT(log_app, 7, tenant, format_text("Extension %s cannot have more calls", {format_arg_str(account_name(d))}));
        answer(r, 486, "Busy Here");
        return;
    }
    if (paging_closed(d)) {
        LOG_AT(log_app, 5, tenant, format_text("Redirect into page %s is forbidden", {format_arg_str(account_name(d))}));
        answer(r, 403, "Forbidden");
        return;
    }
    int primary = cobjs.get(c, cobj_col::primary_leg);
    if (primary != o) {
        cobjs.set(c, cobj_col::primary_leg, o);
        if (legs.get(o, leg_col::inbound) != legs.get(primary, leg_col::inbound)) {
            str from = cobjs.get(c, cobj_col::from);
            cobjs.set(c, cobj_col::from, cobjs.get(c, cobj_col::to));
            cobjs.set(c, cobj_col::to, from);
        }
    }
    LOG_AT(log_app, 5, tenant, format_text("Redirecting call to %s", {format_arg_str(number)}));
    int trunk = legs.get(m, leg_col::trunk).to_int();
    // A trunk leg that carries an account (a cell phone known by its caller ID)
    // is still a trunk: only a Teams trunk transfers as its user, any other
    // needs the trunk's own permission to redirect.
    if (u && (!trunk || trunk_is_teams(trunk))) blind_by_user(r, tenant, m, c, u, number);
    else transfer_by_trunk(r, m, c, o, number);
}

void refer_from_call_port(int index, const str& refer_to, const str& referred_by, const str& user_agent, uint32_t cseq) {
    csta_transfer_request r;
    r.leg = str(index);
    r.target = refer_to;
    r.referred_by = referred_by;
    r.user_agent = user_agent;
    r.transaction = cseq;
    handle_transfer_request(r);
}
