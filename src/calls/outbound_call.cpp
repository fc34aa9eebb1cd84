#include "calls/outbound_call.h"
#include "calls/call_callbacks.h"
#include "calls/call_dispatch.h"
#include "calls/call_expiry.h"
#include "calls/call_hangup.h"
#include "calls/call_legs.h"
#include "calls/call_log.h"
#include "calls/call_phases.h"
#include "calls/call_prompts.h"
#include "calls/call_queries.h"
#include "calls/dial_number.h"
#include "calls/dial_plans.h"
#include "calls/extension_calls.h"
#include "calls/money_amount.h"
#include "calls/outbound_placement.h"
#include "calls/spoken_numbers.h"
#include "config/account_hooks.h"
#include "config/account_settings.h"
#include "config/accounts.h"
#include "calls/call_objects.h"
#include "config/columns/callingcards.h"
#include "config/columns/domains.h"
#include "config/columns/extensions.h"
#include "config/columns/trunks.h"
#include "config/columns/users.h"
#include "config/lookup.h"
#include "config/moh_prompts.h"
#include "core/format.h"
#include "core/log.h"
#include "sip/leg_control.h"
#include "sip/caller_id_rules.h"
#include "sip/name_addr.h"
#include "sip/phone_number_forms.h"
#include "storage/table.h"
#include "util/encoding.h"
#include "calls/call_records.h"

namespace {

const str col_is("is"), col_if("if"), col_ext("ext"), col_from("from"), col_state("state"), col_trunk("trunk");

const str trim_set(" \t\r\n");

struct state_entry {
    const char* name;
    const char* prompt;   // the fixed items; the states with computed ones build them
    const char* phase;
};

// The states with their fixed prompt items and the call phase they set.
const state_entry states[] = {
    {"noise", "$m/noise.wav", "dr"},
    {"ringing1", "$t/ringback.wav", "dr"},
    {"ringing2", "", "dr"},
    {"connected", "", "dt"},
    {"notallowed", "$a/ex_permission.wav $a/ex_not_allowed.wav space20", "di"},
    {"rmeg", "", "di"},
    {"enter_extension", "$a/ex_enter_extension_number.wav space20", "di"},
    {"enter_pin", "$a/ex_enter_access_code.wav space20", "di"},
    {"wrong_pin", "$a/ex_wrong_pin_try_again.wav space20", "di"},
    {"numw", "$a/ex_enter_number.wav space20", "di"},
    {"num", "$a/ex_enter_number.wav space20", "di"},
    {"ap", "$a/ex_enter_access_code.wav space20", "di"},
    {"wap", "$a/ex_wrong_pin_try_again.wav space20", "di"},
    {"ac", "$a/ex_enter_customer_id.wav", "di"},
    {"wac", "$a/ex_wrong_id.wav space20", "di"},
    {"wait", "$a/pb_hold.wav", "di"},
    {"empty", "$a/ex_empty.wav space20", "di"},
    {"dncu", "$a/ex_do_not_call1.wav $a/ex_do_not_call2.wav space20", "di"},
    {"dncd", "$a/ex_do_not_call1.wav space20", "di"},
    {"dnc2", "$a/ex_do_not_call3.wav", "di"},
    {"cb1", "$a/mb_use_other_caller_id.wav $a/bi_press_2.wav space20", "di"},
    {"cb2", "$a/mb_enter_callback_number.wav $a/code_pound_confirm.wav", "di"},
    {"busy", "$a/busy.wav space10", "di"},
    {"error", "$a/ex_wrong_id.wav space20", "di"},
    {"disconnected", "$a/ex_disconnected.wav space50 $a/busy.wav", "di"},
};

const state_entry* state_of(const str& name) {
    for (const state_entry& s : states)
        if (name == s.name) return &s;
    return nullptr;
}

bool one_of(const str& value, std::initializer_list<const char*> names) {
    for (const char* n : names)
        if (value == n) return true;
    return false;
}

void join(str& list, const str& items) {
    if (items.empty()) return;
    if (!list.empty()) list.append_char(' ');
    list += items;
}

str global_form(int tenant, const str& number) {
    return phone_number_forms::domain_global_number(tenant, number);
}

str calling_card_cell(int account, const char* column) {
    return callingcards::rows.get(users::rows.get(account, users::id).to_int(), column_named(callingcards::rows, str(column)));
}

void app_log(int level, int tenant, const str& text) { LOG_AT_WITH_DOMAIN(log_app, level, tenant, text); }

void call_log(int call, int category, int level, int tenant, const str& text) {
    call_object_log(call, category, level, tenant, text, str());
}

// The record's cell of each cell of outbound_state, and its number n of "i<n>".
const cobj_field state_columns[outbound_state::count] = {cobj_col::i1, cobj_col::i2, cobj_col::i3,
                                                         cobj_col::i5, cobj_col::i6, cobj_col::i7};
int state_cell_index(int n) { return n >= 1 && n <= 3 ? n - 1 : n >= 5 && n <= 7 ? n - 2 : -1; }

bool outbound_cell(const void* state, const call_object& record, int n, str& out) {
    int i = state_cell_index(n);
    return i >= 0 &&
           call_app_kept_text(static_cast<const outbound_state*>(state)->cells[i], record.*state_columns[i].member, out);
}

bool outbound_set_cell(void* state, int n, const str& value) {
    int i = state_cell_index(n);
    if (i < 0) return false;
    static_cast<outbound_state*>(state)->cells[i] = value;
    return true;
}

}  // namespace

const call_app_state_kind outbound_state::kind{outbound_cell, outbound_set_cell, call_app_destroy<outbound_state>};

outbound_state::outbound_state(const call_object& record) {
    for (int i = 0; i < count; i++) cells[i] = record.*state_columns[i].member;
}

outbound_call::outbound_call(call_object& record) : outbound_call(record.row, 0) {}

outbound_call::outbound_call(int call_object, int leg)
    : cobj_id(call_object), leg_id(leg), kept(call_app_state_of<outbound_state>(call_object)) {
    if (leg_id == 0) leg_id = cobjs.get(cobj_id, cobj_col::leg);
    port = legs.get(leg_id, leg_col::id);
    account_id = cobjs.get(cobj_id, cobj_col::iu);
    loaded_is = cobjs.get(cobj_id, cobj_col::is);
    loaded_if = cobjs.get(cobj_id, cobj_col::if_);
    loaded_i1 = kept->cells[outbound_state::extension];
    loaded_i2 = kept->cells[outbound_state::pin];
    loaded_i3 = kept->cells[outbound_state::numbers];
    loaded_i5 = kept->cells[outbound_state::max_duration];
    loaded_i6 = kept->cells[outbound_state::digits];
    loaded_i7 = kept->cells[outbound_state::wrong_entries];
    domain_id = cobjs.get(cobj_id, cobj_col::domain);
    state = loaded_is;
    prompts = loaded_if;
    extension = loaded_i1;
    pin = loaded_i2;
    number = loaded_i3.field(0, ' ');
    more_numbers = loaded_i3.fields_from(1, ' ');
    max_duration = loaded_i5;
    digits = loaded_i6;
    wrong_entries = loaded_i7;
}

outbound_call::~outbound_call() {
    call_object* record = cobj_id ? cobjs.record(cobj_id) : nullptr;
    if (!record) return;
    cobj_write_back write(cobj_id);
    write.cell(cobj_col::is, state, loaded_is);
    write.cell(cobj_col::if_, prompts, loaded_if);
    // Another application took the call during the event: the record gets
    // the cells; only an outbound call keeps them in its state between events.
    bool held = kept.held_by(record->app);
    auto keep = [&](int i, const str& value, const str& loaded) {
        if (value == loaded) return;
        kept->cells[i] = value;
        if (held) write.changed();
        else write.cell(state_columns[i], value, loaded);
    };
    keep(outbound_state::extension, extension, loaded_i1);
    keep(outbound_state::pin, pin, loaded_i2);
    keep(outbound_state::numbers, more_numbers.empty() ? number : number + " " + more_numbers, loaded_i3);
    keep(outbound_state::max_duration, max_duration, loaded_i5);
    keep(outbound_state::digits, digits, loaded_i6);
    keep(outbound_state::wrong_entries, wrong_entries, loaded_i7);
    if (held && !(record->type == "extcall")) call_app_state_release(*record);
}

void outbound_call::on_ringing(int, const leg_response& r) { on_provisional_response(r, r.has_sdp, r.early_media); }

bool outbound_call::on_answered(int, const leg_response& r) {
    on_answer(r);
    return true;
}

void outbound_call::on_failure(int, int code, const leg_response& r) { on_failure_response(code, r.reason, r, r.text); }

bool outbound_call::is_answered() const {
    str s = cobjs.get(cobj_id, cobj_col::state);
    return s == "connected" || s == "holding" || s == "onhold";
}

bool outbound_call::relay_hold() const { return state == "connected"; }

void outbound_call::hang_up() { cobj_hangup(cobj_id, 486, str("Busy Here"), false); }

str outbound_call::state_prompt() {
    const state_entry* s = state_of(state);
    if (!s) {
        app_log(0, domain_id, format_text("Extcall: Illegal state %s", {format_arg_str(state)}));
        return str();
    }
    if (state == "rmeg") return prompts;
    if (state == "ringing1") {
        int far = cobj_other_leg(cobj_id, leg_id);
        int trunk = far ? legs.get(far, leg_col::trunk).to_int() : 0;
        if (trunk && trunks::rows.get(trunk, trunks::earlymedia) == "false") return str("space10");
        return str(s->prompt);
    }
    str out;
    if (state == "numw" && account_is_calling_card(account_id)) {
        str threshold = calling_card_cell(account_id, "balthres");
        int card_user = account_find_by_alias(domain_id, extension);
        money_amount credit = money_amount::parse(users::rows.get(card_user, users::credit));
        if (!threshold.empty() && credit < money_amount::parse(threshold)) {
            join(out, str("$a/ex_your_credit.wav"));
            join(out, announce_amount(credit.to_text(), cobjs.get(cobj_id, cobj_col::lang)));
            join(out, str("space10"));
        }
    }
    if (state == "cb1") {
        str user = name_addr::from_text(cobjs.get(cobj_id, cobj_col::from)).uri.get_user();
        if (is_number_text(user)) {
            join(out, str("$a/mb_use_caller_id.wav"));
            join(out, digit_prompts(user));
            join(out, str("$a/bi_press_1.wav"));
        }
    }
    join(out, str(s->prompt));
    if (state == "ac") {
        if (!domains::rows.get(domain_id, domains::cmcmode).is_integer()) join(out, str("$a/code_pound_confirm.wav"));
        join(out, str("space20"));
    }
    return out;
}

bool outbound_call::play_next_prompt() {
    if (prompts.empty()) return false;
    str item = prompts.field(0, ' ');
    prompts = prompts.fields_from(1, ' ').trim(trim_set);
    bool answered = is_answered();
    bool looped = one_of(state, {"noise", "ringing1", "ringing2"});
    bool caching = one_of(state, {"noise", "ringing1"});
    leg_set_code_and_play(leg_id, port, item, looped, !looped, caching, str(), answered ? 200 : 183,
                          str(answered ? "Ok" : "Session Progress"), false);
    return true;
}

void outbound_call::stop_prompt() {
    bool answered = is_answered();
    leg_set_code_and_play(leg_id, port, str(), false, false, false, str(), answered ? 200 : 183,
                          str(answered ? "Ok" : "Session Progress"), false);
}

void outbound_call::enter_with_prompt(const str& new_state) {
    state = new_state;
    prompts = state_prompt();
    play_next_prompt();
}

void outbound_call::set_state(const str& new_state) {
    state = new_state;
    const state_entry* s = state_of(state);
    cobj_set_phase(cobj_id, str(s ? s->phase : "di"));
    if (state == "busy" || state == "error")
        cobj_set_leg_callback(cobj_id, leg_id, 30000, str("hang-up"), str(), false);
    if (state == "ringing2") {
        int far = cobj_other_leg(cobj_id, leg_id);
        leg_set_code_and_play(leg_id, port, str(), false, false, false, str(), 183, str("Session Progress"), false);
        if (far) connect_call_ports(legs.get(far, leg_col::id), port);
        return;
    }
    prompts = state_prompt();
    if (!prompts.empty()) play_next_prompt();
}

void outbound_call::playback_ended() {
    if (play_next_prompt()) return;
    if (one_of(state, {"notallowed", "enter_extension", "enter_pin", "ap", "ac", "num", "empty", "dncu", "dncd",
                       "cb1"})) {
        set_state(state);
    } else if (state == "numw") {
        set_state(str("num"));
    } else if (state == "wrong_pin") {
        set_state(str("enter_pin"));
    } else if (state == "wap") {
        set_state(str("ap"));
    } else if (state == "wac") {
        set_state(str("ac"));
    } else if (state == "wait") {
        dial(number, str());
    } else if (one_of(state, {"disconnected", "dnc2", "rmeg"})) {
        hang_up();
    } else if (state == "busy" || state == "error") {
        if (legs.get(leg_id, leg_col::cell_leg) == "confirmed") {
            digits.clear();
            set_state(str("num"));
        } else {
            hang_up();
        }
    }
}

bool outbound_call::place_call(const str& dialled, int start_preference, bool cell_phone) {
    int caller = account_id;
    int named = account_find_by_alias(domain_id, extension);
    if (named) {
        caller = named;
        if (account_is_extension(named)) cobjs.set(cobj_id, cobj_col::ia, named);
    }
    int new_leg = 0;
    dial_plan_result r =
        place_outbound_call_run(new_leg, cobj_id, leg_id, caller, dialled, start_preference, cell_phone);
    switch (r.code) {
    case 0:
        number = dialled;
        set_state(str("noise"));
        return true;
    case 3: set_state(str("empty")); return true;
    case 7: set_state(str("dncu")); return true;
    case 8: set_state(str("dncd")); return true;
    case 5:
        // The dialling of an account owns the call now.
        cobj_id = 0;
        return true;
    case 6:
        if (r.text.empty()) {
            leg_hangup(cobj_id, leg_id, 403, str("Forbidden"));
        } else {
            prompts = format_text("space20 $s/%s/%s", {format_arg_str(domain_audio_language(domain_id)),
                                                        format_arg_str(base64_encode(r.text, 32768))});
            set_state(str("rmeg"));
        }
        return true;
    case 2: call_log(cobj_id, log_trunk, 4, domain_id, str("No rate entry found")); return false;
    case 4: call_log(cobj_id, log_trunk, 4, domain_id, str("Destination is unavailable")); return false;
    default: return false;
    }
}

void outbound_call::dial(const str& dialled, const str& max_duration_text) {
    if (account_is_calling_card(account_id)) {
        int internal = account_find_by_alias(domain_id, dialled);
        if (internal && calling_card_cell(account_id, "intern") == "true") {
            app_log(7, domain_id, format_text("Extcall: Dialling internal account %s", {format_arg_str(dialled)}));
            int call = cobj_id;
            cobj_id = 0;
            cobj_dial_number(internal, account_dial_plan_id(internal), call,
                             account_normalize_phone_number(domain_id, dialled));
            return;
        }
    }
    int own_plan = account_dial_plan_id(account_id);
    if (cobjs.get(cobj_id, cobj_col::priority).empty() && own_plan != 0) {
        cobjs.set(cobj_id, cobj_col::dialplan, own_plan);
    } else if (cobjs.get(cobj_id, cobj_col::dialplan) == 0) {
        int fallback = domains::rows.get(domain_id, domains::default_dialplan).to_int();
        if (fallback != 0) cobjs.set(cobj_id, cobj_col::dialplan, fallback);
    }
    number = dialled;
    max_duration = max_duration_text;
    if (place_call(dialled, dial_plan_all_preferences, false)) return;
    call_log(cobj_id, log_app, 5, domain_id, str("No dial plan entry"));
    if (!is_answered()) cobj_hangup(cobj_id, 404, str("Not Found"), false);
    else set_state(str("notallowed"));
}

void outbound_call::start_with_pin() {
    cobj_clear_callbacks(cobj_id, false);
    cobj_set_state(cobj_id, str("connected"));
    digits.clear();
    pin = account_setting(account_id, str("mb_pin"));
    enter_with_prompt(str("enter_pin"));
}

void outbound_call::start_without_pin() {
    cobj_clear_callbacks(cobj_id, false);
    cobj_set_state(cobj_id, str("connected"));
    digits.clear();
    enter_with_prompt(str("numw"));
}

void outbound_call_try_dial_plan(outbound_call& v, const str& dialled) {
    int call = v.cobj_id;
    cobj_set_phase(call, str());
    cobj_hangup_other_legs(call, v.leg_id, 486, str("Busy Here"));
    cobj_clear_callbacks(call, false);
    cobj_set_state(call, str("idle"));
    v.number = dialled;
    v.extension.clear();
    v.pin.clear();
    v.max_duration.clear();
    bool caller_is_extension = legs.has_value(v.leg_id, leg_col::ext);
    if (!dialled.empty()) {
        if (cobjs.get(call, cobj_col::cmc).empty())
            cobjs.set(call, cobj_col::cmc,
                      adrbook_client_code(v.domain_id, v.account_id, global_form(v.domain_id, dialled)));
        v.extension = account_name(v.account_id);
        if (caller_is_extension) {
            str needs = dial_plan_rule_cmc(call, v.domain_id, dialled, cobjs.get(call, cobj_col::tp));
            if (needs == "c" && cobjs.get(call, cobj_col::cmc).empty()) {
                v.digits.clear();
                v.enter_with_prompt(str("ac"));
                return;
            }
            if (needs == "p") {
                v.digits.clear();
                v.pin = account_setting(v.account_id, str("mb_pin"));
                v.enter_with_prompt(str("ap"));
                return;
            }
        }
        v.pin.clear();
        v.dial(dialled, str());
        return;
    }
    bool card = account_is_calling_card(v.account_id);
    if (!(card && calling_card_cell(v.account_id, "callback") == "true")) cobj_set_state(call, str("connected"));
    str next("numw");
    if (!account_is_extension(v.account_id)) {
        next = str("enter_extension");
        if (!caller_is_extension) {
            str caller = global_form(v.domain_id, name_addr::from_text(cobjs.get(call, cobj_col::from)).uri.get_user());
            int owner = account_by_cell_number(v.domain_id, caller);
            if (owner) {
                v.extension = account_name(owner);
                v.digits.clear();
                if (domains::rows.get(v.domain_id, domains::trust_callerid) == "true") {
                    next = str("numw");
                } else {
                    v.pin = account_setting(owner, str("mb_pin"));
                    next = str("enter_pin");
                }
            }
        }
    }
    v.enter_with_prompt(next);
}

namespace {

bool extension_music(int account, int tenant, str& source, str& seek, int& volume, int& row) {
    if (!account_is_extension(account)) return false;
    int music = extensions::rows.get(users::rows.get(account, users::id).to_int(), extensions::moh).to_int();
    if (!moh_row_source(music, tenant, source, seek, volume)) return false;
    row = music;
    return true;
}

void event_hold_music(call_object&, int held_leg, int tenant, str& source, str& seek, int& volume, int& row) {
    leg_music_on_hold(held_leg, tenant, source, seek, volume, row);
}

}  // namespace

void leg_music_on_hold(int leg, int tenant, str& source, str& seek, int& volume, int& row) {
    int call = leg ? legs.get(leg, leg_col::ref) : 0;
    if (call && cobj_exists(call) && extension_music(cobjs.get(call, cobj_col::iu), tenant, source, seek, volume, row))
        return;
    if (leg && extension_music(legs.get(leg, leg_col::ext), tenant, source, seek, volume, row)) return;
    domain_music_on_hold(tenant, source, seek, volume, row);
}

void outbound_call_register() {
    call_app_handlers h;
    h.on_ringing = call_app_event<&outbound_call::on_ringing>;
    h.on_answer = call_app_event<&outbound_call::on_answered>;
    h.on_failure = call_app_event<&outbound_call::on_failure>;
    h.on_hangup = call_app_event<&outbound_call::on_hangup>;
    h.on_playback_end = call_app_event<&outbound_call::playback_ended>;
    h.on_dtmf = call_app_event<&outbound_call::on_key>;
    h.on_hold = call_app_event<&outbound_call::on_hold>;
    h.on_timeout = call_app_event<&outbound_call::on_timeout>;
    h.hold_music = event_hold_music;
    call_app_register(str("extcall"), h);
}
