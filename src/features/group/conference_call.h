// A call in a conference room: the short-lived view of its call record for one
// event (entry dialogue phase, PIN digits, keypad sequence, role, room key),
// the entry dialogue, joining and leaving the room with its moderator rules,
// the keypad commands, and the small operations the web side uses. Rooms are
// told apart by their account and key; the media engine gets a room number of
// its own for each while the room has members.
#pragma once
#include "calls/call_app_state.h"
#include "core/clock.h"
#include "core/registry.h"
#include "core/str.h"
#include "storage/column.h"
#include <map>

// The languages that have prompts as scripts set them ("languages_audio"),
// blank-separated. Filled by the script area; empty or absent, the entry's
// language menu offers the languages whose prompt folder exists.
extern provider<str()> script_audio_languages;

struct call_object;

// Where a conference call is, stored as the call's "is" text.
enum class conference_phase {
    other,       // any other text: the entry has not begun
    sellang,     // "sellang": the caller chooses the language
    welcome,     // "welcome": the welcome prompt plays
    enterpin,    // "enterpin": the caller keys the PIN
    wrongpin,    // "wrongpin": the PIN was wrong, the caller hears so
    ask,         // "ask": the caller is asked to say the name
    rec,         // "rec": the caller's name is recorded
    entconf,     // "entconf": the caller hears how many are in the room
    later,       // "later": refused for now (the room is full, a guest phone)
    conference,  // "conference": in the room
    muted,       // "muted": in the room, muted
};
// The phase of a call's "is" text, and the text of a phase ("" for other).
conference_phase conference_phase_of(const str& text);
const str& conference_phase_text(conference_phase phase);
// In the room (conference or muted).
bool conference_phase_in_room(conference_phase phase);

// What a conference call keeps across its events, by name "i1", "i2", "i3"
// and "i6". The room key (i4) and the time of joining (i5) stay in the
// call's record, where the room's members are looked up.
struct conference_state {
    conference_state() = default;
    explicit conference_state(const call_object& record);
    static const call_app_state_kind kind;
    str pin_digits;    // the PIN keys entered so far (by name "i1")
    str key_sequence;  // the keypad command begun with "*" in the room ("i2")
    str role;          // "chair" or "participant", then the booking's row when booked ("i3")
    str name_file;     // the caller's recorded name, announced at entry and exit; "false": a tone only ("i6")
};

// The role ("i3": "chair" or "participant", then the schedule) of the call:
// its conference state's while it holds one, else the record's.
str conference_call_role(int call);

// The view of a conference call for one event: the call's record and its
// conference state, read and written in place.
class conference_call {
public:
    // Over the call's record; leg 0: the record's leg.
    explicit conference_call(call_object& record, int leg_id = 0);
    // The call's watchers hear once that the event changed its cells; a call
    // another application took keeps the cells in its record.
    ~conference_call();
    conference_call(const conference_call&) = delete;
    conference_call& operator=(const conference_call&) = delete;

private:
    call_record_hold held;

public:
    call_object& record;
    str call_id;
    int call = 0;
    int leg = 0;
    int account = 0;    // iu

    // The call's phase, read from the record in place.
    conference_phase state() const;
    // The phase with its entry actions (nothing when the call is in it already).
    void set_state(conference_phase next);

    const str& pin_digits() const;
    const str& key_sequence() const;
    const str& name_file() const;
    // "chair" or "participant" (empty before the PIN), and the booking's row (0: none).
    str role() const;
    int schedule() const;
    void set_role(const str& role, int schedule);
    // The room's key ("i4"), written to the record where the room's members are found.
    const str& room_key() const;
    void set_room_key(const str& key);
    // The prompts still to play ("if").
    const str& prompt_queue() const;

    void start();
    conference_phase first_state();
    std::map<int, str> languages();
    str prompt();
    bool play_next_prompt();
    void on_playback_end();
    void on_dtmf(const str& keys);
    void on_callback(const str& name);
    // ---- the call's events ----
    void on_key(int, const str& keys) { on_dtmf(keys); }
    void on_timeout(int, const str& name, const str&) { on_callback(name); }
    void enter_after_pin();
    bool pin_required();
    str intro();
    int count_members(bool in_room_only);
    bool recording_enabled();
    int domain();
    void join_ad_hoc(int account_id, bool moderator);
    void join_scheduled(int account_id, const str& caller_name, int schedule_row);

    // ---- the room ----
    void enter_room();
    void leave();
    bool moderator_present();
    bool is_last_moderator();
    str moderator_enter_policy();
    str moderator_exit_policy();
    void music_source(str& source, str& seek, int& volume, int& row);
    void play_music();
    void stop_music_of_others();
    void send_participant_list(int recipient);

    // The conference account's cell; empty for an extension hosting a room.
    str conference_cell(column setting);
    // The media room of this call's room (allocated when missing).
    int room_number();
    // The room key as log lines show it: a scheduled room's key is a PIN.
    str room_label() const;
    void log(int level, const str& text);

private:
    call_app_ref<conference_state> kept;
    bool changed = false;  // the event wrote one of the call's cells
    void store_state(conference_phase phase);
    void set_prompt_queue(const str& queue);
    // Plays the first of the prompts and keeps the rest; false when there are none.
    bool play_first_of(const str& prompts);
    void set_pin_digits(const str& digits);
    void set_key_sequence(const str& keys);
    void set_name_file(const str& file);
    // The state's working cell i<n> set to the value.
    void keep(int n, const str& value);
    void pin_entry(const str& keys);
    void room_keys(const str& keys);
    // Every other call of the room gets 486; leaving: this call leaves the
    // room before them.
    void other_calls_hangup(const char* line_format, const str& code, bool leaving);
    void music_step();
    void write_recording_row(usec_time start, const str& format, const str& file, const str& moderator);
    // The room's recording; a booking's goes to its tenant's conference
    // recording location, once per booking.
    void start_room_recording(usec_time now);
};

// The media room number of a room (account, key) while it has members: each
// room gets its own, so that equal keys of other accounts (and "0123" beside
// "123") never share a mixer. Released when the room empties.
int conference_room_number(int account, const str& room_key);
void conference_room_release(int account, const str& room_key);

// ---- for the web clients, the REST resources and the keypad ----
str conference_recording_location(int tenant);
bool conference_requires_pin(int account);
bool conference_call_is_moderator(int call_object);
bool conference_call_is_muted(int call_object);
// The key of the room the call is in, of its conference account; empty
// before the call entered one.
str conference_call_room_key(int call_object);
// Seconds since 1970 with the fraction; 0 for a call that never entered a room.
double conference_call_join_time(int call_object);
void conference_call_set_muted(int call_object, bool mute);
// The schedule rows: "underway" during their window, "expired" after it.
void conference_status_update_at(unsigned long now);
// One participant-list row of a call: entry time in the zone, the caller.
str conference_participant_row(int call_object, const str& zone);

// Registers the "conference" call application.
void conference_calls_start();
