/*
 * Carries out a stop requested through the reboot event setting once the system is quiet enough.
 * check_reboot reads the event on each call and returns early while calls or other conditions
 * stand in the way, so it has to be called repeatedly. Going ahead means preparing the stop,
 * noting the reason in a file, finishing pending writes, and ending the process or restarting the
 * machine. The waits block the calling thread.
 */
#include "app/planned_stop.h"
#include "features/queues/activity_records.h"
#include "calls/call_objects.h"
#include "core/file_flusher.h"
#include "app/platform.h"
#include "web/software_update.h"
#include "clients/webclient.h"
#include "config/accounts.h"
#include "config/columns/registrations.h"
#include "config/columns/users.h"
#include "config/settings.h"
#include "core/file.h"
#include "core/log.h"
#include "core/resource_scope.h"
#include "features/feature_hooks.h"
#include "media/media_event_handlers.h"
#include "storage/table.h"
#include "storage/save_log.h"
#include "calls/call_records.h"

namespace {

const str word_next("next");
const str word_force("force");
const str word_update("update");
const str word_exit("exit");
const str reboot_file("reboot.txt");

void log_line(int level, const char* text) {
    LOG_AT(log_general, level, 0, str(text));
}

}  // namespace

bool reboot_action_restarts_machine(const str& action) {
    // An empty action is an unset one; restarting the whole machine must be
    // asked for, never the fallback.
    return !action.empty() && action != word_exit;
}

void wait_secs(int seconds) { platform().sleep_seconds(seconds); }

void prepare_planned_stop() {
    // What the limited lines held back is told before the log ends.
    log_limit_flush();
    registrations::rows.delete_all_rows();
    for (int account : users::rows.all_ids()) acd_agent_record_available(account_domain_id(account), account);
}

void reboot_machine() {
    write_file(str("{\"reason\":\"reboot\"}"), reboot_file);
    log_line(1, "The PBX will be rebooted in 10 seconds...");
    log_line(1, "Writing all the unsaved data to the disk....");
    wait_secs(10);
    if (!platform().reboot_machine()) log_line(1, "Reboot failed");
}

void check_reboot() {
    resource_scope scope("Check reboot");
    str event = setting_value(setting_reboot_event);
    if (event == word_force) {
        // The hang-ups need not empty legs at once; the check below then returns, and the next
        // call tries again with the call objects still left.
        for (int id : cobjs.all_ids()) cobj_hangup(id, 503, str("Service Unavailable"), true);
    }
    if (event == word_next || event == word_force) {
        if (legs.size() != 0) return;
        // A forced stop waits only for the legs to go; next also waits until the web clients are
        // all idle.
        if (event != word_force && !webclient_all_idle()) return;
        // Cleared before the stop, or the restarted process would find the event again and stop
        // once more.
        ctrl_write_registry(setting_reboot_event, str(), true);
        prepare_planned_stop();
        wait_secs(10);
        if (!reboot_action_restarts_machine(setting_value(setting_reboot_action))) {
            log_line(0, "Automatic shutdown");
            write_file(str("{\"reason\":\"exit\"}"), reboot_file);
            wait_secs(1);
            // The process ends without exit handlers: what the flusher holds goes first.
            save_log_finish();
            file_flusher_finish();
            platform().end_process(0, false);
            // Matters where end_process comes back: without it the code below would go on to
            // restart the machine.
            return;
        }
        log_line(0, "Automatic reboot");
        save_log_finish();
        file_flusher_finish();
        reboot_machine();
        wait_secs(60);
        return;
    }
    if (event == word_update) {
        const software_update_status& update = software_update_state();
        // A failed or unfinished update leaves the event set and the process running.
        if (legs.size() != 0 || !update.finished || !update.success) return;
        prepare_planned_stop();
        log_line(0, "Reboot after software update");
        write_file(str("{\"reason\":\"update\"}"), reboot_file);
        save_log_finish();
        file_flusher_finish();
        platform().end_process(0, true);
    }
}
