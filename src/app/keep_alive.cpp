#include "app/keep_alive.h"
#include "app/planned_stop.h"
#include "app/resource_usage.h"
#include "calls/co_lines.h"
#include "config/columns/domains.h"
#include "config/settings.h"
#include "core/callback.h"
#include "core/format.h"
#include "core/log.h"
#include "core/resource_scope.h"
#include "core/timer.h"
#include "features/codes/scheduled_calls.h"
#include "features/service_flags.h"
#include "integrations/contacts/activesync_account.h"
#include "features/feature_hooks.h"
#include "features/queues/queue_callback_notify.h"
#include "features/queues/queue_outbound.h"
#include "sip/sip_services.h"
#include "storage/table.h"
#include "calls/call_records.h"
#include <sys/resource.h>

namespace {

timer keep_alive;
long last_major_faults = 0;
bool named = false;

void arm(int seconds) {
    if (!named) {
        named = true;
        callback_function_register("keep_alive_timer", callback_function_id(keep_alive_timer));
    }
    keep_alive.start(control_timer_queue, usec_from_seconds(seconds), callback_argument(keep_alive_timer));
}

void count_calls() {
    resource_usage_set_calls(cobjs.size(), legs.size());
    for (int tenant : domains::rows.all_ids())
        resource_usage_set_domain_calls(tenant, cobjs.count(cobj_col::domain, tenant), legs.count(leg_col::domain, tenant));
}

void count_page_faults() {
    rusage usage{};
    if (getrusage(RUSAGE_SELF, &usage) != 0) return;
    if (usage.ru_majflt > last_major_faults) resource_usage_count("pagefaults");
    last_major_faults = usage.ru_majflt;
}

}  // namespace

int keep_alive_delay(int64_t unix_seconds) {
    return service_flag_tick_delay(unix_seconds);
}

void keep_alive_start(int delay_seconds) { arm(delay_seconds); }

bool keep_alive_armed() { return keep_alive.is_armed(); }

void keep_alive_timer() {
    resource_scope scope("Keep alive timer");
    check_reboot();
    if (setting_value(setting_reboot_event) == "force") {
        arm(1);
        return;
    }
    int delay = service_flag_clock_tick(false);
    scheduled_calls_process();
    acd_keep_alive_outbound();
    process_co_lines();
    trunk_reregister_timed_out();
    conference_status_update();
    activesync_timer_sync(delay);
    acd_recheck_callback_notifications();
    count_calls();
    count_page_faults();
    LOG_AT(log_general, 9, 0, format_text("Keep alive timer: next run in %d seconds", {format_arg_int(delay)}));
    arm(delay);
}
