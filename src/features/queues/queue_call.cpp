#include "features/queues/queue_call.h"
#include "calls/call_callbacks.h"
#include "calls/call_legs.h"
#include "calls/call_phases.h"
#include "calls/call_prompts.h"
#include "calls/spoken_prompts.h"
#include "config/accounts.h"
#include "config/call_objects.h"
#include "config/catalogue.h"
#include "core/format.h"
#include "core/log.h"
#include "features/queues/queue_announcements.h"
#include "features/queues/queue_conditions.h"
#include "features/queues/queue_events.h"
#include "features/queues/queue_responses.h"
#include "features/queues/queue_wallboard.h"
#include "config/call_records.h"

namespace {

const str col_leg("leg"), col_id("id"), col_iu("iu"), col_is("is"), col_if("if"), col_i1("i1"), col_i2("i2"),
    col_i3("i3"), col_i4("i4"), col_i6("i6"), col_i7("i7"), col_i8("i8");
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
    cobj_log(call, log_app, level, tenant,
             format_text("[ACD %s] %s", {format_arg_str(account_name(queue)), format_arg_str(text)}), empty_str);
}

void acd_notify_change(int, int queue) { notify_user_change(queue); }

acd_call::acd_call(int call_object, int leg_id) : call(call_object), leg(leg_id) {
    if (leg == 0) leg = cobjs.get(call, cobj_col::leg).to_int();
    call_id = leg ? legs.get(leg, leg_col::id) : str();
    queue = cobjs.get(call, cobj_col::iu).to_int();
    tenant = queue ? account_domain_id(queue) : 0;
    state = cobjs.get(call, cobj_col::is);
    carried = cobjs.get(call, cobj_col::if_);
    i1 = cobjs.get(call, cobj_col::i1);
    i2 = cobjs.get(call, cobj_col::i2);
    i3 = cobjs.get(call, cobj_col::i3);
    i4 = cobjs.get(call, cobj_col::i4).to_int();
    i6 = cobjs.get(call, cobj_col::i6) == word_true;
    i7 = usec_time::from_seconds_text(cobjs.get(call, cobj_col::i7));
    i8 = cobjs.get(call, cobj_col::i8);
}

acd_call::~acd_call() {
    if (call == 0 || !cobjs.exists(call)) return;
    cobjs.set(call, cobj_col::is, state);
    cobjs.set(call, cobj_col::if_, carried);
    cobjs.set(call, cobj_col::i1, i1);
    cobjs.set(call, cobj_col::i2, i2);
    cobjs.set(call, cobj_col::i3, i3);
    cobjs.set(call, cobj_col::i4, str(i4));
    cobjs.set(call, cobj_col::i6, i6 ? word_true : word_false);
    cobjs.set(call, cobj_col::i7, i7.to_text());
    cobjs.set(call, cobj_col::i8, i8);
}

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
        cobjs.set(call, cobj_col::sc, str("200"));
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
