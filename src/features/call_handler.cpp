/*
 * Runs the dialogue of a call with an attendant or an extension's call handler: which prompt a
 * phase plays, what follows when it ends, and which response code goes with it. A call_handler is
 * built for one event, works on values kept in call_handler_state, and its destructor publishes
 * them as text cells for readers by name. set_state stores the phase in the call record, then
 * state_prompt builds a blank-separated list of audio items and play_prompt sends it to the leg.
 * When the audio ends, on_playback_end picks the next phase, repeats the same one, or hands the
 * call on. The phase lives only in the record, so it must be stored before a prompt is built.
 */
#include "features/call_handler.h"
#include "calls/spoken_numbers.h"
#include "calls/spoken_prompts.h"
#include "features/voicemail/mailbox_call.h"
#include "features/voicemail/mailbox_greetings.h"
#include "net/interfaces.h"
#include "sip/phone_number_forms.h"
#include "util/json.h"
#include "util/text.h"
#include <cstdio>
#include <vector>
#include "calls/call_callbacks.h"
#include "calls/call_dispatch.h"
#include "calls/call_expiry.h"
#include "calls/call_joins.h"
#include "calls/call_legs.h"
#include "calls/call_phases.h"
#include "calls/call_prompts.h"
#include "calls/call_queries.h"
#include "calls/call_recording.h"
#include "calls/dial_number.h"
#include "calls/leg_responses.h"
#include "config/account_hooks.h"
#include "config/account_settings.h"
#include "config/accounts.h"
#include "calls/call_objects.h"
#include "config/columns/attendants.h"
#include "config/columns/extensions.h"
#include "config/columns/trunks.h"
#include "config/columns/users.h"
#include "config/lookup.h"
#include "config/media_file_removal.h"
#include "config/moh_prompts.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "core/format.h"
#include "core/log.h"
#include "core/version.h"
#include "features/call_handler_internal.h"
#include "sip/call_port_interface.h"
#include "sip/call_ports.h"
#include "sip/caller_id_rules.h"
#include "sip/name_addr.h"
#include "storage/table.h"
#include "calls/call_records.h"

namespace {

const str col_leg("leg"), col_id("id"), col_iu("iu"), col_domain("domain"), col_trunk("trunk"), col_ext("ext"),
    col_state("state"), col_video("video");

// A word of a working cell: words are separated by runs of blanks, and a
// word also ends at CR or LF.
str cell_word(const str& text, int n) {
    int i = 0, len = text.length(), index = 0;
    while (i < len) {
        while (i < len && text.at(i) == ' ') i++;
        if (i >= len) break;
        int start = i;
        while (i < len && text.at(i) != ' ' && text.at(i) != '\r' && text.at(i) != '\n') i++;
        if (index == n) return text.substr(start, i - start);
        // What follows a CR or LF is skipped up to the next blank and is no word of its own: in
        // "ask1\nx y" word 0 is "ask1" and word 1 is "y".
        index++;
        while (i < len && text.at(i) != ' ') i++;
    }
    // Fewer than n + 1 words give an empty text, so callers can ask for a word without counting
    // first.
    return str();
}

// "%d %s %d": target, entered, alias. Taken apart at the first and the last
// blank, so that an empty entered text (two blanks in a row) comes back
// empty instead of taking the alias's place.
void split_target_cell(const str& text, int& target, str& entered, int& alias) {
    int first = text.find(' '), last = text.rfind(' ');
    // "12 201 0" gives target 12, entered "201", alias 0. In "0  0" the blanks are at 1 and 2, so
    // entered has length 0. Blanks inside the entered text survive too, because only the outer two
    // separate. Anything without two blanks or without integers at both ends is read word by word
    // below.
    if (first >= 0 && last > first && text.substr(0, first).is_integer() && text.substr(last + 1).is_integer()) {
        target = text.substr(0, first).to_int();
        entered = text.substr(first + 1, last - first - 1);
        alias = text.substr(last + 1).to_int();
        return;
    }
    target = cell_word(text, 0).to_int();
    entered = cell_word(text, 1);
    alias = cell_word(text, 2).to_int();
}

// The first recorded name of a process is anonymous1, the next anonymous2.
int anonymous_name_counter = 0;

// Joins prompt lists with one blank between them. Empty items leave the list as it was, so callers
// can append optional prompts without testing them.
void append_items(str& list, const str& items) {
    if (items.empty()) return;
    if (!list.empty()) list += " ";
    list += items;
}

str greeting_prompt(int tenant, int attendant) {
    str file;
    bool found = false;
    // The conditional greetings 1 to 5 come first and the lowest one that applies wins. Greeting 0
    // has no condition and is tried only after all of them fail. A failed candidate leaves file
    // untouched, so it stays empty until one succeeds.
    for (int i = 1; i <= 5 && !found; i++) found = attendant_welcome_candidate(tenant, attendant, i, file);
    if (!found) found = attendant_welcome_candidate(tenant, attendant, 0, file);
    // Without a greeting of its own the attendant plays a default file, unless play_def is exactly
    // "false"; an empty setting counts as yes.
    if (!found && attendant_cell(attendant, attendants::play_def) != "false") {
        str def = attendant_cell(attendant, attendants::def_file);
        file = def.empty() ? str("$a/aa_welcome_auto.wav") : str("$a/") + def;
    }
    // With nothing to play the result is still one short pause and not an empty list.
    if (file.empty()) return str("space5");
    return file + " " + attendant_pause_prompt(attendant_cell(attendant, attendants::def_gap));
}

str menu_prompt(int call, int attendant) {
    str list;
    if (attendant_cell(attendant, attendants::se) != "false")
        list = attendant_cell(attendant, attendants::completion) == "pound" ? str("$a/aa_enter_extension_number_pound.wav")
                                                                  : str("$a/aa_enter_extension_number.wav");
    // Entries are spoken in index order, not in the order of their keys. The trim removes the
    // leading blank that attendant_menu_entry_prompt puts before its pause, which would otherwise
    // double the separator.
    for (int i = 0; i <= 9; i++) append_items(list, attendant_menu_entry_prompt(call, attendant, i).trim(' '));
    str trigger = attendant_cell(attendant, attendants::name_trigger);
    if (attendant_cell(attendant, attendants::sd) != "false" && !trigger.empty())
        append_items(list, str("space10 $a/aa_dial_name_prompt.wav ") + text_spelling_prompts(trigger));
    str op = cell_word(attendant_cell(attendant, attendants::operator_), 0);
    // The operator is announced only when it can be reached by waiting: sl is not "false", the
    // timeout is an integer text and the operator cell has a first word.
    if (attendant_cell(attendant, attendants::sl) != "false" && attendant_cell(attendant, attendants::timeout).trim(' ').is_integer() &&
        !op.empty())
        append_items(list, str("space10 $a/aa_general_assistance.wav"));
    // Added in every case, so the menu is never an empty list, even for an attendant with no
    // entries.
    append_items(list, str("space20"));
    return list;
}

// Rule N's announcement of an extension; the fallback when it has none.
str announce_extension(int account, const str& fallback) {
    json_value prompts = account_prompts_object(account);
    // "none" silences the extension altogether, fallback included. "number" uses the fallback even
    // when a recording exists. Any other mode prefers the recording and takes the fallback only if
    // there is none.
    str mode = prompts.get_string(str("aaname"));
    if (mode == "none") return str();
    str recorded = account_name_recording_prompt(account, prompts);
    if (!recorded.empty() && mode != "number") return recorded;
    return fallback;
}

// The bytes of the system's own address toward a fixed outside address; the
// documentation address (RFC 5737) is only used to pick the route.
str own_address_prompt(const str& language) {
    str address = get_ip_adr(str("192.0.2.1"));
    str list("$a/aa_your_ip_is.wav");
    int parts = 0;
    int start = 0;
    // The loop goes one step past the last character so that the final number, which has no dot
    // after it, is closed as well.
    for (int i = 0; i <= address.length(); i++) {
        if (i < address.length() && address.at(i) != '.') continue;
        str byte = address.substr(start, i - start);
        start = i + 1;
        if (!byte.is_integer()) continue;
        if (parts++) list += " $a/bi_dot.wav";
        append_items(list, integer_prompts(byte.to_int(), language));
    }
    return list + " space50";
}

}  // namespace

str attendant_pause_prompt(const str& gap) {
    // An empty gap means code 2, and unknown codes end in the same pause through the default case.
    // Code 0 is the shortest pause, not the absence of one.
    int code = 2;
    if (!gap.empty()) code = gap.to_int();
    switch (code) {
    case 0: return str("space5");
    case 1: return str("space10");
    case 2: return str("space20");
    case 3: return str("space20 space10");
    case 4: return str("space20 space20");
    case 5: return str("space20 space20 space10");
    default: return str("space20");
    }
}

bool attendant_welcome_candidate(int tenant, int attendant, int greeting, str& file) {
    // Index 0 is the unconditional greeting, so files has six entries and conditions only five:
    // greeting 3 uses wf3 with wc3, found at conditions[2].
    static const column files[] = {attendants::wavfile, attendants::wf1, attendants::wf2,
                                   attendants::wf3,     attendants::wf4, attendants::wf5};
    static const column conditions[] = {attendants::wc1, attendants::wc2, attendants::wc3, attendants::wc4,
                                        attendants::wc5};
    if (greeting < 0 || greeting > 5) return false;
    str f = attendant_cell(attendant, files[greeting]);
    if (f.empty()) return false;
    if (greeting > 0) {
        str condition = attendant_cell(attendant, conditions[greeting - 1]);
        if (condition.empty()) return false;
        // A leading "-" turns the test round: "-night" applies while the flag found under "night"
        // is off.
        bool inverted = condition.starts_with("-");
        if (inverted) condition = condition.substr(1);
        // A condition that names no account rules the greeting out, with or without the "-".
        int flag = account_find_by_alias(tenant, condition);
        if (!flag) return false;
        // The state is compared as exact text, so a flag whose state is neither "true" nor "false"
        // satisfies neither form of the condition.
        if (account_service_flag_state_text(flag) != (inverted ? "false" : "true")) return false;
    }
    file = f;
    return true;
}

str attendant_menu_entry_prompt(int call, int attendant, int entry) {
    if (entry < 0 || entry > 9) return str();
    const attendant_menu_columns& columns = attendant_menu_entries[entry];
    str input = attendant_cell(attendant, columns.input);
    str prompt = attendant_cell(attendant, columns.prompt);
    str gap = attendant_cell(attendant, columns.gap);
    // A closing "#" is not read to the caller: "1#" is announced as "1". An input of "#" alone
    // becomes empty and the entry is left out of the menu.
    if (input.ends_with("#")) input = input.left(input.length() - 1);
    if (input.empty() || prompt.empty()) return str();
    if (prompt == "lang") {
        str second = attendant_cell(attendant, attendants::second_lang);
        // The language entry is spoken with a ready-made file per digit, so only a single key from
        // 0 to 9 can be announced, and only when a second language is set.
        if (input.length() != 1 || input.at(0) < '0' || input.at(0) > '9' || second.empty()) return str();
        str language = second;
        // The entry offers the language the caller is not using, spoken in that language. With
        // first "en" and second "de", a call in "en" hears audio_de/bi_for_language.wav, and a
        // call already in "de" hears the one from audio_en. If no first language is set, the
        // second is used in both cases.
        if (cobjs.get(call, cobj_col::language) == second) {
            language = attendant_cell(attendant, attendants::first_lang);
            if (language.empty()) language = second;
        }
        // The language becomes part of a file path in the next step, hence the pass through
        // safe_language.
        language = safe_language(language);
        return format_text("audio_%s/bi_for_language.wav audio_%s/bi_press_%s.wav",
                           {format_arg_str(language), format_arg_str(language), format_arg_str(input)});
    }
    // The pause comes before the prompt, so gap sets the distance to the entry before it. The
    // result starts with a blank, which menu_prompt trims.
    return format_text(" %s $a/%s.wav %s", {format_arg_str(attendant_pause_prompt(gap)), format_arg_str(prompt),
                                            format_arg_str(text_spelling_prompts(input))});
}

str account_name_recording_prompt(int account, const json_value& prompts) { return mailbox_name_prompt(account, prompts); }

str attendant_select_prompt(int call, const str& selection) {
    str list;
    str language = cobjs.get(call, cobj_col::language);
    int tenant = cobjs.get(call, cobj_col::domain);
    std::vector<str> ids = str_split(selection, ' ', -1);
    int spoken = 0;
    for (size_t i = 0; i < ids.size() && spoken < 9; i++) {
        int id = ids[i].to_int();
        // A piece that reads as 0 ends the list; ids after it are not spoken.
        if (id == 0) break;
        if (spoken) append_items(list, str("space10"));
        append_items(list, str("$a/aa_for.wav"));
        if (account_is_extension(id))
            append_items(list, announce_extension(id, phone_number_prompts(call, tenant, account_name(id))));
        else
            append_items(list, text_spelling_prompts(account_name(id)));
        // The counter is raised before use, so the first name goes with index 1 and the last
        // possible one with 9, while 0 remains free for hearing more.
        append_items(list, announce_prompt_by_index(++spoken));
    }
    // With twelve ids the first nine are spoken, followed by the hint to press 0.
    if (ids.size() > 9) append_items(list, str("$a/aa_more_info.wav $a/bi_press_0.wav"));
    append_items(list, str("space50"));
    return list;
}

namespace {

// The stored texts of the phases, in the order of call_handler_phase.
const str call_handler_phase_texts[] = {str(),
                                        str("wait"),
                                        str("welcome"),
                                        str("ask_extension"),
                                        str("wait_digits"),
                                        str("special"),
                                        str("action_pin"),
                                        str("action_wrong_pin"),
                                        str("action_thanks"),
                                        str("action_failed"),
                                        str("pdenied"),
                                        str("say_name"),
                                        str("select_name"),
                                        str("search_name"),
                                        str("name_not_existing"),
                                        str("not_existing"),
                                        str("say_ip"),
                                        str("say_ver"),
                                        str("noise"),
                                        str("findapp"),
                                        str("ringing"),
                                        str("redirecting"),
                                        str("ring_redirect"),
                                        str("connected"),
                                        str("busy"),
                                        str("blocked"),
                                        str("no_answer"),
                                        str("ask_cb"),
                                        str("ask_cb2"),
                                        str("callback_active"),
                                        str("callback_added"),
                                        str("ask1"),
                                        str("ask2"),
                                        str("ask3"),
                                        str("ask4")};
// The phase value is used as an index into the texts, so both lists must have the same length and
// order. This check catches a phase inserted before ask4 without its text, but not two texts
// swapped; ask4 has to stay the last phase for it to work.
static_assert(sizeof call_handler_phase_texts / sizeof call_handler_phase_texts[0] ==
              size_t(call_handler_phase::ask4) + 1);

}  // namespace

call_handler_phase call_handler_phase_of(const str& text) {
    return call_app_phase_of<call_handler_phase>(call_handler_phase_texts, text);
}

// Indexes the table directly, so phase must be one of the enum's own values. The returned
// reference is to a static text and outlives the handler.
const str& call_handler_phase_text(call_handler_phase phase) { return call_handler_phase_texts[size_t(phase)]; }

bool call_handler_phase_in(call_handler_phase phase, std::initializer_list<call_handler_phase> phases) {
    for (call_handler_phase p : phases)
        if (phase == p) return true;
    return false;
}

bool call_handler_value_in(const str& value, std::initializer_list<const char*> names) {
    for (const char* n : names)
        if (value == n) return true;
    return false;
}

str attendant_cell(int attendant, column setting) { return attendants::rows.get(attendant, setting); }

// Row n holds the columns of menu entry n, so that the code can loop over entries 0 to 9 although
// each one has separately named columns.
const attendant_menu_columns attendant_menu_entries[10] = {
    {attendants::input_0, attendants::prompt_0, attendants::gap_0, attendants::code_0},
    {attendants::input_1, attendants::prompt_1, attendants::gap_1, attendants::code_1},
    {attendants::input_2, attendants::prompt_2, attendants::gap_2, attendants::code_2},
    {attendants::input_3, attendants::prompt_3, attendants::gap_3, attendants::code_3},
    {attendants::input_4, attendants::prompt_4, attendants::gap_4, attendants::code_4},
    {attendants::input_5, attendants::prompt_5, attendants::gap_5, attendants::code_5},
    {attendants::input_6, attendants::prompt_6, attendants::gap_6, attendants::code_6},
    {attendants::input_7, attendants::prompt_7, attendants::gap_7, attendants::code_7},
    {attendants::input_8, attendants::prompt_8, attendants::gap_8, attendants::code_8},
    {attendants::input_9, attendants::prompt_9, attendants::gap_9, attendants::code_9},
};

// The user part of the caller's From address, taken out of the stored header text on each call.
str call_caller_user(int call) { return name_addr::from_text(cobjs.get(call, cobj_col::from)).uri.get_user(); }

str caller_global_number(int tenant, const str& user) {
    return phone_number_forms::domain_global_number(tenant, user);
}

// ---- the view ----

namespace {

// Each working cell of the state with the record's field it stands for, in
// the order of their names "i1" .. "i7".
struct handler_cell_field {
    str call_handler_cells::*member;
    cobj_field column;
};
// The position in this table ties several places together: index 0 is cell 1 in read_cell, element
// 0 of the texts in publish and bit 0 of the mask it returns. A new or moved cell has to change in
// all of them.
const handler_cell_field handler_cell_fields[] = {{&call_handler_cells::destination, cobj_col::app_cell1},
                                                  {&call_handler_cells::recorded_name, cobj_col::app_cell2},
                                                  {&call_handler_cells::redirect_to, cobj_col::app_cell3},
                                                  {&call_handler_cells::keys, cobj_col::app_cell4},
                                                  {&call_handler_cells::transfer_back, cobj_col::app_cell5},
                                                  {&call_handler_cells::selection, cobj_col::app_cell6},
                                                  {&call_handler_cells::loops, cobj_col::app_cell7}};
constexpr int handler_cell_count = int(sizeof handler_cell_fields / sizeof handler_cell_fields[0]);

// The values of one cell read from its text, as a view always read them.
void read_cell(call_handler_state::values& v, const call_handler_cells& cells, int n) {
    switch (n) {
    // The one cell that fills three values; publish puts them together again in the same order.
    case 1: split_target_cell(cells.destination, v.target, v.entered, v.alias); break;
    case 2: v.recorded_name = cells.recorded_name; break;
    case 3: v.redirect_to = cells.redirect_to; break;
    case 4: v.keys = cells.keys; break;
    case 5: v.transfer_back = cells.transfer_back; break;
    case 6: v.selection = cells.selection; break;
    default: v.loops = cells.loops.to_int(); break;
    }
}

// By name the state answers i1 .. i7 as the last event left them; a cell it
// has not changed since it was made from the record answers from the record.
bool handler_cell(const void* state, const call_object& record, int n, str& out) {
    if (n < 1 || n > handler_cell_count) return false;
    const handler_cell_field& c = handler_cell_fields[n - 1];
    return call_app_kept_text(static_cast<const call_handler_state*>(state)->published.*c.member,
                              record.*c.column.member, out);
}

// Between events the next view works on what was written; during one, the
// view's end publishes its own values over it.
bool handler_set_cell(void* state, int n, const str& value) {
    if (n < 1 || n > handler_cell_count) return false;
    call_handler_state* s = static_cast<call_handler_state*>(state);
    s->published.*handler_cell_fields[n - 1].member = value;
    read_cell(s->working, s->published, n);
    return true;
}

// Words of "is" after the first: the text was not stored by the handler.
bool more_than_a_word(const str& text) { return text.contains(' ') || text.contains('\r') || text.contains('\n'); }

}  // namespace

const call_app_state_kind call_handler_state::kind{handler_cell, handler_set_cell, call_app_destroy<call_handler_state>};

// Starts from the record's seven cells and derives the working values from them, so a state made
// in the middle of a call continues where the cells left off.
call_handler_state::call_handler_state(const call_object& record) {
    for (const handler_cell_field& c : handler_cell_fields) published.*c.member = record.*c.column.member;
    restore();
}

// Throws away the changes of the current event by reading the working values again from the last
// published texts.
void call_handler_state::restore() {
    for (int n = 1; n <= handler_cell_count; n++) read_cell(working, published, n);
}

// Turns the working values into cell texts and stores those that differ. Bit i of the result
// stands for cell i + 1: if only the target goes from 0 to 12 and loops from 0 to 1, bits 0 and 6
// are set and the result is 65.
unsigned call_handler_state::publish() {
    const values& v = working;
    str now[handler_cell_count] = {
        format_text("%d %s %d", {format_arg_int(v.target), format_arg_str(v.entered), format_arg_int(v.alias)}),
        v.recorded_name,
        v.redirect_to,
        v.keys,
        v.transfer_back,
        v.selection,
        str(v.loops)};
    // Nothing was ever stored: an untouched "0  0" is no change.
    if (published.destination.empty() && v.target == 0 && v.entered.empty() && v.alias == 0)
        now[0] = published.destination;
    // The same rule for the counter: an empty cell with 0 loops stays empty and does not become
    // "0", which would be reported as a change.
    if (published.loops.empty() && v.loops == 0) now[6] = published.loops;
    unsigned changed = 0;
    for (int i = 0; i < handler_cell_count; i++) {
        str& cell = published.*handler_cell_fields[i].member;
        if (cell == now[i]) continue;
        cell = now[i];
        changed |= 1u << i;
    }
    return changed;
}

// Empties the phase, the prompt list and the seven cells through the call record. The working
// values of a handler that is alive at that moment are not touched here.
void call_handler_clear_progress_run(call_object& record) {
    cobjs.set(record, cobj_col::app_phase, str());
    cobjs.set(record, cobj_col::app_prompts, str());
    for (const handler_cell_field& c : handler_cell_fields) cobjs.set(record, c.column, str());
}

// The named values are bound to kept->working, so what a method assigns to target, entered or
// loops is what the destructor publishes and the next event finds. A leg of 0 means the call's
// primary leg.
call_handler::call_handler(call_object& record_, int leg_)
    : kept(call_app_state_of<call_handler_state>(record_)), record(record_), call(record_.row),
      leg(leg_ ? leg_ : int(record_.primary_leg)), account(record_.app_account), target(kept->working.target),
      entered(kept->working.entered), alias(kept->working.alias), recorded_name(kept->working.recorded_name),
      redirect_to(kept->working.redirect_to), keys(kept->working.keys), transfer_back(kept->working.transfer_back),
      selection(kept->working.selection), loops(kept->working.loops) {
    port = legs.get(leg, leg_col::port_key);
    // With an account, attendant and domain come from its user row, and attendant may be 0 for
    // other accounts. Without one only the call's own domain is known.
    if (account) {
        attendant = users::rows.get(account, users::id).to_int();
        domain = users::rows.get(account, users::domain).to_int();
    } else {
        domain = record_.domain;
    }
}

call_handler::~call_handler() {
    // The call is looked up again because the event may have ended it, and after hand_off the
    // number is 0. In both cases there is no record to publish to, and unpublished changes are
    // dropped.
    call_object* live = call ? cobjs.record(call) : nullptr;
    if (!live) {
        kept->restore();
        return;
    }
    // A text written by name keeps only its first word, as the state is stored.
    if (more_than_a_word(live->app_phase)) cobjs.set(*live, cobj_col::app_phase, cell_word(live->app_phase, 0));
    // Publishing comes before the test of who holds the call, because both the mask and the
    // published texts are needed to write the cells to the record.
    unsigned changed = kept->publish();
    // Another application took the call during the event: the record gets
    // the cells; only a call handler's call keeps them in its state between
    // events.
    if (!kept.held_by(live->app)) {
        for (int i = 0; i < handler_cell_count; i++)
            if (changed & (1u << i))
                cobjs.set(*live, handler_cell_fields[i].column, kept->published.*handler_cell_fields[i].member);
    } else if (!(live->app_name == "attendant")) {
        call_app_state_release(*live);
    }
}

// Gives the call number away and keeps the destructor from publishing for it. Read target,
// redirect_to and the other values before calling this: restore puts back what they held at the
// last publish. Afterwards call is 0 in this handler.
int call_handler::hand_off() {
    int handed = call;
    call = 0;
    kept->restore();
    return handed;
}

bool call_handler::is_connected() const { return state() == call_handler_phase::connected; }

call_handler_phase call_handler::state() const {
    // Read from the record each time, so a phase set by name or by another method during the event
    // counts at once. Only the first word matters: "ringing x" is the phase ringing.
    return call_handler_phase_of(more_than_a_word(record.app_phase) ? cell_word(record.app_phase, 0) : record.app_phase);
}

str call_handler::state_text() const { return more_than_a_word(record.app_phase) ? cell_word(record.app_phase, 0) : record.app_phase; }

void call_handler::store_phase(call_handler_phase next) {
    // After hand_off call is 0 and the record is left alone, since the call then belongs to
    // someone else.
    if (call) call_app_store_phase(record, call_handler_phase_text(next));
}

void call_handler::log(int level, const str& text) {
    // The call's own log keeps every level, so the line is always made.
    str line = account ? format_text("[Attendant %s] %s", {format_arg_str(account_name(account)), format_arg_str(text)})
                       : format_text("[Call Handler] %s", {format_arg_str(text)});
    cobj_log(call, log_app, level, domain, line, str());
}

void call_handler::attendant_music(str& source, str& seek, int& volume) {
    // Without an attendant the arguments keep the caller's values; set_state relies on this, as
    // its empty source then means no music.
    if (attendant) moh_row_source(attendant_cell(attendant, attendants::moh).to_int(), domain, source, seek, volume);
}

// Enters a phase, or plays it again when next is already the current one. A repeat skips the work
// tied to a change, namely the press timer, the music and the recording, and only renews the
// prompt.
void call_handler::set_state(call_handler_phase next) {
    using p = call_handler_phase;
    if (next == p::connected) {
        cobj_set_state(call, str("connected"));
        cobj_set_phase(call, str("dt"));
    } else if (call_handler_phase_in(next, {p::noise, p::findapp, p::ringing, p::redirecting, p::ring_redirect})) {
        cobj_set_phase(call, str("dr"));
    } else {
        cobj_set_phase(call, str("dw"));
    }
    // Has to be read before store_phase overwrites it; changed decides most of what follows.
    call_handler_phase before = state();
    bool changed = before != next;
    // Leaving ask2 by any path calls the "recname" recorder with an empty file name, the
    // counterpart of the start with recorded_name further down.
    if (changed && before == p::ask2) port_start_recording(port, str("recname"), str(), str(), false, str());
    // Stored before any prompt work, because state_prompt and play_prompt take the phase from the
    // record and would otherwise play the previous one.
    store_phase(next);
    // The callback offer counts its own rounds (on_playback_end).
    if (changed && (next == p::ask_cb || next == p::ask_cb2)) loops = 0;
    if (changed) {
        // A key timer of the phase being left must not fire in the new one.
        arm_press_timer(0, str());
        str source, seek;
        int volume = 100;
        attendant_music(source, seek, volume);
        if (!source.empty()) {
            if (next == p::welcome || next == p::ask_extension) {
                // Converts percent to a scale where 65536 is 100: a volume of 50 gives 32768.
                port_play_music(port, source, seek, int(int64_t(volume) * 65536 / 100), 4);
            } else {
                // Outside the greeting and the menu the music continues only if muting is set, as
                // a percentage of the music's own volume: muting 50 with volume 80 gives 50 *
                // 65536 * 80 / 10000 = 26214. The product is formed in 64 bits before the
                // division.
                str muting = attendant_cell(attendant, attendants::muting);
                if (muting.empty())
                    port_play_music(port, str(), str(), 0, -512);
                else
                    port_play_music(port, source, seek, int(int64_t(muting.to_int()) * 65536 * volume / 10000), -128);
            }
        }
    }
    if (next == p::ask2) {
        // The recording is already running, so entering ask2 again must not start it a second
        // time.
        if (!changed) return;
        // A name left from an earlier round is used again, so a repeated recording goes to the
        // same file. discard_recorded_name clears it when a new one is wanted.
        if (recorded_name.empty())
            recorded_name = format_text("recordings/anonymous%d.wav", {format_arg_int(++anonymous_name_counter)});
        answer();
        port_start_recording(port, str("recname"), recorded_name, str("ulaw"), false, str());
        return;
    }
    if (next == p::ring_redirect) {
        int other = cobj_other_leg(call, leg);
        if (!other) return;
        // The called party chooses the new destination; the caller hears nothing new.
        leg_set_code_and_play(other, legs.get(other, leg_col::port_key), str("$a/aa_redirect_dest.wav"), false, true, false,
                              str(), 200, str("Ok"), false);
        return;
    }
    // A connected call returns before play_prompt, which would send a response and an empty prompt
    // to the leg.
    if (next == p::connected) return;
    play_prompt(state_prompt());
}

void call_handler::play_prompt(const str& prompts) {
    using ph = call_handler_phase;
    // These phases last until something else happens, so their audio repeats by itself; other
    // prompts play once.
    bool looping = call_handler_phase_in(state(), {ph::ringing, ph::noise, ph::findapp, ph::busy, ph::wait});
    bool caching = call_handler_phase_in(state(), {ph::noise, ph::findapp, ph::ringing, ph::wait});
    // 200 is the default, so menus, questions and announcements answer the call. Noise sends only
    // 100, and ringing, findapp, busy and wait use the early media code of the leg.
    int code = 200;
    if (state() == ph::noise)
        code = 100;
    else if (call_handler_phase_in(state(), {ph::ringing, ph::findapp, ph::busy, ph::wait}))
        code = leg_early_media_code(leg);
    // When the caller's offer has video, the call is marked as a video call and 183 becomes 180.
    if (code == 183) {
        call_port* p = port.is_integer() ? call_port_find(port.to_int()) : nullptr;
        if (p && !p->offer.other_media.get().video_rtp.is_unset()) {
            cobjs.set(call, cobj_col::video, str("true"));
            code = 180;
        }
    }
    const char* reason = code == 180 ? "Ringing" : code >= 200 ? "Ok" : "Session Progress";
    leg_set_code_and_play(leg, port, prompts, looping, !looping, caching, str(), code, str(reason), false);
}

void call_handler::arm_press_timer(int seconds, const str& argument) {
    if (!call) return;
    // Zero or less removes the timer, which is how set_state cancels it. Otherwise seconds become
    // milliseconds, 5 giving 5000.
    if (seconds < 1)
        cobj_clear_callback(call, "press");
    else
        cobj_set_callback(call, seconds * 1000, str("press"), argument, false);
}

void call_handler::arm_timer(int seconds, const str& name) { cobj_set_callback(call, seconds * 1000, name, str(), false); }

// The menu has been repeated often enough: the operator, or an end.
void call_handler::arm_operator_or_loopout() {
    // Only the first word of the operator cell counts. With an operator the step follows after one
    // second, without one the call has ten more seconds before "loopout".
    if (!cell_word(attendant_cell(attendant, attendants::operator_), 0).empty())
        arm_timer(1, str("operator"));
    else
        arm_timer(10, str("loopout"));
}

void call_handler::ask_caller_name() { set_state(call_handler_phase::ask1); }

void call_handler::reject_busy() { cobj_hangup(call, 486, str("Busy Here"), false); }

void call_handler::drop_other_legs() {
    cobj_clear_callbacks(call, false);
    cobj_hangup_other_legs(call, leg, 486, str("Busy Here"));
}

void call_handler::discard_recorded_name() {
    if (recorded_name.empty()) return;
    media_file_discard(domain, recorded_name);
    // Cleared along with the file, so that the next ask2 takes a fresh anonymous name.
    recorded_name = str();
}

void call_handler::stop_fax_detection() {
    if (attendant) call_port_detect_fax_tone(port, false);
}

void call_handler::enable_fax_detection() {
    if (!attendant) return;
    for (int i = 0; i <= 9; i++) {
        // An "f" or "F" in the input of any of the ten menu entries asks for fax detection; one is
        // enough, so the search stops there.
        if (attendant_cell(attendant, attendant_menu_entries[i].input).to_lower().contains('f')) {
            call_port_detect_fax_tone(port, true);
            return;
        }
    }
}

void call_handler::answer() { leg_set_code_and_play(leg, port, str(), false, false, false, str(), 200, str("Ok"), false); }

// Builds the prompt list for the phase in the record. It is not a pure query: for wait it also
// arms the timer that ends the phase, so calling it an extra time restarts that wait.
str call_handler::state_prompt() {
    using p = call_handler_phase;
    const call_handler_phase s = state();
    if (s == p::wait) {
        int seconds = attendant_cell(attendant, attendants::answer_wait).to_int();
        // Below one second the caller hears noise for a single second; with 5 the ringback of the
        // target plays and the "wait" timer runs for five.
        if (seconds < 1) {
            arm_timer(1, str("wait"));
            return str("$m/noise.wav");
        }
        arm_timer(seconds, str("wait"));
        return account_ringback_file(target);
    }
    if (s == p::welcome) return greeting_prompt(domain, attendant);
    if (s == p::ask_extension) return menu_prompt(call, attendant);
    // These phases wait for keys, speech or the other party, so their prompt is empty on purpose
    // and must not reach the log line for unhandled phases.
    if (call_handler_phase_in(s, {p::wait_digits, p::ask2, p::connected, p::special})) return str();
    if (s == p::action_pin) return str("$a/ex_enter_access_code.wav space20");
    if (s == p::action_wrong_pin) return str("$a/ex_wrong_pin_try_again.wav space20");
    if (s == p::action_thanks) return str("$a/aa_thanks.wav");
    if (s == p::pdenied) return str("$a/code_unavailable.wav");
    if (s == p::say_name) {
        str list("$a/aa_say_extension.wav");
        // Without a target only the introduction is played. For an extension its announcement
        // replaces the spelled digits, or leaves them out entirely when its mode is "none".
        if (!target) return list;
        str spelled = text_spelling_prompts(entered);
        append_items(list, account_is_extension(target) ? announce_extension(target, spelled) : spelled);
        return list;
    }
    if (s == p::select_name) return attendant_select_prompt(call, selection);
    if (s == p::say_ip) return own_address_prompt(cobjs.get(call, cobj_col::language));
    if (s == p::ringing) return account_ringback_file(target);
    if (s == p::redirecting) return str("$a/pb_hold_redirect.wav");
    if (s == p::noise) return str("$m/noise.wav");
    if (s == p::findapp) return str("$m/searchapp.wav");
    if (s == p::busy) return str("$a/aa_busy_callback.wav space50");
    if (s == p::blocked) return str("$a/aa_no_anonymous.wav $a/aa_try_valid.wav space50");
    if (s == p::no_answer) return str("$a/aa_no_answer.wav space50");
    if (s == p::ask_cb || s == p::ask_cb2) {
        // The first item is the one the offer's outcome tested (call_handler_outcomes.cpp).
        str list(s == p::ask_cb ? "$a/aa_busy_callback.wav" : "$a/aa_no_answer.wav");
        list += " space10 $a/aa_receive_callback.wav";
        if (account_has_voice_mailbox(target)) list += " $a/aa_leave_message.wav";
        // The cell phone is offered only after no answer, never for a busy extension, and depends
        // on the caller's number in global form.
        if (s == p::ask_cb2 && account_is_extension(target) &&
            mailbox_offer_cell_phone(domain, target, caller_global_number(domain, call_caller_user(call))))
            list += " $a/aa_offer_cellphone.wav";
        return list + " space50";
    }
    if (s == p::callback_active) return str("$a/bi_active.wav");
    if (s == p::not_existing || s == p::name_not_existing) return str("$a/aa_not_existing.wav space20");
    if (s == p::search_name) return str("$a/aa_enter_first_name.wav space50");
    if (s == p::ask1) return str("$a/aa_say_name.wav $m/mb_beep.wav");
    if (s == p::ask3 || s == p::ask4) return str("$a/pb_hold.wav space50");
    if (s == p::say_ver) return text_spelling_prompts(version_string());
    if (s == p::callback_added) return str("$a/aa_callback_added.wav");
    if (s == p::action_failed) return str("$a/busy.wav");
    // Reached by an empty phase or one not listed above. ring_redirect has no entry either, but
    // set_state returns before asking for its prompt.
    log(7, format_text("Unhandled state %s", {format_arg_str(state_text())}));
    return str();
}

// The step from one phase to the next when a prompt has finished. Calling set_state with the same
// phase means playing it again; the other branches move on, hang up or give the call away.
void call_handler::on_playback_end() {
    using p = call_handler_phase;
    const call_handler_phase s = state();
    if (s == p::welcome) {
        arm_operator_timer();
        entered = str();
        set_state(p::ask_extension);
    } else if (s == p::ask_extension) {
        str loop_limit = attendant_cell(attendant, attendants::welcome_loop);
        // Without a limit the menu alone repeats. With a limit of 3 the first two ends of the menu
        // lead back to the welcome, and the third arms the operator or the end of the call and
        // starts no new prompt.
        if (loop_limit.empty()) {
            set_state(s);
        } else {
            loops++;
            if (loops == loop_limit.to_int())
                arm_operator_or_loopout();
            else
                set_state(p::welcome);
        }
    } else if (s == p::ask_cb || s == p::ask_cb2) {
        // A caller who never presses a key must not hear the offer for ever:
        // after its last round the call goes on as if no offer were made.
        if (++loops < callback_offer_rounds) {
            // Entering the same phase does not reset loops, which set_state does only on a change,
            // so the count of rounds carries on.
            set_state(s);
            return;
        }
        bool busy = s == p::ask_cb;
        log(7, format_text("No key after %d rounds of the callback offer", {format_arg_int(loops)}));
        // A mailbox takes the call with the reason that fits the offer. Without one the caller
        // gets 486 after busy and 408 after no answer.
        if (account_has_voice_mailbox(target))
            to_mailbox(str(busy ? "user-busy" : "no-answer"), 0);
        else if (busy)
            cobj_hangup(call, 486, str("Busy Here"), false);
        else
            cobj_hangup(call, 408, str("Request Timeout"), false);
    } else if (call_handler_phase_in(s, {p::ringing, p::noise, p::findapp, p::search_name, p::select_name, p::ask3,
                                         p::ask4, p::action_pin, p::wait})) {
        // The phase stays open until a key, a timer or the other party ends it, so its prompt
        // starts over.
        set_state(s);
    } else if (call_handler_phase_in(s, {p::callback_active, p::action_thanks, p::pdenied, p::callback_added,
                                         p::action_failed})) {
        reject_busy();
    } else if (s == p::redirecting) {
        log(5, format_text("Redirecting to %s", {format_arg_str(redirect_to)}));
        stop_fax_detection();
        port_play_music(port, str(), str(), 0, -512);
        // The target and the number are copied before hand_off, which resets the working values
        // and sets call to 0. The new call is dialled with the dial plan of the extension that
        // redirects, not with one of the caller.
        int from = target;
        str number = account_normalize_phone_number(domain, redirect_to);
        int c = hand_off();
        cobj_dial_number(from, account_dial_plan_id(from), c, number);
    } else if (call_handler_phase_in(s, {p::busy, p::no_answer, p::not_existing, p::blocked})) {
        // The rejected digits must not be put in front of what the caller enters next. An
        // attendant returns to its menu; a handler without one has nothing more to offer and hangs
        // up.
        entered = str();
        if (attendant) {
            set_state(p::ask_extension);
        } else {
            log(7, format_text("Hang up because of end of audio in state %s", {format_arg_str(state_text())}));
            reject_busy();
        }
    } else if (s == p::name_not_existing) {
        set_state(p::search_name);
    } else if (s == p::say_name) {
        // The name has been announced, and only now is the entered number called.
        call_number(entered, 0);
    } else if (s == p::action_wrong_pin) {
        set_state(p::action_pin);
    } else if (s == p::ask1) {
        set_state(p::ask2);
    } else if (s == p::say_ip || s == p::say_ver) {
        entered = str();
        set_state(p::ask_extension);
    } else {
        // Phases such as connected, wait_digits and ask2 have no step after audio; the event is
        // logged and the call stays as it is.
        log(1, format_text("State %s not handled", {format_arg_str(state_text())}));
    }
}

// ---- tests and services ----

bool call_handler_phase_rings(call_handler_phase phase) {
    using p = call_handler_phase;
    // wait is not counted as ringing, although state_prompt may play the ringback tone during it.
    return call_handler_phase_in(phase, {p::noise, p::findapp, p::ringing, p::redirecting});
}

bool account_has_voice_mailbox(int account) {
    if (!account_is_extension(account)) return false;
    // An extension used for hot-desking has no mailbox whatever mb_enable says.
    if (account_setting(account, extensions::euse) == "hotdesk") return false;
    str enable = account_setting(account, extensions::mb_enable);
    // Anything but "false" and "fax" counts as enabled, so an empty setting means that the mailbox
    // exists.
    return enable != "false" && enable != "fax";
}

// Chooses between 180 and 183 for audio before the answer. A trunk leg follows the trunk's own
// ring180 setting, an account's leg the system-wide one, and a leg with neither gets 183.
// play_prompt may still turn 183 into 180 for video.
int leg_early_media_code(int leg) {
    int trunk = legs.get(leg, leg_col::trunk).to_int();
    if (trunk) return trunks::rows.get(trunk, trunks::ring180).equals_nocase("true") ? 180 : 183;
    if (!legs.get(leg, leg_col::account)) return 183;
    return setting_value(setting_ring180).equals_nocase("true") ? 180 : 183;
}

// Connects the end-of-playback event to the handler, through a wrapper that call_app_event makes
// from the member function.
void call_handler_events(call_app_handlers& handlers) {
    handlers.on_playback_end = call_app_event<&call_handler::on_playback_end>;
}
