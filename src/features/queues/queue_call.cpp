/*
 * Carries a queued call's state from one event to the next. The state exists twice: as texts in
 * numbered cells, which outside readers get, and as typed working values, which event code changes
 * through an acd_call view. Opening a view finds or builds the state for the record; its
 * destructor writes the working values back to the cells, or drops them if the call is gone. Phase
 * changes go through set_state, which does the work tied to the new phase before storing it and
 * announces it afterwards. The logging helpers also serve code that has no call, using call 0.
 */
#include "features/queues/queue_call.h"
#include "calls/call_callbacks.h"
#include "calls/call_legs.h"
#include "calls/call_phases.h"
#include "calls/call_prompts.h"
#include "calls/spoken_prompts.h"
#include "config/accounts.h"
#include "calls/call_objects.h"
#include "core/format.h"
#include "core/log.h"
#include "features/queues/queue_announcements.h"
#include "features/queues/queue_conditions.h"
#include "features/queues/queue_events.h"
#include "features/queues/queue_responses.h"
#include "features/queues/queue_wallboard.h"
#include "calls/call_records.h"

namespace {

const str col_leg("leg"), col_id("id"), col_iu("iu"), col_is("is"), col_if("if");
const str word_true("true"), word_false("false");

}  // namespace

usec_time acd_now() { return call_phases_now(); }

void acd_log(int level, int account, int tenant, const str& text) {
    LOG_AT_WITH_DOMAIN(log_app, level, tenant,
                       format_text("[ACD %s] %s", {format_arg_str(account_name(account)), format_arg_str(text)}));
}

// Call 0 means no call: the line then goes to the general log instead of the call's own. Both
// routes put the queue's account name in front.
void acd_call_log(int call, int tenant, int queue, int level, const str& text) {
    if (!call) {
        acd_log(level, queue, tenant, text);
        return;
    }
    acd_call_log_named(call, tenant, queue, account_name(queue), level, text);
}

void acd_call_log_named(int call, int tenant, int queue, const str& queue_name, int level, const str& text) {
    if (!call) {
        acd_log(level, queue, tenant, text);
        return;
    }
    // "[ACD %s] %s" joined without a format: a walk writes one per agent.
    str line;
    // The fixed parts take 7 characters, 5 for "[ACD " and 2 for "] ", so 8 covers them and the
    // line is built without growing.
    line.reserve(8 + queue_name.length() + text.length());
    line += "[ACD ";
    line += queue_name;
    line += "] ";
    line += text;
    cobj_log(call, log_app, level, tenant, line, empty_str);
}

void acd_notify_change(int, int queue) { notify_user_change(queue); }

namespace {

// Indexed by the numeric value of acd_phase, so the order here must follow the enum exactly. These
// texts are also what gets stored in the record and parsed back by acd_phase_of.
const str acd_phase_texts[] = {str(),          str("init"),   str("waiting"), str("next"),  str("ringing"),
                               str("connected"), str("rejecting"), str("cbreq"), str("cbent"), str("cbcon"),
                               str("obs"),     str("obp"),    str("obc"),     str("suv1"),  str("suv2"),
                               str("wua"),     str("ewuc"),   str("cwuc"),    str("wc")};
// Catches an added phase without its text, but not two texts in the wrong order.
static_assert(sizeof acd_phase_texts / sizeof acd_phase_texts[0] == size_t(acd_phase::wc) + 1);

// Each published cell with the record's field it stands for by name.
struct acd_cell_field {
    str acd_cells::*member;
    cobj_field column;
    int number;  // i<number>
};
// The numbers have a gap: there is no cell 5, so reading or writing it is refused. A new row also
// needs its own case in acd_set_cell and its lines in values_of and publish.
const acd_cell_field acd_cell_fields[] = {{&acd_cells::progress, cobj_col::app_cell1, 1},
                                          {&acd_cells::gap_prompt, cobj_col::app_cell2, 2},
                                          {&acd_cells::agent, cobj_col::app_cell3, 3},
                                          {&acd_cells::book_entry, cobj_col::app_cell4, 4},
                                          {&acd_cells::agent_announcement, cobj_col::app_cell6, 6},
                                          {&acd_cells::entered, cobj_col::app_cell7, 7},
                                          {&acd_cells::color, cobj_col::app_cell8, 8}};

const acd_cell_field* cell_numbered(int n) {
    for (const acd_cell_field& c : acd_cell_fields)
        if (c.number == n) return &c;
    return nullptr;
}

// The working values read from the cells' texts, as a view always read them.
acd_state::values values_of(const acd_cells& cells) {
    acd_state::values v;
    v.progress = cells.progress;
    v.gap_prompt = cells.gap_prompt;
    v.agent = cells.agent;
    v.book_entry = cells.book_entry.to_int();
    // Only the exact text "true" counts as set; an empty or different text reads as false.
    v.agent_announcement = cells.agent_announcement == word_true;
    v.entered = usec_time::from_seconds_text(cells.entered);
    v.color = cells.color;
    return v;
}

// Answers from the published texts, so a read in the middle of an event doesn't see what the view
// has changed so far.
bool acd_cell(const void* state, const call_object& record, int n, str& out) {
    const acd_cell_field* c = cell_numbered(n);
    return c && call_app_kept_text(static_cast<const acd_state*>(state)->published.*c->member, record.*c->column.member,
                                   out);
}

// Between events the next view works on what was written; during one, the
// view's end publishes its own values over it.
bool acd_set_cell(void* state, int n, const str& value) {
    const acd_cell_field* c = cell_numbered(n);
    if (!c) return false;
    acd_state* s = static_cast<acd_state*>(state);
    s->published.*c->member = value;
    // All cells are parsed, but only the written one is copied below. Copying the whole set would
    // overwrite working values that an open view has already changed.
    acd_state::values read = values_of(s->published);
    switch (n) {
    case 1: s->working.progress = read.progress; break;
    case 2: s->working.gap_prompt = read.gap_prompt; break;
    case 3: s->working.agent = read.agent; break;
    case 4: s->working.book_entry = read.book_entry; break;
    case 6: s->working.agent_announcement = read.agent_announcement; break;
    case 7: s->working.entered = read.entered; break;
    // This is cell 8; unknown numbers were refused above.
    default: s->working.color = read.color; break;
    }
    return true;
}

template <str acd_cells::*member>
str state_or_record(int call, cobj_field column) {
    // A call without a record gives an empty text. With a kept state the published cell wins,
    // since the record's own columns may lag behind it; without one the columns are all there is.
    const call_object* record = cobjs.record(call);
    if (!record) return str();
    if (const acd_state* kept = call_app_state_if<acd_state>(*record)) return kept->published.*member;
    return record->*column.member;
}

}  // namespace

acd_phase acd_phase_of(const str& text) { return call_app_phase_of<acd_phase>(acd_phase_texts, text); }

const str& acd_phase_text(acd_phase phase) { return acd_phase_texts[int(phase)]; }

acd_phase acd_call_phase(int call) {
    const call_object* record = cobjs.record(call);
    return record ? acd_phase_of(record->app_phase) : acd_phase::other;
}

bool acd_phase_waits(acd_phase phase) {
    return phase == acd_phase::init || phase == acd_phase::waiting || phase == acd_phase::next;
}

bool acd_phase_before_agent(acd_phase phase) { return acd_phase_waits(phase) || phase == acd_phase::ringing; }

const call_app_state_kind acd_state::kind{acd_cell, acd_set_cell, call_app_destroy<acd_state>};

// Starts from the columns of the record, so values written there by an earlier state's end carry
// over, and then derives the working values from them.
acd_state::acd_state(const call_object& record) {
    for (const acd_cell_field& c : acd_cell_fields) published.*c.member = record.*c.column.member;
    working = values_of(published);
}

// The reverse of values_of: each text written here must parse back to the same value, as with
// entry 12, stored as "12" and read as 12.
void acd_state::publish() {
    published.progress = working.progress;
    published.gap_prompt = working.gap_prompt;
    published.agent = working.agent;
    published.book_entry = str(working.book_entry);
    published.agent_announcement = working.agent_announcement ? word_true : word_false;
    published.entered = working.entered.to_text();
    published.color = working.color;
}

str acd_call_entered(int call) { return state_or_record<&acd_cells::entered>(call, cobj_col::app_cell7); }
str acd_call_agent(int call) { return state_or_record<&acd_cells::agent>(call, cobj_col::app_cell3); }
str acd_call_color(int call) { return state_or_record<&acd_cells::color>(call, cobj_col::app_cell8); }
str acd_call_entry(int call) { return state_or_record<&acd_cells::book_entry>(call, cobj_col::app_cell4); }

acd_call::acd_call(call_object& record_)
    : kept(call_app_state_of<acd_state>(record_)), record(record_), call(record_.row), leg(record_.primary_leg),
      queue(record_.app_account), progress(kept->working.progress), gap_prompt(kept->working.gap_prompt),
      agent(kept->working.agent), book_entry(kept->working.book_entry),
      agent_announcement(kept->working.agent_announcement), entered(kept->working.entered),
      color(kept->working.color) {
    // A call without a leg gets an empty call id, and one without a queue gets tenant 0, so
    // neither lookup runs on a zero id.
    call_id = leg ? legs.get(leg, leg_col::port_key) : str();
    tenant = queue ? account_domain_id(queue) : 0;
}

acd_call::~acd_call() {
    // The record is looked up again because the event may have ended the call; the reference taken
    // at construction can't be relied on here.
    call_object* live = call ? cobjs.record(call) : nullptr;
    if (!live) {
        // Handed on or gone: the event's changes are dropped, and a later
        // event starts from the cells as they were.
        kept->working = values_of(kept->published);
        return;
    }
    // Must come before the branches below, which copy the published texts into the record.
    kept->publish();
    // Another application took the call during the event: the record gets
    // the cells; only a queued call keeps them in its state between events.
    if (!kept.held_by(live->app)) {
        for (const acd_cell_field& c : acd_cell_fields) cobjs.set(*live, c.column, kept->published.*c.member);
    } else if (!(live->app_name == "acd")) {
        call_app_state_release(*live);
    }
}

const str& acd_call::state_text() const { return record.app_phase; }

// Makes the entry time visible to acd_call_entered while the event is still running; otherwise
// readers would get the former text until the view ends.
void acd_call::publish_entered() { kept->published.entered = entered.to_text(); }

void acd_call::log(int level, const str& text) const { acd_call_log(call, tenant, queue, level, text); }

void acd_call::play(const str& prompts, bool loop) {
    leg_set_code_and_play(leg, call_id, prompts, loop, !loop, false, str(), 200, str("Ok"), false);
}

void acd_call::notify_change() const { acd_notify_change(tenant, queue); }

void acd_call::set_color(const str& next) {
    // Setting the same color again stops here, so it causes no log line, notification or wallboard
    // update.
    if (next == color) return;
    color = next;
    cobj_log(call, log_app, 9, tenant, format_text("Setting color %s", {format_arg_str(next)}), empty_str);
    notify_change();
    acd_schedule_wallboard_update(tenant, queue);
}

// Does nothing if the phase stays the same. The steps up to the store still see the old phase in
// the record, which the log line and the missed-call count depend on or run under.
void acd_call::set_state(acd_phase next) {
    acd_phase now_in = state();
    if (next == now_in) return;
    const str& next_text = acd_phase_text(next);
    log(9, format_text("Go from state %s to state %s", {format_arg_str(state_text()), format_arg_str(next_text)}));
    if (next == acd_phase::connected) {
        if (now_in == acd_phase::ringing) acd_count_missed_calls(*this, true);
        cobjs.set(call, cobj_col::abandoned, word_false);
        // One reading of the clock serves both the wait and its time stamp. A call that entered at
        // second 1000 and connects at 1042 records a wait of 42.
        usec_time now = acd_now();
        acd_record_wait_time(queue, int(usec_time::diff_seconds(now, entered)), now);
        cobjs.set(call, cobj_col::status_code, 200);
    } else if (next == acd_phase::waiting || next == acd_phase::next) {
        // Going from waiting to next keeps timers that are already armed, so the color schedule
        // isn't restarted by the change.
        if (!cobj_has_callback(call, str("wait"))) acd_arm_color_timers(*this, str("wait"));
    } else if (next == acd_phase::ringing) {
        acd_arm_color_timers(*this, str("ringing"));
    } else if (next == acd_phase::wua) {
        str number = phone_number_prompts(call, tenant, cobjs.get(call, cobj_col::wakeup_room));
        play(format_text("$a/wk_call_for.wav %s space5", {format_arg_str(number)}), false);
    }
    // From here on acd_call_phase reports the new phase.
    if (call) call_app_store_phase(record, next_text);
    if (next == acd_phase::connected || next == acd_phase::obc) {
        port_play_music(call_id, str(), str(), 0, -512);
        cobj_set_phase(call, str("dt"));
    } else {
        // Only ringing gets "dr"; all phases other than ringing, connected and obc share "dw", wua
        // included.
        cobj_set_phase(call, str(next == acd_phase::ringing ? "dr" : "dw"));
    }
    // Signal and notification come last, so whoever reacts by reading the phase finds the new one.
    cobj_signal_state(call);
    notify_change();
}

// A ringing call isn't set back, and one already marked isn't announced twice. Any other phase is
// changed to next, connected included, so the caller must choose calls that are still waiting.
void acd_call::mark_next() {
    acd_phase now_in = state();
    if (now_in == acd_phase::ringing || now_in == acd_phase::next) return;
    set_state(acd_phase::next);
    dialog_state_schedule_update(queue);
}
