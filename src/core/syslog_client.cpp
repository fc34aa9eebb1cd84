/*
 * Formats log records as syslog datagrams and hands them to a transport reached through providers.
 * Configuring takes the host name, opens the transport, copies the prefix setting and only then
 * switches sending on; while it is off, sending does nothing. The copied mode and host name are
 * file-wide state shared by every client object, whereas the enabled flag belongs to each object.
 * Formatting works from its arguments alone, apart from the domain names it asks of the providers.
 */
#include "core/syslog_client.h"
#include "core/format.h"
#include "core/log.h"
#include "core/str.h"
#include <ctime>
#include <unistd.h>

provider<bool(const str&)> syslog_transport_open("syslog_transport_open", provider_need::required);
provider<void(const str&)> syslog_transport_send("syslog_transport_send", provider_need::required);
provider<str(int)> syslog_domain_name("syslog_domain_name", provider_need::required);
provider<str(int)> syslog_domain_display_name("syslog_domain_display_name", provider_need::required);

namespace {
str prefix_setting;
str client_mode;
str client_host;
const char* const month_names[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr int max_datagram = 1024;
}  // namespace

void syslog_set_prefix_setting(const str& value) { prefix_setting = value; }

void syslog_client::configure(const str& destination) {
    if (destination.empty()) {
        is_enabled = false;
        LOG_AT(log_app, 7, 0, str("syslog is disabled on the PBX"));
        return;
    }
    char host[128];
    if (gethostname(host, sizeof host) == 0) {
        // gethostname may leave a truncated name without its terminating zero.
        host[sizeof host - 1] = 0;
        client_host = host;
    } else {
        client_host = "unknown-pbx";
    }
    if (!syslog_transport_open(destination)) {
        // A name or an unreadable address: nothing would reach the intended server.
        is_enabled = false;
        LOG_AT(log_app, 1, 0,
               format_text("syslog destination %s is not an address; syslog stays off", {format_arg_str(destination)}));
        return;
    }
    LOG_AT(log_app, 1, 0, format_text("syslog messages will be sent to %s", {format_arg_str(destination)}));
    // Copied only here, so a changed setting leaves the layout of records alone until the next
    // successful configure.
    client_mode = prefix_setting;
    is_enabled = true;
}

str syslog_datagram(const str& mode, const str& host_name, int domain_id, int level, const str& text,
                    const str& attachment, const tm& local_time) {
    // Levels fold into the eight syslog severities: below 0 becomes 0, 0 to 4 stay, 5 and 6 become
    // 5, 7 becomes 6, anything higher 7.
    int severity = level <= 4 ? (level < 0 ? 0 : level) : (level <= 6 ? 5 : (level == 7 ? 6 : 7));
    // 128 is facility 16 times 8: level 6 has severity 5 and gives "<133>", which a receiver
    // splits into 133 / 8 = 16 and 133 % 8 = 5.
    str priority = format_text("<%03d>", {format_arg_int(128 + severity)});
    int month = local_time.tm_mon;
    // tm_mon counts from 0; a value outside the table must not index it.
    const char* mon = (month >= 0 && month <= 11) ? month_names[month] : "Jan";
    str stamp = format_text("%s %02d %02d:%02d:%02d",
                            {format_arg_cstr(mon), format_arg_int(local_time.tm_mday), format_arg_int(local_time.tm_hour),
                             format_arg_int(local_time.tm_min), format_arg_int(local_time.tm_sec)});
    str out;
    if (mode == "prefix") {
        str name = domain_id > 0 ? syslog_domain_display_name(domain_id) : str();
        out = format_text("%s: %s%s %s %s", {format_arg_str(name), format_arg_str(priority), format_arg_str(stamp),
                                              format_arg_str(host_name), format_arg_str(text)});
    } else if (mode == "postfix") {
        // Without a positive domain id the provider is not asked, and the record ends in "()".
        str name = domain_id > 0 ? syslog_domain_name(domain_id) : str();
        out = format_text("%s%s %s %s (%s)", {format_arg_str(priority), format_arg_str(stamp), format_arg_str(host_name),
                                               format_arg_str(text), format_arg_str(name)});
    } else {
        out = format_text("%s%s %s %s", {format_arg_str(priority), format_arg_str(stamp), format_arg_str(host_name),
                                          format_arg_str(text)});
    }
    if (!attachment.empty()) {
        out += ' ';
        out += attachment;
    }
    // The cut takes the end, so an attachment is shortened before the text.
    if (out.length() > max_datagram) out = out.left(max_datagram);
    return out;
}

void syslog_client::send(int domain_id, int level, const str& text, const str& attachment, const tm& local_time) {
    if (!is_enabled) return;
    syslog_transport_send(syslog_datagram(client_mode, client_host, domain_id, level, text, attachment, local_time));
}
