#include "clients/admin_notifications.h"
#include "clients/email_compose.h"
#include "clients/email_texts.h"
#include "clients/sms_hook.h"
#include "config/columns/admins.h"
#include "config/columns/domains.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "core/clock.h"
#include "core/format.h"
#include "core/log.h"
#include "core/str.h"
#include "storage/table.h"
#include "util/text.h"
#include <map>
#include <set>

namespace {

struct admin_notification_counter {
    int count = 0;
    uint64_t window_start = 0;   // scheduler clock, microseconds
};

std::map<str, admin_notification_counter> admin_notification_counters;
int64_t rtp_timeout_count = 0;
int64_t call_timeout_count = 0;
constexpr int64_t window_seconds = 3600;

std::vector<str> words(const str& text) {
    std::vector<str> out;
    for (const str& w : str_split(text, ' ', -1))
        if (!w.empty()) out.push_back(w);
    return out;
}

bool has_text_after_at(const str& entry) {
    int at = entry.find('@');
    return at >= 0 && at + 1 < entry.length();
}

void admin_sms(int tenant, const str& number, const str& text) { js_send_sms(tenant, sms_sender_number(tenant), str(), number, text); }

}  // namespace

void send_admin_notification(int tenant, int type, const str& subject, const str& body, const str& attachment,
                             bool sms_route, bool email_route) {
    str value = setting_value(type);
    if (value == "false") return;
    str type_name = setting_name(type);
    uint64_t now = scheduler_now().v;
    auto it = admin_notification_counters.find(type_name);
    if (it == admin_notification_counters.end())
        it = admin_notification_counters.emplace(type_name, admin_notification_counter{0, now}).first;
    admin_notification_counter& c = it->second;
    if (int64_t((now - c.window_start + 500000) / 1000000) > window_seconds) {
        c.count = 0;
        c.window_start = now;
    }
    c.count++;
    int limit = setting_value(setting_email_rate_limit).to_int();
    if (c.count > limit) {
        LOG_AT(log_email, 8, tenant,
               format_text("Already sent %d messages within one hour for type %s",
                           {format_arg_int(limit), format_arg_str(type_name)}));
        return;
    }
    bool email = email_route && value != "sms";
    bool sms = sms_route && value != "email";
    if (email) email_send_text(setting_value(setting_email_list_performance), subject, body, attachment);
    if (sms) {
        str name = setting_value(setting_sys_name);
        str prefix = name.empty() ? str() : name + str(": ");
        for (const str& entry : words(setting_value(setting_sms_admin))) {
            if (has_text_after_at(entry)) email_send_plain_text(entry, subject.left(16), body.left(140), str("text/plain"), false);
            else admin_sms(0, entry, prefix + body);
        }
    }
    std::set<int> ids;
    for (int row : admins::rows.all_ids()) {
        str d = admins::rows.get(row, admins::domain);
        if (d.empty() || tenant < 0 || (tenant > 0 && d == str(tenant))) ids.insert(row);
    }
    for (int row : ids) {
        if (email) {
            str address = admins::rows.get(row, admins::email);
            if (address.empty()) continue;
            email_send_text(address, subject, body, attachment);
        }
        if (!sms) continue;
        int own = admins::rows.get(row, admins::domain).to_int();
        str display = own > 0 && domains::rows.exists(own) ? domains::rows.get(own, domains::display) : str();
        str prefix = display.empty() ? str() : display + str(": ");
        for (const str& entry : words(admins::rows.get(row, admins::phone))) {
            if (has_text_after_at(entry)) email_send_text(entry, subject, body, str());
            else admin_sms(own, entry, prefix + body);
        }
    }
}

void soap_admin_email(int tenant, const str& type_name, const str& subject, const str& body, const str& attachment) {
    if (subject.empty()) return;
    int type = setting_index_by_name(type_name);
    if (setting_name(type).empty()) return;
    send_admin_notification(tenant, type, subject, body, attachment, true, true);
    if (type == setting_email_rtp_timeout) rtp_timeout_count++;
    else if (type == setting_email_call_timeout) call_timeout_count++;
}

void email_send_text(const str& recipients, const str& subject, const str& body, const str& attachment) {
    if (attachment.empty()) {
        email_send_plain_text(recipients, subject, text_wrap_lines(body, 72), str("text/plain"), true);
        return;
    }
    email_send_text_with_attachment(recipients, subject, body, str("text/plain"), attachment, str("text/plain"),
                                    str("att.txt"), email_header_list());
}

namespace {

void send_text_mail(const str& recipients, const str& subject, const str& body, const str& content_type,
                    bool prefix, email_header_list& headers, const email_attachment_list& attachments) {
    str sender = normalize_email_address(setting_value(setting_email_from));
    if (sender.empty()) {
        LOG_AT(log_email, 8, 0, str("No sender address for sending text email"));
        return;
    }
    str name = setting_value(setting_sys_name);
    str full = prefix && !name.empty() ? format_text("%s: %s", {format_arg_str(name), format_arg_str(subject)}) : subject;
    email_headers_set(str("Content-Type"), content_type, headers, true);
    email_headers_set(str("Subject"), full, headers, true);
    for (const str& field : str_split(recipients, ';', -1)) {
        if (field.empty()) continue;
        str display, address;
        if (!parse_email_address(field, display, address)) continue;
        email_send_message(0, sender, format_email_address(display, address), body, headers, attachments);
    }
}

}  // namespace

void email_send_text_with_attachment(const str& recipients, const str& subject, const str& body,
                                     const str& content_type, const str& attachment_content,
                                     const str& attachment_type, const str& attachment_name,
                                     email_header_list headers) {
    send_text_mail(recipients, subject, body, content_type, true, headers,
                   {email_attachment{attachment_content, attachment_name, attachment_type}});
}

void email_send_plain_text(const str& recipients, const str& subject, const str& body, const str& content_type,
                           bool system_name_prefix) {
    email_header_list headers;
    send_text_mail(recipients, subject, body, content_type, system_name_prefix, headers, {});
}

int64_t email_counter(const char* name) {
    str n(name);
    if (n == "email_sent") return email_sent_count();
    if (n == "email_rejected") return email_dropped_count();
    if (n == "email_rtp_timeout") return rtp_timeout_count;
    if (n == "email_call_timeout") return call_timeout_count;
    return 0;
}

int admin_notification_counter_count() { return int(admin_notification_counters.size()); }

void admin_notification_counters_clear() {
    admin_notification_counters.clear();
    rtp_timeout_count = 0;
    call_timeout_count = 0;
}
