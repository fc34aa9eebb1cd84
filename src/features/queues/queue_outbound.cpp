#include "features/queues/queue_outbound.h"
#include "calls/call_hangup.h"
#include "calls/call_originator.h"
#include "calls/call_legs.h"
#include "calls/call_object.h"
#include "calls/call_phases.h"
#include "calls/call_queries.h"
#include "calls/dial_number.h"
#include "config/account_hooks.h"
#include "config/accounts.h"
#include "config/catalogue.h"
#include "config/columns/acds.h"
#include "config/columns/domains.h"
#include "config/columns/outbounds.h"
#include "core/format.h"
#include "core/log.h"
#include "core/resource_scope.h"
#include "config/lookup.h"
#include "config/queue_settings.h"
#include "core/str.h"
#include "features/queues/queue_availability.h"
#include "features/queues/queue_agents.h"
#include "features/queues/queue_call.h"
#include "features/queues/queue_callbacks.h"
#include "features/queues/queue_events.h"
#include "features/queues/queue_login.h"
#include "sip/name_addr.h"
#include "storage/disk_table.h"
#include "storage/table.h"
#include "calls/call_records.h"

namespace {


void reject(acd_call& view, const str& prompt) {
    view.play(prompt, false);
    view.set_state(acd_phase::rejecting);
}

void enter_queue_context(acd_call& view, int queue) {
    call_set_context(view.call, queue, str("acd"), 0);
    cobjs.set(view.record, cobj_col::handling_account, queue);
}

}  // namespace

void acd_start_outbound_list(acd_call& view, int queue, int agent, bool start) {
    cobj_set_phase(view.call, str());
    enter_queue_context(view, queue);
    cobjs.set(view.record, cobj_col::wakeup_room, str());
    view.queue = queue;
    view.tenant = account_domain_id(queue);
    str queue_name = account_name(queue);
    if (!acd_agent_logged_in(agent, queue)) {
        view.log(5, format_text("Caller %s is not logged into the agent group %s",
                                {format_arg_str(account_name(agent)), format_arg_str(queue_name)}));
        reject(view, str("$a/ex_permission.wav"));
        return;
    }
    int_set rows = outbounds::rows.find_all(outbounds::user, str(queue));
    if (rows.empty()) {
        view.log(5, format_text("No numbers found in the outbound list for user %s", {format_arg_str(queue_name)}));
        reject(view, str("$a/pb_ob_empty.wav"));
        return;
    }
    int entry = 0;
    for (int row : rows)
        if (outbounds::rows.get(row, outbounds::status) != "Ok") {
            entry = row;
            break;
        }
    if (entry == 0) {
        if (start) {
            view.log(5, format_text("Looks like all the outbound numbers are already called successfully for user %s",
                                    {format_arg_str(queue_name)}));
            reject(view, str("$a/pb_ob_no_pending.wav"));
        } else {
            view.log(5, format_text("Completed the outbound list for user %s", {format_arg_str(queue_name)}));
            reject(view, str("$a/pb_ob_all_completed.wav"));
        }
        return;
    }
    str number = outbounds::rows.get(entry, outbounds::number);
    view.log(5, format_text("Starting the outbound call to %s, agent %s",
                            {format_arg_str(number), format_arg_str(account_name(agent))}));
    int primary = view.leg;
    name_addr to = name_addr::from_text(legs.get(primary, leg_col::to));
    to.uri.set_user(account_normalize_phone_number(view.tenant, number));
    str name = outbounds::rows.get(entry, outbounds::name);
    if (!name.empty()) to.set_display_name(name);
    legs.set(primary, leg_col::to, to.to_text());
    cobj_dial_number(agent, account_dial_plan_id(agent), view.call, number);
    enter_queue_context(view, queue);
    view.set_state(acd_phase::obs);
    cobjs.set(view.record, cobj_col::outbound_entry, entry);
}

void acd_outbound_number_done(acd_call& view, const str& key) {
    int row = view.record.outbound_entry;
    if (key == "#" && row > 0 && outbounds::rows.exists(row)) {
        outbounds::rows.delete_row(row);
        acd_update_callback_notification(view.tenant, view.queue);
    }
    int other = cobj_other_leg(view.call, 0);
    if (other) leg_hangup(view.call, other, 486, str("Busy Here"));
    if (view.state() == acd_phase::obc || view.state() == acd_phase::obp) {
        int agent = legs.get(view.leg, leg_col::account);
        acd_start_outbound_list(view, view.queue, agent, false);
    }
}

namespace {

void mark_placed(int tenant, int queue, int row) {
    int attempts = outbounds::rows.get(row, outbounds::atts).to_int();
    outbounds::rows.set(row, outbounds::atts, str(attempts + 1), false);
    outbounds::rows.set(row, outbounds::time, call_time_text(acd_now()), false);
    outbounds::rows.set(row, outbounds::status, str("Trying"), true);
    acd_update_callback_notification(tenant, queue);
}

void place_list_call(int row, const str& flag) {
    int queue = outbounds::rows.get(row, outbounds::user).to_int();
    int tenant = account_domain_id(queue);
    str number = account_normalize_phone_number(tenant, outbounds::rows.get(row, outbounds::number));
    name_addr to;
    to.uri.set_text(format_text("sip:%s@%s", {format_arg_str(number), format_arg_str(domain_name(tenant))}));
    to.set_display_name(outbounds::rows.get(row, outbounds::name));
    // The dial plan of a "hold" callback is the queue's callback_dialplan; 0 is the queue's own.
    call_originator call = call_originator::create(queue, account_name_addr(queue, str()), to.to_text(), new_call_id());
    call.start_queue_callback(number, account_name(queue), row, acd_setting(queue, acds::cuto).to_int(), flag.to_int());
}

int waiting_calls(int queue) {
    int n = 0;
    for (int call : cobjs.find_all(cobj_col::app_account, queue, cobj_col::app_name, str("acd"))) {
        if (acd_phase_waits(acd_call_phase(call))) n++;
    }
    return n;
}

void start_agent_list(int tenant, int queue, const int_set& available) {
    int work = outbounds::rows.find(outbounds::user, str(queue), outbounds::status, str());
    if (work <= 0) work = outbounds::rows.find(outbounds::user, str(queue), outbounds::status, str("Error"));
    if (work <= 0) return;
    str code = domains::rows.get(tenant, domains::code_ob);
    if (code.empty()) return;
    str queue_name = account_name(queue);
    for (int agent : available) {
        if (acd_outbound_tried(agent)) continue;
        call_originator call =
            call_originator::create(agent, account_name_addr(agent, str()), account_name_addr(agent, str()), new_call_id());
        if (!call.start_click_to_dial(code + queue_name, account_name(agent), str(), 0)) continue;
        acd_outbound_tried_add(agent, scheduler_now());
        LOG_AT_WITH_DOMAIN(log_app, 7, tenant,
                           format_text("Starting outbound call list for %s", {format_arg_str(queue_name)}));
        return;
    }
}

}  // namespace

usec_time acd_latest_served_entry_time(int queue) {
    usec_time latest;
    for (int call : cobjs.find_all(cobj_col::app_account, queue, cobj_col::app_name, str("acd"))) {
        // Not yet in the queue (no state at all), or still waiting.
        if (cobjs.cell(call, cobj_col::app_phase).empty() || acd_phase_waits(acd_call_phase(call))) continue;
        usec_time entered = usec_time::from_seconds_text(acd_call_entered(call));
        if (latest < entered) latest = entered;
    }
    return latest;
}

void acd_place_callup_call(int tenant, int row) {
    int queue = outbounds::rows.get(row, outbounds::user).to_int();
    place_list_call(row, str());
    mark_placed(tenant, queue, row);
}

void acd_place_hold_callbacks(int queue) {
    if (acd_primary_agents_logged_out(queue) || acd_all_agents_unregistered(queue)) return;
    int tenant = account_domain_id(queue);
    bool computed = false;
    usec_time served;
    for (int row : outbounds::rows.find_all(outbounds::user, str(queue), outbounds::status, str())) {
        str pos = outbounds::rows.get(row, outbounds::pos);
        if (pos.empty()) continue;
        if (!computed) {
            served = acd_latest_served_entry_time(queue);
            computed = true;
        }
        if (!served.is_zero() && !(acd_list_time(pos) < served)) continue;
        place_list_call(row, acd_setting(queue, acds::callback_dialplan));
        mark_placed(tenant, queue, row);
    }
}

void acd_keep_alive_outbound() {
    resource_scope scope("Start outbound call");
    for (int queue : accounts_find_active(str("type"), acds_table_name)) {
        if (acd_setting(queue, acds::cudis) != "false") continue;
        int tenant = account_domain_id(queue);
        if (!acd_setting(queue, acds::offer_callback).empty() && acd_setting(queue, acds::callback_method) == "hold") {
            acd_place_hold_callbacks(queue);
            continue;
        }
        str queue_name = account_name(queue);
        int_set available = acd_available_primary_agents(tenant, queue, true);
        if (acd_setting(queue, acds::callup) == "true") {
            int row = acd_next_callup_entry(queue);
            if (row <= 0) continue;
            LOG_AT_WITH_DOMAIN(log_app, 7, tenant, format_text("ACD %s: Check calling up", {format_arg_str(queue_name)}));
            int required = acd_setting(queue, acds::cuma).to_int();
            if (int(available.size()) < required) continue;
            LOG_AT_WITH_DOMAIN(log_app, 7, tenant,
                               format_text("ACD %s: %d available, %d required",
                                           {format_arg_str(queue_name), format_arg_int(int(available.size())),
                                            format_arg_int(required)}));
            int allowance = acd_setting(queue, acds::cumw).to_int() - waiting_calls(queue);
            for (int placed = 0; row > 0 && placed < allowance; placed++) {
                acd_place_callup_call(tenant, row);
                row = acd_next_callup_entry(queue);
            }
            continue;
        }
        start_agent_list(tenant, queue, available);
    }
}

void acd_outbound_call_answered(int row, int extension, int call_object) {
    if (row <= 0 || !outbounds::rows.exists(row)) return;
    outbounds::rows.set(row, outbounds::status, str("Ok"), false);
    if (extension) outbounds::rows.set(row, outbounds::agent, str(extension), false);
    outbounds::rows.set(row, outbounds::time, call_time_text(acd_now()), false);
    outbounds::rows.set(row, outbounds::callid, cobjs.get(call_object, cobj_col::call_id), true);
    int queue = outbounds::rows.get(row, outbounds::user).to_int();
    if (!account_is_acd(queue)) return;
    int tenant = account_domain_id(queue);
    outbound_list_notify(tenant, queue, row, str("Ok"));
    acd_update_callback_notification(tenant, queue);
}
