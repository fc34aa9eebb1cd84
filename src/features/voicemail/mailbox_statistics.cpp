/*
 * Builds a flat JSON object by hand from two counters. Zero counts are left out, and the comma
 * goes in only before a further member, so the text stays valid.
 */
#include "features/voicemail/mailbox_statistics.h"
#include "clients/admin_notifications.h"
#include "config/email_index.h"
#include "core/format.h"

str mailbox_memory_statistics() {
    str members;
    auto add = [&](const char* name, int count) {
        if (count == 0) return;
        if (!members.empty()) members += ",";
        members += format_text("\"%s\":%d", {format_arg_cstr(name), format_arg_int(count)});
    };
    add("mail_counters", admin_notification_counter_count());
    add("email_extension", email_index_tenant_count());
    return format_text("{%s}", {format_arg_str(members)});
}
