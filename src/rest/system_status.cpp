#include "rest/system_status.h"
#include "rest/rest_reply.h"
#include "rest/rest_routes.h"
#include "calls/call_hangup.h"
#include "clients/admin_notifications.h"
#include "clients/webclient.h"
#include "calls/call_records.h"
#include "config/columns/cdr.h"
#include "config/columns/cdre.h"
#include "config/columns/cdri.h"
#include "config/columns/cdrt.h"
#include "config/columns/domains.h"
#include "config/columns/users.h"
#include "core/clock.h"
#include "core/format.h"
#include "core/log.h"
#include "core/pool.h"
#include "core/version.h"
#include "net/dns_config.h"
#include "net/interfaces.h"
#include "net/ip_port.h"
#include "rest/rest_query.h"
#include "rest/rest_replies.h"
#include "sip/transmit.h"
#include "sip/transport_receive.h"
#include "storage/disk_table.h"
#include "storage/table.h"
#include "net/tcp_connection.h"
#include "web/http_request.h"
#include "web/web_session.h"
#include <algorithm>
#include <sys/statfs.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Nothing counts alert mails yet; the snapshot still carries the member.
int64_t email_alert_count = 0;

str joined_addresses(const std::vector<str>& addresses) {
    str out;
    for (const str& a : addresses) {
        if (!out.empty()) out += ',';
        rest_json_append(out, a);
    }
    return out;
}

str own_addresses(int raw_length) {
    std::vector<str> texts;
    for (const str& raw : get_system_ip_addresses(true))
        if (raw.length() == raw_length) texts.push_back(ip_adr_to_text(raw, false));
    std::sort(texts.begin(), texts.end(), [](const str& a, const str& b) { return a.compare(b) < 0; });
    texts.erase(std::unique(texts.begin(), texts.end(), [](const str& a, const str& b) { return a == b; }),
                texts.end());
    return joined_addresses(texts);
}

str disk_available(const str& cwd) {
    struct statfs fs {};
    if (cwd.empty() || statfs(std::string(cwd.data(), size_t(cwd.length())).c_str(), &fs) != 0 || fs.f_blocks == 0) return str();
    uint64_t percent = uint64_t(fs.f_bavail) * 100 / uint64_t(fs.f_blocks);
    return format_text("%d%%", {format_arg_int(int(percent))});
}

}  // namespace

str system_status_json() {
    char buffer[1024];
    str cwd = getcwd(buffer, sizeof buffer) ? str(buffer) : str();
    std::vector<str> dns;
    for (const str& raw : get_dns_servers()) dns.push_back(ip_adr_to_text(raw, true));
    usec_time started = server_start_time();
    int64_t uptime = started.v ? int64_t((scheduler_now().v - started.v + 500000) / 1000000) : 0;
    str version = format_text("%s (Linux64)", {format_arg_str(version_string())});
    str build = format_text("%s %s", {format_arg_str(build_date_string()), format_arg_str(build_time_string())});
    return format_text(
        "{\"version\":%j,\"build_date\":%j,\"cwd\":%j,\"mac\":%j,\"dns_servers\":[%s],\"pbx_server_ip\":[%s],"
        "\"pbx_server_ip6\":[%s],\"obj_cdrs\":%j,\"trunk_cdrs\":%j,\"ext_cdr\":%j,\"ivr_cdr\":%j,"
        "\"total_calls\":%j,\"total_attempts\":%j,\"total_duration\":%j,\"current_calls\":%j,"
        "\"current_legs\":%j,\"sip_transmit\":%j,\"sip_receive\":%j,\"email_sent\":%j,\"email_rejected\":%j,"
        "\"email_alert\":%j,\"fsstat\":%j,\"http_client\":%j,\"uptime\":%j,\"memstat\":%j,\"memstat2\":%j,"
        "\"http_sessions\":%j,\"http_requests\":%j,\"domains\":%j,\"users\":%j}",
        {format_arg_str(version), format_arg_str(build), format_arg_str(cwd), format_arg_str(get_mac_info()),
         format_arg_str(joined_addresses(dns)), format_arg_str(own_addresses(4)), format_arg_str(own_addresses(16)),
         format_arg_int(cdr::rows.row_count()), format_arg_int(cdrt::rows.row_count()),
         format_arg_int(cdre::rows.row_count()), format_arg_int(cdri::rows.row_count()),
         format_arg_int64(int64_t(calls_answered)), format_arg_int64(int64_t(calls_unanswered)),
         format_arg_int64(int64_t(talk_seconds_total)), format_arg_int(cobjs.size()), format_arg_int(legs.size()),
         format_arg_int64(int64_t(sip_packets_sent())), format_arg_int64(int64_t(sip_received_count())),
         format_arg_int64(email_counter("email_sent")), format_arg_int64(email_counter("email_rejected")),
         format_arg_int64(email_alert_count), format_arg_str(disk_available(cwd)), format_arg_str(web_requests_size()),
         format_arg_int64(uptime), format_arg_str(str(str_pool_bytes_allocated() / 1024)),
         format_arg_str(str(str_pool_bytes_in_use() / 1024)), format_arg_int(web_session_count()),
         format_arg_int(tcp_connection_count()), format_arg_int(domains::rows.row_count()),
         format_arg_int(users::rows.row_count())});
}

void rest_system_status(const rest_call& request, rest_reply& reply) {
    if (!request.system_admin()) return reply.permission_denied();
    if (request.method != "GET") return reply.unsupported_text(str("REST: Unsupported call"));
    str detail, reset;
    query_args2(request.query, "detail", detail, "reset", reset);
    if (detail == "webclient") return reply.json_ok(webclient_status_json());
    if (reset == "webclient") {
        webclient_reset_all();
        return reply.json_ok(str("true"));
    }
    reply.json_ok(system_status_json());
}
