#include "app/housekeeping.h"
#include "app/resource_usage.h"
#include "app/server_loop.h"
#include "clients/webclient.h"
#include "config/settings.h"
#include "core/callback.h"
#include "core/clock.h"
#include "core/file.h"
#include "core/format.h"
#include "core/log.h"
#include "core/resource_scope.h"
#include "core/str.h"
#include "core/timer.h"
#include "media/media_event_handlers.h"
#include "net/interfaces.h"
#include "net/ip_port.h"
#include "sip/registration_statistics.h"
#include "util/json.h"
#include "calls/mos_histograms.h"

namespace {

constexpr int probe_samples = 120;
constexpr int probe_seconds = 3;
const char* const stats_file = "stats.json";

struct probe_state {
    int media[probe_samples] = {};
    int control[probe_samples] = {};
    int position = 0;
    int public_ip_counter = 0;
    usec_time next_probe;
    timer probe_timer;
    uint32_t attempts = 0, completed = 0, duration = 0;
};

probe_state& probe() {
    static probe_state p;
    return p;
}

bool stats_file_enabled() { return !(setting_value(setting_write_stats) == "false"); }

// Reserved, private, shared and link-scoped ranges are what a service behind a
// proxy or a broken answer may report; none of them reaches the routes.
bool is_public_address(const str& adr) {
    const unsigned char* b = reinterpret_cast<const unsigned char*>(adr.data());
    if (adr.length() == 4) {
        if (is_private_ipv4(b[0], b[1], b[2], b[3])) return false;
        if (b[0] == 0 || b[0] == 127 || b[0] >= 224) return false;        // this network, loopback, multicast, reserved
        if (b[0] == 100 && (b[1] & 0xc0) == 64) return false;              // shared address space
        return true;
    }
    if (adr.length() != 16) return false;
    bool zero_prefix = true;
    for (int i = 0; i < 10; i++)
        if (b[i] != 0) zero_prefix = false;
    if (zero_prefix) return false;                                           // ::, ::1, mapped and compatible forms
    if ((b[0] & 0xfe) == 0xfc) return false;                                 // unique local
    if (b[0] == 0xfe && (b[1] & 0xc0) == 0x80) return false;                 // link local
    if (b[0] == 0xff) return false;                                          // multicast
    if (b[0] == 0x20 && b[1] == 0x01 && b[2] == 0x0d && b[3] == 0xb8) return false;   // documentation
    return true;
}

void public_ip_check() {
    int interval = setting_value(setting_ip_public_ip_interval).to_int();
    if (interval <= 5) return;
    probe_state& p = probe();
    p.public_ip_counter += probe_seconds;
    if (p.public_ip_counter < interval && p.public_ip_counter != probe_seconds) return;
    if (p.public_ip_counter >= interval) p.public_ip_counter -= interval;
    for (int index : {int(setting_ip_public_ip_service_url), int(setting_ip_public_ip_service_url6)}) {
        str url = setting_value(index);
        if (!url.empty()) public_ip_request(url);
    }
}

void arm_probe() {
    probe_state& p = probe();
    if (p.next_probe.is_zero()) p.next_probe = scheduler_now();
    p.next_probe.add_seconds(probe_seconds);
    p.probe_timer.start_at(control_timer_queue, p.next_probe, callback_argument(performance_probe));
}

}  // namespace

void performance_probe_start() {
    callback_function_register("performance_probe", callback_function_id(performance_probe));
    probe_state& p = probe();
    p.position = 0;
    for (int i = 0; i < probe_samples; i++) p.media[i] = p.control[i] = 0;
    p.probe_timer.start(control_timer_queue, usec_from_seconds(probe_seconds), callback_argument(performance_probe));
}

int performance_probe_latest(bool control_thread) {
    const probe_state& p = probe();
    int latest = p.position == 0 ? probe_samples - 1 : p.position - 1;
    return control_thread ? p.control[latest] : p.media[latest];
}

void samples_max_avg(const int samples[120], int& highest, int& average) {
    highest = samples[0];
    int sum = 0;
    for (int i = 0; i < probe_samples; i++) {
        if (samples[i] > highest) highest = samples[i];
        sum += samples[i];
    }
    average = (sum + probe_samples / 2) / probe_samples;
}

void performance_probe() {
    resource_scope scope("Performance probe");
    probe_state& p = probe();
    p.media[p.position] = rtp_load_percent();
    p.control[p.position] = (main_thread_load() + 50) / 100;
    if (++p.position == probe_samples) {
        p.position = 0;
        int highest, average;
        samples_max_avg(p.media, highest, average);
        resource_usage_by_name(str("cpu_max")).add(highest);
        resource_usage_by_name(str("cpu_avg")).add(average);
        samples_max_avg(p.control, highest, average);
        resource_usage_by_name(str("cpu2_max")).add(highest);
        resource_usage_by_name(str("cpu2_avg")).add(average);
        stats_file_write();
        registration_snapshot_start();
    }
    public_ip_check();
    arm_probe();
}

provider<void(const str&)> public_ip_request("public_ip_request", provider_need::required);

void public_ip_ask(const str& url) {
    webclient_get_url(0, str("publicip"), url,
                      [](const str&, const str&, const str&, int status, const str& body, const http_headers&) {
                          public_ip_response(status, body);
                      });
}

void public_ip_response(int status, const str& body) {
    if (status < 200 || status >= 300) return;
    str text = body;
    if (body.starts_with("{")) text = json_value::from_text(body).get_string(str("ip"));
    text = text.trim(blank_chars);
    if (!is_ip_literal(text)) return;
    str adr = ip_adr_from_text(text);
    if (!is_public_address(adr)) {
        LOG_AT(log_general, 3, 0,
               format_text("Ignoring public IP %s", {format_arg_str(ip_adr_to_text(adr, true))}), body);
        return;
    }
    if (set_public_ip(adr) && log_enabled(log_general, 3))
        log_message(log_general, 3, 0, format_text("Use public IP %s", {format_arg_str(ip_adr_to_text(adr, true))}),
                    body);
}

void stats_file_write() {
    if (!stats_file_enabled()) return;
    usec_time t = scheduler_now();
    usec_time w = usec_time::now();
    probe_state& p = probe();
    str out = format_text("{\"time\":%j", {format_arg_str(w.to_text())});
    for (int i = 0; i < resource_usage_system_count(); i++)
        out += format_text(",\"%s\":%s", {format_arg_str(str(resource_usage_file_key(i))),
                                          format_arg_str(resource_usage_system(i).to_json(t, str()))});
    out += format_text(",\"catt\":%u,\"ccom\":%u,\"duration\":%u,\"mos\":%s}",
                       {format_arg_uint(p.attempts), format_arg_uint(p.completed), format_arg_uint(p.duration),
                        format_arg_str(mos_system_to_json(w.seconds()))});
    write_file(out, str(stats_file));
}

void stats_file_read() {
    if (!stats_file_enabled()) return;
    str text = load_file(str(stats_file), true);
    if (text.empty()) return;
    json_value v = json_value::from_text(text);
    probe_state& p = probe();
    p.attempts += uint32_t(v.get_int(str("catt")));
    p.completed += uint32_t(v.get_int(str("ccom")));
    p.duration += uint32_t(v.get_int(str("duration")));
    usec_time saved_wall = usec_time::from_seconds_text(v.get_string(str("time")));
    if (v.type() == json_type_object) {
        auto mos = v.object_members().find(str("mos"));
        if (mos != v.object_members().end())
            mos_system_from_json(saved_wall.seconds(), usec_time::now().seconds(), mos->second);
    }
    int64_t age = usec_time::diff_seconds(usec_time::now(), saved_wall);
    if (age >= 86401) return;
    // Signed: after a reboot the saving time lies before the scheduler clock's zero.
    int64_t saved_us = int64_t(scheduler_now().v) - age * 1000000;
    for (int i = 0; i < resource_usage_system_count(); i++)
        resource_usage_system(i).restore_us(saved_us, v.get_array(str(resource_usage_file_key(i))));
}

void call_totals_count(bool answered, int seconds) {
    probe_state& p = probe();
    if (!answered) {
        p.attempts++;
        return;
    }
    p.completed++;
    p.duration += uint32_t(seconds);
}

int call_totals_attempts() { return int(probe().attempts); }
int call_totals_completed() { return int(probe().completed); }
int call_totals_duration() { return int(probe().duration); }

void performance_probe_reset() {
    probe_state& p = probe();
    p.probe_timer.cancel();
    p = probe_state();
}
