#include "rest/tenant_status_lists.h"
#include "rest/rest_reply.h"
#include "rest/rest_routes.h"
#include "config/accounts.h"
#include "config/columns/audiofiles.h"
#include "config/columns/fcmregs.h"
#include "config/columns/registrations.h"
#include "core/clock.h"
#include "core/format.h"
#include "core/log.h"
#include "storage/table.h"
#include "util/text.h"

provider<void(std::vector<str>& out, const str& language)> device_dial_plan_list("device_dial_plan_list",
                                                                                 provider_need::required);

namespace {

str joined(const std::vector<str>& items) {
    str out = "[";
    for (size_t i = 0; i < items.size(); i++) {
        if (i) out += ',';
        out += items[i];
    }
    return out + "]";
}

int64_t seconds_to(const str& hex_time, int64_t now_usec, bool until) {
    if (hex_time.empty()) return 0;
    int64_t t = int64_t(usec_time::from_hex(hex_time).v);
    return until ? seconds_between_rounded(t, now_usec) : seconds_between_rounded(now_usec, t);
}

str audio_entry(int row, bool with_domain) {
    str out = format_text("{\"id\":%d,\"name\":%j,\"type\":%j,\"description\":%j",
                          {format_arg_int(row), format_arg_str(audiofiles::rows.get(row, audiofiles::name)),
                           format_arg_str(audiofiles::rows.get(row, audiofiles::atype)),
                           format_arg_str(audiofiles::rows.get(row, audiofiles::desc))});
    if (with_domain) out += format_text(",\"domain\":%j", {format_arg_str(audiofiles::rows.get(row, audiofiles::domain))});
    return out + "}";
}

}  // namespace

int64_t seconds_between_rounded(int64_t a, int64_t b) {
    int64_t d = a - b + 500000;
    return d >= 0 ? d / 1000000 : -((-d + 999999) / 1000000);
}

str tenant_log_record_json(const log_record& r) {
    int64_t usec = int64_t(r.time.v);
    int64_t ms = (usec + 500) / 1000;
    str head = format_text("{\"level\":%d,\"ts\":%d.%s,\"group\":%j,\"msg\":%j,\"att\":",
                           {format_arg_int(r.level), format_arg_int64(ms / 1000), format_arg_str(str(int(ms % 1000), 3)),
                            format_arg_str(log_category_names(r.category)), format_arg_str(r.text)});
    if (is_valid_utf8(r.attachment)) return head + format_text("%j}", {format_arg_str(r.attachment)});
    return head + format_text("\"%x\"}", {format_arg_str(r.attachment)});
}

void rest_domain_registrations(const rest_call& request, rest_reply& reply) {
    if (!request.tenant_admin()) return reply.permission_denied();
    if (request.method != "GET") return reply.unsupported(str("domain admins"));
    int64_t now = int64_t(scheduler_now().v);
    std::vector<str> items;
    for (int row : registrations::rows.find_all(registrations::domain, str(request.tenant))) {
        if (!registrations::rows.get(row, registrations::event).empty()) continue;
        int user = registrations::rows.get(row, registrations::fuser).to_int();
        items.push_back(format_text(
            "{\"id\":%d,\"user\":%j,\"ua\":%j,\"duration\":%d,\"total\":%d,\"www\":%j,\"username\":%j,\"contact\":%j,"
            "\"adr\":%j}",
            {format_arg_int(user), format_arg_str(account_name(user)),
             format_arg_str(registrations::rows.get(row, registrations::user_agent)),
             format_arg_int64(seconds_to(registrations::rows.get(row, registrations::date), now, true)),
             format_arg_int64(seconds_to(registrations::rows.get(row, registrations::start), now, false)),
             format_arg_str(registrations::rows.get(row, registrations::www)),
             format_arg_str(registrations::rows.get(row, registrations::un)),
             format_arg_str(registrations::rows.get(row, registrations::contact)),
             format_arg_str(registrations::rows.get(row, registrations::adr))}));
    }
    for (int row : fcmregs::rows.find_all(fcmregs::domain, str(request.tenant))) {
        str token = fcmregs::rows.get(row, fcmregs::token);
        items.push_back(format_text("{\"id\":%d,\"event\":\"wakeup\",\"user\":%j,\"contact\":%j,\"ua\":%j,\"token\":%j}",
                                    {format_arg_int(row),
                                     format_arg_str(account_name(fcmregs::rows.get(row, fcmregs::user).to_int())),
                                     format_arg_str(token), format_arg_str(fcmregs::rows.get(row, fcmregs::ua)),
                                     format_arg_str(token)}));
    }
    reply.json_ok(joined(items));
}

void rest_domain_log(const rest_call& request, rest_reply& reply) {
    if (!request.tenant_admin()) return reply.permission_denied();
    if (request.method == "GET") {
        std::vector<str> items;
        for (const log_record& r : log_buffer_for_domain(request.tenant).records)
            items.push_back(tenant_log_record_json(r));
        return reply.json_ok(joined(items));
    }
    if (request.method == "DELETE") {
        log_clear_for_domain(request.tenant);
        return reply.json_ok(str("{}"));
    }
    reply.unsupported(str("domain admins"));
}

void rest_system_audiofiles(const rest_call& request, rest_reply& reply) {
    if (!request.system_admin()) return reply.permission_denied();
    if (request.method != "GET") return reply.unsupported(str("domain admins"));
    std::vector<str> items;
    for (int row : audiofiles::rows.all_ids()) items.push_back(audio_entry(row, true));
    reply.json_ok(joined(items));
}

void rest_domain_audiofiles(const rest_call& request, rest_reply& reply) {
    if (!request.tenant_admin()) return reply.permission_denied();
    if (request.method != "GET") return reply.unsupported(str("domain admins"));
    std::vector<str> items;
    for (int row : audiofiles::rows.find_all(audiofiles::domain, str(request.tenant)))
        items.push_back(audio_entry(row, false));
    for (int row : audiofiles::rows.find_all(audiofiles::domain, str())) items.push_back(audio_entry(row, false));
    reply.json_ok(joined(items));
}

void rest_domain_pnp_dialplans(const rest_call& request, rest_reply& reply) {
    const str& language = request.segment(4);
    if (!request.tenant_admin()) return reply.permission_denied();
    if (request.method != "GET") return reply.unsupported(str("domain admins"));
    std::vector<str> items;
    device_dial_plan_list(items, language);
    reply.json_ok(joined(items));
}
