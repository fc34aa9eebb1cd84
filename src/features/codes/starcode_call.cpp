#include "features/codes/starcode_call.h"
#include "features/codes/starcode_hangup.h"
#include "features/codes/recordings.h"
#include "calls/call_control.h"
#include "calls/call_dispatch.h"
#include "calls/call_expiry.h"
#include "calls/call_joins.h"
#include "calls/call_legs.h"
#include "calls/call_phases.h"
#include "calls/call_prompts.h"
#include "calls/call_recording.h"
#include "calls/call_star_codes.h"
#include "calls/dial_number.h"
#include "config/account_settings.h"
#include "calls/call_objects.h"
#include "config/catalogue.h"
#include "config/columns/domains.h"
#include "config/columns/extensions.h"
#include "config/columns/users.h"
#include "core/escape.h"
#include "core/format.h"
#include "core/log.h"
#include "features/voicemail/mailbox_call.h"
#include "storage/table.h"
#include "util/text.h"
#include "calls/call_records.h"

namespace {

// The record's field and the state's member of each working cell, "i1"
// first; the last, the wrong PINs, shows at once and is not published.
struct state_cell_of {
    cobj_field column;
    str starcode_cells::*member;
};
const state_cell_of state_cells[6] = {
    {cobj_col::app_cell1, &starcode_cells::keyed},      {cobj_col::app_cell2, &starcode_cells::item},
    {cobj_col::app_cell3, &starcode_cells::party},      {cobj_col::app_cell4, &starcode_cells::state_time},
    {cobj_col::app_cell5, &starcode_cells::paused},     {cobj_col::app_cell6, &starcode_cells::wrong_pins},
};
constexpr int published_cells = 5;

bool state_cell(const void* state, const call_object& record, int n, str& out) {
    if (n < 1 || n > 6) return false;
    const starcode_state& s = *static_cast<const starcode_state*>(state);
    const state_cell_of& c = state_cells[n - 1];
    return call_app_kept_text(s.published.*c.member, record.*c.column.member, out);
}

bool set_state_cell(void* state, int n, const str& value) {
    if (n < 1 || n > 6) return false;
    starcode_state& s = *static_cast<starcode_state*>(state);
    str starcode_cells::*member = state_cells[n - 1].member;
    s.working.*member = s.published.*member = value;
    return true;
}

// The stored texts of the phases, in the order of starcode_phase.
const str starcode_phase_texts[] = {str(), str("unavail"), str("not_allowed"), str("not_exist"), str("trace"),
                                    str("bcide"), str("bcidd"), str("cfad"), str("cfbd"), str("cfnd"), str("clrvm"),
                                    str("banoe"), str("banod"), str("vme"), str("vmd"), str("speed1"), str("speed2"),
                                    str("dnde"), str("dndd"), str("cfae"), str("cfae1"), str("cfae2"), str("cfbe"),
                                    str("cfbe1"), str("cfbe2"), str("cfne"), str("cfne1"), str("cfne2"), str("cfaa"),
                                    str("cfaa1"), str("cfr1"), str("cfr2"), str("cfr3"), str("cfr4"), str("cfr5"),
                                    str("cfr6"), str("numnotfound"), str("thanks"), str("agent_login"),
                                    str("agent_logout"), str("agent_jump_in"), str("agent_jump_out"), str("white"),
                                    str("black"), str("dnc"), str("catprompt"), str("catthanks"), str("setcat"),
                                    str("roomcleaned"), str("wkw"), str("wkc"), str("wko"), str("cleanup"),
                                    str("ie"), str("pe"), str("park"), str("park_failed"), str("re"),
                                    str("retrieve_failed"), str("trans"), str("credit"), str("rb"), str("echo"),
                                    str("tap"), str("cm"), str("cmd"), str("cmt"), str("cmbs"), str("cmbf"),
                                    str("cmbc"), str("cblist"), str("ob"), str("mailbox"), str("readvm"), str("pin"),
                                    str("wrongpin"), str("prerec"), str("record"), str("deleted"),
                                    str("review_rec1"), str("review_rec2"), str("rec_fin"), str("rec_play1"),
                                    str("rec_play2"), str("rec_play3"), str("connected")};
static_assert(sizeof starcode_phase_texts / sizeof starcode_phase_texts[0] == size_t(starcode_phase::connected) + 1);

usec_time (*pinned_clock)() = nullptr;

str time_text(usec_time t) {
    return format_text("%d.%06d", {format_arg_long(long(t.seconds())), format_arg_int(int(t.v % 1000000u))});
}

// Microseconds of a "%d.%06d" text; 0 for anything unparsable.
uint64_t time_of_text(const str& text) {
    int dot = text.find('.');
    str whole = dot < 0 ? text : text.substr(0, dot);
    if (whole.empty() || !whole.is_digits()) return 0;
    uint64_t us = uint64_t(whole.to_long()) * 1000000u;
    if (dot >= 0) {
        str fraction = text.substr(dot + 1);
        if (fraction.empty() || !fraction.is_digits()) return 0;
        us += uint64_t(fraction.to_int());
    }
    return us;
}

using phase = starcode_phase;

// The phases that wait for keys: their prompt again until 20 s went by.
bool is_waiting_state(starcode_phase p) {
    static const starcode_phase waiting[] = {phase::cfr1, phase::cfr2,   phase::wkw,  phase::pin, phase::ie,
                                             phase::pe,   phase::cleanup, phase::cmd, phase::cmt, phase::cblist,
                                             phase::cmbc, phase::re,     phase::ob};
    for (starcode_phase w : waiting)
        if (p == w) return true;
    return false;
}

// The phase that follows when the prompt of p has been heard; other for none.
starcode_phase follow_up(starcode_phase p) {
    static const starcode_phase table[][2] = {
        {phase::cfr6, phase::cfr2},    {phase::cfae, phase::cfae1},   {phase::cfbe, phase::cfbe1},
        {phase::cfne, phase::cfne1},   {phase::cfaa, phase::cfaa1},   {phase::prerec, phase::record},
        {phase::wrongpin, phase::pin}, {phase::cmbs, phase::cmbc},    {phase::cmbf, phase::cmd},
        {phase::rb, phase::cm}};
    for (const auto& row : table)
        if (p == row[0]) return row[1];
    return phase::other;
}

}  // namespace

starcode_phase starcode_phase_of(const str& text) {
    return call_app_phase_of<starcode_phase>(starcode_phase_texts, text);
}

const str& starcode_phase_text(starcode_phase p) { return starcode_phase_texts[size_t(p)]; }

const call_app_state_kind starcode_state::kind{state_cell, set_state_cell, call_app_destroy<starcode_state>};

starcode_state::starcode_state(const call_object& record) {
    for (const state_cell_of& c : state_cells) working.*c.member = published.*c.member = record.*c.column.member;
}

void starcode_set_clock(usec_time (*now)()) { pinned_clock = now; }
usec_time starcode_now() { return pinned_clock ? pinned_clock() : usec_time::now(); }

starcode_call::starcode_call(call_object& record_)
    : record(record_), call(record_.row), prompt_queue(record_.app_prompts),
      kept(call_app_state_of<starcode_state>(record_)), keyed(kept->working.keyed),
      item(kept->working.item), party(kept->working.party), state_time(kept->working.state_time),
      paused(kept->working.paused) {
    account = record_.app_account;
    leg = record_.primary_leg;
    domain = record_.domain;
    // A view made during another one's event (set_state's "cmbc") shares its
    // cells; what the other changed before wins at the end, as when each view
    // wrote its own changes back to the record.
    for (int i = 0; i < published_cells; i++) {
        str starcode_cells::*member = state_cells[i].member;
        if (!(kept->working.*member == kept->published.*member)) {
            outer.*member = kept->working.*member;
            outer_changed |= 1u << i;
        }
    }
}

starcode_call::~starcode_call() {
    publish();
    for (int i = 0; i < published_cells; i++)
        if (outer_changed >> i & 1) kept->working.*state_cells[i].member = outer.*state_cells[i].member;
}

starcode_phase starcode_call::state() const { return starcode_phase_of(record.app_phase); }

void starcode_call::put_state(starcode_phase p) { call_app_store_phase(record, starcode_phase_text(p)); }

void starcode_call::set_prompt_queue(const str& items) {
    call_app_store_prompts(record, items);
}

void starcode_call::publish() {
    call_object* live = call ? cobjs.record(call) : nullptr;
    if (!live) {
        // Handed away or gone: this event's changes are dropped, as the next
        // application starts from the cells as they were.
        for (int i = 0; i < published_cells; i++)
            kept->working.*state_cells[i].member = kept->published.*state_cells[i].member;
        return;
    }
    bool still_held = kept.held_by(live->app);
    for (int i = 0; i < published_cells; i++) {
        str starcode_cells::*member = state_cells[i].member;
        if (kept->working.*member == kept->published.*member) continue;
        kept->published.*member = kept->working.*member;
        // Another application took the call during the event: its cells get
        // what the event changed.
        if (!still_held) cobjs.set(*live, state_cells[i].column, kept->working.*member);
    }
    // Between events only a star-code call keeps the state; other calls keep
    // their cells in the record.
    if (still_held && !(live->app_name == "starcode")) call_app_state_release(*live);
}

const str& starcode_call::wrong_pins() const { return kept->working.wrong_pins; }

void starcode_call::set_wrong_pins(const str& counted) {
    kept->working.wrong_pins = kept->published.wrong_pins = counted;
    call_object* live = call ? cobjs.record(call) : nullptr;
    if (live && !kept.held_by(live->app)) cobjs.set(*live, cobj_col::app_cell6, counted);
}

void starcode_call::on_hangup(int leg_id, int primary) { starcode_call_hangup(call, leg_id, primary); }

int starcode_call::on_hold(int, bool primary, bool hold) { return starcode_call_hold(call, primary, hold); }

void starcode_set_attendant(int call, int account) {
    call_object* record = cobjs.record(call);
    if (starcode_state* kept = record ? call_app_state_if<starcode_state>(*record) : nullptr) {
        kept->working.party = kept->published.party = str(account);
    }
    cobjs.set(call, cobj_col::app_cell3, str(account));
}

void starcode_call::hangup() { cobj_hangup(call, 486, str("Busy Here"), false); }

int starcode_call::process_code(const str& code, bool pin_done) {
    LOG_AT_WITH_DOMAIN(log_app, 5, domain, format_text("Process star code %s", {format_arg_str(code)}));
    cobj_set_phase(call, str());
    cobj_hangup_other_legs(call, 0, 486, str("Busy Here"));
    cobj_set_state(call, str("connected"));
    keyed = str();
    item = str();
    party = str();
    state_time = time_text(starcode_now());
    paused = str();
    starcode_phase result = match_code(code, pin_done);
    if (call == 0) return 0;
    if (result == phase::readvm && !keyed.empty()) {
        // The matcher let through only a message of the caller's own.
        str message = keyed;
        int handed = call;
        call = 0;
        call_set_context(handed, account, str("mailbox"), 0);
        mailbox_call_enter_message(handed, account, message);
        return 0;
    }
    if (result == phase::mailbox || result == phase::readvm) {
        int handed = call;
        call = 0;
        cobj_enter_mailbox(handed, account, str("unconditional"), 0);
        return 0;
    }
    put_state(result);
    set_prompt_queue(prompt());
    play_next();
    return 1;
}

void starcode_call::set_state(starcode_phase next) {
    cobj_set_phase(call, str(next == phase::prerec || next == phase::deleted ? "dw" : "dt"));
    starcode_phase old = state();
    bool entering = next != old;
    if (entering) state_time = time_text(starcode_now());
    put_state(next);
    if (next == phase::record) {
        std::vector<str> w = str_split(keyed, ' ', -1);
        while (w.size() < 5) w.push_back(str());
        str value = url_decode_form(w[4], false);
        if (value.empty()) value = w[2];
        int row = w[1].is_integer() ? w[1].to_int() : 0;
        if (!w[2].empty() && table_name_is_memory_table(w[0]) && row != 0 && !(w[0] == "cobjs") &&
            !(w[0] == "legs")) {
            str port = legs.get(leg, leg_col::port_key);
            media_file_invalidate(domain, w[2], true);
            leg_set_code_and_play(leg, port, str(), false, false, false, str(), 200, str("Ok"), false);
            // The row names the prompt only once its file is being written.
            if (port_start_recording(port, str("prompt"), w[2], str("ulaw"), false, str())) {
                table& t = table_by_name(w[0]);
                t.set(row, column_named(t, w[3]), value, true, true);
            } else {
                LOG_AT_WITH_DOMAIN(log_app, 4, domain, format_text("Prompt %s could not be recorded", {format_arg_str(w[2])}));
            }
        }
        return;
    }
    if (next == phase::cmbc) {
        str code = domains::rows.get(domain, domains::code_cm);
        {
            starcode_call inner(record);
            inner.process_code(code, true);
        }
        // The call stays in the state it entered here, over what the inner
        // code's view left, so the menu is run again when its prompt ends.
        if (entering) put_state(next);
        return;
    }
    if (old == phase::record)
        port_start_recording(legs.get(leg, leg_col::port_key), str("prompt"), str(), str("ulaw"), false, str());
    set_prompt_queue(prompt());
    if (!prompt_queue.empty()) play_next();
}

bool starcode_call::play_next() {
    str queue = prompt_queue.trim(str(" \t\r\n"));
    if (queue.empty()) {
        set_prompt_queue(queue);
        return false;
    }
    int blank = queue.find(' ');
    str first = blank < 0 ? queue : queue.substr(0, blank);
    set_prompt_queue(blank < 0 ? str() : queue.substr(blank + 1).trim(str(" \t\r\n")));
    bool noise = first == "$m/noise.wav";
    leg_set_code_and_play(leg, legs.get(leg, leg_col::port_key), first, noise, !noise, false, str(), 200, str("Ok"), false);
    return true;
}

void starcode_call::end_of_playback() {
    if (play_next()) return;
    int64_t elapsed = (int64_t(starcode_now().v) - int64_t(time_of_text(state_time)) + 500000) / 1000000;
    starcode_phase now = state();
    if (is_waiting_state(now)) {
        if (elapsed > 20) hangup();
        else set_state(now);
        return;
    }
    if (now == phase::cm) {
        if (account_parked_calls(account) == 0 && elapsed > 20) hangup();
        else set_state(phase::cm);
        return;
    }
    starcode_phase next = follow_up(now);
    if (next != phase::other) {
        set_state(next);
        return;
    }
    if (now == phase::tap || now == phase::echo) return;
    if (now == phase::review_rec1 || now == phase::review_rec2) {
        set_state(phase::review_rec1);
        return;
    }
    if (now == phase::rec_play1 || now == phase::rec_play2 || now == phase::rec_play3) {
        if (now == phase::rec_play2) recording_mark_heard(*this, true);
        set_state(recording_step(*this, -1));
        return;
    }
    hangup();
}

int account_parked_calls(int account) {
    if (account <= 0) return 0;
    return cobjs.count(cobj_col::app_name, str("orbit"), cobj_col::handling_account, account);
}

str account_callback_word(int account, int n) {
    if (!(users::rows.get(account, users::type) == "extensions")) return str();
    std::vector<str> words;
    for (const str& w : str_split(account_setting(account, extensions::callback), ' ', -1))
        if (!w.empty()) words.push_back(w);
    return n >= 0 && n < int(words.size()) ? words[size_t(n)] : str();
}

void starcode_bridge_calls(int account, int first_call, int second_call) {
    int first_leg = cobjs.get(first_call, cobj_col::primary_leg);
    int second_leg = cobjs.get(second_call, cobj_col::primary_leg);
    call_set_context(first_call, account, str("starcode"), 0);
    cobj_after_connect(second_call, first_leg, second_leg);
}

void starcode_process_code_run(int call, int, int, const str& code) {
    call_object* record = cobjs.record(call);
    if (!record) {
        LOG_AT(log_app, 4, 0, format_text("Star code %s for a call that is gone", {format_arg_str(code)}));
        return;
    }
    starcode_call view(*record);
    view.process_code(code, true);
}

void starcode_start() {
    starcode_process_code.provide(starcode_process_code_run);
    call_app_handlers handlers;
    handlers.on_playback_end = call_app_event<&starcode_call::end_of_playback>;
    handlers.on_hangup = call_app_event<&starcode_call::on_hangup>;
    handlers.on_hold = call_app_event<&starcode_call::on_hold>;
    handlers.on_dtmf = call_app_event<&starcode_call::on_key>;
    call_app_register(str("starcode"), handlers);
}
