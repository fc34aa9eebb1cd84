/*
 * Takes an incoming call from its first association with a tenant to the hand-over, passing one
 * routing_state through the stages. The first stage settles tenant, account, trunk, caller, dial
 * plan and destination; admission, creation of the call object and hand-over follow in that order
 * and build on those fields. A stage that fails ends the routing. Results of an earlier screening
 * are reused where they still hold, and otherwise worked out here.
 */
#include "calls/route_incoming_call.h"
#include "calls/call_admission.h"
#include "calls/call_object.h"
#include "calls/call_prompts.h"
#include "calls/call_queries.h"
#include "calls/call_shared.h"
#include "calls/caller_screening.h"
#include "calls/hand_over.h"
#include "calls/inbound_call.h"
#include "calls/night_mode.h"
#include "calls/number_rewriting.h"
#include "config/account_settings.h"
#include "config/accounts.h"
#include "config/columns/dial_plan.h"
#include "config/columns/domains.h"
#include "config/columns/trunks.h"
#include "config/columns/users.h"
#include "config/lookup.h"
#include "config/table_column.h"
#include "core/format.h"
#include "core/log.h"
#include "sip/address_texts.h"
#include "sip/incoming_call.h"
#include "sip/phone_number_forms.h"
#include "sip/registration_contacts.h"
#include "storage/table.h"
#include "util/text.h"

namespace {

// The format must hold exactly one %s, which receives the call id.
str port_line(const char* format, const incoming_call& call) { return format_text(format, {format_arg_str(call.call_id)}); }

str local_number(int tenant, const str& number) {
    return phone_number_forms::domain_local_number(tenant, number);
}

// constinit makes the compiler insist on constant initialisation, so these objects are ready
// before any dynamic initialisation runs.
constinit const table_column tenant_default_dialplan(domains::rows, domains::default_dialplan), tenant_code_cfr(domains::rows, domains::code_cfr),
    tenant_flag(domains::rows, domains::flag), tenant_night(domains::rows, domains::night), trunk_name(trunks::rows, trunks::name),
    trunk_interoffice(trunks::rows, trunks::interoffice), trunk_dialplan(trunks::rows, trunks::dialplan), trunk_from_user(trunks::rows, trunks::from_user),
    trunk_teams(trunks::rows, trunks::teams), account_dial_plan(users::rows, users::dial_plan);

// Zero stands for no plan: an unset id, a negative one and one whose row is gone all come out as
// 0, which lets callers fall back to the default.
int existing_dial_plan(int id) { return id > 0 && dial_plan::rows.exists(id) ? id : 0; }

int tenant_default_dial_plan(int tenant) { return tenant_default_dialplan.of(tenant).to_int(); }

// Made only when a log takes it: every call passes here.
str incoming_call_line(const incoming_call& call, const routing_state& r) {
    // Each part brings its own leading blank, so a missing one leaves no gap: trunk 7 named "main"
    // and extension 401 end the line in " trunk main (7) extension 401". Loopback takes precedence
    // over a trunk.
    str first, second;
    if (r.loopback) first = str(" loopback");
    else if (r.trunk)
        first = format_text(" trunk %s (%d)", {format_arg_str(trunk_name.of(r.trunk)), format_arg_int(r.trunk)});
    if (r.account) second = format_text(" extension %s", {format_arg_str(account_name(r.account))});
    return format_text("Port %s: Incoming call in domain %s on port %s%s%s",
                       {format_arg_str(call.call_id), format_arg_str(domain_name(r.tenant)),
                        format_arg_str(call.call_id), format_arg_str(first), format_arg_str(second)});
}

// Steps before the admission; false when the call was answered.
bool settle_caller_and_destination(const incoming_call& call, routing_state& r, const screened_trunk_call* screened) {
    if (screened) {
        r.tenant = screened->tenant;
        r.account = screened->account;
        r.trunk = screened->trunk;
        r.loopback = false;
        r.caller = screened->caller;
    } else {
        inbound_association a = associate_inbound_call(call);
        r.tenant = a.tenant;
        r.account = a.account;
        r.trunk = a.trunk;
        r.loopback = a.loopback;
        r.caller = a.caller;
    }
    // Everything below reads settings of the tenant, so a call without one is answered 404 at
    // once.
    if (r.tenant == 0) {
        LOG_AT(log_app, 8, 0, port_line("Port %s: Could not find tenant", call));
        answer_incoming_call(call, 404, str("Not Found"), str("no tenant for the call"));
        return false;
    }
    int tenant = r.tenant;
    r.rewritten_callee = screened ? screened->rewritten_callee : normalize_call_address(tenant, r.trunk, call.to);
    // Hot desking below calls from another account: then the screening's
    // caller numbers no longer apply.
    bool caller_screened = screened != nullptr;
    // Must be known before the hot desk step, which leaves emergency calls with the account of the
    // calling device, and before the choice of the dial plan.
    r.emergency = is_emergency_number(tenant, local_number(tenant, r.rewritten_callee.uri.get_user()));
    if (r.account) {
        int desk = find_extension_by_cfr(tenant, account_name(r.account));
        // Dialling the tenant's code_cfr itself also keeps the device's own account instead of the
        // desk's.
        if (desk && !r.emergency && r.rewritten_callee.uri.get_user() != tenant_code_cfr.of(tenant)) {
            LOG_AT_WITH_DOMAIN(log_app, 8, tenant,
                               format_text("Port %s: Calling from Hot Desking extension %s",
                                           {format_arg_str(call.call_id), format_arg_str(account_name(r.account))}));
            r.account = desk;
            // The caller's user part has to change before the rewriting below, so that the
            // rewritten and shown numbers are derived from the desk.
            r.caller.uri.set_user(account_name(desk));
            caller_screened = false;
        }
    }
    r.rewritten_caller =
        caller_screened ? screened->rewritten_caller : normalize_call_address(tenant, r.trunk, r.caller);
    r.rewritten_diversion =
        screened ? screened->rewritten_diversion : normalize_call_address(tenant, r.trunk, call.diversion);
    // The numbers as shown are the hot desk's, whatever account the trunk
    // names below; only a call that goes on shows them.
    int showing_account = r.account;

    LOG_AT_WITH_DOMAIN(log_app, 5, tenant, incoming_call_line(call, r));

    // The plan follows the account as it stands here; the from_user account a trunk may set
    // further down does not alter it. A trunk call with no account gets a plan only from an
    // inter-office trunk, otherwise it stays 0.
    r.dial_plan = 0;
    if (r.account) {
        if (r.emergency) {
            // An emergency call uses the account's own plan if that still exists, else the default
            // of the account's tenant; other calls leave the choice to account_dial_plan_id.
            r.dial_plan = existing_dial_plan(account_dial_plan.of(r.account).to_int());
            if (!r.dial_plan) r.dial_plan = tenant_default_dial_plan(account_domain_id(r.account));
        } else {
            r.dial_plan = account_dial_plan_id(r.account);
        }
    } else if (r.trunk && trunk_interoffice.of(r.trunk) == "true") {
        LOG_AT_WITH_DOMAIN(log_general, 5, tenant,
                           port_line("Port %s: Received incoming call from inter-office trunk", call));
        r.dial_plan = existing_dial_plan(trunk_dialplan.of(r.trunk).to_int());
        if (!r.dial_plan) r.dial_plan = tenant_default_dial_plan(tenant);
    } else if (r.loopback) {
        r.dial_plan = tenant_default_dial_plan(tenant);
    }

    if (r.trunk) {
        str from_user = trunk_from_user.of(r.trunk);
        // An empty from_user or one that matches no account gives 0, and the account settled so
        // far stays.
        int user = from_user.empty() ? 0 : account_find_by_alias(tenant, from_user);
        if (user) {
            LOG_AT_WITH_DOMAIN(log_trunk, 8, tenant,
                               format_text("Port %s: Changing the user to %s because of trunk setting",
                                           {format_arg_str(call.call_id), format_arg_str(from_user)}));
            r.account = user;
        }
    }

    bool teams = r.trunk && trunk_teams.of(r.trunk) == "true";
    r.destination = str();
    // Tested after the from_user step, so the account that step sets counts here. The destination
    // is then the user part of the request URI, without the trunk's destination rules.
    if (teams && account_is_extension(r.account)) r.destination = call.uri.get_user();
    if (r.trunk || r.loopback) {
        // Runs after the Teams choice on purpose of order: a night destination replaces it, and
        // also keeps the trunk rules below from being asked. Calls that come from neither trunk
        // nor loopback skip night mode.
        str night = night_mode_destination(tenant, tenant_flag.of(tenant), tenant_night.of(tenant));
        if (!night.empty()) r.destination = night;
    }
    if (r.destination.empty()) {
        // The screened destination was found with the screened caller. After a hot desk change the
        // caller differs, so the trunk is asked again with the new rewritten numbers.
        if (r.trunk && caller_screened) {
            r.destination = screened->destination;
        } else {
            name_addr called = screened ? screened->called
                                        : normalize_call_address(tenant, r.trunk, name_addr::from_uri(call.uri));
            r.destination = r.trunk ? trunk_call_destination(r.trunk, called.uri, r.rewritten_callee,
                                                             r.rewritten_caller, r.rewritten_diversion)
                                          .destination
                                    : called.uri.get_user();
        }
        if (r.trunk)
            LOG_AT_WITH_DOMAIN(log_app, 3, tenant,
                               format_text("Port %s: Trunk destinations is %s",
                                           {format_arg_str(call.call_id), format_arg_str(r.destination)}));
    }
    if (r.destination.empty()) {
        LOG_AT_WITH_DOMAIN(log_app, 3, tenant, port_line("Port %s: No destination found for the call", call));
        // A Teams call may go on with an empty destination; other calls end here with 404.
        if (!teams) {
            answer_incoming_call(call, 404, str("Not Found"), str("no destination for the call"));
            return false;
        }
        // A Teams call that replaces another one gets the called user as its destination, so the
        // later steps have a number to work with.
        if (!replaces_call_id(call.replaces).empty()) {
            LOG_AT_WITH_DOMAIN(log_app, 3, tenant, port_line("Port %s: Giving it a destination", call));
            r.destination = r.rewritten_callee.uri.get_user();
        }
    }
    r.shown_caller = caller_with_address_book_name(tenant, showing_account, r.rewritten_caller);
    r.shown_callee = caller_with_address_book_name(tenant, showing_account, r.rewritten_callee);
    // Only a call that goes on sends requests the trunk may challenge: a
    // refused one has no use for them.
    if (r.trunk) port_set_trunk_credentials(call.call_id, str(r.trunk));
    return true;
}

}  // namespace

// "abc;to-tag=1;from-tag=2" gives "abc"; a text without a semicolon is returned whole, and an
// empty one stays empty.
str replaces_call_id(const str& replaces) {
    int semi = replaces.find(';');
    return semi < 0 ? replaces : replaces.left(semi);
}

// The cause is only noted on the call, while status and reason are what go to the leg. Callers
// must stop routing the call after this.
void answer_incoming_call(const incoming_call& call, int status, const str& reason, const str& cause) {
    call.note_refusal(cause);
    leg_set_code_and_play(0, call.call_id, str(), false, false, false, str(), status, reason, false);
}

void route_incoming_call(const incoming_call& call, const str& score, const str& melody,
                         const screened_trunk_call* screened) {
    // The state lives only for this function and is passed by reference, so each step sees what
    // the earlier ones settled.
    routing_state r;
    r.score = score;
    r.melody = melody;
    // The order matters: admission needs the settled tenant and account, and the call object is
    // created only for an admitted call. The screening, which may be null, is read in this step
    // alone.
    if (!settle_caller_and_destination(call, r, screened)) return;
    if (!admit_incoming_call(call, r)) return;
    int call_object = create_incoming_call_object(call, r);
    // Zero means no call object came about, and there is nothing to hand over.
    if (!call_object) return;
    route_hand_over(call, r, call_object);
}
