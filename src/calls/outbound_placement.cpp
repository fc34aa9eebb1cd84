/*
 * Decides where an outbound number goes and starts the leg that carries it.
 * place_outbound_call_run refuses what permissions, do-not-call lists, the dial plan, call limits
 * or credit forbid, and gathers the route in a trunk_route. The placement struct then starts a
 * trunk leg or a loopback leg, or reaches a destination inside the tenant, and hands the leg back
 * through new_leg. The route's preference is stored on a trunk leg, so that a later failure can
 * resume the dial plan from there. The result code tells the caller what happened.
 */
#include "calls/outbound_placement.h"
#include "calls/call_capture.h"
#include "calls/timed_switch.h"
#include "calls/call_legs.h"
#include "calls/call_log.h"
#include "calls/call_object.h"
#include "calls/call_port_glue.h"
#include "calls/call_queries.h"
#include "calls/call_shared.h"
#include "calls/caller_screening.h"
#include "calls/call_limits.h"
#include "calls/co_lines.h"
#include "calls/dial_number.h"
#include "calls/do_not_call.h"
#include "calls/media_direction.h"
#include "calls/number_formats.h"
#include "calls/ring_devices.h"
#include "calls/stir_shaken.h"
#include "calls/trunk_failover.h"
#include "calls/trunk_headers.h"
#include "config/account_settings.h"
#include "config/accounts.h"
#include "calls/call_objects.h"
#include "config/codec_presets.h"
#include "config/columns/callingcards.h"
#include "config/columns/colines.h"
#include "config/columns/dial_plan.h"
#include "config/columns/domains.h"
#include "config/columns/extensions.h"
#include "config/columns/trunks.h"
#include "config/columns/users.h"
#include "config/lookup.h"
#include "core/format.h"
#include "core/int_set.h"
#include "core/log.h"
#include "sip/address_texts.h"
#include "sip/leg_control.h"
#include "sip/caller_id_rules.h"
#include "sip/name_addr.h"
#include "sip/phone_number_forms.h"
#include "sip/registration_contacts.h"
#include "storage/table.h"
#include "calls/call_records.h"

namespace {

const str col_domain("domain"), col_id("id"), col_ext("ext"), col_trunk("trunk"), col_from("from"), col_to("to"),
    col_number("number"), value_true("true");

void placement_log(int call, int category, int level, int tenant, const str& text) {
    call_object_log(call, category, level, tenant, text, str());
}

str global_form(int tenant, const str& number) {
    return phone_number_forms::domain_global_number(tenant, number);
}

str local_form(int tenant, const str& number) {
    return phone_number_forms::domain_local_number(tenant, number);
}

// The codes as used here: 0 started, 1 no destination, 2 no rate, 3 not enough credit, 4 could not
// be started, 5 handed on to cobj_dial_number, 6 forbidden, 7 and 8 on the user's and the tenant's
// do-not-call list.
dial_plan_result result_of(int code, const str& text = str()) {
    dial_plan_result r;
    r.code = code;
    r.text = text;
    return r;
}

// The third ";"-field "x-m=<value>" marks a number of a Teams user.
bool is_teams_number(const str& number) {
    // The position counts: "u;v;x-m=1" is such a number, "u;x-m=1" is not, as its mark is the
    // second field. An empty value does not count either.
    str field = number.field(2, ';');
    return !field.empty() && field.field(0, '=') == "x-m" && !field.field(1, '=').empty();
}

int teams_trunk(int tenant) {
    // Looks at the first Teams trunk of the tenant only. With 0 the number goes through the dial
    // plan like any other.
    int trunk = trunks::rows.find_first(trunks::domain, str(tenant), trunks::teams, value_true);
    return trunk && trunks::rows.get(trunk, trunks::dis) != "true" ? trunk : 0;
}

// The order decides. The call's own anonymous mark wins over everything, an emergency included; a
// calling card follows its own setting; groups, attendants, IVR nodes and doors do not withhold;
// and an emergency sets aside an extension's block_cid.
bool caller_withheld(int call, int account, bool emergency) {
    if (cobjs.get(call, cobj_col::anonymous) == "true") return true;
    str type = users::rows.get(account, users::type);
    if (type == "callingcards") return callingcards::rows.get(users::rows.get(account, users::id).to_int(), callingcards::block_cid) == "true";
    if (type == "acds" || type == "hunts" || type == "attendants" || type == "ivrnodes" || type == "doors") return false;
    if (emergency) return false;
    return type == "extensions" && account_setting(account, extensions::block_cid) == "true";
}

// What a trunk route passes from its checks to the leg it starts.
struct trunk_route {
    // A line of 0 means that no CO line was taken. The preference is the matching rule's place in
    // the plan; on_failure_response reads it back from the leg to go on from there.
    int trunk = 0, line = 0, preference = 0;
    str destination;
    // Set only when a rate was found by name; without it the leg gets no price, period or cost.
    bool rated = false;
    money_amount connect_charge, price;
    int increment = 0;
    str rate_name;
};

struct placement {
    // new_leg and number refer to the caller's own variables, so a placement must not outlive the
    // call that made it. new_leg is written only once a leg exists.
    int& new_leg;
    int call, calling_leg, account, tenant;
    const str& number;
    str global;
    bool emergency, cell_phone;

    // The trunk leg; the INVITE leaves from the new port at once.
    dial_plan_result start_trunk_leg(trunk_route& route) {
        int trunk = route.trunk;
        str call_id = new_call_id();
        bool withheld = caller_withheld(call, account, emergency);
        str bcp = trunks::rows.get(trunk, trunks::bcp);
        // The prefix goes before the user part: with bcp "9", user 100 becomes 9100. It must be
        // added before the headers are generated, since they are built from this destination. An
        // emergency number is left as it is.
        if (withheld && !emergency && !bcp.empty()) {
            sip_uri uri = sip_uri::from_text(route.destination);
            uri.set_user(bcp + uri.get_user());
            route.destination = uri.to_text();
        }
        trunk_header_values h;
        generate_trunk_headers(trunk, tenant, account, call, route.destination, withheld, h);
        // A CO line can add one parameter, named by on with the value ov, to the To header or else
        // to the request URI. This happens before the signing below, which takes the request URI
        // as an input.
        if (route.line && !colines::rows.get(route.line, colines::on).empty()) {
            str parameter = colines::rows.get(route.line, colines::on), value = colines::rows.get(route.line, colines::ov);
            if (colines::rows.get(route.line, colines::oh) == "to") {
                name_addr to = name_addr::from_text(h.to);
                to.uri.set_parameter(parameter, value);
                h.to = to.to_text();
            } else {
                sip_uri uri = sip_uri::from_text(h.request_uri);
                uri.set_parameter(parameter, value);
                h.request_uri = uri.to_text();
            }
        }
        outbound_leg leg;
        leg.tenant = tenant;
        leg.call_id = call_id;
        leg.trunk_id = str(trunk);
        leg.connected_leg = legs.get(calling_leg, leg_col::port_key);
        credential_pairs credentials;
        trunk_credentials(trunk, credentials);
        // The signature covers the final request URI and From, so changes to either belong above
        // this step.
        if (trunks::rows.get(trunk, trunks::identity).to_lower() == "stir/shaken") {
            int64_t issued = 0;
            stir_shaken_sign(tenant, trunk, h.request_uri, h.from, h.allowed_ani, leg.identity, issued);
            leg.identity_date = issued;
        }
        str redirect = trunks::rows.get(trunk, trunks::redirect);
        leg.follow_redirect = redirect == "true" || redirect == "refer";
        bool capture = trunk_capture_is_on(trunk) || !cobjs.get(call, cobj_col::capture_name).empty();
        leg.codecs = trunk_codec_preference(call, trunk);
        leg.codec_rule = trunk_codec_rule(trunk);
        int count = trunks::rows.get(trunk, trunks::codec_count).to_int();
        // A codec count of 0, which an unset column gives too, becomes 256.
        leg.preference_count = count == 0 ? 256 : count;
        str request_uri = h.request_uri;
        leg.to = h.to;
        // For a Teams number the generated request URI and To are replaced by the number exactly
        // as it was passed in, parameters included. The history and the destination below are
        // built from the replaced URI.
        if (is_teams_number(number)) {
            request_uri = number;
            leg.to = number;
            leg.referred_by = cobjs.get(call, cobj_col::referred_by);
        }
        cobj_history_info(call, 0, request_uri, str(), leg.history_info);
        leg.destinations = "<" + request_uri + ">";
        leg.from = h.from;
        leg.outbound_proxy = h.outbound_proxy;
        leg.ppi = h.p_preferred_identity;
        leg.asserted_identity = h.p_asserted_identity;
        leg.rpid = h.remote_party_id;
        leg.privacy = h.privacy;
        leg.charging_vector = h.charging_vector;
        leg.geolocation = h.geolocation;
        leg.spam_score = cobjs.get(call, cobj_col::spam_score);
        leg.diversion = h.diversion;
        leg.extra_headers = h.user_defined;
        // The request goes out with the port's creation, so all fields of leg must be filled by
        // now. The port comes before the leg record because leg_create needs its index.
        int index = port_create_outbound(leg, credentials);
        int id = leg_create(false, str(index), call_id, leg.from, leg.to, str(), call);
        new_leg = id;
        // A non-empty cell phone state also tells on_failure_response to pass the flag on when it
        // places the call again.
        if (cell_phone) legs.set(id, leg_col::cell_phone_state, str("alerting"));
        if (capture) port_start_capture(str(index), call);
        legs.set(id, leg_col::trunk, str(trunk));
        cobjs.add_id(call, cobj_col::trunks, trunk);
        trunk_usage_update(trunk);
        // The charged fields record who pays and for which number: the account by id and name, the
        // remote side in its global form.
        legs.set(id, leg_col::charged_account, account);
        legs.set(id, leg_col::charged_remote, global);
        legs.set(id, leg_col::charged_local, account_name(account));
        if (route.rated) {
            legs.set(id, leg_col::rate_price, route.price.to_text());
            legs.set(id, leg_col::rate_period, route.increment);
            // The cost starts at the connect charge, before any talking time is added.
            legs.set(id, leg_col::cost, route.connect_charge.to_text());
            legs.set(id, leg_col::rate_name, route.rate_name);
            legs.set(id, leg_col::connect_charge, route.connect_charge.to_text());
        }
        legs.set(id, leg_col::to, leg.to);
        legs.set(id, leg_col::from, leg.from);
        legs.set(id, leg_col::inbound, str("false"));
        // These two values are what a failover needs from the failed leg: the preference to resume
        // from and the number as it was dialled.
        legs.set(id, leg_col::trunk_priority, route.preference);
        legs.set(id, leg_col::dialled_number, number);
        if (leg.follow_redirect)
            placement_log(call, log_trunk, 5, tenant,
                          format_text("Charge user %s for redirecting calls", {format_arg_str(account_name(account))}));
        leg_set_state(id, str("idle"));
        // The line was allocated before the leg existed; only now is there an id to bind it to.
        if (route.line) coline_bind_leg(route.line, id);
        return result_of(0);
    }

    // Sends the call back into the system through the loopback proxy. It uses no trunk row, so
    // there are no trunk headers, credentials, rates or CO line, and the text "lo" takes the trunk
    // id's place.
    dial_plan_result start_loopback_leg(const str& destination) {
        str call_id = new_call_id();
        sip_uri target = sip_uri::from_text(destination);
        str request_uri = target.to_text();
        str to = name_addr::from_uri(target).to_text();
        name_addr from = name_addr::from_text(cobjs.get(call, cobj_col::from));
        // If the caller in From is an account of the tenant with an ANI of its own, that replaces
        // the user part; otherwise From stays as the call has it.
        int caller = account_find_by_alias(tenant, from.uri.get_user());
        str ani = caller ? account_ani(caller) : str();
        outbound_leg leg;
        leg.from = cobjs.get(call, cobj_col::from);
        if (!ani.empty()) {
            from.uri.set_user(ani);
            leg.from = from.to_text();
        }
        leg.tenant = tenant;
        leg.call_id = call_id;
        leg.trunk_id = str("lo");
        leg.connected_leg = legs.get(calling_leg, leg_col::port_key);
        leg.destinations = "<" + request_uri + ">";
        leg.to = to;
        leg.outbound_proxy = str("sip:loopback");
        leg.asserted_identity = account_name_addr(account, str());
        leg.diversion = cobjs.get(call, cobj_col::diversion);
        // Only when an ACD or a hunt group runs the call does its name travel along.
        int group = cobjs.get(call, cobj_col::app_account);
        if (account_is_acd(group) || account_is_hunt_group(group)) leg.x_group = account_name(group);
        leg.spam_score = cobjs.get(call, cobj_col::spam_score);
        cobj_history_info(call, 0, target.to_text(), str(), leg.history_info);
        int index = port_create_outbound(leg, credential_pairs());
        int id = leg_create(false, str(index), call_id, leg.from, leg.to, str(), call);
        new_leg = id;
        legs.set(id, leg_col::trunk, str("lo"));
        legs.set(id, leg_col::charged_account, account);
        legs.set(id, leg_col::charged_local, account_name(account));
        legs.set(id, leg_col::charged_remote, global);
        legs.set(id, leg_col::inbound, str("false"));
        legs.set(id, leg_col::dialled_number, number);
        leg_set_state(id, str("idle"));
        return result_of(0);
    }

    // Reaches a destination within the tenant. Extensions ring here directly; the code_govm code
    // and other account types go to cobj_dial_number, and result 5 tells the caller that the call
    // went there.
    dial_plan_result local_destination(const str& destination) {
        if (destination == domains::rows.get(tenant, domains::code_govm)) {
            cobj_dial_number(account, account_dial_plan_id(account), call, destination);
            return result_of(5);
        }
        int target = account_find_by_alias(tenant, destination);
        // The plan gave a destination that is no account of the tenant, which counts as no
        // destination at all.
        if (!target) return result_of(1);
        if (!account_is_extension(target)) {
            cobj_dial_number(account, account_dial_plan_id(account), call, destination);
            return result_of(5);
        }
        registration_sets devices = account_call_registrations(target);
        // A calling leg with an account is a caller from inside; this goes into the check whether
        // the extension can take another call.
        bool internal = legs.has_value(calling_leg, leg_col::account);
        // Both refusals, no registered device and no room for another call, give 4 and come before
        // anything is written to the call.
        if (devices.empty()) {
            placement_log(call, log_app, 5, tenant,
                          format_text("Could not start call to extension %s because there is no registration",
                                      {format_arg_str(destination)}));
            return result_of(4);
        }
        if (!account_can_take_call(target, true, false, internal ? 1 : 0)) {
            placement_log(call, log_app, 5, tenant,
                          format_text("Could not start call to extension %s because the extension can not accept "
                                      "more calls",
                                      {format_arg_str(destination)}));
            return result_of(4);
        }
        cobj_mark_private(call, target);
        // The names are looked up for the called extension, so its user sees the names of their
        // own address book.
        name_addr from = caller_with_address_book_name(tenant, target, name_addr::from_text(cobjs.get(call, cobj_col::from)));
        name_addr to = caller_with_address_book_name(tenant, target, name_addr::from_text(cobjs.get(call, cobj_col::to)));
        int caller = legs.get(calling_leg, leg_col::account);
        cobj_choose_ring_melody(tenant, caller != 0, target, call);
        int_set started = ring_account_devices(devices, {.call_object = call,
                                                         .calling_leg = calling_leg,
                                                         .from = std::move(from),
                                                         .to = std::move(to),
                                                         .language_account = account,
                                                         .called_account = target});
        // Several devices may ring, but new_leg names only the first; it keeps its value if none
        // was started.
        if (!started.empty()) new_leg = started.front();
        return result_of(0);
    }
};

}  // namespace

// Runs the checks from cheap to binding: permission, do-not-call lists, route, call limit, rate
// and credit, then the CO line. Nothing is allocated until the earlier checks have passed.
// start_preference says where in the plan the search begins, so a failover calls again with the
// failed route's preference.
dial_plan_result place_outbound_call_run(int& new_leg, int call, int calling_leg, int account, const str& number,
                                         int start_preference, bool cell_phone) {
    int tenant = cobjs.get(call, cobj_col::domain);
    if (account_is_extension(account) && account_setting(account, extensions::euse) == "mailbox") {
        placement_log(call, log_trunk, 5, tenant,
                      format_text("Extension %s has no permission for outbound calls",
                                  {format_arg_str(account_name(account))}));
        return result_of(6);
    }
    int plan = cobjs.get(call, cobj_col::dial_plan);
    str glob = dial_plan::rows.get(plan, dial_plan::glob);
    // Two forms of the number are used: the global one for do-not-call lists and charging, and the
    // plan's form, shaped by glob or else local, for matching the rules.
    str global = global_form(tenant, number);
    str plan_number = glob.empty() ? local_form(tenant, number)
                                   : format_number_for_plan(global, glob, domains::rows.get(tenant, domains::country_code),
                                                            domains::rows.get(tenant, domains::area_code));
    bool emergency = cobj_is_emergency(call);
    int coline = cobjs.get(call, cobj_col::co_line);
    trunk_route route;
    bool loopback = false;
    str plan_name = dial_plan::rows.get(plan, dial_plan::name);
    // The lists are checked unless the plan says "false"; an empty setting checks them. The user's
    // list comes first, and its code 7 differs from 8 because the caller can clear the number from
    // that list by a key.
    if (dial_plan::rows.get(plan, dial_plan::dnc) != "false") {
        if (user_do_not_call(tenant, account, global)) {
            placement_log(call, log_trunk, 5, tenant,
                          format_text("Dialplan \"%s\": %s is on to do-not-call list of the user",
                                      {format_arg_str(plan_name), format_arg_str(plan_number)}));
            return result_of(7);
        }
        if (domain_do_not_call(tenant, global)) {
            placement_log(call, log_trunk, 5, tenant,
                          format_text("Dialplan \"%s\": %s is on to do-not-call list of the domain",
                                      {format_arg_str(plan_name), format_arg_str(plan_number)}));
            return result_of(8);
        }
    }
    int teams = is_teams_number(number) ? teams_trunk(tenant) : 0;
    if (teams) {
        // The Teams route takes no rule: a failover from it would only come
        // back to it, so it is tried once.
        if (start_preference != dial_plan_all_preferences) return result_of(4);
        placement_log(call, log_trunk, 7, tenant, str("Call Teams number"));
        route.trunk = teams;
        route.destination = number;
    } else {
        dial_plan_route_result evaluation =
            dial_plan_route({plan, call, tenant, account, plan_number, coline, start_preference});
        route.trunk = evaluation.trunk;
        route.destination = evaluation.destination;
        route.preference = evaluation.preference;
        loopback = evaluation.loopback;
        // The plan's own result is returned here instead of a plain 6, so what the refusing rule
        // says reaches the caller.
        if (evaluation.code == 6) {
            // The refusing rule builds no destination: the number as the plan saw it.
            placement_log(call, log_trunk, 5, tenant,
                          format_text("Destination %s is forbidden", {format_arg_str(plan_number)}));
            return evaluation.result();
        }
        // The call limit applies to plan routes; an emergency call passes it.
        if (!emergency && !trunk_call_limit_check(tenant)) return result_of(6);
    }
    cobjs.set(call, cobj_col::final_to, route.destination);
    placement p{new_leg, call, calling_leg, account, tenant, number, global, emergency, cell_phone};
    // A route needs both a destination and a trunk that still exists; otherwise the loopback and
    // local cases below get their turn.
    if (route.trunk && !route.destination.empty() && trunks::rows.exists(route.trunk)) {
        // Without a bill plan no rate is looked up, and the call goes out unrated.
        if (domains::rows.get(tenant, domains::bill_plan).to_int() != 0) {
            dial_plan_result rate = check_rate_and_credit(tenant, account, route.trunk, true, global,
                                                          route.destination, route.connect_charge, route.increment,
                                                          route.price, route.rate_name);
            // An emergency call goes out even without a rate or credit.
            if ((rate.code == 2 || rate.code == 3) && !emergency) {
                placement_log(call, log_trunk, 4, tenant,
                              format_text(rate.code == 2 ? "No rate found for %s" : "Not enough credit for %s",
                                          {format_arg_str(global)}));
                return rate;
            }
            route.rated = !route.rate_name.empty();
        }
        // On success route.line holds the line for start_trunk_leg.
        if (!coline_allocate(route.trunk, str("i"), account, str(), str(), str(), route.line)) {
            placement_log(call, log_trunk, 4, tenant, str("Could not allocate free CO line"));
            // A trunk without a free line is treated as if it had answered 500. If its failover
            // rules allow that, the whole placement runs again from this route's preference,
            // checks included; otherwise the result is 4.
            if (trunk_failover_allowed_run(route.trunk, 500, number, str()))
                return place_outbound_call_run(new_leg, call, calling_leg, account, number, route.preference,
                                               cell_phone);
            return result_of(4);
        }
        return p.start_trunk_leg(route);
    }
    if (loopback) return p.start_loopback_leg(route.destination);
    // A destination with neither trunk nor loopback is one inside the tenant; no destination at
    // all ends in 1.
    if (!route.destination.empty()) return p.local_destination(route.destination);
    return result_of(1);
}
