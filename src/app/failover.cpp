#include "app/failover.h"
#include "app/data_load.h"
#include "app/options.h"
#include "clients/action_url.h"
#include "clients/webclient.h"
#include "config/columns/trunks.h"
#include "core/callback.h"
#include "core/file.h"
#include "core/format.h"
#include "core/log.h"
#include "core/resource_scope.h"
#include "core/str.h"
#include "core/timer.h"
#include "sip/sip_services.h"
#include "storage/table.h"
#include "util/json.h"
#include "util/text.h"
#include "util/xml.h"
#include <list>
#include <map>

namespace {

struct failover_settings {
    int interval = 0;
    int failures = 5;
    str primary;
    str validate;
    str action_url = str("{}");
};

failover_settings settings;
int state = failover_starting;
int failure_count = 0;
timer poll_timer;
// The key of the check under way, empty when none is: "<state> <sequence>".
// An answer counts only when it is the answer to that check.
str outstanding;
unsigned sequence = 0;

const char* const state_names[] = {"starting", "waiting", "verifying", "failover"};

void log_line(int level, const str& text) { LOG_AT(log_general, level, 0, text); }

}  // namespace

str failover_file_path() { return options.server_dir + "quilmd-failover.xml"; }

void failover_settings_load() {
    state = failover_starting;
    outstanding.clear();
    str text = load_file(failover_file_path(), true);
    if (text.empty()) return;
    xml_element root(text, 1);
    str interval, failures;
    root.child_contents(str("Interval"), interval, str("Failures"), failures, str("Primary"), settings.primary,
                        str("Validate"), settings.validate, str("ActionUrl"), settings.action_url);
    settings.interval = interval.to_int();
    settings.failures = failures.to_int();
    failover_apply();
}

void failover_settings_save() {
    str text = format_text("<?xml version=\"1.0\"?>\n<Failover>\n  <Interval>%d</Interval>\n  <Failures>%d</Failures>\n"
                           "  <Primary>%m</Primary>\n  <Validate>%m</Validate>\n  <ActionUrl>%m</ActionUrl>\n"
                           "</Failover>\n",
                           {format_arg_int(settings.interval), format_arg_int(settings.failures),
                            format_arg_str(settings.primary), format_arg_str(settings.validate),
                            format_arg_str(settings.action_url)});
    write_file(text, failover_file_path());
    failover_apply();
}

void failover_apply() {
    if (settings.interval <= 0) {
        log_line(5, str("Clear failover checking"));
        poll_timer.cancel();
        return;
    }
    log_line(5, format_text("Check failover every %ds", {format_arg_int(settings.interval)}));
    poll_timer.start(control_timer_queue, int64_t(settings.interval) * 1000000, callback_argument(failover_poll));
}

str failover_to_json() {
    return format_text("{\"interval\":%j,\"failures\":%j,\"primary\":%j,\"validate\":%j,\"actionurl\":%s,\"state\":%j}",
                       {format_arg_int(settings.interval), format_arg_int(settings.failures),
                        format_arg_str(settings.primary), format_arg_str(settings.validate),
                        format_arg_str(settings.action_url), format_arg_cstr(state_names[state & 3])});
}

void failover_set_from_json(const str& json_text) {
    json_value v = json_value::from_text(json_text);
    if (v.has_string(str("interval"))) settings.interval = v.get_string(str("interval")).to_int();
    if (v.has_string(str("failures"))) settings.failures = v.get_string(str("failures")).to_int();
    if (v.has_string(str("primary"))) settings.primary = v.get_string(str("primary"));
    if (v.has_string(str("validate"))) settings.validate = v.get_string(str("validate"));
    if (v.has_object(str("actionurl"))) {
        const json_value& a = v.get_object(str("actionurl"));
        std::list<str> pieces;
        for (const auto& [name, value] : a.object_members())
            pieces.push_back(format_text("%j:%j", {format_arg_str(name),
                                                   format_arg_str(value.type() == json_type_string ? value.text_value()
                                                                                                   : str())}));
        settings.action_url = format_text("{%s}", {format_arg_str(str_list_join(pieces, ','))});
    }
    failover_settings_save();
}

void failover_poll() {
    resource_scope scope("Poll failover");
    log_line(9, str("Check failover"));
    // One check at a time: a new one while an answer is awaited would let the
    // answers of the two be taken for each other.
    if (outstanding.empty() && state != failover_active) {
        const str& url = state == failover_verifying ? settings.validate : settings.primary;
        str key = format_text("%d %u", {format_arg_int(state), format_arg_uint(++sequence)});
        // Outstanding before the request: a request that fails at once (no
        // address) is answered inside the call.
        outstanding = key;
        if (!webclient_get_url(0, key, url, failover_check_result)) outstanding.clear();
    }
    if (settings.interval > 0)
        poll_timer.start(control_timer_queue, int64_t(settings.interval) * 1000000, callback_argument(failover_poll));
}

void failover_check_result(const str& key, const str&, const str&, int code, const str&, const http_headers&) {
    // Only the answer to the latest check counts, and only in the state it was
    // asked in: a late answer of the primary must not pass for the reference's.
    if (key.empty() || key != outstanding) return;
    outstanding.clear();
    if (key.word(0, str(" ")).to_int() != state) return;
    if (state == failover_active) return;
    if (code == 408 || code == 500) {
        if (state == failover_verifying) {
            log_line(1, str("Reference host check failed, no failover action triggered"));
            state = failover_waiting;
            failure_count = 0;
            return;
        }
        failure_count++;
        if (failure_count < settings.failures) {
            log_line(1, format_text("Primary host check failed %d/%d",
                                    {format_arg_int(failure_count), format_arg_int(settings.failures)}));
            return;
        }
        log_line(1, str("Primary host check failed, starting to verify with reference server"));
        state = failover_verifying;
        return;
    }
    if (state == failover_verifying) {
        log_line(1, str("Reference host check succeeded, starting failover"));
        state = failover_active;
        failover_take_over();
        return;
    }
    failure_count = 0;
    if (state == failover_starting) {
        log_line(3, str("Primary server is available, starting to monitor"));
        state = failover_waiting;
    }
}

void failover_take_over() {
    load_data();
    for (int id : trunks::rows.all_ids()) trunk_reregister(str(id));
    send_action_url(0, settings.action_url, std::map<str, str>());
}

bool failover_checking_enabled() { return settings.interval > 0; }

bool failover_not_triggered() { return state != failover_active; }

int failover_state() { return state; }

int failover_failure_count() { return failure_count; }

str failover_outstanding_key() { return outstanding; }

void failover_reset() {
    settings = failover_settings();
    state = failover_starting;
    failure_count = 0;
    outstanding.clear();
    poll_timer.cancel();
}
