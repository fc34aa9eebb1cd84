#include "calls/ring_devices.h"
#include "calls/call_capture.h"
#include "calls/call_port_glue.h"
#include "calls/call_legs.h"
#include "calls/call_object.h"
#include "calls/inbound_call.h"
#include "config/account_settings.h"
#include "config/accounts.h"
#include "calls/call_objects.h"
#include "config/codec_presets.h"
#include "config/columns/dial_plan_entry.h"
#include "config/columns/domains.h"
#include "config/columns/extensions.h"
#include "config/columns/fcmregs.h"
#include "config/columns/registrations.h"
#include "config/columns/trunks.h"
#include "config/columns/users.h"
#include "config/groups.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "config/trunk_activation.h"
#include "core/constants.h"
#include "core/format.h"
#include "core/log.h"
#include "net/dhcp_monitor.h"
#include "net/ip_port.h"
#include "sip/leg_control.h"
#include "sip/name_addr.h"
#include "sip/registrar.h"
#include "sip/registration_contacts.h"
#include "storage/table.h"
#include "util/str_builder.h"
#include "util/timezone.h"
#include "calls/call_records.h"
#include <climits>
#include <set>
#include <vector>

const char* const mobile_app_product = "QuilmPhone";

provider<bool(int)> account_external_call("account_external_call", provider_need::optional);
provider<str(int, const str&)> web_host_for_address("web_host_for_address", provider_need::optional);
provider<int(int, int, int, const str&, int, bool, int&)> place_outbound_call("place_outbound_call",
                                                                               provider_need::optional);

namespace {

const str col_ext("ext"), col_state("state"), col_ref("ref");

// Peers choose their User-Agent text freely: the answers kept for them are
// bounded, and a full cache starts again rather than growing with every new text.
constexpr size_t user_agent_cache_limit = 1024;

struct to_header_cache {
    str parsed_text;
    bool parsed = false;
    std::vector<str> prefixes;
    std::set<str> names;
    std::set<str> matching, not_matching;
};
to_header_cache to_cache;

void parse_to_header_setting(const str& text) {
    to_cache.parsed_text = text;
    to_cache.parsed = true;
    to_cache.prefixes.clear();
    to_cache.names.clear();
    to_cache.matching.clear();
    to_cache.not_matching.clear();
    str entry;
    bool quoted = false;
    auto finish = [&]() {
        if (entry.empty()) return;
        if (entry.ends_with("*")) to_cache.prefixes.push_back(entry.substr(0, entry.length() - 1));
        else to_cache.names.insert(entry);
        entry = str();
    };
    for (int i = 0; i < text.length(); i++) {
        char c = char(text.at(i));
        if (c == '\\' && i + 1 < text.length()) {
            entry += char(text.at(++i));
        } else if (c == '"') {
            quoted = !quoted;
        } else if (c == ' ' && !quoted) {
            finish();
        } else {
            entry += c;
        }
    }
    finish();
}

void remember(std::set<str>& cache, const str& user_agent) {
    if (cache.size() >= user_agent_cache_limit) cache.clear();
    cache.insert(user_agent);
}

bool is_type(int account, const char* type) { return account > 0 && users::rows.get(account, users::type) == type; }

// The distinct calls of the account's active legs, counted up to the limit.
int active_calls_up_to(int account, int limit) {
    std::set<int> calls;
    for (int leg : legs.find_all(leg_col::account, account)) {
        if (legs.get(leg, leg_col::state) == "terminated") continue;
        calls.insert(legs.get(leg, leg_col::call));
        if (int(calls.size()) >= limit) break;
    }
    return int(calls.size());
}

bool has_active_leg(int account) {
    for (int leg : legs.find_all(leg_col::account, account))
        if (legs.get(leg, leg_col::state) != "terminated") return true;
    return false;
}

str text_of(name_addr value) { return value.to_text(); }

credential_pairs user_credentials(int account) { return account_credentials(account, account_name(account)); }

void add_account_to_call(int call_object, int account) { cobjs.add_id(call_object, cobj_col::accounts, account); }

// The From of a caller who withholds the identity: the word in the language
// account's web language, with the anonymous URI of RFC 3323.
str anonymous_from(int language_account) {
    str word = dict_translate(str("usr_core_files"), str("anonymous"), account_web_language(language_account));
    if (word.empty()) return anonymous_from_str;
    return quote_with_backslashes(word) + str(" <sip:anonymous@anonymous.invalid>");
}

// The three words a ring tone template reads the web server from ("http-adr",
// "https-adr", "http-https-adr"), for a device registered from
// "transport:address:port"; empty when the address has another form or the
// web server has no name for it.
str melody_web_address(int tenant, const str& device_address) {
    int first = device_address.find(':');
    int last = device_address.rfind(':');
    if (first < 0 || last <= first + 1) return str();
    str transport = device_address.left(first);
    str address = ip_adr_from_text(device_address.substr(first + 1, last - first - 1));
    str host = web_host_for_address(tenant, address);
    if (host.empty()) return str();
    int http = provisioning_http_port(port_tls::plain, address);
    int https = provisioning_http_port(port_tls::tls, address);
    str out = host;
    if (http != 80) out += str(":") + str(http);
    out += str(" ") + host;
    if (https != 443) out += str(":") + str(https);
    out += transport == "tls" ? str(" https") : str(" http");
    return out;
}

// A Teams user is reached through the dial plan as an outbound call, like a
// cell phone; nothing when outbound trunk calls cannot be placed.
int ring_teams(int call_object, int calling_leg, int account) {
    ensure_teams_dial_plan_entry(call_object);
    if (!place_outbound_call.provided()) return 0;
    int leg = 0;
    str number = users::rows.get(account, users::teams_number);
    if (place_outbound_call(call_object, calling_leg, account, number, INT_MIN, true, leg) != 0 || leg <= 0) return 0;
    if (cobjs.get(call_object, cobj_col::capture_name).empty() && account_setting(account, extensions::pcap) == "true")
        port_start_capture(legs.get(leg, leg_col::port_key), call_object);
    legs.set(leg, leg_col::account, account);
    add_account_to_call(call_object, account);
    int trunk = legs.get(leg, leg_col::trunk).to_int();
    if (trunk > 0) cobjs.add_id(call_object, cobj_col::trunks, trunk);
    account_call_count_update(account);
    return leg;
}

}  // namespace

bool account_can_take_call(int account, bool check_call_waiting, bool strict, int internal_caller) {
    if (is_type(account, "doors")) return legs.count(leg_col::account, account) == 0;
    if (account == 0) return true;
    return account_can_take_call_given(account, check_call_waiting ? account_setting(account, extensions::cw) : str(),
                                       account_setting(account, extensions::lines), check_call_waiting, strict,
                                       internal_caller);
}

bool account_can_take_call_given(int account, const str& cw, const str& lines, bool check_call_waiting, bool strict,
                                 int internal_caller) {
    if (account == 0) return true;
    if (check_call_waiting) {
        bool refused = cw == "false" || (cw == "external" && internal_caller != 0) ||
                       (cw == "internal" && internal_caller != 1);
        if (refused) {
            if (account_external_call(account)) return false;
            return legs.count(leg_col::account, account) == 0;
        }
    }
    if (lines.empty()) return true;
    if (strict) return !has_active_leg(account);
    int limit = lines.to_int();
    if (limit <= 0) return false;
    return active_calls_up_to(account, limit) < limit;
}

bool ua_wants_to_header_change(int, const str& user_agent) {
    str setting = setting_value(setting_toheader_ua);
    if (!to_cache.parsed || setting != to_cache.parsed_text) parse_to_header_setting(setting);
    if (to_cache.names.count(user_agent) || to_cache.matching.count(user_agent)) return true;
    if (to_cache.not_matching.count(user_agent)) return false;
    for (const str& prefix : to_cache.prefixes) {
        if (!user_agent.starts_with(prefix)) continue;
        remember(to_cache.matching, user_agent);
        if (log_enabled(log_sip, 8))
            log_message(log_sip, 8, 0, format_text("Changing To-header for %s", {format_arg_str(user_agent)}),
                        empty_str);
        return true;
    }
    remember(to_cache.not_matching, user_agent);
    return false;
}

int ua_header_change_cached(bool wanted) {
    return int((wanted ? to_cache.matching : to_cache.not_matching).size());
}

bool is_mobile_app_user_agent(const str& user_agent) {
    str product = str(mobile_app_product) + str("/");
    if (!user_agent.starts_with(product)) return false;
    int blank = user_agent.find(' ');
    if (blank < 0) return false;
    str second = user_agent.substr(blank + 1);
    return second.starts_with("iOS/") || second.starts_with("Android/");
}

int_set ring_account_devices(const registration_sets& devices, const ring_request& request) {
    int call_object = request.call_object;
    int calling_leg = request.calling_leg;
    const name_addr& to = request.to;
    int_set result;
    int tenant = cobjs.get(call_object, cobj_col::domain);
    int account = request.called_account;
    if (!devices.teams.empty()) {
        int teams_leg = ring_teams(call_object, calling_leg, account);
        if (teams_leg > 0) {
            result.insert(teams_leg);
            leg_set_state(teams_leg, str("idle"));
        }
    }
    if (devices.contacts.empty() && devices.push.empty()) {
        cobj_log(call_object, log_app, 5, tenant,
                 format_text("No registrations or wakeup for %s", {format_arg_str(account_name(account))}), empty_str);
        return result;
    }
    outbound_leg common;
    common.tenant = tenant;
    common.diversion = cobjs.get(call_object, cobj_col::diversion);
    int group = cobjs.get(call_object, cobj_col::app_account);
    if (is_type(group, "acds") || is_type(group, "hunts")) common.x_group = account_name(group);
    common.from = text_of(request.from);
    str to_text = text_of(to);
    if (!request.keep_identity && cobjs.get(call_object, cobj_col::anonymous) == "true") {
        common.from = anonymous_from(request.language_account);
        common.privacy = str("id");
    }
    cobjs.set(call_object, cobj_col::from_style, common.from);
    if (domains::rows.get(tenant, domains::extn_pai) == "true") {
        int caller = legs.get(calling_leg, leg_col::account);
        if (caller) common.asserted_identity = account_name_addr(caller, str());
        common.ppi = request.preferred_identity;
    }
    common.connected_leg = legs.get(calling_leg, leg_col::port_key);
    common.referred_by = cobjs.get(call_object, cobj_col::referred_by);
    common.spam_score = cobjs.get(call_object, cobj_col::spam_score);
    common.preference_count = 256;
    bool extension = is_type(account, "extensions");
    bool app_disabled = !extension || account_setting(account, extensions::disable_app) == "true";
    bool app_forbidden = !extension || !group_permission(tenant, account, str("app"));
    bool voip_disabled = extension && account_setting(account, extensions::disable_voip) == "true";
    bool captured = (extension && account_setting(account, extensions::pcap) == "true") ||
                    !cobjs.get(call_object, cobj_col::capture_name).empty();
    str melody = cobjs.get(call_object, cobj_col::ring_melody);

    for (int row : devices.contacts) {
        str user_agent = registrations::rows.get(row, registrations::user_agent);
        bool mobile = is_mobile_app_user_agent(user_agent);
        if (app_disabled && mobile) {
            cobj_log(call_object, log_sip, 5, tenant, str("Calling mobile app was disabled by user"), empty_str);
            continue;
        }
        str contact = registrations::rows.get(row, registrations::contact);
        if (app_forbidden || voip_disabled) {
            bool wrtc = registration_contact_is_webrtc(contact);
            if (app_forbidden && wrtc) {
                cobj_log(call_object, log_sip, 5, tenant, str("No permission to call app"), empty_str);
                continue;
            }
            if (voip_disabled && !wrtc) {
                cobj_log(call_object, log_sip, 5, tenant, str("Calling VoIP phone was disabled by user"), empty_str);
                continue;
            }
        }
        outbound_leg leg = common;
        leg.call_id = new_call_id();
        leg.to = to_text;
        if (ua_wants_to_header_change(tenant, user_agent)) {
            name_addr changed = to;
            changed.uri.user = account_name(account);
            changed.uri.changed = true;
            leg.to = text_of(changed);
        }
        if (!melody.empty()) {
            leg.ring_tone = melody;
            leg.ring_tone_params = melody_web_address(tenant, registrations::rows.get(row, registrations::adr));
        }
        leg.codecs = account_codec_preference(call_object, account, mobile);
        leg.codec_rule = account_codec_rule(account, mobile);
        leg.destinations = contact;
        leg.registration = registrations::rows.get(row, registrations::callid);
        leg.connection_id = registrations::rows.get(row, registrations::socket);
        // A registration that came over a WebSocket is a browser's: its leg
        // carries ICE and DTLS-SRTP.
        if (socket_is_websocket(leg.connection_id)) leg.webrtc = true;
        int index = port_create_outbound(leg, user_credentials(registrations::rows.get(row, registrations::fuser).to_int()));
        int id = leg_create(false, str(index), leg.call_id, leg.from, leg.to, user_agent, call_object);
        if (captured) port_start_capture(str(index), call_object);
        legs.set(id, leg_col::account, account);
        add_account_to_call(call_object, account);
        account_call_count_update(account);
        legs.set(id, leg_col::registration, leg.registration);
        result.insert(id);
        leg_set_state(id, str("idle"));
    }
    if (!app_disabled) {
        for (int row : devices.push) {
            outbound_leg leg = common;
            leg.call_id = new_call_id();
            leg.connection_id = str("fcm:") + fcmregs::rows.get(row, fcmregs::token);
            leg.destinations = str("sip:") + domain_name(tenant);
            leg.to = to_text;
            leg.webrtc = true;
            leg.codecs = account_codec_preference(call_object, account, true);
            leg.codec_rule = account_codec_rule(account, true);
            int index = port_create_outbound(leg, user_credentials(fcmregs::rows.get(row, fcmregs::user).to_int()));
            int id = leg_create(false, str(index), leg.call_id, leg.from, leg.to, fcmregs::rows.get(row, fcmregs::ua),
                                call_object);
            legs.set(id, leg_col::account, account);
            add_account_to_call(call_object, account);
            cobj_log(call_object, log_sip, 5, tenant,
                     format_text("Create app leg %d for user %s",
                                 {format_arg_int(id), format_arg_str(account_name(account))}),
                     empty_str);
            if (captured) port_start_capture(str(index), call_object);
            account_call_count_update(account);
            result.insert(id);
            leg_set_state(id, str("idle"));
        }
    }
    dialog_state_schedule_update(account);
    return result;
}

void ensure_teams_dial_plan_entry(int call_object) {
    int tenant = cobjs.get(call_object, cobj_col::domain);
    std::set<int> teams;
    for (int trunk : trunks::rows.find_all(trunks::domain, str(tenant), trunks::teams, str("true")))
        if (trunks::rows.get(trunk, trunks::dis) != "true") teams.insert(trunk);
    if (teams.empty()) return;
    str plan = cobjs.text(call_object, cobj_col::dial_plan);
    bool any = false;
    int lowest = 0;
    for (int entry : dial_plan_entry::rows.find_all(dial_plan_entry::id, plan).to_ordered_set()) {
        if (teams.count(dial_plan_entry::rows.get(entry, dial_plan_entry::trunk).to_int())) return;
        int preference = dial_plan_entry::rows.get(entry, dial_plan_entry::preference).to_int();
        if (!any || preference < lowest) lowest = preference;
        any = true;
    }
    int preference = !any ? 10 : lowest <= 10 ? lowest - 1 : 10;
    LOG_AT(log_trunk, 4, tenant, str("Adding dial plan entry for Teams"));
    dial_plan_entry_add(plan.to_int(), preference, *teams.begin(), str("[teams]"), str());
}
