/*
 * Writes a call's log lines and removes its rows from the call and leg stores on an immediate
 * hang-up. The remaining entry points have empty bodies, so calling them changes nothing.
 */
#include "app/call_control.h"
#include "config/catalogue.h"
#include "core/format.h"
#include "core/log.h"
#include "storage/object_store.h"

void cobj_log(int call_object, int category, int level, int tenant, const str& text, const str& extra) {
    (void)call_object;
    // The two gates are independent: a line may go to both logs, to one or to neither. Tenant 0
    // reaches the system log at most.
    if (log_enabled(category, level)) log_message(category, level, tenant, text, extra);
    if (tenant > 0 && log_enabled_for_domain(category, level, tenant))
        log_message_for_domain(category, level, tenant, text, extra);
}

void cobj_hangup(int call_object, int code, const str& reason, bool immediate) {
    // Read first, because the row that holds the domain may be deleted below.
    int tenant = cobjs.get(call_object, str("domain")).to_int();
    cobj_log(call_object, log_general, 5, tenant,
             format_text("Hangup with code %d and reason %s", {format_arg_int(code), format_arg_str(reason)}),
             empty_str);
    // Without immediate, the hang-up is only logged and the rows stay.
    if (!immediate) return;
    // The legs go before the call object, so that no leg's ref points to a deleted row.
    legs.delete_where(str("ref"), str(call_object));
    cobjs.delete_row(call_object);
}

void call_leg_port_closed(const str&, const str&, const str&) {}

void call_playback_ended(int, const str&) {}

void call_dtmf_process(int, char) {}

void legs_release_colines(int) {}

void call_control_reset() {}

void media_file_invalidate(int, const str&, bool) {}

void account_websocket_send(int, const str&) {}

void fax_job_progress(int, const str&, const str&, const str&, const str&) {}

void media_file_written(int, const str&, const str&) {}

void script_stream(int, const str&) {}

void script_call_contexts_end() {}

void dtlsclean_send(int) {}
