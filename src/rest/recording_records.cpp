#include "rest/recording_records.h"
#include "clients/admin_notifications.h"
#include "config/accounts.h"
#include "config/columns/recs.h"
#include "config/settings_catalogue.h"
#include "config/time_policy.h"
#include "core/clock.h"
#include "core/format.h"
#include "core/log.h"
#include "storage/disk_table.h"
#include "util/text.h"
#include "util/timezone.h"

str recording_log_append(const str& log, const str& entry) {
    if (log.length() >= 3 && log.at(0) == '[' && log.at(log.length() - 1) == ']')
        return format_text("[%s,%s]", {format_arg_str(log.substr(1, log.length() - 2)), format_arg_str(entry)});
    return format_text("[%s]", {format_arg_str(entry)});
}

void recording_log_access(int recording, const str& user, const str& device, const str& address) {
    if (!recs::rows.exists(recording)) return;
    str entry = format_text("{\"time\":%d,\"user\":%j,\"device\":%j,\"adr\":%j}",
                            {format_arg_int64(int64_t(usec_time::now().seconds())), format_arg_str(user),
                             format_arg_str(device), format_arg_str(address)});
    recs::rows.set(recording, recs::l, recording_log_append(recs::rows.get(recording, recs::l), entry), true);
}

str recording_deletion_text(int recording, const str& user, const str& device, const str& address) {
    int tenant = recs::rows.get(recording, recs::d).to_int();
    int64_t start = int64_t(recs::rows.get(recording, recs::t).to_unsigned());
    local_time_fields f = time_to_local_fields(start, timezone_of_domain(tenant));
    str when = format_text("%04d%02d%02d %02d:%02d:%02d",
                           {format_arg_int(f.year), format_arg_int(f.month), format_arg_int(f.day),
                            format_arg_int(f.hour), format_arg_int(f.minute), format_arg_int(f.second)});
    auto name_of = [](const str& id) { return id.empty() ? str() : account_name(id.to_int()); };
    struct line {
        const char* label;
        str value;
    };
    const line lines[] = {
        {"ByUser:    ", user},
        {"Device:    ", device},
        {"Address:   ", address},
        {"Domain:    ", tenant > 0 ? domain_name(tenant) : str()},
        {"From:      ", recs::rows.get(recording, recs::F)},
        {"To:        ", recs::rows.get(recording, recs::T)},
        {"Start:     ", when},
        {"Duration:  ", recs::rows.get(recording, recs::D)},
        {"Call-ID:   ", recs::rows.get(recording, recs::c)},
        {"File:      ", recs::rows.get(recording, recs::f)},
        {"Account:   ", name_of(recs::rows.get(recording, recs::a))},
        {"Extension: ", name_of(recs::rows.get(recording, recs::e))},
        {"Status:    ", recs::rows.get(recording, recs::s)},
        {"Codec:     ", recs::rows.get(recording, recs::C)},
        {"Notes:     ", recs::rows.get(recording, recs::n)},
        {"AccessLog: ", recs::rows.get(recording, recs::l)},
    };
    str text;
    for (const line& l : lines) {
        text += l.label;
        text += l.value;
        text.append_char('\n');
    }
    return text;
}

void recording_report_deletion(int recording, const str& user, const str& device, const str& address) {
    int tenant = recs::rows.get(recording, recs::d).to_int();
    str text = recording_deletion_text(recording, user, device, address);
    send_admin_notification(tenant, setting_email_rec_del, str("Call recording deletion"), text_wrap_lines(text, 72),
                            str(), true, true);
    bool system = log_enabled(log_general, 2);
    bool own = tenant > 0 && log_enabled_for_domain(log_general, 2, tenant);
    if (system) log_message(log_general, 2, tenant, str("Call recording deletion"), text);
    if (own) log_message_for_domain(log_general, 2, tenant, str("Call recording deletion"), text);
}
