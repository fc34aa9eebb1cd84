/*
 * Drives a call whose caller listens to prompts, keys in digits and is then connected to a dialled
 * number. The position in that dialogue is a phase stored as text in the call record. Entering a
 * phase plays its first prompt item and stores the rest, and the end of each playback plays the
 * next item or moves the phase on. A dialling goes through the placement, whose result code picks
 * the next phase. Entered data lives in a state object kept with the record between events. Once
 * another dialling takes the call, cobj_id becomes 0 and this view must not write to the call any
 * more.
 */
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

const str trim_set(" \t\r\n");

// The prompt is a list of items separated by single spaces; the phase is the text that set_state
// hands to cobj_set_phase.
struct state_entry {
    const char* prompt;   // the fixed items; the states with computed ones build them
    const char* phase;
};

// The stored texts of the phases, in the order of outbound_phase.
const str phase_texts[] = {str(),
                           str("noise"),
                           str("ringing1"),
                           str("ringing2"),
                           str("connected"),
                           str("notallowed"),
                           str("rmeg"),
                           str("enter_extension"),
                           str("enter_pin"),
                           str("wrong_pin"),
                           str("numw"),
                           str("num"),
                           str("ap"),
                           str("wap"),
                           str("ac"),
                           str("wac"),
                           str("wait"),
                           str("empty"),
                           str("dncu"),
                           str("dncd"),
                           str("dnc2"),
                           str("cb1"),
                           str("cb2"),
                           str("busy"),
                           str("error"),
                           str("disconnected")};

// Each phase's fixed prompt items and the call phase it sets, in the order of
// outbound_phase.
const state_entry states[] = {
    {"", "di"},
    {"$m/noise.wav", "dr"},
    {"$t/ringback.wav", "dr"},
    {"", "dr"},
    {"", "dt"},
    {"$a/ex_permission.wav $a/ex_not_allowed.wav space20", "di"},
    {"", "di"},
    {"$a/ex_enter_extension_number.wav space20", "di"},
    {"$a/ex_enter_access_code.wav space20", "di"},
    {"$a/ex_wrong_pin_try_again.wav space20", "di"},
    {"$a/ex_enter_number.wav space20", "di"},
    {"$a/ex_enter_number.wav space20", "di"},
    {"$a/ex_enter_access_code.wav space20", "di"},
    {"$a/ex_wrong_pin_try_again.wav space20", "di"},
    {"$a/ex_enter_customer_id.wav", "di"},
    {"$a/ex_wrong_id.wav space20", "di"},
    {"$a/pb_hold.wav", "di"},
    {"$a/ex_empty.wav space20", "di"},
    {"$a/ex_do_not_call1.wav $a/ex_do_not_call2.wav space20", "di"},
    {"$a/ex_do_not_call1.wav space20", "di"},
    {"$a/ex_do_not_call3.wav", "di"},
    {"$a/mb_use_other_caller_id.wav $a/bi_press_2.wav space20", "di"},
    {"$a/mb_enter_callback_number.wav $a/code_pound_confirm.wav", "di"},
    {"$a/busy.wav space10", "di"},
    {"$a/ex_wrong_id.wav space20", "di"},
    {"$a/ex_disconnected.wav space50 $a/busy.wav", "di"},
};
// Both tables are indexed by the enum's value, so a phase added without a row stops the build
// here. Only the count is checked: a row in the wrong place compiles and gives a phase its
// neighbour's text.
static_assert(sizeof phase_texts / sizeof phase_texts[0] == size_t(outbound_phase::disconnected) + 1);
static_assert(sizeof states / sizeof states[0] == size_t(outbound_phase::disconnected) + 1);

const state_entry& entry_of(outbound_phase phase) { return states[size_t(phase)]; }

bool one_of(outbound_phase phase, std::initializer_list<outbound_phase> phases) {
    for (outbound_phase p : phases)
        if (phase == p) return true;
    return false;
}

// Adds a space only between two non-empty parts. play_first takes the text before the first space
// as the item to play, so a leading space would give an empty item.
void join(str& list, const str& items) {
    if (items.empty()) return;
    if (!list.empty()) list.append_char(' ');
    list += items;
}

// With first "100" and more "200 300" the list is "100 200 300"; with no more numbers it is just
// "100", without a trailing space.
str joined_numbers(const str& first, const str& more) { return more.empty() ? first : first + " " + more; }

str global_form(int tenant, const str& number) {
    return phone_number_forms::domain_global_number(tenant, number);
}

// Takes two steps: the account's users row holds in its id column the row number in callingcards,
// and the cell is read from there.
str calling_card_cell(int account, const column& cell) {
    return callingcards::rows.get(users::rows.get(account, users::id).to_int(), cell);
}

void app_log(int level, int tenant, const str& text) { LOG_AT_WITH_DOMAIN(log_app, level, tenant, text); }

void call_log(int call, int category, int level, int tenant, const str& text) {
    call_object_log(call, category, level, tenant, text, str());
}

// The record's field and the state's member of each cell the state keeps,
// and the cell's number n of "i<n>".
struct state_cell_of {
    int n;
    cobj_field column;
    str outbound_state::*member;
};
const state_cell_of state_cells[] = {
    {1, cobj_col::app_cell1, &outbound_state::extension},    {2, cobj_col::app_cell2, &outbound_state::pin},
    {3, cobj_col::app_cell3, &outbound_state::numbers},      {5, cobj_col::app_cell5, &outbound_state::max_duration},
    {6, cobj_col::app_cell6, &outbound_state::digits},
};
// The wrong entries' count is the cell i7.
constexpr int wrong_entries_cell = 7;

// Null for a number the table does not list, which includes 7: the wrong entries' count is not a
// text member, so both callers handle it before they come here.
const state_cell_of* state_cell(int n) {
    for (const state_cell_of& c : state_cells)
        if (c.n == n) return &c;
    return nullptr;
}

// Fills out and returns true only when the state has a text to give for cell n. An unchanged count
// or a cell the state does not keep gives false.
bool outbound_cell(const void* state, const call_object& record, int n, str& out) {
    if (n == wrong_entries_cell) {
        // Unchanged since the state was made from the record, the record's
        // text says the same.
        int count = static_cast<const outbound_state*>(state)->wrong_entries;
        if (count == record.app_cell7.to_int()) return false;
        out = str(count);
        return true;
    }
    const state_cell_of* c = state_cell(n);
    return c && call_app_kept_text(static_cast<const outbound_state*>(state)->*c->member, record.*c->column.member, out);
}

// Writes to the state alone, not to the record. A cell the state does not keep gives false and
// changes nothing.
bool outbound_set_cell(void* state, int n, const str& value) {
    if (n == wrong_entries_cell) {
        static_cast<outbound_state*>(state)->wrong_entries = value.to_int();
        return true;
    }
    const state_cell_of* c = state_cell(n);
    if (!c) return false;
    static_cast<outbound_state*>(state)->*c->member = value;
    return true;
}

}  // namespace

// Both cell functions cast the untyped state pointer to outbound_state without a check, so this
// kind may only be paired with a state of that type.
const call_app_state_kind outbound_state::kind{outbound_cell, outbound_set_cell, call_app_destroy<outbound_state>};

// Copies the record's cells, so right after this the count equals the record's and outbound_cell
// reports it as unchanged.
outbound_state::outbound_state(const call_object& record) {
    for (const state_cell_of& c : state_cells) this->*c.member = record.*c.column.member;
    wrong_entries = record.app_cell7.to_int();
}

outbound_phase outbound_phase_of(const str& text) { return call_app_phase_of<outbound_phase>(phase_texts, text); }

const str& outbound_phase_text(outbound_phase phase) { return phase_texts[size_t(phase)]; }

// A leg of 0 stands for the record's primary leg. The state comes from the record, so what an
// earlier event left there is found again here.
outbound_call::outbound_call(call_object& record_, int leg)
    : record(record_), cobj_id(record_.row), leg_id(leg ? leg : int(record_.primary_leg)), account_id(record_.app_account),
      domain_id(record_.domain), kept(call_app_state_of<outbound_state>(record_)), extension(kept->extension),
      pin(kept->pin), max_duration(kept->max_duration), digits(kept->digits), wrong_entries(kept->wrong_entries) {
    port = legs.get(leg_id, leg_col::port_key);
}

outbound_call::~outbound_call() {
    // Only an outbound call keeps the state between events; a view over a
    // call of another type gives the record its cells.
    call_object* live = cobj_id ? cobjs.record(cobj_id) : nullptr;
    // The record is looked up again by its number because the event may have ended the call. With
    // cobj_id 0 or no record found, nothing is released here.
    if (live && kept.held_by(live->app) && !(live->app_name == "extcall")) call_app_state_release(*live);
}

// Read from the record's text at each call rather than cached, so a phase stored earlier in the
// same event is seen at once.
outbound_phase outbound_call::state() const { return outbound_phase_of(record.app_phase); }

// Does nothing once cobj_id is 0, so a call handed to another dialling keeps the phase its new
// owner gives it.
void outbound_call::store_phase(outbound_phase phase) {
    if (cobj_id) call_app_store_phase(record, outbound_phase_text(phase));
}

const str& outbound_call::prompts() const { return record.app_prompts; }

void outbound_call::set_prompts(const str& items) {
    if (cobj_id) call_app_store_prompts(record, items);
}

// The first entry of the list is the number being dialled and the others wait behind it: "100 200
// 300" gives "100" here and "200 300" from more_numbers.
str outbound_call::number() const { return kept->numbers.field(0, ' '); }

str outbound_call::more_numbers() const { return kept->numbers.fields_from(1, ' '); }

// Replaces only the first entry: setting "400" on "100 200 300" leaves "400 200 300". set_numbers
// replaces the whole list.
void outbound_call::set_number(const str& dialled) { kept->numbers = joined_numbers(dialled, more_numbers()); }

void outbound_call::set_numbers(const str& dialled, const str& more) { kept->numbers = joined_numbers(dialled, more); }

void outbound_call::on_ringing(int, const leg_response& r) { on_provisional_response(r, r.has_sdp, r.early_media); }

bool outbound_call::on_answered(int, const leg_response& r) {
    on_answer(r);
    return true;
}

void outbound_call::on_failure(int, int code, const leg_response& r) { on_failure_response(code, r.reason, r, r.text); }

// A held call counts as answered too. The result decides whether prompts go out with 200 or 183,
// and whether a failed dialling can still be refused with a SIP status.
bool outbound_call::is_answered() const {
    str s = cobjs.get(cobj_id, cobj_col::state);
    return s == "connected" || s == "holding" || s == "onhold";
}

// Depends on the phase, not on the call state: during the PIN prompt of start_with_pin the call
// state is already "connected", yet this is false.
bool outbound_call::relay_hold() const { return state() == outbound_phase::connected; }

void outbound_call::hang_up() { cobj_hangup(cobj_id, 486, str("Busy Here"), false); }

// Builds the complete item list of a phase without playing or storing it. A phase text that is not
// known is logged and gives an empty list, so nothing is played.
str outbound_call::state_prompt(outbound_phase phase) {
    if (phase == outbound_phase::other) {
        app_log(0, domain_id, format_text("Extcall: Illegal state %s", {format_arg_str(record.app_phase)}));
        return str();
    }
    const state_entry& s = entry_of(phase);
    // These items are not in the table: place_call_as stores them in the record just before it
    // enters this phase.
    if (phase == outbound_phase::rmeg) return prompts();
    // The ringback is replaced by space10 only when the other leg belongs to a trunk whose
    // earlymedia is "false". Without another leg or a trunk the ringback plays.
    if (phase == outbound_phase::ringing1) {
        int far = cobj_other_leg(cobj_id, leg_id);
        int trunk = far ? legs.get(far, leg_col::trunk).to_int() : 0;
        if (trunk && trunks::rows.get(trunk, trunks::earlymedia) == "false") return str("space10");
        return str(s.prompt);
    }
    str out;
    // The credit is announced before the request for a number only when it lies strictly below the
    // card's threshold: with a threshold of 5, a credit of 4.50 is read out and one of 5 is not.
    // An empty threshold turns this off. The credit belongs to the account named by the extension,
    // not to account_id.
    if (phase == outbound_phase::numw && account_is_calling_card(account_id)) {
        str threshold = calling_card_cell(account_id, callingcards::balthres);
        int card_user = account_find_by_alias(domain_id, extension);
        money_amount credit = money_amount::parse(users::rows.get(card_user, users::credit));
        if (!threshold.empty() && credit < money_amount::parse(threshold)) {
            join(out, str("$a/ex_your_credit.wav"));
            join(out, announce_amount(credit.to_text(), cobjs.get(cobj_id, cobj_col::language)));
            join(out, str("space10"));
        }
    }
    // When the caller's user part is a number, it is read out as choice 1 ahead of the fixed text
    // for choice 2. Otherwise only choice 2 is offered.
    if (phase == outbound_phase::cb1) {
        str user = name_addr::from_text(cobjs.get(cobj_id, cobj_col::from)).uri.get_user();
        if (is_number_text(user)) {
            join(out, str("$a/mb_use_caller_id.wav"));
            join(out, digit_prompts(user));
            join(out, str("$a/bi_press_1.wav"));
        }
    }
    join(out, str(s.prompt));
    // The request to confirm with pound is left out when the tenant's cmcmode is an integer.
    // space20 is added here and not in the table, because it must come after that optional item.
    if (phase == outbound_phase::ac) {
        if (!domains::rows.get(domain_id, domains::cmcmode).is_integer()) join(out, str("$a/code_pound_confirm.wav"));
        join(out, str("space20"));
    }
    return out;
}

// Plays the first item and stores the others: "a.wav b.wav space20" plays "a.wav" and leaves
// "b.wav space20" in the record. An empty list clears the stored items and returns false. The list
// is taken by value because play_next_prompt passes the record's own text, which set_prompts
// overwrites before the first item is read.
bool outbound_call::play_first(str items, outbound_phase phase) {
    set_prompts(items.empty() ? items : items.fields_from(1, ' ').trim(trim_set));
    if (items.empty()) return false;
    bool answered = is_answered();
    // The waiting sounds repeat until another phase replaces them; a spoken prompt plays once, so
    // that its end can bring the next item.
    bool looped = one_of(phase, {outbound_phase::noise, outbound_phase::ringing1, outbound_phase::ringing2});
    bool caching = one_of(phase, {outbound_phase::noise, outbound_phase::ringing1});
    leg_set_code_and_play(leg_id, port, items.field(0, ' '), looped, !looped, caching, str(), answered ? 200 : 183,
                          str(answered ? "Ok" : "Session Progress"), false);
    return true;
}

// False means that no item was left, which is the sign for playback_ended to act on the phase.
bool outbound_call::play_next_prompt() { return play_first(prompts(), state()); }

// Stops the sound by playing an empty item. Items still waiting in the record are not cleared; the
// next play_first replaces them.
void outbound_call::stop_prompt() {
    bool answered = is_answered();
    leg_set_code_and_play(leg_id, port, str(), false, false, false, str(), answered ? 200 : 183,
                          str(answered ? "Ok" : "Session Progress"), false);
}
// Lighter than set_state: it stores the phase and plays its prompt, but leaves the call's own
// phase alone, sets no callback and connects no ports.
void outbound_call::enter_with_prompt(outbound_phase phase) {
    store_phase(phase);
    play_first(state_prompt(phase), phase);
}

// Stores the phase before playing, since playback_ended reads it back from the record to decide
// what follows.
void outbound_call::set_state(outbound_phase phase) {
    store_phase(phase);
    cobj_set_phase(cobj_id, str(entry_of(phase).phase));
    // These two phases also register a "hang-up" callback for the leg, besides what playback_ended
    // does when the tone is over.
    if (phase == outbound_phase::busy || phase == outbound_phase::error)
        cobj_set_leg_callback(cobj_id, leg_id, 30000, str("hang-up"), str(), false);
    // The caller hears the far side's own ringing here: the current sound is stopped first, then
    // the far port is connected to this one. No prompt is played, hence the early return.
    if (phase == outbound_phase::ringing2) {
        int far = cobj_other_leg(cobj_id, leg_id);
        leg_set_code_and_play(leg_id, port, str(), false, false, false, str(), 183, str("Session Progress"), false);
        if (far) connect_call_ports(legs.get(far, leg_col::port_key), port);
        return;
    }
    play_first(state_prompt(phase), phase);
}

// Remaining items come first; only after the last one does the phase decide. Prompts that wait for
// input start again, the "try again" ones return to their question (wrong_pin to enter_pin), and
// closing messages hang up. Phases not named here, such as noise, connected and cb2, stay as they
// are.
void outbound_call::playback_ended() {
    if (play_next_prompt()) return;
    using p = outbound_phase;
    outbound_phase phase = state();
    if (one_of(phase, {p::notallowed, p::enter_extension, p::enter_pin, p::ap, p::ac, p::num, p::empty, p::dncu,
                       p::dncd, p::cb1})) {
        set_state(phase);
    } else if (phase == p::numw) {
        set_state(p::num);
    } else if (phase == p::wrong_pin) {
        set_state(p::enter_pin);
    } else if (phase == p::wap) {
        set_state(p::ap);
    } else if (phase == p::wac) {
        set_state(p::ac);
    } else if (phase == p::wait) {
        dial(number(), str());
    } else if (one_of(phase, {p::disconnected, p::dnc2, p::rmeg})) {
        hang_up();
    } else if (phase == p::busy || phase == p::error) {
        // A confirmed cell phone leg may enter another number instead of being dropped. The digits
        // are cleared so that the old entry does not run into the new one.
        if (legs.get(leg_id, leg_col::cell_phone_state) == "confirmed") {
            digits.clear();
            set_state(p::num);
        } else {
            hang_up();
        }
    }
}

bool outbound_call::place_call(const str& dialled, int start_preference, bool cell_phone) {
    return place_call_as(extension, dialled, start_preference, cell_phone);
}

// True means the outcome is settled, even if no call was placed: the caller hears a prompt, was
// refused, or the call has a new owner. False leaves the reaction to the calling method. An alias
// that names no account falls back to account_id, and only an extension is recorded as the
// handling account.
bool outbound_call::place_call_as(const str& alias, const str& dialled, int start_preference, bool cell_phone) {
    int caller = account_id;
    int named = account_find_by_alias(domain_id, alias);
    if (named) {
        caller = named;
        if (account_is_extension(named)) cobjs.set(record, cobj_col::handling_account, named);
    }
    int new_leg = 0;
    dial_plan_result r =
        place_outbound_call_run(new_leg, cobj_id, leg_id, caller, dialled, start_preference, cell_phone);
    switch (r.code) {
    case 0: set_state(outbound_phase::noise); return true;
    case 3: set_state(outbound_phase::empty); return true;
    case 7: set_state(outbound_phase::dncu); return true;
    case 8: set_state(outbound_phase::dncd); return true;
    // Clearing the number makes the later phase and prompt writes no-ops and keeps the destructor
    // from releasing the state.
    case 5:
        // The dialling of an account owns the call now.
        cobj_id = 0;
        return true;
    case 6:
        if (r.text.empty()) {
            leg_hangup(cobj_id, leg_id, 403, str("Forbidden"));
        } else {
            // The items must be stored before set_state, which reads them back for this phase.
            // Base64 contains no spaces, so a text of several words remains one item: "a b"
            // becomes "YSBi".
            set_prompts(format_text("space20 $s/%s/%s", {format_arg_str(domain_audio_language(domain_id)),
                                                         format_arg_str(base64_encode(r.text, 32768))}));
            set_state(outbound_phase::rmeg);
        }
        return true;
    case 2: call_log(cobj_id, log_trunk, 4, domain_id, str("No rate entry found")); return false;
    case 4: call_log(cobj_id, log_trunk, 4, domain_id, str("Destination is unavailable")); return false;
    default: return false;
    }
}

// Passes a copy of the extension, because dial_for takes the alias by reference and assigns to the
// extension itself.
void outbound_call::dial(const str& dialled, const str& max_duration_text) {
    dial_for(str(extension), dialled, max_duration_text);
}

// Dials for the named account and records number, alias and duration only if the call stays with
// this view. Calling cards may first branch off to an internal account.
void outbound_call::dial_for(const str& alias, const str& dialled, const str& max_duration_text) {
    if (account_is_calling_card(account_id)) {
        int internal = account_find_by_alias(domain_id, dialled);
        if (internal && calling_card_cell(account_id, callingcards::intern) == "true") {
            app_log(7, domain_id, format_text("Extcall: Dialling internal account %s", {format_arg_str(dialled)}));
            // The call's number is saved and the member cleared before the account's dialling
            // starts, so nothing in this view touches the call afterwards.
            int call = cobj_id;
            cobj_id = 0;
            cobj_dial_number(internal, account_dial_plan_id(internal), call,
                             account_normalize_phone_number(domain_id, dialled));
            return;
        }
    }
    // The account's own plan wins only while the record has no priority; the tenant's default
    // fills in only when the record has no plan. With own plan 7 and no priority the call gets 7;
    // with a priority and plan 5 in the record it keeps 5; with neither plan, a default of 3 is
    // used.
    int own_plan = account_dial_plan_id(account_id);
    if (record.priority.empty() && own_plan != 0) {
        cobjs.set(record, cobj_col::dial_plan, own_plan);
    } else if (record.dial_plan == 0) {
        int fallback = domains::rows.get(domain_id, domains::default_dialplan).to_int();
        if (fallback != 0) cobjs.set(record, cobj_col::dial_plan, fallback);
    }
    // The cells change only after the placement: a dialling that takes the
    // call (an account's number) starts from them as the event found them.
    bool placed = place_call_as(alias, dialled, dial_plan_all_preferences, false);
    if (!cobj_id) return;
    extension = alias;
    set_number(dialled);
    max_duration = max_duration_text;
    if (placed) return;
    call_log(cobj_id, log_app, 5, domain_id, str("No dial plan entry"));
    // Before the answer the caller can still be refused with a 404. An answered call can no longer
    // take a failure status, so it hears the "not allowed" prompt instead.
    if (!is_answered()) cobj_hangup(cobj_id, 404, str("Not Found"), false);
    else set_state(outbound_phase::notallowed);
}

// The call state must be "connected" before the prompt starts, because play_first derives the 200
// or 183 from it. The pin kept here is the account's setting, not something the caller has typed.
void outbound_call::start_with_pin() {
    cobj_clear_callbacks(cobj_id, false);
    cobj_set_state(cobj_id, str("connected"));
    digits.clear();
    pin = account_setting(account_id, extensions::mb_pin);
    enter_with_prompt(outbound_phase::enter_pin);
}

// Goes straight to the request for a number; the kept pin is not changed. Through numw, a calling
// card with low credit hears its balance first.
void outbound_call::start_without_pin() {
    cobj_clear_callbacks(cobj_id, false);
    cobj_set_state(cobj_id, str("connected"));
    digits.clear();
    enter_with_prompt(outbound_phase::numw);
}

// Takes the call back to its beginning: other legs are hung up, callbacks cleared and the state
// set to "idle". With a number it then dials or first asks for a code; without one it asks for
// whatever is still needed to dial.
void outbound_call_try_dial_plan(outbound_call& v, const str& dialled) {
    // Copied because dial_for can set the view's cobj_id to 0.
    int call = v.cobj_id;
    cobj_set_phase(call, str());
    cobj_hangup_other_legs(call, v.leg_id, 486, str("Busy Here"));
    cobj_clear_callbacks(call, false);
    cobj_set_state(call, str("idle"));
    bool caller_is_extension = legs.has_value(v.leg_id, leg_col::account);
    if (!dialled.empty()) {
        // A code already on the call is kept. Looking it up before the rule check below means that
        // a number with a code in the address book does not make the caller enter one.
        if (cobjs.get(call, cobj_col::client_matter_code).empty())
            cobjs.set(call, cobj_col::client_matter_code,
                      adrbook_client_code(v.domain_id, v.account_id, global_form(v.domain_id, dialled)));
        str alias = account_name(v.account_id);
        if (caller_is_extension) {
            // Rule "c" asks only while the call has no code, rule "p" asks each time. Both store
            // number and alias first, as the dialling has to wait for the entry. The call is still
            // "idle", so these prompts go out with 183. Legs without an account skip the check.
            str needs = dial_plan_rule_cmc(call, v.domain_id, dialled, cobjs.get(call, cobj_col::co_line));
            if (needs == "c" && cobjs.get(call, cobj_col::client_matter_code).empty()) {
                v.set_number(dialled);
                v.extension = alias;
                v.pin.clear();
                v.max_duration.clear();
                v.digits.clear();
                v.enter_with_prompt(outbound_phase::ac);
                return;
            }
            if (needs == "p") {
                v.set_number(dialled);
                v.extension = alias;
                v.max_duration.clear();
                v.digits.clear();
                v.pin = account_setting(v.account_id, extensions::mb_pin);
                v.enter_with_prompt(outbound_phase::ap);
                return;
            }
        }
        // The dialling sets the number, the alias and the duration when the
        // call stays an outbound one.
        v.dial_for(alias, dialled, str());
        // After a hand-over the call is no longer this view's, so the pin is cleared only while
        // cobj_id is set.
        if (v.cobj_id) v.pin.clear();
        return;
    }
    v.set_number(dialled);
    v.extension.clear();
    v.pin.clear();
    v.max_duration.clear();
    bool card = account_is_calling_card(v.account_id);
    // A card with callback "true" stays "idle", so its prompts are sent as 183 and the call is not
    // answered; other calls are answered before the prompt.
    if (!(card && calling_card_cell(v.account_id, callingcards::callback) == "true")) cobj_set_state(call, str("connected"));
    outbound_phase next = outbound_phase::numw;
    // An extension is asked only for the number. Other accounts are asked for an extension, unless
    // the leg has no account and the caller's number is some account's cell number. That account
    // then becomes the extension, and its PIN is asked for unless the tenant's trust_callerid is
    // "true".
    if (!account_is_extension(v.account_id)) {
        next = outbound_phase::enter_extension;
        if (!caller_is_extension) {
            // Brought into the tenant's global form first, since the caller's address may carry
            // the number in another form than the one looked up.
            str caller = global_form(v.domain_id, name_addr::from_text(cobjs.get(call, cobj_col::from)).uri.get_user());
            int owner = account_by_cell_number(v.domain_id, caller);
            if (owner) {
                v.extension = account_name(owner);
                v.digits.clear();
                if (domains::rows.get(v.domain_id, domains::trust_callerid) == "true") {
                    next = outbound_phase::numw;
                } else {
                    v.pin = account_setting(owner, extensions::mb_pin);
                    next = outbound_phase::enter_pin;
                }
            }
        }
    }
    v.enter_with_prompt(next);
}


namespace {

// False for an account that is not an extension or whose music row yields no source, so the caller
// can try the next choice. The row is written only on success.
bool extension_music(int account, int tenant, str& source, str& seek, int& volume, int& row) {
    if (!account_is_extension(account)) return false;
    int music = extensions::rows.get(users::rows.get(account, users::id).to_int(), extensions::moh).to_int();
    if (!moh_row_source(music, tenant, source, seek, volume)) return false;
    row = music;
    return true;
}

// Fits leg_music_on_hold to the handler's signature; the call object is not needed because the
// call is found through the held leg.
void event_hold_music(call_object&, int held_leg, int tenant, str& source, str& seek, int& volume, int& row) {
    leg_music_on_hold(held_leg, tenant, source, seek, volume, row);
}

}  // namespace

// The first source found wins: the account the call runs for, then the leg's own account, then the
// tenant's music. The call is checked for existence because a leg may still carry the number of
// one that is gone.
void leg_music_on_hold(int leg, int tenant, str& source, str& seek, int& volume, int& row) {
    int call = leg ? legs.get(leg, leg_col::call) : 0;
    if (call && cobj_exists(call) && extension_music(cobjs.get(call, cobj_col::app_account), tenant, source, seek, volume, row))
        return;
    if (leg && extension_music(legs.get(leg, leg_col::account), tenant, source, seek, volume, row)) return;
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
    // The name must stay the one the destructor compares app_name with; under another name the
    // kept state would be released after each event and the entered digits lost.
    call_app_register(str("extcall"), h);
}
