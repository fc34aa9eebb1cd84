#include "calls/call_object.h"
#include "calls/action_urls.h"
#include "calls/call_capture.h"
#include "calls/call_charging.h"
#include "calls/call_legs.h"
#include "calls/call_log.h"
#include "calls/call_queries.h"
#include "calls/call_shared.h"
#include "calls/co_lines.h"
#include "calls/number_rewriting.h"
#include "calls/ring_devices.h"
#include "calls/route_incoming_call.h"
#include "config/account_settings.h"
#include "config/accounts.h"
#include "calls/call_objects.h"
#include "config/codec_presets.h"
#include "config/columns/adrbook.h"
#include "config/columns/colines.h"
#include "config/columns/domains.h"
#include "config/columns/extensions.h"
#include "config/columns/outbounds.h"
#include "config/columns/registrations.h"
#include "config/columns/trunks.h"
#include "config/columns/users.h"
#include "config/lookup.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "core/clock.h"
#include "core/format.h"
#include "core/int_set.h"
#include "core/log.h"
#include "sip/caller_id_rules.h"
#include "sip/incoming_call.h"
#include "sip/phone_number_forms.h"
#include "sip/trunk_numbers.h"
#include "storage/disk_table.h"
#include "storage/table.h"
#include "util/text.h"
#include "calls/call_records.h"
#include <set>

provider<void(int)> account_call_count_update("account_call_count_update", provider_need::optional);
provider<void(int)> trunk_usage_update("trunk_usage_update", provider_need::optional);
provider<void(int, int, const str&, const str&, std::vector<str>&)> cobj_history_info("cobj_history_info",
                                                                                       provider_need::required);
provider<void(int, int, int, bool, const str&, const str&, str&, int&, str&, str&)> trunk_call_rate(
    "trunk_call_rate", provider_need::required);
provider<void(int, int, int, const str&)> outbound_list_notify("outbound_list_notify", provider_need::optional);
provider<void(int, int)> acd_update_callback_notification("acd_update_callback_notification",
                                                          provider_need::optional);

namespace {

void call_log(int call, int category, int level, int tenant, const str& text) {
    call_object_log(call, category, level, tenant, text, str());
}

str text_of(name_addr value) { return value.to_text(); }

str global_form(int tenant, const str& number) {
    return phone_number_forms::domain_global_number(tenant, number);
}

str trunk_cell(int trunk, column field) { return trunk > 0 ? trunks::rows.get(trunk, field) : str(); }

const str blanks_crlf(" \t\r\n");

// The outbound-list association of a call (false: the call was hung up).
bool associate_outbound_list(int call, routing_state& r) {
    str number = global_form(r.tenant, r.destination);
    int_set rows;
    outbounds::rows.collect_ids(rows, outbounds::number, number);
    for (int row : rows.to_ordered_set()) {
        int queue = outbounds::rows.get(row, outbounds::user).to_int();
        if (!account_is_acd(queue) || account_domain_id(queue) != r.tenant) continue;
        str status = outbounds::rows.get(row, outbounds::status);
        bool taken = cobjs.find(cobj_col::outbound_entry, row) != 0;
        if (!taken) {
            long ago = long(usec_time::now().seconds()) - long(outbounds::rows.get(row, outbounds::time).to_int());
            if (status == "Ok" && outbounds::rows.get(row, outbounds::agent).to_int() != r.account && ago <= 9) {
                call_log(call, log_app, 3, r.tenant,
                         format_text("Calling number %s was already completed %ss ago",
                                     {format_arg_str(r.destination), format_arg_str(str(ago))}));
                cobj_hangup(call, 403, str("Forbidden"), false);
                return false;
            }
            call_log(call, log_app, 6, r.tenant,
                     format_text("Associating call with outbound call for %s", {format_arg_str(number)}));
            outbounds::rows.set(row, outbounds::status, str("Trying"), true);
            cobjs.set(call, cobj_col::outbound_entry, row);
            outbound_list_notify(r.tenant, queue, row, str("Trying"));
            acd_update_callback_notification(r.tenant, queue);
            return true;
        }
        if (status.empty()) {
            call_log(call, log_app, 3, r.tenant,
                     format_text("Another call exists for number %s", {format_arg_str(r.destination)}));
            cobj_hangup(call, 403, str("Forbidden"), false);
            return false;
        }
    }
    return true;
}

}  // namespace

str call_language(int tenant, int account, const str& number) {
    if (number.starts_with("+")) {
        str digits = number.substr(1);
        for (const str& entry : str_split(domains::rows.get(tenant, domains::lang_patterns), ' ', -1)) {
            if (entry.empty()) continue;
            std::vector<str> f = str_split(entry, ':', -1);
            if (f.size() >= 2 && digits.starts_with(f[0]) && !f[1].empty()) return f[1].to_lower();
        }
    }
    if (account_is_extension(account)) {
        str own = account_setting(account, extensions::lang_audio);
        if (!own.empty()) return own;
    }
    return domains::rows.get(tenant, domains::lang_audio);
}

str cobj_set_clip(int call_object, const str& privacy) {
    str result("false");
    if (cobjs.get(call_object, cobj_col::anonymous) == "true") {
        result = str("true");
    } else {
        std::set<str> words;
        for (const str& w : str_split(setting_value(setting_privacy_clip), ' ', -1))
            if (!w.empty()) words.insert(w);
        for (const str& value : str_split(privacy, ';', -1))
            if (words.count(value.trim(blanks_crlf).to_lower())) result = str("true");
    }
    cobjs.set(call_object, cobj_col::anonymous, result);
    return result;
}

void history_info_split(const str& text, std::vector<str>& entries) {
    entries.clear();
    for (const str& e : str_split(text, ' ', -1))
        if (!e.empty()) entries.push_back(e);
}

str history_info_join(const std::vector<str>& entries) {
    str out;
    for (const str& e : entries) {
        if (!out.empty()) out += ' ';
        out += e;
    }
    return out;
}

str history_info_entry(const std::vector<str>& entries, const str& uri, int number) {
    str last = entries.empty() ? str() : name_addr::from_text(entries.back()).get_parameter(str("index"));
    name_addr entry = name_addr::from_text(str("<") + uri + str(">"));
    entry.set_display_name(str());
    entry.set_parameter(str("index"), last.empty() ? str(number) : format_text("%s.%d", {format_arg_str(last), format_arg_int(number)}));
    return entry.to_text();
}

void history_info_append(std::vector<str>& entries, const str& uri, int number) {
    entries.push_back(history_info_entry(entries, uri, number));
}

void history_info_add_target(std::vector<str>& entries, const str& uri) {
    if (!entries.empty() && !(name_addr::from_text(entries.back()).uri != sip_uri::from_text(uri))) return;
    history_info_append(entries, uri, 1);
}

std::vector<str> history_info_received(const std::vector<str>& received) {
    std::vector<str> out;
    for (const str& text : received) {
        name_addr entry = name_addr::from_text(text);
        if (entry.uri.get_scheme().empty()) continue;
        entry.set_display_name(str());
        str written = entry.to_text();
        if (written.find(' ') >= 0) continue;
        out.push_back(written);
    }
    return out;
}

namespace {

// The call's first leg, the one that came in, with what the routing learned
// of its parties, its charging numbers, its trunk and its account.
int create_incoming_leg(int c, const incoming_call& call, const routing_state& r) {
    bool trunk_call = r.trunk != 0;
    str shown_callee = text_of(r.shown_callee);
    int leg = leg_create(true, call.call_id, call.sip_id, text_of(r.shown_caller), shown_callee, call.user_agent, c);
    legs.set(leg, leg_col::cell_phone_state, str(trunk_call && r.account ? "confirmed" : ""));
    legs.set(leg, leg_col::charged_local, shown_callee);
    legs.set(leg, leg_col::charged_remote, global_form(r.tenant, r.shown_caller.uri.get_user()));
    if (r.loopback) {
        legs.set(leg, leg_col::trunk, str("lo"));
    } else if (trunk_call) {
        legs.set(leg, leg_col::trunk, str(r.trunk));
        cobjs.add_id(c, cobj_col::trunks, r.trunk);
        trunk_usage_update(r.trunk);
    }
    if (r.account) {
        legs.set(leg, leg_col::account, r.account);
        account_call_count_update(r.account);
        cobj_mark_private(c, r.account);
    }
    if (r.account) legs.set(leg, leg_col::charged_account, r.account);
    else legs.set_empty(leg, leg_col::charged_account);
    legs.set(leg, leg_col::registration, call.registration);
    legs.set(leg, leg_col::remote_address, call.transport);
    legs.set(leg, leg_col::preferred_identity, call.p_preferred_identity);
    legs.set(leg, leg_col::asserted_identity, call.p_asserted_identity);
    legs.set(leg, leg_col::remote_party_id, call.remote_party_id);
    if (call.user_agent.empty() && !call.registration.empty()) {
        int reg = registrations::rows.find(registrations::callid, call.registration);
        if (reg) legs.set(leg, leg_col::user_agent, registrations::rows.get(reg, registrations::user_agent));
    }
    std::vector<str> history = history_info_received(call.history_info);
    sip_uri called = call.uri;
    history_info_add_target(history, called.to_text());
    legs.set(leg, leg_col::history_info, history_info_join(history));
    return leg;
}

// An inbound trunk call that a rate applies to: the leg is charged to the
// called account at that rate, the connect charge first.
void charge_inbound_trunk_leg(int c, int leg, const incoming_call& call, const routing_state& r) {
    str connect, price, rate;
    int period = 0;
    trunk_call_rate(r.tenant, r.destination_account, r.trunk, false, r.destination,
                    trunk_number_to_global(str(r.trunk), r.destination), connect, period, price, rate);
    if (period <= 0) return;
    call_log(c, log_bill, 5, r.tenant,
             format_text("Charge inbound call on leg %d with price %s (%ds)",
                         {format_arg_int(leg), format_arg_str(price), format_arg_int(period)}));
    legs.set(leg, leg_col::charged_account, r.destination_account);
    legs.set(leg, leg_col::rate_price, price);
    legs.set(leg, leg_col::rate_period, period);
    legs.set(leg, leg_col::rate_name, rate);
    legs.set(leg, leg_col::connect_charge, connect);
    charge_tick(c, leg, call.call_id, money_amount::parse(connect), true, false);
}

// An extension's call that asks for intercom dials the tenant's intercom
// star code before the destination.
void dial_intercom_code(int c, const incoming_call& call, routing_state& r) {
    if (!(call.alert_info == "true" && r.trunk == 0 && r.account)) return;
    str code = domains::rows.get(r.tenant, domains::code_intercom);
    if (!code.empty()) {
        r.destination = code + r.destination;
        call_log(c, log_app, 6, r.tenant,
                 format_text("Changing the destination to %s", {format_arg_str(r.destination)}));
    } else {
        call_log(c, log_app, 6, r.tenant,
                 format_text("Intercom star code is not set on domain %s or dialing a non-extension destination",
                             {format_arg_str(domain_name(r.tenant))}));
    }
}

// The codecs the call's port offers, from the calling account's or trunk's
// list, and the packet capture they ask for. An operator's own list that the
// caller's offer has no codec of: false, and the port refuses the call with
// 488 (with its Warning).
bool take_codecs(int c, int leg, const incoming_call& call, const routing_state& r) {
    bool codecs_taken = true;
    if (r.account && account_is_door(r.account)) {
        call.set_codecs(str(), 256, str());
    } else if (r.account) {
        bool mobile = is_mobile_app_user_agent(call.user_agent);
        codecs_taken = call.set_codecs(account_codec_preference(c, r.account, mobile), 256, str(),
                                       account_codec_rule(r.account, mobile));
        if (codecs_taken && account_setting(r.account, extensions::pcap) == "true") port_start_capture(call.call_id, c);
    } else if (r.trunk != 0) {
        int count = trunk_cell(r.trunk, trunks::codec_count).to_int();
        codecs_taken = call.set_codecs(trunk_codec_preference(c, r.trunk), count == 0 ? 256 : count,
                                       trunk_cell(r.trunk, trunks::dtmf_mode), trunk_codec_rule(r.trunk));
        if (codecs_taken && (leg_capture_wanted(leg) || (account_is_extension(r.destination_account) &&
                                                         account_setting(r.destination_account, extensions::pcap) == "true")))
            port_start_capture(call.call_id, c);
    } else if (r.loopback) {
        call.set_codecs(str(), 256, str());
    }
    return codecs_taken;
}

}  // namespace

int create_incoming_call_object(const incoming_call& call, routing_state& r) {
    int tenant = r.tenant;
    int c = cobj_new_call(call.sip_id, tenant, text_of(r.rewritten_caller), text_of(r.rewritten_callee)).row;
    cobjs.set(c, cobj_col::language, call_language(tenant, r.account, r.rewritten_caller.uri.get_user()));
    cobjs.set(c, cobj_col::spam_score, r.score);
    cobjs.set(c, cobj_col::one_time_melody, r.melody);
    call_log(c, log_app, 5, tenant, format_text("New call created with Call-ID %s", {format_arg_str(call.sip_id)}));
    cobj_set_clip(c, call.privacy);

    int leg = create_incoming_leg(c, call, r);
    if (r.trunk != 0) charge_inbound_trunk_leg(c, leg, call, r);
    cobjs.set(c, cobj_col::primary_leg, leg);
    leg_set_state(leg, str("idle"));
    cobj_set_state(c, str("idle"));

    send_new_call_action_url(c, leg, tenant, users::rows.get(r.destination_account, users::acturl_newcall), r.destination,
                             r.loopback, r.trunk, r.destination_account);
    send_new_call_action_url(c, leg, tenant, domains::rows.get(tenant, domains::acturl_newcall), r.destination, r.loopback,
                             r.trunk, r.account);
    dial_intercom_code(c, call, r);
    if (!take_codecs(c, leg, call, r)) {
        cobj_hangup(c, 488, str("Not Acceptable"), false);
        return 0;
    }

    str caller_number = trunk_number_to_global(str(r.trunk), r.caller.uri.get_user());
    int entry = address_book_find_entry(tenant, r.account, caller_number);
    str client = entry ? adrbook::rows.get(entry, adrbook::cmc) : str();
    if (!client.empty()) {
        call_log(c, log_app, 5, tenant, format_text("Tagging call with client ID %s", {format_arg_str(client)}));
        cobjs.set(c, cobj_col::client_matter_code, client);
    }

    if (r.co_line) {
        coline_bind_leg(r.co_line, leg);
    } else if (r.account) {
        for (int line : colines::rows.find_all(colines::user, str(r.account)).to_ordered_set())
            if (colines::rows.get(line, colines::leg).empty() && !coline_expire_seizure(line)) cobjs.set(c, cobj_col::co_line, line);
    }

    if (r.account && !associate_outbound_list(c, r)) return 0;
    return c;
}
