/*
 * Runs the cycle a waiting caller hears: music, a prompt after a gap, then music again. Named call
 * timers carry it: "mute" picks the prompt and restarts the music at the announcement gain,
 * "prompt" plays it two seconds later, and the end of playback brings the music back up and sets
 * the next "mute". Between those steps the view keeps the state, with the last slot and position
 * in progress and the chosen prompt in gap_prompt. The same two entry points also branch on the
 * call's state or the timer's name to redirect, hang up, or dial a wake-up room.
 */
#include "features/queues/queue_waiting.h"
#include "calls/call_callbacks.h"
#include "calls/call_hangup.h"
#include "calls/call_prompts.h"
#include "calls/call_queries.h"
#include "calls/dial_number.h"
#include "calls/spoken_prompts.h"
#include "config/account_hooks.h"
#include "config/columns/acds.h"
#include "config/lookup.h"
#include "config/queue_settings.h"
#include "core/format.h"
#include "core/str.h"
#include "features/queues/queue_actions.h"
#include "features/queues/queue_announcements.h"
#include "features/queues/queue_call.h"
#include "features/queues/queue_call_data.h"
#include "features/queues/queue_call_end.h"
#include "features/queues/queue_conditions.h"
#include "features/queues/queue_entry.h"
#include "features/queues/queue_events.h"
#include "features/queues/queue_responses.h"
#include "features/queues/queue_wallboard.h"
#include "util/text.h"
#include "calls/call_records.h"
#include <vector>

namespace {

str setting(int queue, column c) { return acd_setting(queue, c); }

// The volume is a percentage and the player takes a gain where 65536 is full level, so 100 becomes
// 65536 and 50 becomes 32768. The product is taken in 64 bits because an int would overflow from a
// volume of 32768 on. With an empty call_id nothing is played, but the callers' timers are still
// set.
void music_up(acd_call& view) {
    str source, seek;
    int volume = 100, row = 0;
    view.music_source(source, seek, volume, row);
    if (!view.call_id.empty()) port_play_music(view.call_id, source, seek, int(int64_t(volume) * 65536 / 100), 4);
}

// The gap is measured from the end of the last prompt, so a long prompt does not shorten the music
// after it.
void next_gap(acd_call& view) {
    music_up(view);
    cobj_set_callback(view.call, acd_gap_seconds(setting(view.queue, acds::gap_time)) * 1000, str("mute"), str(), false);
}

// Outside the waiting states the cycle runs on only while the caller hears
// music instead of a ringback tone.
bool cycle_runs(acd_call& view) {
    acd_phase s = view.state();
    bool quiet_states = s == acd_phase::ringing || s == acd_phase::cbreq || s == acd_phase::cbcon || s == acd_phase::cbent;
    return !quiet_states || setting(view.queue, acds::ringback) == "false";
}

void gap_ended(acd_call& view) {
    // progress reads "slot position". A missing number counts as 0, so a new caller starts at slot
    // 1 and has heard no position yet.
    std::vector<str> memory = str_split(view.progress, ' ', -1);
    int slot = memory.size() > 0 ? memory[0].to_int() : 0;
    int spoken_position = memory.size() > 1 ? memory[1].to_int() : 0;
    view.gap_prompt = str();
    int position = 0;
    str readpos = setting(view.queue, acds::readpos);
    bool reading = readpos == "true" || readpos == "always";
    if (reading) {
        position = acd_waiting_position(view);
        // With "true" a position is spoken only when it has changed since the last round, with
        // "always" every round, and in both cases only from posthres up. After "3 4", a caller
        // still at 4 gets the next recorded prompt, while one who moved up to 3 hears the position
        // and progress becomes "3 3". The slot is kept so that the recorded prompts later go on
        // where they stopped.
        if (position >= setting(view.queue, acds::posthres).to_int() && (position != spoken_position || readpos == "always")) {
            view.progress = format_text("%d %d", {format_arg_int(slot), format_arg_int(position)});
            view.gap_prompt = position == 1 ? str("$a/pb_one_caller_ahead.wav")
                                    : format_text("$a/pb_there_are.wav %s $a/pb_callers_ahead.wav",
                                                  {format_arg_str(integer_prompts(
                                                      position, view.record.language))});
        }
    }
    // Skipped when a position is to be spoken. Slots 1 to 8 are taken in turn and empty ones
    // passed over: from slot 7 with only slot 2 recorded, the search goes 8, 1, 2. Ten tries reach
    // all eight slots and end the loop when none is recorded.
    for (int tries = 0; view.gap_prompt.empty() && tries < 10; tries++) {
        slot = slot + 1;
        if (slot > 8) slot = 1;
        str prompt = acd_prompt_slot(view.tenant, view.queue, slot);
        if (prompt.empty()) continue;
        view.gap_prompt = prompt;
        view.progress = format_text("%d %d", {format_arg_int(slot), format_arg_int(position)});
    }
    // A queue that reads positions falls back to a hold prompt when there is nothing else to say;
    // without position reading the music is left as it is.
    if (reading && view.gap_prompt.empty()) view.gap_prompt = str("$a/pb_hold_wait.wav");
    if (view.gap_prompt.empty()) return;
    str source, seek;
    int volume = 100, row = 0;
    view.music_source(source, seek, volume, row);
    if (!view.call_id.empty())
        port_play_music(view.call_id, source, seek, acd_announcement_gain(setting(view.queue, acds::muting), volume), -4);
    // The caller gets two seconds of music at the announcement gain before the "prompt" timer
    // plays what gap_prompt holds.
    cobj_set_callback(view.call, 2000, str("prompt"), str(), false);
}

// The logout of agents who did not answer comes first, whatever the destination. A destination
// that resolves to this same queue does not redirect: the caller goes back to waiting if still
// ringing or next. An empty destination leaves the call where it is.
void ring_timeout(acd_call& view) {
    acd_autologout_unanswered(view);
    str destination = account_normalize_phone_number(view.tenant, setting(view.queue, acds::redirect));
    if (!destination.empty() && account_find_by_alias(view.tenant, destination) == view.queue) {
        if (view.state() == acd_phase::ringing || view.state() == acd_phase::next) view.send_back_to_queue();
        return;
    }
    if (destination.empty()) return;
    acd_count_missed_calls(view, true);
    // Posted before the redirect, so that the event carries the state the caller had until then.
    acd_post_call_data(view.queue, view.call, view.state_text(), str("rr"));
    view.redirect(destination, str("rr"));
}

}  // namespace

int acd_gap_seconds(const str& gap_time) {
    int gap = str_split(gap_time, ' ', -1).front().to_int();
    return gap < 1 ? 30 : gap;
}

// Takes the second number, else half the first rounded down, else 15: "20 5" gives 5, "20" gives
// 10, and "1" gives 15 because 1 / 2 is 0.
int acd_first_gap_seconds(const str& gap_time) {
    std::vector<str> numbers = str_split(gap_time, ' ', -1);
    int first = numbers.size() > 1 ? numbers[1].to_int() : 0;
    if (first == 0) first = (numbers.empty() ? 0 : numbers[0].to_int()) / 2;
    return first == 0 ? 15 : first;
}

// The result is a count of callers ahead, so the first in line gets 0. Equal entry times do not
// count against each other: callers who entered at 10, 20 and 20 seconds get 0, 1 and 1.
int acd_waiting_position(acd_call& view) {
    view.log(9, format_text("Calculating waiting position for %s", {format_arg_str(view.record.call_id)}));
    str own_from = view.record.from;
    int ahead = 0;
    for (int other : cobjs.find_all(cobj_col::app_account, view.queue, cobj_col::app_name, str("acd")).to_ordered_set()) {
        if (other == view.call || !acd_phase_waits(acd_call_phase(other))) continue;
        usec_time entered = usec_time::from_seconds_text(acd_call_entered(other));
        if (!(entered < view.entered)) continue;
        ahead++;
        view.log(9, format_text("%s is ahead of %s (%dms)",
                                {format_arg_str(cobjs.get(other, cobj_col::from)), format_arg_str(own_from),
                                 format_arg_int64(usec_time::diff_ms(view.entered, entered))}));
    }
    return ahead;
}

void acd_start_waiting(acd_call& view) {
    view.log(7, str("Entering queue"));
    int first = acd_first_gap_seconds(setting(view.queue, acds::gap_time));
    view.connect_for_announcement();
    music_up(view);
    cobj_set_callback(view.call, first * 1000, str("mute"), str(), false);
    view.set_state(acd_phase::waiting);
    // Posted after set_state, so that the event reports the waiting state.
    acd_post_call_data(view.queue, view.call, view.state_text(), str());
}

void acd_playback_ended(acd_call& view) {
    const acd_phase state = view.state();
    if (state == acd_phase::init) {
        view.set_state(acd_phase::waiting);
        acd_start_waiting(view);
        // Only the caller whose turn it is goes on towards the agents at once; the others stay in
        // the music cycle.
        if (view.find_next_call(0) == view.call) {
            acd_notify_dnd_agents(view);
            view.next_stage();
        }
    } else if (state == acd_phase::waiting || state == acd_phase::next || (state == acd_phase::ringing && setting(view.queue, acds::ringback) == "false")) {
        next_gap(view);
    } else if (state == acd_phase::rejecting || state == acd_phase::cbcon) {
        leg_hangup(view.call, view.leg, 486, str("Busy Here"));
    } else if (state == acd_phase::cbreq || state == acd_phase::cbent) {
        acd_incoming_call(view);
    } else if (state == acd_phase::obp) {
        view.set_state(acd_phase::obc);
    } else if (state == acd_phase::suv2) {
        acd_drop_call(view);
    } else if (state == acd_phase::wua) {
        // A wake-up task is created as a call from the room to the queue. Before the room is
        // dialled the parties are turned round, so that the queue stands as the caller.
        str from = view.record.from;
        cobjs.set(view.record, cobj_col::from, view.record.to);
        cobjs.set(view.record, cobj_col::to, from);
        int account = legs.get(view.record.primary_leg, leg_col::account);
        int call = view.call;
        // The row is kept in a local and cleared in the view first, so the view no longer names
        // the call when dialling takes it over.
        view.call = 0;
        cobj_dial_number(account, account_dial_plan_id(account), call, cobjs.get(call, cobj_col::wakeup_room));
    }
}

// The state may have moved on since a timer was set, so most branches test it again and do nothing
// when it no longer fits. A name not listed here is left to the colour rules.
void acd_timer(acd_call& view, const str& name, const str& argument) {
    if (name == "mute") {
        if (cycle_runs(view)) gap_ended(view);
    } else if (name == "prompt") {
        if (cycle_runs(view) && !view.gap_prompt.empty()) view.play(view.gap_prompt, false);
    } else if (name == "redirect") {
        ring_timeout(view);
    } else if (name == "stage") {
        if (view.state() == acd_phase::ringing || view.state() == acd_phase::next) view.next_stage();
    } else if (name == "wait") {
        if (!acd_phase_waits(view.state())) return;
        str destination = account_normalize_phone_number(view.tenant, setting(view.queue, acds::wait_dest));
        if (destination.empty()) return;
        view.log(7, format_text("Caller waited too long, redirecting to %s", {format_arg_str(destination)}));
        acd_post_call_data(view.queue, view.call, view.state_text(), str("rw"));
        view.redirect(destination, str("rw"));
    } else if (name == "hangup") {
        if (view.state() == acd_phase::wc) acd_drop_call(view);
    } else if (name == "endsurvey" || name == "endwuc") {
        acd_drop_call(view);
    } else {
        acd_color_timer_fired(view, name, argument);
    }
}
