/*
 * Answers the get and set requests for message waiting, do-not-disturb and call forwarding, and
 * turns changes of these features into events for monitors. A request handler first resolves the
 * named device to a permitted account, replies invalidDeviceID if there is none, then reads or
 * writes account settings and frames an XML reply. The forwarding and do-not-disturb setters raise
 * no event themselves: events start from the callbacks that csta_features_start registers, which
 * all end in csta_notify_setting. No state is held here; the account settings are read afresh on
 * each call.
 */
#include "integrations/csta/csta_features.h"
#include "config/account_change.h"
#include "config/account_hooks.h"
#include "config/account_settings.h"
#include "config/accounts.h"
#include "config/catalogue.h"
#include "config/columns/extensions.h"
#include "config/columns/users.h"
#include "config/endpoints.h"
#include "config/event_log.h"
#include "config/lookup.h"
#include "core/format.h"
#include "core/int_set.h"
#include "core/log.h"
#include "features/do_not_disturb.h"
#include "integrations/csta/csta_call_control.h"
#include "integrations/csta/csta_events.h"
#include "integrations/csta/csta_frame.h"
#include "integrations/csta/csta_monitors.h"
#include "sip/feature_events.h"
#include "sip/registration_statistics.h"
#include "storage/table.h"
#include "web/web_session.h"

namespace {

// The ed3 document of one child line, CR LF after every line but the last.
str one_line_document(const char* root, const str& line) {
    // The line goes in with %s because it is already markup; callers place the values inside it
    // with %m. The root name is passed twice, for the start tag and the end tag.
    return format_text("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<%s xmlns=\"%s\">\r\n%s\r\n</%s>",
                       {format_arg_cstr(root), format_arg_cstr(csta_ns_ed3), format_arg_str(line), format_arg_cstr(root)});
}

// With no session the origin keeps its default fields, so callers may pass null.
event_origin origin_of(const web_session* s) {
    event_origin o;
    if (s) {
        o.address = s->attribute(str("ipadr"));
        o.login_name = s->attribute(str("login_name"));
    }
    return o;
}

// Fills device even when no account is permitted, so that callers can name it in their log line.
// Callers treat a result of 0 or below as a refusal.
int device_account(int tenant, const int_set& accounts, const std::map<str, str>& p, str& device) {
    device = csta_device_part(csta_param_text(p, "device"));
    return csta_permitted_device(tenant, accounts, device);
}

// Used for set requests, whose reply has no content. It carries the ed4 namespace from
// csta_empty_response, while the get replies built by one_line_document use ed3.
void reply_empty(const str& header, const char* name, int tenant, str& reply) {
    reply = csta_reply_frame(header, csta_empty_response(str(name)), tenant);
}

// Lets only the four forwarding keys through; other settings, "dnd" included, stop here, since
// do-not-disturb has its own hook in notify_feature. The tenant is not among the arguments, so it
// is looked up from the account.
void on_setting_changed(int account, const str& name, const str&, const str& value) {
    if (name == "cfa" || name == "cfb" || name == "cfn" || name == "cfn_timeout")
        csta_notify_setting(account_domain_id(account), account, name, value);
}

// Registrations are passed on as a made-up key, "REGISTER", so that one notifier serves both
// settings and registration state.
void on_registered(int tenant, int account) { csta_notify_setting(tenant, account, str("REGISTER"), str("true")); }
void on_unregistered(int tenant, int account) { csta_notify_setting(tenant, account, str("REGISTER"), str("false")); }

// Fits the feature hook, which passes no tenant, to csta_notify_setting by looking the tenant up
// from the account.
void notify_feature(int account, const str& key, const str& value) {
    csta_notify_setting(account_domain_id(account), account, key, value);
}

}  // namespace

std::vector<csta_forward_item> csta_forward_items(int account) {
    std::vector<csta_forward_item> out;
    str cfa = account_setting(account, extensions::cfa), cfr = account_setting(account, extensions::cfr);
    // An immediate forwarding hides the other two, and cfr wins over cfa. With cfa 100, cfr 200
    // and cfb 300 the list is a single forwardImmediate to 200.
    if (!cfa.empty() || !cfr.empty()) {
        out.push_back({str("forwardImmediate"), cfr.empty() ? cfa : cfr, 0});
        return out;
    }
    str cfb = account_setting(account, extensions::cfb), cfn = account_setting(account, extensions::cfn);
    if (!cfb.empty()) out.push_back({str("forwardBusy"), cfb, 0});
    // The ring count comes from the stored timeout: 20 seconds give 20 / 6 + 1 = 4 rings.
    if (!cfn.empty())
        out.push_back({str("forwardNoAns"), cfn, csta_seconds_to_rings(account_setting(account, extensions::cfn_timeout))});
    return out;
}

str csta_forward_list_item(const str& type, const str& status, const str& destination, int rings) {
    // Zero means that the type has no ring count, so the element is left out. A converted timeout
    // cannot be mistaken for this, because csta_seconds_to_rings gives at least 1.
    if (rings == 0)
        return format_text("<forwardListItem><forwardingType>%m</forwardingType><forwardStatus>%m</forwardStatus>"
                           "<forwardDN>%m</forwardDN></forwardListItem>",
                           {format_arg_str(type), format_arg_str(status), format_arg_str(destination)});
    return format_text("<forwardListItem><forwardingType>%m</forwardingType><forwardStatus>%m</forwardStatus>"
                       "<forwardDN>%m</forwardDN><ringCount>%d</ringCount></forwardListItem>",
                       {format_arg_str(type), format_arg_str(status), format_arg_str(destination), format_arg_int(rings)});
}

// Rounds down to whole rings and adds one: 18 seconds give 4 rings, 0 seconds give 1. Clamping to
// 0 and 1000000 keeps the result between 1 and 166667, so the narrowing to int loses nothing.
int csta_seconds_to_rings(const str& seconds) {
    int64_t s = seconds.to_long();
    if (s < 0) s = 0;
    if (s > 1000000) s = 1000000;
    return int(s / 6 + 1);
}

// 5 rings give 30 seconds. The cap of 999 rings limits the result to 5994 seconds.
int csta_rings_to_seconds(const str& rings) {
    int64_t n = rings.to_long();
    if (n < 0) n = 0;
    if (n > 999) n = 999;
    return int(n * 6);
}

// The result says whether the type was recognised, not whether a setting changed. When
// call_forward_permitted refuses the destination, neither the settings nor the activity log are
// touched and the result is still true. Clearing needs no such permission.
bool csta_apply_forwarding(int tenant, int account, const str& type, const str& activate, const str& destination,
                           const str& rings, const web_session* session) {
    // Only the exact text "true" activates; any other value, an empty one included, clears the
    // forwarding.
    bool active = activate == "true";
    event_origin origin = origin_of(session);
    // In the branches below the activity log entry is written before the setting is changed.
    auto note = [&](const str& text) { extlog_add_for_account(account, origin, text); };
    if (type == "forwardImmediate") {
        if (!active) {
            note(str("Call forward cleared"));
            account_set_setting(account, extensions::cfa, str());
        } else if (call_forward_permitted(tenant, account, destination)) {
            note(format_text("Call forward set to %s", {format_arg_str(destination)}));
            account_set_setting(account, extensions::cfa, destination);
        }
        return true;
    }
    if (type == "forwardBusy") {
        if (!active) {
            note(str("Call forward on busy cleared"));
            account_set_setting(account, extensions::cfb, str());
        } else if (call_forward_permitted(tenant, account, destination)) {
            note(format_text("Call forward on busy set to %s", {format_arg_str(destination)}));
            account_set_setting(account, extensions::cfb, destination);
        }
        return true;
    }
    // Clearing empties cfn alone; the stored cfn_timeout stays and csta_notify_setting sends
    // nothing for a timeout without a destination.
    if (type == "forwardNoAns") {
        if (!active) {
            note(str("Call forward on timeout cleared"));
            account_set_setting(account, extensions::cfn, str());
        } else if (call_forward_permitted(tenant, account, destination)) {
            // The client counts in rings but the setting holds seconds, so a ring count of 4 is
            // logged and stored as 24.
            int seconds = csta_rings_to_seconds(rings);
            note(format_text("Call forward on timeout set to %s after %d seconds",
                             {format_arg_str(destination), format_arg_int(seconds)}));
            // The destination is written before the timeout. csta_notify_setting reads the stored
            // cfn when it is told of a new timeout, so in this order it finds the new destination
            // there.
            account_set_setting(account, extensions::cfn, destination);
            account_set_setting(account, extensions::cfn_timeout, str(seconds));
        }
        return true;
    }
    // An unknown type has logged and changed nothing; csta_set_forwarding answers it with
    // invalidForwardingType.
    return false;
}

// The value is logged and handed on as received, without conversion to a boolean.
void csta_apply_dnd(int account, const str& value, const web_session* session) {
    extlog_add_for_account(account, origin_of(session), format_text("DND set to %s", {format_arg_str(value)}));
    account_set_dnd(account, str("csta"), value, str(), str(), str());
}

void csta_get_mwi(int tenant, const int_set& accounts, const str& header, const str& content, str& reply) {
    str device;
    int account = device_account(tenant, accounts, csta_params(content), device);
    if (account <= 0) return void(reply = csta_framed_error(header, str("invalidDeviceID")));
    // Only the part before the first slash decides: "2/5" reads as waiting, "0/5" as not waiting.
    bool waiting = account_setting(account, extensions::vm_indicator).field(0, '/').to_int() != 0;
    str line = format_text("<messageWaitingOn>%m</messageWaitingOn>", {format_arg_cstr(waiting ? "true" : "false")});
    reply = csta_reply_frame(header, one_line_document("GetMessageWaitingIndicatorResponse", line), tenant);
}

void csta_set_mwi(int tenant, const int_set& accounts, const str& header, const str& content, str& reply) {
    std::map<str, str> p = csta_params(content);
    str device;
    int account = device_account(tenant, accounts, p, device);
    if (account <= 0) {
        csta_log(5, tenant, format_text("csta_set_mwi: invalid device id %s", {format_arg_str(device)}));
        return void(reply = csta_framed_error(header, str("invalidDeviceID")));
    }
    // Only "false" alters the setting, by emptying it; a request to turn the indicator on leaves
    // the stored value alone. mwi_notify runs in both cases, after the clearing.
    if (csta_param_text(p, "messagewaitingon") == "false") account_set_setting(account, extensions::vm_indicator, str());
    mwi_notify(account, 0);
    reply_empty(header, "SetMessageWaitingIndicatorResponse", tenant, reply);
}

void csta_get_dnd(int tenant, const int_set& accounts, const str& header, const str& content, str& reply) {
    str device;
    int account = device_account(tenant, accounts, csta_params(content), device);
    if (account <= 0) return void(reply = csta_framed_error(header, str("invalidDeviceID")));
    // Only a stored "true" counts as on; an empty setting is reported as false.
    bool on = account_setting(account, extensions::dnd) == "true";
    str line = format_text("<doNotDisturbOn>%m</doNotDisturbOn>", {format_arg_cstr(on ? "true" : "false")});
    reply = csta_reply_frame(header, one_line_document("GetDoNotDisturbResponse", line), tenant);
}

void csta_set_dnd(int tenant, const int_set& accounts, const str& header, const str& content, str& reply,
                  const web_session* session) {
    std::map<str, str> p = csta_params(content);
    str device;
    int account = device_account(tenant, accounts, p, device);
    if (account <= 0) {
        csta_log(5, tenant, format_text("csta_set_dnd: invalid device id %s", {format_arg_str(device)}));
        return void(reply = csta_framed_error(header, str("invalidDeviceID")));
    }
    // The session is passed along so that the activity log entry can carry its address and login
    // name.
    csta_apply_dnd(account, csta_param_text(p, "donotdisturbon"), session);
    reply_empty(header, "SetDoNotDisturbResponse", tenant, reply);
}

void csta_get_forwarding(int tenant, const int_set& accounts, const str& header, const str& content, str& reply) {
    str device;
    int account = device_account(tenant, accounts, csta_params(content), device);
    if (account <= 0) return void(reply = csta_framed_error(header, str("invalidDeviceID")));
    std::vector<csta_forward_item> items = csta_forward_items(account);
    str line;
    // With no forwarding active the reply still holds one list item, with status false and neither
    // type nor destination.
    if (items.empty()) {
        line = str("<forwardingList><forwardListItem>\r\n<forwardStatus>false</forwardStatus>\r\n"
                   "</forwardListItem></forwardingList>");
    } else {
        line = str("<forwardingList>");
        // csta_forward_items returns active forwardings only, so the status is a fixed "true".
        for (const csta_forward_item& i : items)
            line += csta_forward_list_item(i.type, str("true"), i.destination, i.rings);
        line += "</forwardingList>";
    }
    reply = csta_reply_frame(header, one_line_document("GetForwardingResponse", line), tenant);
}

void csta_set_forwarding(int tenant, const int_set& accounts, const str& header, const str& content, str& reply,
                         const web_session* session) {
    std::map<str, str> p = csta_params(content);
    str device;
    int account = device_account(tenant, accounts, p, device);
    if (account <= 0) return void(reply = csta_framed_error(header, str("invalidDeviceID")));
    // The reply is an error only for an unknown type, since that is the one case in which
    // csta_apply_forwarding returns false.
    if (!csta_apply_forwarding(tenant, account, csta_param_text(p, "forwardingtype"),
                               csta_param_text(p, "activateforward"), csta_param_text(p, "forwarddn"),
                               csta_param_text(p, "ringcount"), session))
        return void(reply = csta_framed_error(header, str("invalidForwardingType")));
    reply_empty(header, "SetForwardingResponse", tenant, reply);
}

void csta_notify_setting(int tenant, int account, const str& key, const str& value) {
    int_set monitors = csta_account_monitors(account);
    // Without monitors nobody would receive the event, so the log text and the further setting
    // lookups are skipped.
    if (monitors.empty()) return;
    csta_log(8, tenant,
             format_text("notifying the %s=%s for %s", {format_arg_str(key), format_arg_str(value.empty() ? str("empty") : value),
                                                         format_arg_str(account_name(account))}));
    // For the forwarding keys the value is the destination, so an empty one means switched off:
    // cfa "200" is sent as true with 200, cfa "" as false with no destination.
    str status(value.empty() ? "false" : "true");
    if (key == "dnd") {
        csta_dnd_event(monitors, value);
    } else if (key == "cfa") {
        csta_forwarding_event(monitors, str("forwardImmediate"), status, value, 0);
    } else if (key == "cfb") {
        csta_forwarding_event(monitors, str("forwardBusy"), status, value, 0);
    } else if (key == "cfn") {
        // The value here is the destination, so the ring count has to come from the stored
        // timeout.
        csta_forwarding_event(monitors, str("forwardNoAns"), status, value,
                              csta_seconds_to_rings(account_setting(account, extensions::cfn_timeout)));
    } else if (key == "cfn_timeout") {
        // A new timeout matters to a client only while a no-answer destination is set. With cfn
        // 300, a timeout of "24" is sent as forwardNoAns to 300 after 24 / 6 + 1 = 5 rings.
        str cfn = account_setting(account, extensions::cfn);
        if (!cfn.empty()) csta_forwarding_event(monitors, str("forwardNoAns"), str("true"), cfn, csta_seconds_to_rings(value));
    } else if (key == "REGISTER") {
        if (value == "true") csta_back_in_service_event(monitors);
        else csta_out_of_service_event(monitors);
    }
}

// Adds to the map without clearing it. Names are the keys, so an entry already present under the
// same name is replaced.
void csta_extension_directory(int tenant, std::map<str, int>& out) {
    for (int account : users::rows.find_all(users::domain, str(tenant), users::type, str(extensions_table_name)))
        if (!account_is_disabled(account)) out[account_name(account)] = account;
}

// Changes and registrations reach csta_notify_setting from the callbacks above only once this has
// run; csta_start calls it.
void csta_features_start() {
    csta_notify_feature.provide(notify_feature);
    account_setting_changed.subscribe(on_setting_changed);
    registration_created.subscribe(on_registered);
    registration_removed.subscribe(on_unregistered);
}
