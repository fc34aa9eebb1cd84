// The mailbox's view of a call inside a mailbox, for one call event: it works
// in place on the call's record (its phase "is" and prompt queue "if")
// and on the call's mailbox state (message list, digits, counts, the message
// in hand, playback speed, wrong PINs). Beside it the first state of a call
// that enters the mailbox (PIN, name request or login for the owner;
// announcement, full notice or announcement without recording for a caller)
// and the prompt of every mailbox state.
#pragma once
#include "calls/call_app_state.h"
#include "core/str.h"

class json_value;
struct call_object;

// Where a call is in the mailbox, stored as the call's "is" text.
enum class mailbox_phase {
    other,            // any other text: not a state of the mailbox's
    // ---- a caller who leaves a message ----
    announcement,     // "announcement": the owner's greeting, then the tone
    announcement2,    // "announcement2": only the tone prompt again
    announcement3,    // "announcement3": the tone prompt again after the message was deleted
    anorec,           // "anorec": the greeting, without a recording after it
    annfax,           // "annfax": the fax mailbox's announcement, fax tones awaited
    full,             // "full": the caller hears that the mailbox is full
    record,           // "record": the caller's message records
    after_recording,  // "after_recording": the caller's choices after the message
    thanks,           // "thanks": the thanks for the message
    thanks2,          // "thanks2": the notice that the message was deleted
    fax,              // "fax": a fax is received
    // ---- the owner's PIN ----
    ask_pin,          // "ask_pin": the owner is asked for the PIN
    wait_pin,         // "wait_pin": the PIN is keyed, without a prompt
    wrong_pin,        // "wrong_pin": the owner hears that the PIN was wrong
    multiple,         // "multiple": the mailbox is in use by another call
    // ---- the owner after the login ----
    name_greet,       // "name_greet": the owner without a name choice is asked to record one
    menu,             // "menu": the main (or room) menu
    read_messages,    // "read_messages": the counts of new and saved messages
    read_short,       // "read_short": the number and short envelope of the message in hand
    read_env,         // "read_env": the full envelope of the message in hand
    read_content,     // "read_content": the message plays
    next_message,     // "next_message": the choices at the end of a message
    call_back,        // "call_back": the number to call back is confirmed
    message_deleted,  // "message_deleted": the notice that the message was deleted
    greet_list,       // "greet_list": the choice of greeting
    starcode,         // "starcode": the owner keys a star code to dial
    name_prerec,      // "name_prerec": the prompt before the name is recorded
    name_rec,         // "name_rec": the name records
    name_postrec,     // "name_postrec": the choices after the name was recorded
    name_play,        // "name_play": the recorded name plays
    greet_prerec,     // "greet_prerec": the prompt before the greeting is recorded
    greet_rec,        // "greet_rec": the greeting records
    greet_postrec,    // "greet_postrec": the choices after the greeting was recorded
    greet_play,       // "greet_play": the recorded greeting plays
    pin_greet,        // "pin_greet": the change of PIN begins
    pin_enter,        // "pin_enter": the new PIN is keyed
    pin_verify,       // "pin_verify": the new PIN is read back for confirmation
    rec1,             // "rec1": the prompt before a message to others is recorded
    rec2,             // "rec2": a message to others records
    move_mailbox,     // "move_mailbox": the mailbox to pass the message to is keyed
    move_confirm,     // "move_confirm": passing the message on is confirmed
    move_rec1,        // "move_rec1": the prompt before a comment is recorded
    move_rec2,        // "move_rec2": the comment records
    move_mb2,         // "move_mb2": the newer forwarding menu
    mm1,              // "mm1": the extension to move the message to is keyed
    mm2,              // "mm2": the notice that no such extension exists (moving)
    mm3,              // "mm3": the message was moved
    cc1,              // "cc1": the recipients of a copy are keyed
    cc2,              // "cc2": the notice that no such extension exists (copying)
};
// The phase of a call's "is" text, and the text of a phase ("" for other).
mailbox_phase mailbox_phase_of(const str& text);
const str& mailbox_phase_text(mailbox_phase phase);
// A greeting plays to a caller (announcement, announcement2, announcement3,
// anorec, annfax or full): fax tones and a restart of the greeting act.
bool mailbox_phase_greets(mailbox_phase phase);
// The PIN is keyed or asked for: its digits stay out of the logs.
bool mailbox_phase_takes_pin(mailbox_phase phase);

// What a mailbox call keeps across its events; by name "i1".."i6". By name
// the cells answer as they stood at the end of the last event (published):
// what an event changes shows once it is over, and not at all when the event
// handed the call away. Publishing at the event's end is this state's own
// design, what scripts and lists see by name; the record's own fields ("is",
// "if") are written at once.
struct mailbox_state {
    mailbox_state() = default;
    explicit mailbox_state(const call_object& record);
    static const call_app_state_kind kind;
    str message_list, digits, counts;
    int message = 0;
    str play_speed;
    int pin_failures = 0;
    str published[6];
    // The working state again as published (a write by name, an event dropped).
    void unpublish();
};

class mailbox_call {
public:
    // Over the call's record; leg 0 takes the record's leg. "is" and "if" are
    // read and written in place; missing cells read empty or 0.
    explicit mailbox_call(call_object& record, int leg = 0);
    // Publishes the state's changes, unless cobj is 0 or the call went.
    ~mailbox_call();
    mailbox_call(const mailbox_call&) = delete;
    mailbox_call& operator=(const mailbox_call&) = delete;

private:
    call_record_hold held;
public:
    call_object& record;
    str port;                 // the leg's call-port index (its id cell)
    int cobj = 0;             // 0: the call went to another application, nothing more is written
    int leg = 0;
    int owner = 0;            // iu: the mailbox account
    bool messages_loaded = false;
    // The call's phase, read from the record's "is" in place; put_state
    // writes it. The text as it is (also when no phase of the mailbox's).
    mailbox_phase state() const { return mailbox_phase_of(state_text()); }
    const str& state_text() const;
    // The prompt items still to play, the record's "if"; set_prompt_text writes it.
    const str& prompt_text;
    void put_state(mailbox_phase phase);
    void set_prompt_text(const str& items);
private:
    call_app_ref<mailbox_state> kept;
public:
    str& message_list;        // i1: "id:ordinal" entries, new ones first
    str& digits;              // i2
    str& counts;              // i3: new, saved, new urgent, saved urgent
    int& message;             // i4
    str& play_speed;          // i5
    int& pin_failures;        // i6

    void load_messages();
    int new_count();
    int saved_count();
    bool callback_allowed(const str& number);
    void end_user_mode();
    void apply_policy(int room_for);
    // The prompt items of the current state; the announcement may turn
    // "announcement" into "anorec".
    str prompt(int greeting);
    mailbox_phase initial_state(bool as_owner);
    mailbox_phase login();
    // Whether a caller's message could be recorded now (the file system of the
    // root directory has the free share min_file_sys asks for); logs when not.
    bool room_for_message(int tenant);
    // The call comes from the owner's own extension, not over a trunk, and
    // the owner's euse is "hotel".
    bool owner_in_hotel_room();
    // The caller's number, in the tenant's global form, is one of the owner's
    // cell phones.
    bool call_from_owner();
    // One reported key text: a DTMF key, "F" fax tone, "G" T.38 offer, "S", "R".
    void handle_dtmf(const str& key);
    // ---- the call's events; a key acts for the leg that sent it ----
    void on_hangup(int leg_id, int primary);
    void on_playback_end();
    void on_key(int leg_id, const str& key);
    void on_timeout(int leg_id, const str& name, const str& argument);

private:
    int tenant();
    str announcement(int greeting);
    str standard_greeting(const json_value& prompts, bool& offered);
    str main_menu();
    str greeting_list();
    str after_recording();
    str forward_choices();
    str playback_prompt();
    str owner_name_or_number(const json_value& prompts);
    void previous_party_offer(str& out);
    str caller_number();
};

// The operator destination of the mailbox; empty when none ("-" at the owner
// refuses the tenant's).
str mailbox_escape_target(int tenant, int owner);
bool mailbox_offer_cell_phone(int tenant, int owner, const str& caller_number);
// The account of the last connected extension CDR row of the call; 0 when none.
int call_previous_party(int call_object);
bool mailbox_call_anyway_allowed(int tenant, int owner, int call_object, int leg);
// Whether the short envelope speaks time and parties.
bool mailbox_play_envelope(int tenant, int owner);
// Forgets the message counts of the almost-full notices sent (tests).
void mailbox_full_notices_clear();

// The call enters the mailbox (the provider mailbox_enter of the dialling);
// nothing happens for a call that is gone.
void mailbox_call_enter(int call_object, int mailbox, int greeting);
// The call goes straight to one of the mailbox's messages, or the ordinary
// way where the PIN is due or the message is not the mailbox's.
void mailbox_call_enter_message(int call_object, int mailbox, const str& message);
// The provider mailbox_enter_fax_call: the mailbox receives the call's fax.
void mailbox_call_enter_fax(int call_object, int mailbox);
// Registers the mailbox entry with the dialling, the message rows of new
// recordings with the call recording and the mailbox's call events.
void mailbox_call_start();
