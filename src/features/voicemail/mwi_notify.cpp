#include "features/voicemail/mwi_notify.h"
#include "calls/call_legs.h"
#include "config/account_change.h"
#include "config/account_list.h"
#include "config/account_settings.h"
#include "config/accounts.h"
#include "config/columns/domains.h"
#include "config/columns/extensions.h"
#include "config/columns/registrations.h"
#include "config/lookup.h"
#include "config/phone_control.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "core/escape.h"
#include "core/format.h"
#include "core/log.h"
#include "features/messages/mailbox_groups.h"
#include "media/media_event_handlers.h"
#include "sip/registration_contacts.h"
#include "storage/table.h"
#include "util/mime_parts.h"

provider<bool(int, const str&)> mwi_unsolicited_user_agent("mwi_unsolicited_user_agent", provider_need::optional);

namespace {

const str summary_event("message-summary"), summary_type("application/simple-message-summary");
const str feature_event("as-feature-event"), feature_type("application/x-as-feature-event+xml");

int new_message_count(int account) {
    return account_setting(account, extensions::vm_indicator).field(0, '/').trim(str(" ")).to_int();
}

str xml_document(const char* root, const std::vector<std::pair<const char*, str>>& children) {
    str out("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n");
    out += format_text("<%s xmlns=\"http://www.ecma-international.org/standards/ecma-323/csta/ed3\">\r\n",
                       {format_arg_str(str(root))});
    for (const auto& [name, value] : children)
        out += format_text("<%s>%s</%s>\r\n", {format_arg_str(str(name)), format_arg_str(xml_escape(value)),
                                               format_arg_str(str(name))});
    out += format_text("</%s>\r\n", {format_arg_str(str(root))});
    return out;
}

str forwarding(const str& device, const char* type, const str& to) {
    return xml_document("ForwardingEvent", {{"device", device},
                                            {"forwardingType", str(type)},
                                            {"forwardStatus", str(to.empty() ? "false" : "true")},
                                            {"forwardTo", to}});
}

void log_sent(int account, int row) {
    int tenant = account_domain_id(account);
    str indicator = account_setting(account, extensions::vm_indicator);
    if (row == 0)
        return;
    LOG_AT_WITH_DOMAIN(log_app, 6, tenant,
                       format_text("Reg %d, Sent MWI notification %s to user %s",
                                   {format_arg_int(row), format_arg_str(indicator),
                                    format_arg_str(account_address(account))}));
}

void mwi_notify_send(int account, int subscription) {
    if (account <= 0) return;
    str body = mwi_summary_body(account);
    account_notify_subscribers(account, subscription, summary_event, summary_type, body);
    int tenant = account_domain_id(account);
    if (subscription == 0) {
        int desk = find_extension_by_cfr(tenant, account_name(account));
        if (desk > 0 && desk != account) account_notify_subscribers(desk, 0, summary_event, summary_type, body);
    }
    int count = new_message_count(account);
    str code = domains::rows.get(tenant, domains::code_govm);
    if (!code.empty() && star_code_dialog_set.provided()) star_code_dialog_set(account, code, count != 0);
    if (!account_websocket_send.provided()) return;
    account_websocket_send(account, format_text("{\"action\":\"new-vm\",\"count\":%d}", {format_arg_int(count)}));
    str name = account_name(account);
    for (int member : mailbox_group_members(tenant, account))
        account_websocket_send(member, format_text("{\"action\":\"new-vm\",\"count\":%d,\"mailbox\":%j}",
                                                   {format_arg_int(count), format_arg_str(name)}));
}

void notify_feature_event_send(int account, unsigned kinds, int subscription) {
    if (!account_is_extension(account)) return;
    feature_event_body b = feature_event_bodies(account, kinds, mime_new_boundary());
    if (b.body.empty()) return;
    account_notify_subscribers(account, subscription, feature_event, b.content_type, b.body);
}

void setting_follow_up(int account, const str& name, const str& old_value, const str& value) {
    if (old_value == value) return;
    if (name == "vm_indicator") mwi_notify_send(account, 0);
    else if (name == "cfa") notify_feature_event_send(account, feature_event_forward_all, 0);
    else if (name == "cfb") notify_feature_event_send(account, feature_event_forward_busy, 0);
    else if (name == "cfn" || name == "cfn_timeout")
        notify_feature_event_send(account, feature_event_forward_no_answer, 0);
    else if (name == "dnd") notify_feature_event_send(account, feature_event_dnd, 0);
}

}  // namespace

str mwi_summary_body(int account) {
    int tenant = account_domain_id(account);
    str indicator = account_setting(account, extensions::vm_indicator);
    str out(new_message_count(account) != 0 ? "Messages-Waiting: yes\r\n" : "Messages-Waiting: no\r\n");
    str user = account_name(account);
    if (domains::rows.get(tenant, domains::mailbox_call) == "false") user = domains::rows.get(tenant, domains::mb_prefix) + user;
    out += format_text("Message-Account: sip:%s@%s\r\n", {format_arg_str(user), format_arg_str(domain_name(tenant))});
    if (!indicator.empty()) out += format_text("Voice-Message: %s\r\n", {format_arg_str(indicator)});
    return out;
}

feature_event_body feature_event_bodies(int account, unsigned kinds, const str& boundary) {
    str device = account_name(account);
    std::vector<str> parts;
    if (kinds & feature_event_dnd)
        parts.push_back(xml_document("DoNotDisturbEvent", {{"device", device},
                                                           {"doNotDisturbOn", str(account_in_dnd(account, 0) ? "true" : "false")}}));
    if (kinds & feature_event_forward_all)
        parts.push_back(forwarding(device, "forwardImmediate", account_setting(account, extensions::cfa)));
    if (kinds & feature_event_forward_busy)
        parts.push_back(forwarding(device, "forwardBusy", account_setting(account, extensions::cfb)));
    if (kinds & feature_event_forward_no_answer) {
        str to = account_setting(account, extensions::cfn);
        str timeout = account_setting(account, extensions::cfn_timeout);
        if (timeout.empty()) timeout = domains::rows.get(account_domain_id(account), domains::cfn_timeout);
        int rings = (timeout.trim(str(" ")).to_int() + 2) / 5;
        parts.push_back(xml_document("ForwardingEvent", {{"device", device},
                                                         {"forwardingType", str("forwardNoAns")},
                                                         {"forwardStatus", str(to.empty() ? "false" : "true")},
                                                         {"forwardTo", to},
                                                         {"ringCount", str(long(rings))}}));
    }
    feature_event_body out;
    if (parts.empty()) return out;
    if (parts.size() == 1) {
        out.content_type = feature_type;
        out.body = parts[0];
        return out;
    }
    out.content_type = format_text("multipart/mixed;boundary=\"%s\"", {format_arg_str(boundary)});
    for (const str& part : parts) {
        out.body += format_text("--%s\r\n", {format_arg_str(boundary)});
        out.body += format_text("Content-Type: %s\r\n", {format_arg_str(feature_type)});
        out.body += format_text("Content-Length: %d\r\n\r\n", {format_arg_int(part.length())});
        out.body += part;
        out.body += str("\r\n");
    }
    out.body += format_text("--%s--\r\n", {format_arg_str(boundary)});
    return out;
}

void account_notify_subscribers(int account, int subscription, const str& event, const str& content_type,
                                const str& body) {
    int tenant = account_domain_id(account);
    bool summary = event == summary_event;
    if (!subscription_send_notify.provided()) return;
    if (subscription != 0) {
        subscription_send_notify(tenant, subscription, event, content_type, body);
        if (summary)
            LOG_AT_WITH_DOMAIN(log_app, 6, tenant,
                               format_text("Sent MWI notification \"%s\" to user %s",
                                           {format_arg_str(account_setting(account, extensions::vm_indicator)),
                                            format_arg_str(account_address(account))}));
        return;
    }
    int_set targets = account_subscriptions(account, event).contacts;
    if (summary) {
        if (setting_value(setting_mwi_notify) == "true") {
            if (targets.empty()) targets = account_call_registrations(account).contacts;
        } else {
            for (int row : account_call_registrations(account).contacts)
                if (mwi_unsolicited_user_agent.provided() &&
                    mwi_unsolicited_user_agent(tenant, registrations::rows.get(row, registrations::user_agent)))
                    targets.insert(row);
        }
    }
    for (int row : targets) {
        subscription_send_notify(tenant, row, event, content_type, body);
        if (summary) log_sent(account, row);
    }
}

void mwi_notify_start() {
    mwi_notify.provide(mwi_notify_send);
    notify_feature_event.provide(notify_feature_event_send);
    account_setting_changed.subscribe(setting_follow_up);
}
