/*
 * Drives the waiting calls of a queue towards agents. A stage picks and rings agents for one call,
 * or sends the call elsewhere when none is available, and normally ends by arming a timer named
 * "stage" for the next attempt. find_next_call decides which other call may have a turn, and
 * schedule_next_call runs a stage on that call through a view of its own. A call whose ringing is
 * given up has its unanswered agents noted as missed and then goes through the same stage again.
 */
#include "features/queues/queue_distribution.h"
#include "calls/call_callbacks.h"
#include "calls/call_expiry.h"
#include "calls/call_legs.h"
#include "calls/call_prompts.h"
#include "calls/call_queries.h"
#include "calls/dial_number.h"
#include "calls/leg_responses.h"
#include "config/account_hooks.h"
#include "config/accounts.h"
#include "calls/call_objects.h"
#include "config/columns/acds.h"
#include "config/columns/adrbook.h"
#include "config/lookup.h"
#include "config/queue_settings.h"
#include "core/format.h"
#include "core/int_set.h"
#include "core/str.h"
#include "features/queues/queue_availability.h"
#include "features/queues/queue_call.h"
#include "features/queues/queue_call_data.h"
#include "features/queues/queue_conditions.h"
#include "features/queues/queue_entry.h"
#include "features/queues/queue_ordering.h"
#include "features/queues/queue_ringing.h"
#include "features/queues/group_records.h"
#include "storage/table.h"
#include "util/text.h"
#include "calls/call_records.h"
#include <set>

namespace {

str setting(int queue, column c) { return acd_setting(queue, c); }

}  // namespace

str acd_agent_names(const int_set& agents) {
    str out;
    for (int agent : agents) {
        if (!out.empty()) out += ", ";
        out += account_name(agent);
    }
    return out;
}

void acd_call::next_stage() {
    int delay = setting(queue, acds::delay).to_int();
    // An unset, zero or negative delay becomes 5 seconds, so the stage timer gets a positive time.
    if (delay < 1) delay = 5;
    acd_apply_color_rules(*this);
    str limit = setting(queue, acds::maxcall);
    // Applies only while max_call_action is unset. Returning here arms no stage timer, so the call
    // waits for something else to start its next stage.
    if (!limit.empty() && setting(queue, acds::max_call_action).empty() &&
        cobjs.count(cobj_col::app_account, queue, cobj_col::state, str("connected")) > limit.to_int()) {
        log(7, format_text("Maximum calls %d reached", {format_arg_int(limit.to_int())}));
        return;
    }
    str name = account_name(queue);
    int_set available = acd_available_agents(tenant, call, queue);
    if (!available.empty()) {
        int_set chosen = acd_select_agents(*this, queue, available);
        if (chosen.empty())
            log(7, format_text("Next stage in %s has %d agents available, none selected",
                               {format_arg_str(name), format_arg_int(int(available.size()))}));
        else
            log(7, format_text("Next stage in %s has %d agents available, %s selected",
                               {format_arg_str(name), format_arg_int(int(available.size())),
                                format_arg_str(acd_agent_names(chosen))}));
        int rung = acd_ring_agents(*this, chosen);
        // Only a waiting or next call turns to ringing, so its ring timers and ringback start once
        // rather than at every stage.
        if (rung > 0 && (state() == acd_phase::waiting || state() == acd_phase::next)) {
            start_ring_timers();
            set_state(acd_phase::ringing);
            if (setting(queue, acds::ringback) != "false" && !call_id.empty()) {
                // The queue music is stopped before the ringback starts on the same port.
                port_play_music(call_id, str(), str(), 0, -512);
                play(account_ringback_file(queue), true);
            }
            dialog_state_schedule_update(queue);
        } else {
            mark_next();
        }
    } else {
        log(7, format_text("Next stage in %s has no agents available", {format_arg_str(name)}));
        // The rule destination is asked for only when no agent is available at all, not when some
        // were available but none was selected.
        str destination = acd_rule_destination(*this, true);
        if (!destination.empty()) {
            ongroup_record_end(call, queue, 302, str("Moved Temporarily"));
            // The state the queue had: the number dialled may give the call another.
            str left = state_text();
            cobj_dial_number(queue, account_dial_plan_id(queue), call,
                             account_normalize_phone_number(tenant, destination));
            acd_post_call_data(queue, call, left, str("redirected"));
            // The call now belongs to the dialled destination. Clearing the id and returning early
            // keeps this view from arming a stage timer on it, so callers must not count on call
            // after next_stage.
            call = 0;
            return;
        }
        mark_next();
    }
    // A call in the next phase is tried again after one second: a delay of 5 becomes 1, while a
    // ringing call keeps the 5.
    if (state() == acd_phase::next && delay > 1) delay = 1;
    cobj_set_callback(call, delay * 1000, str("stage"), str(), false);
}

int acd_call::find_next_call(int excluded) {
    int next = cobjs.find(cobj_col::app_account, queue, cobj_col::app_phase, acd_phase_text(acd_phase::next));
    // Another call already in the next phase has its turn, so a second one is not started beside
    // it.
    if (next && next != excluded) {
        log(9, str("Did not find next call"));
        return 0;
    }
    int ringing = cobjs.find(cobj_col::app_account, queue, cobj_col::app_phase, acd_phase_text(acd_phase::ringing));
    if (ringing && ringing != excluded) {
        if (setting(queue, acds::parallel_ring) == "true") {
            str minimum = setting(queue, acds::parallel_free);
            // Parallel ringing needs enough free primary agents: with a minimum of 2 and one free,
            // nothing is scheduled. A setting that is no integer sets no minimum.
            if (minimum.is_integer() &&
                int(acd_available_primary_agents(tenant, queue, false).size()) < minimum.to_int()) {
                log(8, str("Not enough agents available for parallel ringing"));
                return 0;
            }
        } else {
            log(9, str("Did not find ringing call"));
            return 0;
        }
    }
    bool same = setting(queue, acds::policy) == "same";
    int_set free_agents;
    if (same) free_agents = available_primary_agents(false);
    // first is the longest waiting call whose own agent is free, looked for only under the "same"
    // policy; second is the longest waiting call of all. The excluded call is left out of both.
    int first = 0, second = 0;
    usec_time first_time, second_time;
    for (int other : cobjs.find_all(cobj_col::app_account, queue, cobj_col::app_phase, acd_phase_text(acd_phase::waiting)).to_ordered_set()) {
        if (other == excluded) continue;
        usec_time t = usec_time::from_seconds_text(acd_call_entered(other));
        // Calls come in id order and the comparison is strict, so of two calls entered at the same
        // time the lower id is kept.
        if (!second || t < second_time) {
            second = other;
            second_time = t;
        }
        // Tested before the address book and account lookups, which are then made only for a call
        // that could still become first.
        if (!same || (first && !(t < first_time))) continue;
        int entry = acd_call_entry(other).to_int();
        str agent = entry ? adrbook::rows.get(entry, adrbook::agent) : str();
        if (agent.empty()) continue;
        int account = account_find_by_alias(tenant, agent);
        if (account > 0 && free_agents.contains(account)) {
            first = other;
            first_time = t;
        }
    }
    // A free agent of one's own outranks waiting time: if A entered at 100 without one and B at
    // 200 with one, B is returned.
    if (first) {
        log(9, str("Found first priority call"));
        return first;
    }
    if (second) {
        log(9, str("Found second priority call"));
        return second;
    }
    log(9, str("Did not find any other call to schedule"));
    return 0;
}

void acd_call::schedule_next_call() {
    int next = find_next_call(call);
    if (!next) return;
    call_object* record = cobjs.record(next);
    if (!record) return;
    // The stage has to run on the other call's record; calling next_stage on this object would
    // advance the present call instead.
    acd_call other(*record);
    other.next_stage();
}

void acd_call::start_ring_timers() {
    int timeout = setting(queue, acds::timeout).to_int();
    // Without a positive timeout no redirect timer is set, and the call is not moved on by this
    // route.
    if (timeout > 0) cobj_set_callback(call, timeout * 1000, str("redirect"), str(), false);
    if (setting(queue, acds::ringback) != "false") {
        // With ringback on, pending mute and prompt timers are dropped so that they do not fire
        // into it.
        cobj_clear_callback(call, "mute");
        cobj_clear_callback(call, "prompt");
    }
}

void acd_call::send_back_to_queue() {
    log(7, str("Send call back to the ACD"));
    std::set<str> missed = str_split_set(record.missed, ' ');
    int primary = record.primary_leg;
    // The agents must be gathered before the hangup below, while their legs are still active. The
    // primary leg is no agent's and is left out.
    for (int other : cobj_active_legs(call).to_ordered_set()) {
        if (other == primary) continue;
        int agent = legs.get(other, leg_col::account);
        // Each extension is noted once: "12 15" with active legs of agents 12 and 18 becomes "12
        // 15 18".
        if (!account_is_extension(agent) || missed.count(str(agent))) continue;
        log(7, format_text("Agent %s missed a call", {format_arg_str(account_name(agent))}));
        missed.insert(str(agent));
    }
    // Stored before next_stage, so the missed agents are on record when the next selection is
    // made.
    cobjs.set(record, cobj_col::missed, str_set_join_space(missed));
    cobj_hangup_other_legs(call, 0, 486, str("Busy Here"));
    next_stage();
}
