#include "features/queues/queue_call.h"
#include "calls/call_callbacks.h"
#include "calls/call_legs.h"
#include "calls/call_phases.h"
#include "calls/call_prompts.h"
#include "calls/spoken_prompts.h"
#include "config/accounts.h"
#include "calls/call_objects.h"
#include "config/catalogue.h"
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
    line.reserve(8 + queue_name.length() + text.length());
    line += "[ACD ";
    line += queue_name;
    line += "] ";
    line += text;
    cobj_log(call, log_app, level, tenant, line, empty_str);
}

void acd_notify_change(int, int queue) { notify_user_change(queue); }

namespace {

// The record's cell of each cell of acd_state.
const cobj_field state_columns[acd_state::count] = {cobj_col::i1, cobj_col::i2, cobj_col::i3, cobj_col::i4,
                                                    cobj_col::i6, cobj_col::i7, cobj_col::i8};
int state_cell_index(int n) { return n >= 1 && n <= 4 ? n - 1 : n >= 6 && n <= 8 ? n - 2 : -1; }

bool acd_cell(const void* state, const call_object& record, int n, str& out) {
    int i = state_cell_index(n);
    return i >= 0 && call_app_kept_text(static_cast<const acd_state*>(state)->cells[i], record.*state_columns[i].member, out);
}

bool acd_set_cell(void* state, int n, const str& value) {
    int i = state_cell_index(n);
    if (i < 0) return false;
    static_cast<acd_state*>(state)->cells[i] = value;
    return true;
}

str state_or_record(int call, int i) {
    const call_object* record = cobjs.record(call);
    if (!record) return str();
    if (const acd_state* kept = call_app_state_if<acd_state>(*record)) return kept->cells[i];
    return record->*state_columns[i].member;
}

}  // namespace

const call_app_state_kind acd_state::kind{acd_cell, acd_set_cell, call_app_destroy<acd_state>};

acd_state::acd_state(const call_object& record) {
    for (int i = 0; i < count; i++) cells[i] = record.*state_columns[i].member;
}

str acd_call_entered(int call) { return state_or_record(call, acd_state::entered); }
str acd_call_agent(int call) { return state_or_record(call, acd_state::i3); }
str acd_call_color(int call) { return state_or_record(call, acd_state::color); }
str acd_call_entry(int call) { return state_or_record(call, acd_state::entry); }

acd_call::acd_call(call_object& record) : acd_call(record.row, 0) {}

acd_call::acd_call(int call_object, int leg_id)
    : call(call_object), leg(leg_id), kept(call_app_state_of<acd_state>(call_object)) {
    if (leg == 0) leg = cobjs.get(call, cobj_col::leg);
    call_id = leg ? legs.get(leg, leg_col::id) : str();
    queue = cobjs.get(call, cobj_col::iu);
    tenant = queue ? account_domain_id(queue) : 0;
    state = cobjs.get(call, cobj_col::is);
    carried = cobjs.get(call, cobj_col::if_);
    const str* cells = kept->cells;
    i1 = cells[acd_state::i1];
    i2 = cells[acd_state::i2];
    i3 = cells[acd_state::i3];
    i4 = cells[acd_state::entry].to_int();
    i6 = cells[acd_state::done] == word_true;
    i7 = usec_time::from_seconds_text(cells[acd_state::entered]);
    i8 = cells[acd_state::color];
}

acd_call::~acd_call() {
    call_object* record = call ? cobjs.record(call) : nullptr;
    if (!record) return;
    cobjs.set(call, cobj_col::is, state);
    cobjs.set(call, cobj_col::if_, carried);
    str* cells = kept->cells;
    cells[acd_state::i1] = i1;
    cells[acd_state::i2] = i2;
    cells[acd_state::i3] = i3;
    cells[acd_state::entry] = str(i4);
    cells[acd_state::done] = i6 ? word_true : word_false;
    cells[acd_state::entered] = i7.to_text();
    cells[acd_state::color] = i8;
    // Another application took the call during the event: the record gets
    // the cells; only a queued call keeps them in its state between events.
    if (!kept.held_by(record->app)) {
        for (int i = 0; i < acd_state::count; i++) cobjs.set(*record, state_columns[i], cells[i]);
    } else if (!(record->type == "acd")) {
        call_app_state_release(*record);
    }
}

void acd_call::publish_entered() { kept->cells[acd_state::entered] = i7.to_text(); }


void acd_call::log(int level, const str& text) const { acd_call_log(call, tenant, queue, level, text); }

void acd_call::play(const str& prompts, bool loop) {
    leg_set_code_and_play(leg, call_id, prompts, loop, !loop, false, str(), 200, str("Ok"), false);
}

void acd_call::notify_change() const { acd_notify_change(tenant, queue); }

void acd_call::set_color(const str& color) {
    if (color == i8) return;
    i8 = color;
    cobj_log(call, log_app, 9, tenant, format_text("Setting color %s", {format_arg_str(color)}), empty_str);
    notify_change();
    acd_schedule_wallboard_update(tenant, queue);
}

void acd_call::set_state(const str& next) {
    if (next == state) return;
    log(9, format_text("Go from state %s to state %s", {format_arg_str(state), format_arg_str(next)}));
    if (next == "connected") {
        if (state == "ringing") acd_count_missed_calls(*this, true);
        cobjs.set(call, cobj_col::abandoned, word_false);
        usec_time now = acd_now();
        acd_record_wait_time(queue, int(usec_time::diff_seconds(now, i7)), now);
        cobjs.set(call, cobj_col::sc, 200);
    } else if (next == "waiting" || next == "next") {
        if (!cobj_has_callback(call, str("wait"))) acd_arm_color_timers(*this, str("wait"));
    } else if (next == "ringing") {
        acd_arm_color_timers(*this, str("ringing"));
    } else if (next == "wua") {
        str number = phone_number_prompts(call, tenant, cobjs.get(call, cobj_col::wakeup));
        play(format_text("$a/wk_call_for.wav %s space5", {format_arg_str(number)}), false);
    }
    cobjs.set(call, cobj_col::is, next);
    if (next == "connected" || next == "obc") {
        port_play_music(call_id, str(), str(), 0, -512);
        cobj_set_phase(call, str("dt"));
    } else {
        cobj_set_phase(call, str(next == "ringing" ? "dr" : "dw"));
    }
    state = next;
    cobj_signal_state(call);
    notify_change();
}

void acd_call::mark_next() {
    if (state == "ringing" || state == "next") return;
    set_state(str("next"));
    cobjs.set(call, cobj_col::is, state);
    dialog_state_schedule_update(queue);
}
