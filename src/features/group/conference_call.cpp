/*
 * Takes a caller through a conference, from the first prompt over language choice, PIN and spoken
 * name into the mixed room and out again. A conference_call is a short-lived view of one call,
 * built for an event: playback ends, keys and the entry timer move it from phase to phase through
 * set_state(), whose in-room phases lead to enter_room(). What must last between events lies in
 * the call's record and its conference_state. Calls belong to one room when they share the account
 * and the room key in app_cell4. Room numbers and running booking recordings are kept in
 * process-wide maps that leave() clears up.
 */
#include "features/group/conference_call.h"
#include "features/group/conference_schedules.h"
#include "config/account_delete.h"
#include "calls/call_callbacks.h"
#include "calls/call_dispatch.h"
#include "calls/call_hangup.h"
#include "calls/call_legs.h"
#include "calls/call_originator.h"
#include "calls/call_phases.h"
#include "calls/call_port_glue.h"
#include "calls/call_prompts.h"
#include "calls/call_recording.h"
#include "calls/conference_mixer.h"
#include "calls/recording_names.h"
#include "calls/hand_over.h"
#include "calls/spoken_prompts.h"
#include "config/account_hooks.h"
#include "config/account_settings.h"
#include "config/accounts.h"
#include "calls/call_objects.h"
#include "config/columns/conferences.h"
#include "config/columns/domains.h"
#include "config/columns/extensions.h"
#include "config/columns/mohs.h"
#include "config/columns/recs.h"
#include "config/columns/schedules.h"
#include "config/lookup.h"
#include "config/moh_prompts.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "config/wipe_list.h"
#include "config/time_policy.h"
#include "core/file.h"
#include "core/format.h"
#include "core/log.h"
#include "media/media_event_handlers.h"
#include "storage/table.h"
#include "storage/disk_table.h"
#include "util/text.h"
#include "util/timezone.h"
#include "sip/name_addr.h"
#include "clients/email_compose.h"
#include "calls/call_records.h"
#include <ctime>
#include <vector>

provider<str()> script_audio_languages("script_audio_languages", provider_need::optional);

namespace {

const str blanks(" \t\r\n");

// Runs of blanks produce no empty entries: "en  de " gives "en" and "de".
std::vector<str> words(const str& text) {
    std::vector<str> out;
    for (const str& w : str_split(text, ' ', -1)) {
        str t = w.trim(blanks);
        if (!t.empty()) out.push_back(t);
    }
    return out;
}

// "limit": blanks, an optional "-", digits.
bool integer_text(const str& text, int& value) {
    str t = text.trim(' ');
    str digits = t.starts_with("-") ? t.substr(1) : t;
    // A lone "-" or an empty text fails and leaves value as it was, so an empty limit setting
    // means no limit.
    if (digits.empty() || !digits.is_digits()) return false;
    value = t.to_int();
    return true;
}

// Numbers the spoken-name files for the life of the process; it is raised before use, so the first
// file is recordings/conf1.wav.
int name_counter = 0;

struct room_id_less {
    bool operator()(const std::pair<int, str>& a, const std::pair<int, str>& b) const {
        if (a.first != b.first) return a.first < b.first;
        return a.second < b.second;
    }
};
// Account and room key to the mixer's room number. The account is part of the key because two
// accounts may use the same room key and must not be mixed together. The map is created on first
// use, so it does not depend on the order in which static objects are built.
std::map<std::pair<int, str>, int, room_id_less>& room_numbers() {
    static std::map<std::pair<int, str>, int, room_id_less> m;
    return m;
}
// The number handed out last. It starts at 0, which stands for no room, so the first room gets 1.
int next_room_number = 0;

// Names the group of files that belong to one room; account 12 with key "-12" gives "c:12:-12".
// Adding and releasing must build the text from the same account and key, or the files are not
// found again.
str wipe_context(int account, const str& key) { return format_text("c:%d:%s", {format_arg_int(account), format_arg_str(key)}); }

// A booking records once, whichever of its rooms (the PIN callers' room and
// the answered conference-join calls' room) fills first: schedule id to the
// media room whose mix is being recorded.
std::map<int, int>& booked_recordings() {
    static std::map<int, int> m;
    return m;
}

}  // namespace

// Asking for a number is enough to allocate one: an unknown room gets the next free number and
// keeps it until conference_room_release(). Callers that may have no room key should test for that
// first, as leave() does.
int conference_room_number(int account, const str& room_key) {
    auto& m = room_numbers();
    auto key = std::make_pair(account, room_key);
    auto it = m.find(key);
    if (it != m.end()) return it->second;
    // Skip 0 (no room) and numbers still in use after a wrap.
    for (;;) {
        // Counts up rather than reusing the lowest free number, so a number just released is not
        // given out again at once. After 0x7FFFFFFF it goes on with 1, since adding one more would
        // overflow the int.
        next_room_number = next_room_number >= 0x7FFFFFFF ? 1 : next_room_number + 1;
        bool used = false;
        for (const auto& e : m)
            if (e.second == next_room_number) used = true;
        if (!used) break;
    }
    m[key] = next_room_number;
    return next_room_number;
}

// A key that is not in the map is ignored. Later use of the same key gets a new number, so this
// belongs after the last call has left the room.
void conference_room_release(int account, const str& room_key) { room_numbers().erase(std::make_pair(account, room_key)); }

// ---------------------------------------------------------------- the view

namespace {

// Each member of conference_state under its name: the record's cell and
// its number n of "i<n>".
struct state_member {
    str conference_state::*member;
    cobj_field column;
    int n;
};
// Cells 4 and 5, the room key and the entry time, are missing here on purpose of lookup: they stay
// in the record, where find_all() can search for the calls of a room by app_cell4.
const state_member state_members[] = {{&conference_state::pin_digits, cobj_col::app_cell1, 1},
                                      {&conference_state::key_sequence, cobj_col::app_cell2, 2},
                                      {&conference_state::role, cobj_col::app_cell3, 3},
                                      {&conference_state::name_file, cobj_col::app_cell6, 6}};
// Gives null for a number without a member. The two functions below turn that into false, while
// keep() uses the result directly and so must be called with 1, 2, 3 or 6.
const state_member* member_named(int n) {
    for (const state_member& m : state_members)
        if (m.n == n) return &m;
    return nullptr;
}

bool conference_cell_of(const void* state, const call_object& record, int n, str& out) {
    const state_member* m = member_named(n);
    return m && call_app_kept_text(static_cast<const conference_state*>(state)->*m->member, record.*m->column.member, out);
}

bool conference_set_cell(void* state, int n, const str& value) {
    const state_member* m = member_named(n);
    if (!m) return false;
    static_cast<conference_state*>(state)->*m->member = value;
    return true;
}

}  // namespace

// Lets code that holds the state as an untyped pointer read a cell, set a cell and destroy the
// object. The casts in these functions are valid only for a conference_state.
const call_app_state_kind conference_state::kind{conference_cell_of, conference_set_cell, call_app_destroy<conference_state>};

// Starts from the cells already in the record, so values written there before the state existed
// carry over.
conference_state::conference_state(const call_object& record)
    : pin_digits(record.app_cell1), key_sequence(record.app_cell2), role(record.app_cell3), name_file(record.app_cell6) {}

// Gives the full role text, such as "chair 17" for a moderator of booking 17, or an empty text for
// an unknown call. A live state is asked first, because keep() does not write the record's cell
// while the conference holds the state. Code that wants the bare role takes word 0.
str conference_call_role(int call) {
    const call_object* record = cobjs.record(call);
    if (!record) return str();
    if (const conference_state* kept = call_app_state_if<conference_state>(*record))
        return kept->role;
    return record->app_cell3;
}

namespace {

// The position in this array is the value of the enumerator, since conference_phase_text() indexes
// with it. Adding or moving a phase means changing the enum and this list together.
const str conference_phase_texts[] = {str(),          str("sellang"), str("welcome"), str("enterpin"),
                                      str("wrongpin"), str("ask"),     str("rec"),     str("entconf"),
                                      str("later"),    str("conference"), str("muted")};

}  // namespace

conference_phase conference_phase_of(const str& text) {
    return call_app_phase_of<conference_phase>(conference_phase_texts, text);
}

const str& conference_phase_text(conference_phase phase) { return conference_phase_texts[int(phase)]; }

// A muted member is still a member: it counts for the room's size, its recording and its music.
bool conference_phase_in_room(conference_phase phase) {
    return phase == conference_phase::conference || phase == conference_phase::muted;
}

// The account is the one the application runs for, which is not the caller's own; that one is read
// from the leg. Leg id 0 selects the primary leg. Without a leg the call_id stays empty.
conference_call::conference_call(call_object& record_, int leg_id)
    : record(record_), call(record_.row), leg(leg_id ? leg_id : record_.primary_leg), account(record_.app_account),
      kept(call_app_state_of<conference_state>(record_)) {
    call_id = leg ? legs.get(leg, leg_col::port_key) : str();
}

conference_call::~conference_call() {
    // Deleted by the event's hang-up: nobody is told.
    if (!call || record.row == 0) return;
    // The call has moved to another application during this event, so the state kept for the
    // conference is given up here.
    if (kept.held_by(record.app) && !(record.app_name == "conference")) call_app_state_release(record);
    // The setters only note a change, so an event that alters several values signals the state
    // once, when the view goes.
    if (changed) cobj_signal_state(call);
}

conference_phase conference_call::state() const { return conference_phase_of(record.app_phase); }

void conference_call::store_state(conference_phase phase) {
    if (call_app_store_phase(record, conference_phase_text(phase))) changed = true;
}

const str& conference_call::prompt_queue() const { return record.app_prompts; }

void conference_call::set_prompt_queue(const str& queue) {
    if (call_app_store_prompts(record, queue)) changed = true;
}

const str& conference_call::room_key() const { return record.app_cell4; }

// The key decides membership: the room's calls are found by it, so an empty key takes this call
// out of its room even while its phase is still an in-room one.
void conference_call::set_room_key(const str& key) {
    if (!record.app_cell4.equals(key)) changed = true;
    cobjs.set(record, cobj_col::app_cell4, key);
}

void conference_call::keep(int n, const str& value) {
    const state_member* m = member_named(n);
    str& kept_value = (*kept).*m->member;
    // An equal value returns before changed is set, so storing the same text again signals
    // nothing.
    if (kept_value.equals(value)) return;
    kept_value = value;
    // Another application took the call during the event: its record gets the
    // cell; only a conference call keeps it in its state between events.
    if (!kept.held_by(record.app)) cobjs.set(record, m->column, value);
    changed = true;
}

const str& conference_call::pin_digits() const { return kept->pin_digits; }
void conference_call::set_pin_digits(const str& digits) { keep(1, digits); }
const str& conference_call::key_sequence() const { return kept->key_sequence; }
void conference_call::set_key_sequence(const str& keys) { keep(2, keys); }
const str& conference_call::name_file() const { return kept->name_file; }
void conference_call::set_name_file(const str& file) { keep(6, file); }

str conference_call::role() const { return kept->role.word(0, str(" ")); }

// The second word of the role text: "chair 17" gives 17 and a plain "chair" gives 0, which the
// rest of the class reads as no booking.
int conference_call::schedule() const { return kept->role.word(1, str(" ")).to_int(); }

void conference_call::set_role(const str& role, int schedule) { keep(3, schedule ? role + " " + str(schedule) : role); }

int conference_call::domain() { return cobjs.get(call, cobj_col::domain); }

void conference_call::log(int level, const str& text) { cobj_log(call, log_app, level, domain(), text, empty_str); }

// The account may also be an extension, which hosts a room without conference settings. Each
// setting then reads as empty, and the callers fall back to their defaults.
str conference_call::conference_cell(column setting) {
    if (!account_is_conference(account)) return str();
    return account_setting(account, setting);
}

// For log lines. The room key of a booking's PIN callers is the moderator PIN, so the label names
// the schedule id in its place.
str conference_call::room_label() const {
    int booked = schedule();
    return booked ? format_text("schedule %d", {format_arg_int(booked)}) : room_key();
}

int conference_call::room_number() { return conference_room_number(account, room_key()); }

// A scheduled conference needs a PIN whatever its own two PIN settings say, because its PINs are
// in the schedule rows.
bool conference_call::pin_required() {
    return conference_cell(conferences::type) == "scheduled" || !conference_cell(conferences::upin).empty() ||
           !conference_cell(conferences::pin).empty();
}

// "none" for an extension's room means that callers enter without announcement and without the
// entry tone.
str conference_call::intro() {
    if (!account_is_conference(account)) return str("none");
    return conference_cell(conferences::intro);
}

bool conference_call::recording_enabled() {
    // A booking decides for itself, also where its answered conference-join
    // calls meet in the booking user's own room.
    if (int booked = schedule()) return schedules::rows.get(booked, schedules::record) == "true";
    if (!account_is_conference(account)) return false;
    return conference_cell(conferences::record) == "true";
}

// Before a room key is set, the count covers all calls of the account, in whatever phase they are.
// With in_room_only, callers still listening to prompts or typing a PIN are left out.
int conference_call::count_members(bool in_room_only) {
    int_set calls = room_key().empty() ? cobjs.find_all(cobj_col::app_account, account)
                                       : cobjs.find_all(cobj_col::app_account, account, cobj_col::app_cell4, room_key());
    if (!in_room_only) return int(calls.size());
    int n = 0;
    for (int c : calls)
        if (conference_phase_in_room(conference_phase_of(cobjs.cell(c, cobj_col::app_phase)))) n++;
    return n;
}

// ---------------------------------------------------------------- entry

void conference_call::start() {
    cobj_set_phase(call, str());
    // The conference talks to one leg, so the call's other active legs are ended before the
    // prompts begin.
    for (int other : cobj_active_legs(call))
        if (other != leg) leg_hangup(call, other, 486, str("Busy Here"));
    cobj_set_state(call, str("connected"));
    cobjs.set(record, cobj_col::status_code, 200);
    cobjs.set(record, cobj_col::handling_account, legs.get(leg, leg_col::account));
    // Clears what an earlier pass may have left. This must come before prompt(), which can enter
    // the room at once and then reads the role and its booking.
    set_pin_digits(str());
    set_key_sequence(str());
    set_role(str(), 0);
    str language = conference_cell(conferences::language);
    if (!language.empty()) cobjs.set(record, cobj_col::language, language);
    // prompt() chooses by the stored phase, so the phase goes in first. The call may already be in
    // the room when prompt() returns; its text is then empty and nothing is played.
    store_state(first_state());
    play_first_of(prompt());
    // Ends up in on_callback(), which hangs up a caller who has not got through the entry phases
    // by then.
    cobj_set_callback(call, 90000, str(), str(), false);
}

conference_phase conference_call::first_state() {
    int limit = 0;
    // The count includes this call, so with a limit of 10 the eleventh caller counts as 11 and is
    // sent to later.
    if (integer_text(conference_cell(conferences::limit), limit) && count_members(false) > limit) return conference_phase::later;
    int ext = legs.get(leg, leg_col::account);
    // A leg without an account skips this test; an extension whose euse is one of the three values
    // gets the same refusal as a full conference.
    if (ext && account_is_extension(ext)) {
        str use = account_setting(ext, extensions::euse);
        if (use == "hotel" || use == "resident" || use == "hotdesk") return conference_phase::later;
    }
    return conference_cell(conferences::conflangs).empty() ? conference_phase::welcome : conference_phase::sellang;
}

// Numbers the usable languages without gaps: if "en xx de" is configured and xx has no prompts,
// the map is 0 to en and 1 to de, so key 2 selects de. on_dtmf() calls this again to look up the
// choice, so the order must be the same as in the prompt.
std::map<int, str> conference_call::languages() {
    std::map<int, str> out;
    std::vector<str> audio = words(script_audio_languages());
    int n = 0;
    for (const str& w : words(conference_cell(conferences::conflangs))) {
        // Without a script's list, a language has prompts when its folder is there.
        bool known = audio.empty() && prompt_language_valid(w) && is_directory(str("audio_") + w);
        for (const str& a : audio)
            if (a == w) known = true;
        if (known) out[n++] = w;
    }
    return out;
}

// Builds the blank-separated list of sound files for the stored phase. It is more than a query: in
// the welcome phase it may send the call into the room. Callers must therefore accept an empty
// result as nothing left to play.
str conference_call::prompt() {
    str out;
    auto add = [&](const str& item) {
        if (!out.empty()) out += " ";
        out += item;
    };
    conference_phase phase = state();
    if (phase == conference_phase::sellang) {
        for (const auto& [n, lang] : languages()) {
            // The prompts of a language come from its own folder, and the key is one higher than
            // the index: the first language uses bi_press_1.wav.
            str folder = str("audio_") + lang;
            add(folder + "/bi_for_language.wav");
            add(folder + "/bi_press_" + str(n + 1) + ".wav");
            add(folder + "/mb_record_menu4b.wav");
        }
    } else if (phase == conference_phase::welcome) {
        // With neither PIN nor intro there is nothing to say or ask. The key is set before the
        // phase, because entering the room looks up the room number by it.
        if (intro() == "none" && !pin_required()) {
            set_room_key(str("-") + str(account));
            set_state(conference_phase::conference);
            return str();
        }
        add(str("space10"));
        add(str("$a/co_welcome_conference.wav"));
    } else if (phase == conference_phase::enterpin) {
        add(str("$a/co_enter_pin.wav"));
    } else if (phase == conference_phase::wrongpin) {
        add(str("$a/co_wrong_pin.wav"));
    } else if (phase == conference_phase::ask) {
        add(str("$a/co_say_name.wav"));
        add(str("$m/mb_beep.wav"));
    } else if (phase == conference_phase::entconf) {
        add(str("$a/co_right_pin.wav"));
        // This call is in entconf and not yet counted, so n is the number of people already
        // inside: 0 plays the only-one text, 1 the there-is text, and 3 the there-are text, the
        // spoken number and the more-participants text.
        int n = count_members(true);
        if (n == 0) {
            add(str("$a/co_only_one.wav"));
        } else if (n == 1) {
            add(str("$a/co_there_is.wav"));
        } else {
            add(str("$a/co_there_are.wav"));
            add(integer_prompts(n, record.language));
            add(str("$a/co_more_participants.wav"));
        }
        if (recording_enabled()) add(str("$a/co_record.wav"));
    } else if (phase == conference_phase::later) {
        add(str("$a/aa_try_later.wav"));
    }
    return out;
}

// False means that the queue has run out, which is the sign for on_playback_end() to go on to the
// next phase.
bool conference_call::play_next_prompt() { return play_first_of(prompt_queue()); }

bool conference_call::play_first_of(const str& prompts) {
    // Only the rest is stored: a prompt played at once never shows in "if".
    str queue = prompts.trim(blanks);
    if (queue.empty()) {
        set_prompt_queue(str());
        return false;
    }
    int blank = queue.find(' ');
    str item = blank < 0 ? queue : queue.substr(0, blank);
    // The queue "a b c" plays a and keeps "b c" for the next end of playback.
    set_prompt_queue(blank < 0 ? str() : queue.substr(blank + 1).trim(blanks));
    leg_set_code_and_play(leg, call_id, item, false, true, false, str(), 200, str("Ok"), false);
    return true;
}

// Asking for the current phase does nothing, so it neither replays a prompt nor enters the room
// twice. The order inside matters: the name recording is dealt with first, then the new phase is
// stored, and only then are prompts chosen or the room entered, since both read the stored phase.
void conference_call::set_state(conference_phase next) {
    conference_phase was = state();
    if (next == was || next == conference_phase::other) return;
    bool in_room = conference_phase_in_room(next);
    cobj_set_phase(call, str(in_room ? "dt" : "dw"));
    // Pairs with the call below: recname gets the name file on entering rec and an empty file name
    // on leaving it, whichever phase follows.
    if (was == conference_phase::rec) port_start_recording(call_id, str("recname"), str(), str(), false, str());
    if (next == conference_phase::rec) {
        set_name_file(format_text("%s/conf%d.wav", {format_arg_str(str("recordings")), format_arg_int(++name_counter)}));
        // Listed under the room, so the name files go when the room is given up. The room key must
        // be set by now; the PIN and join steps set it before enter_after_pin().
        wipe_list_add(domain(), wipe_context(account, room_key()), name_file());
        leg_set_code_and_play(leg, call_id, str(), false, false, false, str(), 200, str("Ok"), false);
        port_start_recording(call_id, str("recname"), name_file(), str("ulaw"), false, str());
    }
    store_state(next);
    if (in_room) {
        enter_room();
        return;
    }
    str queue = prompt();
    if (queue.empty()) set_prompt_queue(str());
    else play_first_of(queue);
}

// Plays the rest of the queue first and changes the phase only when that is empty. The phases
// sellang, enterpin and later have no step here: they wait for keys or for the entry timer.
void conference_call::on_playback_end() {
    if (play_next_prompt()) return;
    conference_phase phase = state();
    if (phase == conference_phase::welcome) {
        if (!pin_required()) {
            set_room_key(str("-") + str(account));
            enter_after_pin();
        } else {
            set_state(conference_phase::enterpin);
        }
    } else if (phase == conference_phase::wrongpin) {
        set_state(conference_phase::enterpin);
    } else if (phase == conference_phase::entconf) {
        set_key_sequence(str());
        set_state(conference_phase::conference);
    } else if (phase == conference_phase::ask) {
        set_state(conference_phase::rec);
    }
}

// ask_name goes through ask, rec and entconf before the room, none enters at once, and other
// values, an empty one included, play the entconf announcement first. Role and room key must be
// set before this call, because it may enter the room directly.
void conference_call::enter_after_pin() {
    str how = intro();
    if (how == "ask_name") set_state(conference_phase::ask);
    else if (how == "none") set_state(conference_phase::conference);
    else set_state(conference_phase::entconf);
}

void conference_call::on_callback(const str& name) {
    // Only the entry timer is unnamed; named callbacks belong to others.
    if (!name.empty()) return;
    // A refused caller would otherwise stay connected without end.
    static const conference_phase entry[] = {conference_phase::sellang,  conference_phase::welcome,
                                             conference_phase::enterpin, conference_phase::wrongpin,
                                             conference_phase::ask,      conference_phase::rec,
                                             conference_phase::later};
    conference_phase phase = state();
    // entconf is not in the list: that caller has been admitted and is just hearing the
    // announcement.
    for (conference_phase s : entry)
        if (phase == s) {
            cobj_hangup(call, 486, str("Busy Here"), false);
            return;
        }
}

// One entry for all keys, sorted by phase. In the room they are feature codes, during ask and
// later they are ignored, and during rec a "#" ends the spoken name.
void conference_call::on_dtmf(const str& keys) {
    if (keys.empty()) return;
    conference_phase phase = state();
    if (conference_phase_in_room(phase)) {
        room_keys(keys);
        return;
    }
    if (phase == conference_phase::ask || phase == conference_phase::later) return;
    if (phase == conference_phase::rec) {
        if (keys.starts_with("#")) set_state(conference_phase::entconf);
        return;
    }
    if (phase == conference_phase::wrongpin) {
        // The key pressed over the wrong-PIN message is kept as the first digit of the next
        // attempt.
        set_pin_digits(pin_digits() + keys);
        set_state(conference_phase::enterpin);
        return;
    }
    if (phase == conference_phase::sellang) {
        str digits = pin_digits() + keys;
        if (digits.ends_with("#")) {
            // "2#" gives the number 2 and index 1, the second language offered. An empty,
            // non-numeric or out-of-range choice leaves the language as it is and still goes on to
            // the welcome.
            str number = digits.substr(0, digits.length() - 1);
            int n = number.to_int() - 1;
            std::map<int, str> offered = languages();
            if (!number.empty() && number.is_digits() && n >= 0 && n <= 20 && n < int(offered.size()) &&
                !offered[n].empty())
                cobjs.set(record, cobj_col::language, offered[n]);
            set_pin_digits(str());
            set_state(conference_phase::welcome);
        } else {
            set_pin_digits(digits);
        }
        return;
    }
    // Keys pressed while the welcome is still playing arrive here too, so a caller who knows the
    // PIN can type it without waiting.
    pin_entry(keys);
}

void conference_call::pin_entry(const str& keys) {
    // The first key replaces the running prompt with an empty one, so the caller does not type
    // against the voice.
    if (pin_digits().empty()) leg_set_code_and_play(leg, call_id, str(), false, false, false, str(), 200, str("Ok"), false);
    // With t set, "#" marks the end of the entry and is not collected, as only digits are.
    // Otherwise every key is collected and the length decides.
    bool t = setting_value_by_name(str("terminate_dtmf")) == "false";
    if (!t || (keys >= str("0") && keys <= str("9"))) set_pin_digits(pin_digits() + keys);
    // This refers to the kept text itself, so set_pin_digits(str()) empties it as well;
    // comparisons have to come before the clearing.
    const str& digits = pin_digits();
    bool hash = keys == "#";
    if (conference_cell(conferences::type) == "scheduled") {
        // For a length of 4, the fourth key completes the entry without t; with t, the check waits
        // for "#".
        bool complete = t ? hash : digits.length() == conference_cell(conferences::length).to_int();
        if (!complete) return;
        // An expired booking admits nobody.
        auto find_row = [&](column pin) {
            for (int row : schedules::rows.find_all(schedules::id, str(account)))
                if (schedules::rows.get(row, pin) == digits && schedules::rows.get(row, schedules::status) != "expired")
                    return row;
            return 0;
        };
        // The participant PIN is looked up first, so digits that fit both columns admit the caller
        // as a participant.
        int row = find_row(schedules::upin);
        str found_role("participant");
        if (!row) {
            row = find_row(schedules::mpin);
            found_role = str("chair");
        }
        if (!row) {
            set_pin_digits(str());
            set_state(conference_phase::wrongpin);
            return;
        }
        set_role(found_role, row);
        // The moderator PIN serves as room key for participants too. Taking the digits typed would
        // put the two groups of one booking into different rooms.
        set_room_key(schedules::rows.get(row, schedules::mpin));
        enter_after_pin();
        return;
    }
    str pin = conference_cell(conferences::pin), upin = conference_cell(conferences::upin);
    bool p = digits.length() == pin.length(), u = digits.length() == upin.length();
    // While a participant PIN is set, an empty moderator PIN would let anyone
    // in as chair: it then matches nothing.
    bool pin_usable = !pin.empty() || upin.empty();
    if (p && pin_usable && digits == pin) {
        set_role(str("chair"), schedule());
    } else if (u && digits == upin) {
        set_role(str("participant"), schedule());
    } else {
        // Digits that match neither PIN are refused at "#" with t set, or without it once they are
        // as long as one of the PINs. Until then the entry counts as unfinished.
        if ((t && hash) || (!t && (p || u))) {
            set_pin_digits(str());
            set_state(conference_phase::wrongpin);
        }
        return;
    }
    // Account 12 gets the key "-12". The leading "-" marks the account's own room, and leave()
    // reads the owner's account back from it.
    set_room_key(str("-") + str(account));
    enter_after_pin();
}

// Puts the call into the room of account_id without start(), so neither limit nor PIN is checked
// and the caller of this method decides on the role. The owner is told over the websocket
// afterwards; leave() sends the matching conf-remove-id.
void conference_call::join_ad_hoc(int account_id, bool moderator) {
    cobj_set_state(call, str("connected"));
    set_pin_digits(str());
    set_key_sequence(str());
    set_role(str(moderator ? "chair" : "participant"), 0);
    set_room_key(str("-") + str(account_id));
    enter_after_pin();
    if (account_websocket_send.provided()) {
        account_websocket_send(
            account_id,
            format_text("{\"action\":\"conf-add-id\",\"id\":%j,\"from\":%j,\"to\":%j,\"inbound\":%j}",
                        {format_arg_str(str(call)), format_arg_str(record.from),
                         format_arg_str(record.to), format_arg_str(legs.get(leg, leg_col::inbound))}));
    }
}

void conference_call::join_scheduled(int account_id, const str& caller_name, int schedule_row) {
    cobj_set_state(call, str("connected"));
    set_pin_digits(str());
    set_key_sequence(str());
    str moderator = schedules::rows.get(schedule_row, schedules::moderator);
    // The caller is chair when the name of the booking's moderator account equals caller_name. A
    // booking without a moderator keeps the role the call already has, and just ties it to the
    // booking.
    if (!moderator.empty())
        set_role(str(account_name(moderator.to_int()) == caller_name ? "chair" : "participant"), schedule_row);
    else
        set_role(role(), schedule_row);
    // This is the account's own room and not the one keyed by the moderator PIN, which is why one
    // booking can have two rooms.
    set_room_key(str("-") + str(account_id));
    enter_after_pin();
}

// ---------------------------------------------------------------- the room

str conference_call::moderator_enter_policy() {
    // The booking's value wins over the conference's. The default no_mod matches none of the
    // policies that enter_room() tests, so nobody is muted by it.
    int booked = schedule();
    str p = booked ? schedules::rows.get(booked, schedules::mod_enter) : str();
    if (p.empty()) p = conference_cell(conferences::mod_enter);
    return p.empty() ? str("no_mod") : p;
}

str conference_call::moderator_exit_policy() {
    // An extension's room does not go on without its moderator, whatever is configured elsewhere.
    if (account_is_extension(account)) return str("hangup_all");
    int booked = schedule();
    str p = booked ? schedules::rows.get(booked, schedules::mod_exit) : str();
    if (p.empty()) p = conference_cell(conferences::mod_exit);
    return p.empty() ? str("no_change") : p;
}

// Goes by the room key, which is set when the PIN is accepted, so a moderator still hearing the
// announcement already counts as present.
bool conference_call::moderator_present() {
    if (room_key().empty()) return false;
    for (int c : cobjs.find_all(cobj_col::app_account, account, cobj_col::app_cell4, room_key()))
        if (conference_call_role(c).word(0, str(" ")) == "chair") return true;
    return false;
}

bool conference_call::is_last_moderator() {
    if (room_key().empty()) return false;
    // True when all other calls of the room are plain participants. A call whose role is still
    // empty counts against it, so the exit policy is not applied too early.
    for (int c : cobjs.find_all(cobj_col::app_account, account, cobj_col::app_cell4, room_key()))
        if (c != call && conference_call_role(c).word(0, str(" ")) != "participant") return false;
    return true;
}

void conference_call::music_source(str& source, str& seek, int& volume, int& row) {
    // The results are preset, so each early return below means no music with volume 100.
    source = str();
    seek = str();
    volume = 100;
    row = 0;
    if (!account_is_conference(account)) return;
    int moh = conference_cell(conferences::moh).to_int();
    if (moh <= 0 || !mohs::rows.exists(moh)) return;
    str d = mohs::rows.get(moh, mohs::domain);
    // Music that belongs to a domain is used in that domain alone; a row without a domain may be
    // used by any.
    if (!d.empty() && d != cobjs.text(record, cobj_col::domain)) return;
    source = moh_source_text(mohs::rows.get(moh, mohs::type), mohs::rows.get(moh, mohs::file));
    seek = mohs::rows.get(moh, mohs::seek);
    str v = mohs::rows.get(moh, mohs::volume);
    if (!v.empty()) volume = v.to_int();
    row = moh;
}

void conference_call::play_music() {
    str source, seek;
    int volume = 100, row = 0;
    music_source(source, seek, volume, row);
    if (source.empty()) return;
    // Converts percent to a scale where 65536 is 100: a volume of 50 becomes 32768.
    port_play_music(call_id, source, seek, volume * 65536 / 100, 4);
}

void conference_call::stop_music_of_others() {
    // Only this room's calls: another account's room may use the same key.
    for (int c : cobjs.find_all(cobj_col::app_account, account, cobj_col::app_cell4, room_key())) {
        if (c == call) continue;
        int l = cobjs.get(c, cobj_col::primary_leg);
        port_play_music(legs.get(l, leg_col::port_key), str(), str(), 0, -512);
    }
}

void conference_call::music_step() {
    // Used while this call is entering, with its phase already stored, so a count of one means
    // that this call is alone and gets the music. With more people in the room, the music of those
    // waiting is stopped.
    if (count_members(true) == 1) play_music();
    else stop_music_of_others();
}

void conference_call::start_room_recording(usec_time now) {
    int number = room_number();
    int booked = schedule();
    // The booking's other room is already being recorded, and a second recording would split the
    // booking over two files.
    if (booked && booked_recordings().count(booked)) return;
    str codec = conference_cell(conferences::compress);
    if (codec.empty()) codec = str("linear");
    str file;
    if (booked) {
        // The tenant's location for its bookings; the Call-ID part of the
        // pattern's unique name is the booking and the moment.
        int tenant = domain();
        str stamp = format_text("%d-%d", {format_arg_int(booked), format_arg_int64(int64_t(now.value()))});
        file = recording_file_name(conference_recording_location(tenant), tenant, account, str("conference"), str(),
                                   str(), timezone_of_domain(tenant), str(), stamp, str(), recording_name_form::local);
        // Without a file name nothing is recorded, and the booking is not entered in the map, so a
        // later entry can try again.
        if (file.empty()) return;
        booked_recordings()[booked] = number;
    } else {
        // Named by start second and account, for example recordings/conf-1700000000-12.wav.
        file = format_text("%s/conf-%s-%s.wav", {format_arg_str(str("recordings")),
                                                format_arg_str(str(static_cast<unsigned long>(now.seconds()))),
                                                format_arg_str(str(account))});
    }
    conference_start_recording(number, str("conference"), file, codec, true);
}

// Connects the leg to the mixer and then applies tone, recording, mute policy and music.
// set_state() has stored the phase before, so count_members(true) includes this call throughout.
// The leg must be in the room before tones are played or members muted there.
void conference_call::enter_room() {
    bool moderator = role() == "chair";
    log(7, str(moderator ? "Conference role moderator" : "Conference role participant"));
    int number = room_number();
    leg_set_code_and_play(leg, call_id, str(), false, false, false, str(number), 200, str("Ok"), moderator);
    usec_time now = call_phases_now();
    // Seconds, a dot and six digits of microseconds, the form conference_call_join_time() takes
    // apart.
    cobjs.set(record, cobj_col::app_cell5,
              format_text("%d.%06d", {format_arg_int64(int64_t(now.seconds())), format_arg_int(int(now.value() % 1000000))}));
    str tone;
    const str& name = name_file();
    // A name file of "false" gives the tone alone; any other file is played right after it.
    if (!name.empty()) tone = name == "false" ? str("$m/dingdong.wav") : str("$m/dingdong.wav ") + name;
    else if (intro() != "none") tone = str("$m/dingdong.wav");
    if (!tone.empty()) conference_play_prompt(call_id, number, tone);
    // Recording begins when the second member arrives, so one person waiting alone is not
    // recorded.
    if (count_members(true) == 2 && !conference_is_recording(number) && recording_enabled()) start_room_recording(now);
    str policy = moderator_enter_policy();
    if (policy == "mute_all") {
        log(8, format_text("Conference %s is configured to mute participants when entering", {format_arg_str(room_label())}));
        port_set_mute(call_id, true, legs.get(leg, leg_col::account));
        // store_state() and not set_state(), which would see an in-room phase and enter the room a
        // second time.
        store_state(conference_phase::muted);
        music_step();
        if (dialog_state_schedule_update.provided()) dialog_state_schedule_update(account);
    } else if (moderator) {
        // With unmute_enter the moderator's arrival opens the room. With unmute_explicit it stays
        // muted until the moderator presses the unmute-all code in room_keys().
        if (policy == "unmute_enter") {
            log(8, format_text("Conference %s is configured to unmute when the moderator enters", {format_arg_str(room_label())}));
            conference_room_set_mute_all(number, false);
        } else if (policy == "unmute_explicit") {
            log(8, format_text("Conference %s is configured to unmute explicitily by the moderator", {format_arg_str(room_label())}));
            conference_room_set_mute_all(number, true);
        }
        music_step();
    } else if (!moderator_present()) {
        // Both policies make participants wait for the moderator, so the room is muted and this
        // caller hears music however many are waiting.
        if (policy == "unmute_enter" || policy == "unmute_explicit") {
            log(8, format_text("No moderator present in conference %s yet", {format_arg_str(room_label())}));
            conference_room_set_mute_all(number, true);
            play_music();
        } else {
            music_step();
        }
    } else if (policy != "unmute_explicit") {
        stop_music_of_others();
    }
    // For a booking the number of members has the last word on music, whatever the policy branches
    // above did.
    if (schedule()) music_step();
    if (account_is_conference(account) && conference_cell(conferences::type) == "call") {
        int n = count_members(true);
        str numbers = conference_cell(conferences::numbers);
        // The first one to enter triggers the calls to the configured numbers; later arrivals must
        // not, or those people would be called again.
        if (n == 1) {
            LOG_AT_WITH_DOMAIN(log_app, 6, account_domain_id(account),
                               format_text("Start calling participants %s up", {format_arg_str(numbers)}));
            for (const str& w : words(numbers)) {
                str number_text = account_normalize_phone_number(account_domain_id(account), w);
                if (scheduled_call_add.provided())
                    scheduled_call_add(usec_time::now(), account, str("conf_join"), number_text, str());
            }
        } else {
            LOG_AT_WITH_DOMAIN(log_app, 8, account_domain_id(account),
                               format_text("Conference has %d partcipants", {format_arg_int(n)}));
        }
    }
}

void conference_call::other_calls_hangup(const char* line_format, const str& code, bool leaving) {
    // Collected before the room key is cleared below, because the search goes by that key and this
    // call's own would then be empty. line_format needs a place for the call, and a second one for
    // the code when a code is given.
    int_set others = cobjs.find_all(cobj_col::app_account, account, cobj_col::app_cell4, room_key());
    // A leaving call leaves the room first: the others' own leaving must find
    // the room emptying, so that the last of them ends the room's recording
    // and writes its record.
    if (leaving) set_room_key(str());
    for (int c : others) {
        if (c == call) continue;
        // The system's hang-up reaches no application: the call leaves the
        // room as its caller's hang-up would make it.
        if (call_object* other = cobjs.record(c)) {
            // The view lives in this block alone, so its destructor has finished with the record
            // before the hang-up below. When the last moderator leaves, the others are
            // participants, so their leave() does not start a clearing of its own.
            conference_call view(*other);
            view.leave();
        }
        cobj_set_phase(c, str());
        cobj_hangup(c, 486, str("Busy Here"), false);
        log(8, code.empty() ? format_text(line_format, {format_arg_int(c)})
                            : format_text(line_format, {format_arg_int(c), format_arg_str(code)}));
    }
}

void conference_call::write_recording_row(usec_time start, const str& format, const str& file, const str& moderator) {
    usec_time now = call_phases_now();
    int row = recs::rows.new_row(false);
    // Uses the start and not the end, in the tenant's time zone: a conference that runs past
    // midnight is filed under the day it began.
    local_time_fields day = time_to_local_fields(int64_t(start.seconds()), timezone_of_domain(domain()));
    auto put = [&](column field, const str& value) { recs::rows.set(row, field, value, false); };
    put(recs::c, file);
    put(recs::t, format_text("%d.%06d", {format_arg_int64(int64_t(start.seconds())), format_arg_int(int(start.value() % 1000000))}));
    put(recs::r, format_text("%04d%02d%02d", {format_arg_int(day.year), format_arg_int(day.month), format_arg_int(day.day)}));
    put(recs::f, file);
    // Rounds to whole seconds: 2.6 seconds become 3 and 2.4 become 2.
    put(recs::D, str(int((usec_time::diff_us(now, start) + 500000) / 1000000)));
    put(recs::C, format);
    put(recs::a, str(account));
    if (!moderator.empty()) put(recs::e, moderator);
    put(recs::d, cobjs.text(record, cobj_col::domain));
    // A booking with a moderator names that account here, otherwise the conference account stands
    // in both fields.
    put(recs::F, account_name_addr(moderator.empty() ? account : moderator.to_int(), str()));
    recs::rows.set(row, recs::T, account_name_addr(account, str()), true);
}

void conference_call::leave() {
    // Count, role, key and number are taken before anything changes, because other_calls_hangup()
    // may empty this call's room key further down. The count still includes this call if it was in
    // the room.
    int n = count_members(true);
    bool last = role() == "chair" && is_last_moderator();
    str key = room_key();
    // Without a key no number is asked for, since the question alone would allocate one.
    int number = key.empty() ? 0 : room_number();
    if (conference_phase_in_room(state())) {
        // Others remain: they hear the leaving tone, followed by the recorded name if there is
        // one, and the exit policy applies if this was the last moderator. The other branch closes
        // the room.
        if (n > 1) {
            str tone;
            if (!name_file().empty()) tone = str("$m/dongding.wav ") + name_file();
            else if (intro() != "none") tone = str("$m/dongding.wav");
            if (!tone.empty()) conference_play_prompt(call_id, number, tone);
            if (last) {
                str policy = moderator_exit_policy();
                if (policy == "mute_all") {
                    log(8, format_text("Conference %s is configured to mute when last moderator exited", {format_arg_str(room_label())}));
                    conference_room_set_mute_all(number, true);
                } else if (policy == "hangup_all") {
                    log(5, format_text("Conference %s is configured to hang up all when the last moderator exited", {format_arg_str(room_label())}));
                    other_calls_hangup("Conference is configured to clear call %d when last moderator exited", str(), true);
                }
            }
        } else {
            usec_time start;
            str format, file;
            int booked = schedule();
            // A booking's recording ends with the room it records, not with
            // its other room.
            bool records = true;
            if (booked) {
                auto it = booked_recordings().find(booked);
                records = it != booked_recordings().end() && it->second == number;
                // Removing the entry lets the same booking be recorded again if people come back
                // later.
                if (records) booked_recordings().erase(it);
            }
            if (records && conference_stop_recording(number, start, format, file) && !file.empty()) {
                str moderator = booked ? schedules::rows.get(booked, schedules::moderator) : str();
                write_recording_row(start, format, file, moderator);
                leg_add_recording_entry(leg, account, moderator.to_int(), str("conference"), file, format);
            }
            // Comes after the recording has been stopped, which still needs the number.
            conference_room_release(account, key);
        }
    }
    // Releases the name files that set_state() listed under this room. It uses the saved key, so
    // it names the same group as when they were added.
    if (n == 1) wipe_list_release(wipe_context(account, key));
    cobj_set_phase(call, str());
    if (key.starts_with("-")) {
        int owner = key.substr(1).to_int();
        if (account_websocket_send.provided())
            account_websocket_send(owner, format_text("{\"action\":\"conf-remove-id\",\"id\":%j,\"from\":%j,\"to\":%j}",
                                                      {format_arg_str(str(call)), format_arg_str(record.from),
                                                       format_arg_str(record.to)}));
        // In an extension's room, the host should not be left sitting alone. If extension 12 hosts
        // and 13 was the last guest, the loop finds the host's call and no one else, and the host
        // is hung up.
        if (account_is_extension(account)) {
            int my_ext = legs.get(leg, leg_col::account);
            int host = 0;
            bool remains = false;
            for (int c : cobjs.find_all(cobj_col::app_account, account)) {
                int l = cobjs.get(c, cobj_col::primary_leg);
                int e = legs.get(l, leg_col::account);
                // Skips this call and others of the same extension. When the host itself leaves,
                // host therefore stays 0 and nothing more is done here.
                if (e == my_ext) continue;
                // A leg with a trunk is an outside line, so it counts as a guest even when it
                // carries the host's account.
                if (e == account && legs.get(l, leg_col::trunk).empty()) host = c;
                else remains = true;
            }
            if (!remains && host) {
                cobj_log(host, log_app, 6, domain(), str("Last participant has left"), empty_str);
                cobj_hangup(host, 486, str("Busy Here"), false);
                wipe_list_release(wipe_context(account, key));
            }
        }
    }
}

// ---------------------------------------------------------------- keypad

void conference_call::room_keys(const str& keys) {
    // Needs at least one key, which on_dtmf() has checked. A "*" starts a new sequence, digits are
    // added to it, and other keys are ignored.
    char first = keys.at(0);
    if (first == '*') {
        set_key_sequence(str("*"));
        return;
    }
    if (first < '0' || first > '9') return;
    // "*" and then "6" gives "*6", which is compared with the configured codes after each digit. A
    // match does not clear the sequence, so the next code has to begin with "*" again.
    set_key_sequence(key_sequence() + keys);
    const str& sequence = key_sequence();
    bool moderator = role() == "chair";
    auto is = [&](int setting) {
        str code = setting_value(setting);
        // An empty setting switches its function off.
        return !code.empty() && sequence == code;
    };
    if (moderator && is(setting_conf_terminate)) {
        log(4, format_text("Conference cleared up by pressing %s", {format_arg_str(sequence)}));
        // False keeps this call's room key, so the moderator stays in the room while the others
        // are hung up.
        other_calls_hangup("Conference call %d cleared up by pressing %s", sequence, false);
    } else if (moderator && is(setting_conf_list)) {
        // The list is mailed to the moderator's own extension; a moderator without an account on
        // the leg has no address, so nothing happens.
        int ext = legs.get(leg, leg_col::account);
        if (ext) {
            send_participant_list(ext);
            log(8, format_text("Conference: %s is pressed, sending the participant list", {format_arg_str(sequence)}));
        }
    } else if (is(setting_conf_mute)) {
        log(8, format_text("Conference: %s is pressed, mute the leg %s", {format_arg_str(sequence), format_arg_str(call_id)}));
        conference_call_set_muted(call, true);
    } else if (is(setting_conf_unmute)) {
        conference_call_set_muted(call, false);
        log(8, format_text("Conference: %s is pressed, unmute the leg %s", {format_arg_str(sequence), format_arg_str(call_id)}));
    } else if (moderator && is(setting_conf_muteall)) {
        log(8, format_text("Conference: %s is pressed, mute the conf %s users", {format_arg_str(sequence), format_arg_str(room_label())}));
        conference_room_set_mute_all(room_number(), true);
    } else if (moderator && is(setting_conf_unmuteall)) {
        log(8, format_text("Conference: %s is pressed, unmute the conf %s users", {format_arg_str(sequence), format_arg_str(room_label())}));
        conference_room_set_mute_all(room_number(), false);
        // The people in the room can now talk, so waiting music must not go on playing to them.
        stop_music_of_others();
    }
}

// Works on a call from outside a view and writes the phase directly. A call that is not in a room
// is left alone, since writing an in-room phase would skip its PIN; one that is already in the
// wanted state causes no second update.
void conference_call_set_muted(int call_object, bool mute) {
    conference_phase phase = conference_phase_of(cobjs.cell(call_object, cobj_col::app_phase));
    if (!conference_phase_in_room(phase)) return;
    conference_phase wanted = mute ? conference_phase::muted : conference_phase::conference;
    if (phase == wanted) return;
    int l = cobjs.get(call_object, cobj_col::primary_leg);
    port_set_mute(legs.get(l, leg_col::port_key), mute, legs.get(l, leg_col::account));
    cobjs.set(call_object, cobj_col::app_phase, conference_phase_text(wanted));
    if (dialog_state_schedule_update.provided()) dialog_state_schedule_update(cobjs.get(call_object, cobj_col::app_account));
}

// ---------------------------------------------------------------- web side

str conference_recording_location(int tenant) {
    str location = domains::rows.get(tenant, domains::record_location);
    // The domain's location is used when it begins with one of these schemes. Any other value
    // there, a plain path or an empty text included, gives way to the system setting.
    if (location.starts_with("sip:") || location.starts_with("sips:") || location.starts_with("s3:") ||
        location.starts_with("gcs:") || location.starts_with("azure:"))
        return location;
    return setting_value(setting_conf_location);
}

bool conference_requires_pin(int account) {
    if (!account_is_conference(account)) return false;
    return account_setting(account, conferences::type) == "scheduled" || !account_setting(account, conferences::pin).empty();
}

bool conference_call_is_moderator(int call_object) {
    return conference_call_role(call_object).word(0, str(" ")) == "chair";
}

bool conference_call_is_muted(int call_object) {
    return conference_phase_of(cobjs.cell(call_object, cobj_col::app_phase)) == conference_phase::muted;
}

str conference_call_room_key(int call_object) { return cobjs.get(call_object, cobj_col::app_cell4); }

double conference_call_join_time(int call_object) {
    str t = cobjs.get(call_object, cobj_col::app_cell5);
    int dot = t.find('.');
    // An empty cell, a text without a dot or one with two dots gives 0.
    if (dot < 0 || t.find(str("."), dot + 1) >= 0) return 0;
    str whole = t.substr(0, dot), fraction = t.substr(dot + 1);
    double value = double(whole.to_long());
    double f = double(fraction.to_long());
    // The length tells the unit: "250000" is read as microseconds and "250" as milliseconds, and
    // both add 0.25 seconds.
    value += fraction.length() > 5 ? f / 1e6 : f / 1e3;
    return value;
}

// ---------------------------------------------------------------- participant list, status

str conference_participant_row(int call_object, const str& zone) {
    int64_t seconds = cobjs.get(call_object, cobj_col::app_cell5).field(0, '.').to_long();
    // A zone that is not known falls back to UTC rather than leaving the row without a time.
    local_time_fields t = timezone_find(zone) ? time_to_local_fields(seconds, zone) : utc_time_fields(seconds);
    // The numbers are padded, as in 2024/03/07 09:05:00.
    str when = format_text("%s/%s/%s %s:%s:%s",
                           {format_arg_str(str(t.year, 4)), format_arg_str(str(t.month, 2)), format_arg_str(str(t.day, 2)),
                            format_arg_str(str(t.hour, 2)), format_arg_str(str(t.minute, 2)),
                            format_arg_str(str(t.second, 2))});
    str caller = name_addr::from_text(cobjs.get(call_object, cobj_col::from)).uri.get_user();
    return format_text("<tr><td>%s</td><td>%s</td>\r\n", {format_arg_str(when), format_arg_str(caller)});
}

void conference_call::send_participant_list(int recipient) {
    // Without an e-mail address there is nobody to send to, so the template is not rendered at
    // all.
    if (account_setting(recipient, extensions::email_address).empty()) return;
    int tenant = account_domain_id(recipient);
    str zone = timezone_of_account(recipient);
    str rows;
    for (int c : cobjs.find_all(cobj_col::app_account, account, cobj_col::app_cell4, room_key())) rows += conference_participant_row(c, zone);
    std::map<str, str> variables;
    variables[str("conference")] = account_name(account);
    variables[str("participants")] = rows;
    variables[str("user")] = str(recipient);
    variables[str("lang")] = account_web_language(recipient);
    variables[str("narrow")] = str("true");
    email_set_sender_variables(tenant, variables);
    email_header_list headers;
    str name("email_confstat.htm");
    str body = email_render_template(load_domain_file(name, tenant), tenant, variables, name, headers);
    email_headers_set(str("Content-Type"), str("text/html"), headers, true);
    // A subject set by the template wins. Otherwise the text between the title tags becomes the
    // subject, and the 7 skips the length of "<title>". A body without a usable title goes out
    // with no subject added here.
    bool has_subject = false;
    for (const email_header& h : headers)
        if (h.name.to_lower() == "subject") has_subject = true;
    int open = body.find(str("<title>")), close = body.find(str("</title>"));
    if (!has_subject && open >= 0 && close > open)
        email_headers_set(str("Subject"), body.substr(open + 7, close - open - 7), headers, false);
    email_send_to_account(recipient, body, headers, email_attachment_list());
}

// Sets the status of bookings by the given time. Rows without a start or an end are skipped, and
// those not yet begun keep their status. Once the end has passed, expired makes pin_entry() refuse
// the booking's PINs.
void conference_status_update_at(unsigned long now) {
    for (int row : schedules::rows.all_ids()) {
        str s = schedules::rows.get(row, schedules::start), e = schedules::rows.get(row, schedules::end);
        if (s.empty() || e.empty()) continue;
        uint64_t start = s.to_unsigned(), end = e.to_unsigned();
        if (now < start) continue;
        // Both comparisons are strict, so in the very second of the start or the end the status
        // stays as it was until a later run.
        if (start < now && now < end) schedules::rows.set(row, schedules::status, str("underway"), true, true);
        else if (end < now) schedules::rows.set(row, schedules::status, str("expired"), true, true);
    }
}

// ---------------------------------------------------------------- registration

namespace {

void on_enter(call_object& call) {
    conference_call view(call);
    view.start();
}
void on_hangup(call_object& record, int leg, int) {
    // The row number is copied and the view closed before the hang-up, because the view's
    // destructor still reads the record.
    int call = record.row;
    {
        conference_call view(record, leg);
        view.leave();
    }
    cobj_hangup(call, 486, str("Busy Here"), false);
}

}  // namespace

// Connects the class to the call machinery and has to run before a call can enter a conference.
// The name registered here must stay equal to the one the destructor of conference_call compares
// with.
void conference_calls_start() {
    call_app_handlers h;
    h.on_enter = on_enter;
    h.on_hangup = on_hangup;
    h.on_playback_end = call_app_event<&conference_call::on_playback_end>;
    h.on_dtmf = call_app_event<&conference_call::on_key>;
    h.on_timeout = call_app_event<&conference_call::on_timeout>;
    call_app_register(str("conference"), h);
    conference_email_send.provide(email_send_to_address);
    scheduled_conference_delete.provide(scheduled_conference_delete_run);
    // An invited number that pressed 1 joins as its booking says (chair when
    // it is the booking's moderator), in the room of the account that invited it.
    originated_conference_join.provide([](int call, int schedule, int account, const str& number) {
        // The call may have ended before the key press is handled, in which case there is no
        // record and nobody to join.
        call_object* record = cobjs.record(call);
        if (!record) return;
        conference_call view(*record);
        view.join_scheduled(account, number, schedule);
    });
}
