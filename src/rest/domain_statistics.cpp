#include "rest/domain_statistics.h"
#include "rest/rest_reply.h"
#include "rest/rest_routes.h"
#include "calls/mos_histograms.h"
#include "config/accounts.h"
#include "config/columns/fcmregs.h"
#include "config/columns/trunks.h"
#include "core/clock.h"
#include "core/format.h"
#include "core/pool.h"
#include "core/resource_scope.h"
#include "core/str.h"
#include "core/timer.h"
#include "core/version.h"
#include "rest/rest_auth.h"
#include "rest/rest_query.h"
#include "rest/trunk_resources.h"
#include "rest/rest_replies.h"
#include "sip/registration_statistics.h"
#include "storage/table.h"
#include "util/timezone.h"
#include "web/http_request.h"
#include "web/web_log.h"
#include <vector>

provider<str(usage_owner, int, const str&, const str&)> usage_series_json("usage_series_json", provider_need::required);
provider<str(usage_owner, int, const str&, const str&, const str&, int64_t)> usage_metrics_block(
    "usage_metrics_block", provider_need::required);
provider<str()> memory_statistics_text("memory_statistics_text", provider_need::required);

namespace {

constexpr int offline_window_seconds = 86400;

// A type word and the counter it names.
struct counter_word {
    const char* type;
    const char* counter;
};

const counter_word system_counters[] = {
    {"cpu-max", "cpu_max"},         {"cpu-avg", "cpu_avg"},
    {"cpu2-max", "cpu2_max"},       {"cpu2-avg", "cpu2_avg"},
    {"memory-all", "memory_all"},   {"memory-used", "memory_used"},
    {"memory-script", "memory_javascript"}, {"pagefaults", "pagefaults"},
    {"freezes", "freezes"},         {"calls", "calls_global"},
    {"legs", "legs_global"},        {"registrations", "registrations_global"},
    {"subscriptions", "subscriptions_global"}, {"reg-add", "reg_add_global"},
    {"reg-sub", "reg_sub_global"},  {"sip-udp", "sip_udp"},
    {"sip-tcp", "sip_tcp"},         {"sip-tls", "sip_tls"},
    {"http", "http_tcp"},           {"https", "http_tls"},
    {"tcpsyn", "tcp_syn"},          {"pms", "pms"},
    {"tftp", "tftp"},               {"ftp", "ftp"},
    {"csta", "csta"},               {"ldap", "ldap"},
    {"ldaps", "ldaps"},
};

// The help of a metric: a dictionary key (in "email_performance" unless a
// section is named) or, without a key, the literal text.
struct metric_row {
    const char* metric;
    const char* counter;
    const char* key;
    const char* section;
    const char* literal;
};

const metric_row system_metrics[] = {
    {"system_cpu_srv_max", "cpu_max", "peak_cpu", nullptr, nullptr},
    {"system_cpu_srv_avg", "cpu_avg", "avg_load", nullptr, nullptr},
    {"system_cpu_ctrl_max", "cpu2_max", "peak_cpu", nullptr, nullptr},
    {"system_cpu_ctrl_avg", "cpu2_avg", "peak_cpu", nullptr, nullptr},
    {"system_memory_all", "memory_all", "total_mem", nullptr, nullptr},
    {"system_memory_used", "memory_used", "used_mem", nullptr, nullptr},
    {"system_memory_javascript", "memory_javascript", "script_mem", nullptr, nullptr},
    {"system_pagefaults", "pagefaults", "pagefaults", "reg_graph", nullptr},
    {"system_freezes", "freezes", "freezes", "reg_graph", nullptr},
    {"system_calls_global", "calls_global", "num_calls", nullptr, nullptr},
    {"system_legs_global", "legs_global", "call_legs", nullptr, nullptr},
    {"system_registrations_global", "registrations_global", "num_reg", nullptr, nullptr},
    {"system_subscriptions_global", "subscriptions_global", "reg_sub", nullptr, nullptr},
    {"system_reg_add_global", "reg_add_global", "reg-add", "reg_graph", nullptr},
    {"system_reg_sub_global", "reg_sub_global", "reg-sub", "reg_graph", nullptr},
    {"system_sip_udp", "sip_udp", nullptr, nullptr, "SIP/UDP"},
    {"system_sip_tcp", "sip_tcp", nullptr, nullptr, "SIP/TCP"},
    {"system_sip_tls", "sip_tls", nullptr, nullptr, "SIP/TLS"},
    {"system_http_tcp", "http_tcp", nullptr, nullptr, "HTTP"},
    {"system_http_tls", "http_tls", nullptr, nullptr, "HTTPS"},
    {"system_tcp_syn", "tcp_syn", nullptr, nullptr, "TCP-SYN"},
    {"system_pms", "pms", nullptr, nullptr, "PMS"},
    {"system_tftp", "tftp", nullptr, nullptr, "TFTP"},
    {"system_ftp", "ftp", nullptr, nullptr, "FTP"},
    {"system_csta", "csta", nullptr, nullptr, "CSTA"},
    {"system_ldap", "ldap", nullptr, nullptr, "LDAP"},
    {"system_ldaps", "ldaps", nullptr, nullptr, "LDAPS"},
};

// The counters of a tenant, user or trunk, in the order of their blocks; the
// metric is the member's prefix and the suffix.
struct member_counter {
    const char* type;
    const char* counter;
    const char* suffix;
    const char* key;
    const char* section;
};

const member_counter member_counters[] = {
    {"calls", "calls", "_calls_global", "num_calls", nullptr},
    {"legs", "legs", "_legs_global", "call_legs", nullptr},
    {"registrations", "registrations", "_registrations_global", "num_reg", nullptr},
    {"subscriptions", "subscriptions", "_subscriptions_global", "reg_sub", nullptr},
    {"reg-add", "reg_add", "_reg_add_global", "reg-add", "reg_graph"},
    {"reg-sub", "reg_sub", "_reg_sub_global", "reg-sub", "reg_graph"},
};

// A key the dictionary lacks is its own help: an empty help is a lint finding
// to every scraper.
str help_text(const char* key, const char* section, const char* literal) {
    if (!key) return str(literal);
    str text = dict_translate(str(section ? section : "email_performance"), str(key), str("en"));
    return text.empty() ? str(key) : text;
}

// Which of the member counters an owner has.
bool owner_has(usage_owner owner, const member_counter& m) {
    str counter(m.counter);
    if (owner == usage_owner::tenant) return true;
    if (owner == usage_owner::account) return counter != "legs";
    return counter == "calls";
}

const member_counter* member_counter_of(usage_owner owner, const str& type) {
    for (const member_counter& m : member_counters)
        if (type == m.type) return owner_has(owner, m) ? &m : nullptr;
    return nullptr;
}

// The parts joined with a line feed; the text ends with one, as the format
// wants every line to.
str exposition_join(const std::vector<str>& parts) {
    str out;
    for (size_t i = 0; i < parts.size(); i++) {
        if (i) out.append_char('\n');
        out += parts[i];
    }
    if (out.empty() || out.data()[out.length() - 1] != '\n') out.append_char('\n');
    return out;
}

int64_t wall_ms_now() { return int64_t((usec_time::now().v + 500) / 1000); }

void send_series(http_request& c, const str& body, const char* type) {
    c.send_static_reply(body, str(type), str(), true);
}

void send_exposition(rest_reply& reply, const str& text) { reply.send(200, str("Ok"), str("text/plain"), text); }

void unsupported(rest_reply& reply, int tenant) {
    LOG_WEB(log_webserver, 4, tenant, rest_unsupported_line(str("REST: Unsupported call for stats")));
    reply.refuse(404, "unsupported", str());
}

using mos_text = str (*)(int id, const str& name, const str& help, uint64_t t);
using mos_picture = str (*)(int id);

str member_exposition(usage_owner owner, int id, const str& prefix, const str& header, mos_text mos) {
    int64_t wall_ms = wall_ms_now();
    std::vector<str> parts;
    parts.push_back(format_text("# quilmd %s\n", {format_arg_str(version_string())}));
    parts.push_back(header);
    for (const member_counter& m : member_counters) {
        if (!owner_has(owner, m)) continue;
        parts.push_back(usage_metrics_block(owner, id, str(m.counter), prefix + str(m.suffix),
                                            help_text(m.key, m.section, nullptr), wall_ms));
    }
    parts.push_back(mos(id, prefix + str("_mos"), str("MOS"), uint64_t(wall_ms / 1000)));
    return exposition_join(parts);
}

// The replies every member shares: a counter, "mos", "exposition-format";
// false when the type is none of them.
bool member_reply(http_request& c, rest_reply& reply, usage_owner owner, int id, const str& type, const str& format, const str& prefix,
                  const str& header, mos_text mos, mos_picture image) {
    if (const member_counter* m = member_counter_of(owner, type)) {
        send_series(c, usage_series_json(owner, id, str(m->counter), format), "application/json");
        return true;
    }
    if (type == "mos") {
        send_series(c, image(id), "image/png");
        return true;
    }
    if (type == "exposition-format") {
        send_exposition(reply, member_exposition(owner, id, prefix, header, mos));
        return true;
    }
    return false;
}

str tenant_label(int tenant) { return metric_name_part(domain_name(tenant)); }

str fcm_registrations_json() {
    str out("[");
    bool first = true;
    for (int row = fcmregs::rows.first(); row > 0; row = fcmregs::rows.next(row)) {
        int account = fcmregs::rows.get(row, fcmregs::user).to_int();
        usec_time registered = usec_time::from_seconds_text(fcmregs::rows.get(row, fcmregs::ts));
        if (!first) out.append_char(',');
        first = false;
        out += format_text("{\"token\":%j,\"device\":%j,\"timestamp\":%j,\"user\":%j,\"domain\":%j}",
                           {format_arg_str(fcmregs::rows.get(row, fcmregs::token)),
                            format_arg_str(fcmregs::rows.get(row, fcmregs::device)),
                            format_arg_int64(int64_t(registered.seconds())),
                            format_arg_str(account_name(account)),
                            format_arg_str(domain_name(account_domain_id(account)))});
    }
    out.append_char(']');
    return out;
}

str system_exposition() {
    int64_t wall_ms = wall_ms_now();
    std::vector<str> parts;
    parts.push_back(format_text("# quilmd %s\n", {format_arg_str(version_string())}));
    for (const metric_row& m : system_metrics)
        parts.push_back(usage_metrics_block(usage_owner::system, 0, str(m.counter), str(m.metric),
                                            help_text(m.key, m.section, m.literal), wall_ms));
    parts.push_back(mos_prometheus_system(str("system_mos"), str("MOS"), uint64_t(wall_ms / 1000)));
    return exposition_join(parts);
}

}  // namespace

str metric_name_part(const str& text) {
    str out;
    out.reserve(text.length());
    for (int i = 0; i < text.length(); i++) {
        char ch = text.data()[i];
        bool kept = (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '_';
        out.append_char(kept ? ch : '_');
    }
    return out;
}

void rest_system_stats(const rest_call& request, rest_reply& reply) {
    if (!request.system_admin()) return reply.permission_denied();
    str type, format;
    query_args2(request.query, "type", type, "format", format);
    if (request.method != "GET") return unsupported(reply, 0);
    for (const counter_word& w : system_counters)
        if (type == w.type)
            return send_series(request.connection, usage_series_json(usage_owner::system, 0, str(w.counter), format),
                               "application/json");
    if (type == "fcmtoken") return send_series(request.connection, fcm_registrations_json(), "application/json");
    if (type == "mos") return send_series(request.connection, mos_image_system(), "image/png");
    if (type == "memory") return send_series(request.connection, memory_statistics_text(), "application/json");
    if (type == "callbacks")
        return send_series(request.connection, timer_queue_json(control_timer_queue), "application/json");
    // So written: the monitoring pages ask for it by this type.
    if (type == "buckets") return send_series(request.connection, get_meminfo(), "plain/text");
    if (type == "script-memory") {
        str report;
        query_args1(request.query, "report", report);
        if (!report.empty()) resource_scope_set_memory_threshold(int64_t(report.to_int()) * 1024);
        return send_series(request.connection, str("{}"), "application/json");
    }
    if (type == "exposition-format") return send_exposition(reply, system_exposition());
    unsupported(reply, 0);
}

void rest_domain_statistics(const rest_call& request, rest_reply& reply) {
    // Only an existing tenant has statistics; root credentials pass the
    // check for any id.
    if (request.tenant <= 0) {
        reply.not_found();
        return;
    }
    if (!request.tenant_admin()) {
        reply.permission_denied();
        return;
    }
    str type, format;
    query_args2(request.query, "type", type, "format", format);
    if (request.method == "GET") {
        if (type == "offline")
            return reply.json_ok(registration_offline_history(request.tenant, offline_window_seconds));
        str prefix = str("tenant_") + tenant_label(request.tenant);
        str header = format_text("# Tenant %s (%s)\n", {format_arg_str(domain_name(request.tenant)),
                                                        format_arg_str(domain_display_name(request.tenant))});
        if (member_reply(request.connection, reply, usage_owner::tenant, request.tenant, type, format, prefix, header,
                         mos_prometheus_domain, mos_image_domain))
            return;
    }
    // Logged for the path's tenant, whoever asked.
    unsupported(reply, request.tenant);
}

void rest_user_stats(const rest_call& request, rest_reply& reply) {
    if (!request.user(request.account)) return reply.permission_denied();
    int tenant = account_domain_id(request.account);
    str type, format;
    query_args2(request.query, "type", type, "format", format);
    if (request.method == "GET") {
        str prefix = str("ext_") + tenant_label(tenant) + str("_") + metric_name_part(account_name(request.account));
        str header = format_text("# User %s (%s)\n", {format_arg_str(account_address(request.account)),
                                                      format_arg_str(account_display_name(request.account))});
        if (member_reply(request.connection, reply, usage_owner::account, request.account, type, format, prefix, header,
                         mos_prometheus_extension, mos_image_extension))
            return;
    }
    unsupported(reply, tenant);
}

void rest_domain_trunk_stats(const rest_call& request, rest_reply& reply) {
    // The check answers a refusal itself.
    if (!rest_check_trunk_admin(request, reply)) return;
    str type, trunk_text, format;
    query_args3(request.query, "type", type, "trunk", trunk_text, "format", format);
    int trunk = trunk_text.to_int();
    bool ours =
        trunk > 0 && trunks::rows.exists(trunk) && trunks::rows.get(trunk, trunks::domain) == str(request.tenant);
    if (request.method == "GET" && ours) {
        str prefix = format_text("trunk_%d", {format_arg_int(trunk)});
        str header = format_text("# Trunk %s\n", {format_arg_str(trunks::rows.get(trunk, trunks::name))});
        if (member_reply(request.connection, reply, usage_owner::trunk, trunk, type, format, prefix, header,
                         mos_prometheus_trunk, mos_image_trunk))
            return;
    }
    unsupported(reply, request.tenant);
}
