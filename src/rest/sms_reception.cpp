#include "rest/sms_reception.h"
#include "config/columns/chat.h"
#include "config/columns/smsnumber.h"
#include "config/columns/smsprovider.h"
#include "config/settings.h"
#include "core/format.h"
#include "features/messages/sms_numbers.h"
#include "net/framing.h"
#include "net/ip_port.h"
#include "rest/rest_auth.h"
#include "script/js_hooks.h"
#include "storage/disk_table.h"
#include "storage/table.h"
#include "util/text.h"
#include "net/tcp_connection.h"
#include "web/http_request.h"
#include "web/web_log.h"

bool receive_sms_for_prefix(http_request& c, int tenant, int provider, int policy, const str& method,
                            const str& local_path, const str& prefix, const str& request, const str& addresses) {
    int q = local_path.find('?');
    str path = q < 0 ? local_path : local_path.left(q);
    std::vector<str> segments = str_split(path, '/', -1);
    if (segments.empty() || prefix.empty() || !(segments[0] == prefix)) return false;
    if (!address_list_allows(addresses, c.tcp.socket.remote_adr().adr)) {
        LOG_WEB(log_webserver, 6, tenant,
                format_text("SMS prefix %s from IP address %s does not match address list %s",
                            {format_arg_str(prefix), format_arg_str(ip_adr_to_text(c.tcp.socket.remote_adr().adr, true)),
                             format_arg_str(addresses)}));
        return false;
    }
    if (segments.size() < 3) {
        str body = message_body_after_blank_line(request);
        LOG_WEB(log_webserver, 8, tenant, str("Receive SMS"), body);
        sms_script_answer answer;
        answer.explanation = str("Ok");
        answer.type = str("application/json");
        answer.content = str("true");
        js_sms_receive(tenant, provider, policy, method, local_path, body, answer);
        c.send_bare_reply(answer.code, answer.explanation, answer.type, answer.content);
        return true;
    }
    str id = segments[1];
    int row = id.is_digits() ? id.to_int() : 0;
    str key = segments[2].field(0, '.');
    if (row > 0 && chat::rows.exists(row) && !key.empty() && key == chat::rows.get(row, chat::p)) {
        str media = chat::rows.get(row, chat::t), type = chat::rows.get(row, chat::c);
        if (method == "HEAD") {
            LOG_WEB(log_webserver, 6, tenant, format_text("Sending MMS media head %r", {format_arg_str(id)}));
            c.send_static_head_reply(media, type, str(), true);
        } else {
            LOG_WEB(log_webserver, 6, tenant, format_text("Sending MMS media content %r", {format_arg_str(id)}));
            c.send_static_reply(media, type, str(), true);
        }
        return true;
    }
    LOG_WEB(log_webserver, 7, tenant, format_text("MMS media content not found for %r", {format_arg_str(id)}));
    c.send_error_page(404, str("Not Found"), str("File was not found"), str());
    return true;
}

bool receive_sms_request_run(http_request& c, int tenant, const str& method, const str& local_path,
                             const str& request, const str&) {
    if (tenant != 0 && domain_sms_mode(tenant) == "domain") {
        for (int row = smsnumber::rows.first(); row > 0; row = smsnumber::rows.next(row)) {
            if (!(smsnumber::rows.get(row, smsnumber::domain) == str(tenant))) continue;
            int provider = smsnumber::rows.get(row, smsnumber::provider).to_int();
            str prefix = smsnumber::rows.get(row, smsnumber::prefix);
            if (provider <= 0 || !smsprovider::rows.exists(provider) || prefix.empty()) continue;
            if (receive_sms_for_prefix(c, tenant, provider, smsnumber::rows.get(row, smsnumber::policy).to_int(),
                                       method, local_path, prefix, request,
                                       smsprovider::rows.get(provider, smsprovider::aadr)))
                return true;
        }
        return false;
    }
    if (setting_value(setting_sms_provider).empty()) return false;
    return receive_sms_for_prefix(c, tenant, 0, 0, method, local_path, setting_value(setting_sms_recv_prefix),
                                  request, setting_value(setting_sms_recv_aadr));
}
