#include "rest/system_log.h"
#include "rest/rest_reply.h"
#include "rest/rest_routes.h"
#include "config/accounts.h"
#include "core/format.h"
#include "core/log.h"
#include "media/audio_cache.h"
#include "util/text.h"

str log_record_json(const log_record& r) {
    int64_t seconds = int64_t(r.time.v / 1000000);
    int64_t millis = int64_t((r.time.v % 1000000 + 500) / 1000);
    if (millis >= 1000) {
        seconds++;
        millis -= 1000;
    }
    str ts = format_text("%d.%03d", {format_arg_int64(seconds), format_arg_int(int(millis))});
    str tenant = r.tenant ? domain_name(r.tenant) : str();
    if (is_valid_utf8(r.attachment))
        return format_text("{\"level\":%j,\"domain\":%j,\"ts\":%s,\"group\":%j,\"msg\":%j,\"att\":%j}",
                           {format_arg_int(r.level), format_arg_str(tenant), format_arg_str(ts),
                            format_arg_str(log_category_names(r.category)), format_arg_str(r.text),
                            format_arg_str(r.attachment)});
    return format_text("{\"level\":%j,\"domain\":%j,\"ts\":%s,\"group\":%j,\"msg\":%j,\"hex\":\"%x\"}",
                       {format_arg_int(r.level), format_arg_str(tenant), format_arg_str(ts),
                        format_arg_str(log_category_names(r.category)), format_arg_str(r.text),
                        format_arg_str(r.attachment)});
}

void rest_system_log(const rest_call& request, rest_reply& reply) {
    if (!request.system_admin()) return reply.permission_denied();
    if (request.method == "GET") {
        str out;
        for (const log_record& r : log_buffer_global().records) {
            if (!out.empty()) out += ',';
            out += log_record_json(r);
        }
        return reply.json_ok("[" + out + "]");
    }
    if (request.method == "DELETE") {
        log_clear();
        return reply.json_ok(str("{}"));
    }
    reply.unsupported_text(str("REST: Unsupported call for domain admins"));
}

void rest_system_audiocache(const rest_call& request, rest_reply& reply) {
    if (!request.system_admin()) return reply.permission_denied();
    if (request.method != "GET") return reply.unsupported_text(str("REST: Unsupported call for domain admins"));
    reply.json_ok(get_cache_filenames());
}
