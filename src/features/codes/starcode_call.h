// A dialled feature code run as a call application of its own: the view on
// the call record and its star-code state for one event, the code matcher, the state
// a code leads to and its prompt played item by item, and what follows when
// the prompt has been heard.
#pragma once
#include "calls/call_app_state.h"
#include "core/clock.h"
#include "core/str.h"

struct call_object;

// Where a star-code call is, stored as the call's "is" text (the same word):
// what a code led to, each with its prompt and what its keys and the end of
// the prompt do.
enum class starcode_phase {
    other,            // any other text: a code has not put the call anywhere yet
    unavail,          // no code matched, or the feature cannot be had
    not_allowed,      // a right the feature needs is missing
    not_exist,        // the account keyed or named does not exist
    trace,            // the last call was traced
    bcide,            // caller-ID blocked
    bcidd,            // caller-ID shown again
    cfad,             // call forward (or redirection) off
    cfbd,             // call forward on busy off
    cfnd,             // call forward on no answer off
    clrvm,            // the message-waiting light cleared
    banoe,            // anonymous calls blocked
    banod,            // anonymous calls let through again
    vme,              // voicemail by e-mail on
    vmd,              // voicemail by e-mail off
    speed1,           // entered by no code; its fixed prompt is kept
    speed2,           // entered by no code; its fixed prompt is kept
    dnde,             // do-not-disturb on (keyed: the other account it is for)
    dndd,             // do-not-disturb off
    cfae,             // call forward: the destination to key, or "*" to clear
    cfae1,            // call forward: a destination being keyed, "#" ends it
    cfae2,            // call forward set to the destination
    cfbe,             // call forward on busy: the destination to key
    cfbe1,            // call forward on busy: a destination being keyed
    cfbe2,            // call forward on busy set
    cfne,             // call forward on no answer: the destination to key
    cfne1,            // call forward on no answer: a destination being keyed
    cfne2,            // call forward on no answer set
    cfaa,             // the group accounts' redirection: the destination to key
    cfaa1,            // the redirection: a destination being keyed
    cfr1,             // hot desking: the extension to key
    cfr2,             // hot desking: the extension's PIN to key
    cfr3,             // hot desking set
    cfr4,             // hot desking cleared
    cfr5,             // hot desking refused: the extension has no PIN
    cfr6,             // hot desking: a wrong PIN, asked again
    numnotfound,      // the outgoing number is none of the caller's
    thanks,           // the outgoing number set
    agent_login,      // logged in to the queues (keyed: the one queue)
    agent_logout,     // logged out of the queues
    agent_jump_in,    // made a primary agent of a queue
    agent_jump_out,   // no longer a primary agent of a queue
    white,            // the number put on the white list
    black,            // the number put on the black list
    dnc,              // the number marked do-not-call
    catprompt,        // a call category's code to key
    catthanks,        // the category set; its name is spoken
    setcat,           // entered by no code; its prompt speaks keyed as digits
    roomcleaned,      // a room's status set
    wkw,              // wake-up: the time to key
    wkc,              // wake-up time set
    wko,              // wake-up call cancelled
    cleanup,          // a room's clean-up: "#" confirms it
    ie,               // intercom: the extension to key
    pe,               // park: the orbit to key
    park,             // parked on the orbit
    park_failed,      // the call could not be parked
    re,               // retrieve: the orbit to key
    retrieve_failed,  // no call parked there
    trans,            // the call was passed on
    credit,           // the account's credit spoken
    rb,               // the credit spoken from the call menu, then back to it
    echo,             // the caller hears their own voice
    tap,              // a supervisor joined another call
    cm,               // the call-management menu
    cmd,              // the menu: a number to dial from the account
    cmt,              // the menu: a number to pass the parked call to
    cmbs,             // the menu: two parked calls bridged
    cmbf,             // the menu: too many parked calls to bridge
    cmbc,             // the menu again after a bridge
    cblist,           // the callback list
    ob,               // a queue's outbound list
    mailbox,          // the mailbox takes the call
    readvm,           // the mailbox takes the call to read a message
    pin,              // the mailbox PIN to key before the code runs
    wrongpin,         // a wrong mailbox PIN
    prerec,           // an announcement is about to be recorded
    record,           // an announcement being recorded
    deleted,          // the recording discarded
    review_rec1,      // the recording's review menu
    review_rec2,      // the recording played back
    rec_fin,          // the recording kept
    rec_play1,        // the call recordings player's first prompt
    rec_play2,        // a call recording playing
    rec_play3,        // the player's key list
    connected,        // never entered by a code: a call another application left connected
};

// The phase of a call's "is" text, and the text of a phase ("" for other).
starcode_phase starcode_phase_of(const str& text);
const str& starcode_phase_text(starcode_phase phase);

// The working cells of a star-code call; by name "i1".."i6". A cell means
// what the code family that runs the call puts in it.
struct starcode_cells {
    // i1: what the caller keys or the code's argument: a forward or redirect
    // destination, an alias, an orbit, a queue, a room or its status, a
    // wake-up time, PIN digits, a category code and then its name; for
    // "prerec" and "record" the recording's "table row file column [on off]".
    str keyed;
    // i2: what the call works on: the code being redirected, the dialled code
    // waiting for the mailbox PIN, the CDR row of a category, the recording
    // being played.
    str item;
    // i3: an account or call beside the caller: the auto attendant that
    // passed the call, the hot-desking target, the CDR's call id of a
    // category; in the recordings player the play speed.
    str party;
    // i4: "%d.%06d" seconds since 1970 when the state was entered.
    str state_time;
    // i5: "true" while the recordings player is paused.
    str paused;
    // i6: the wrong PINs of this call, "pin:<count>".
    str wrong_pins;
};

// What a star-code call keeps across its events. By name the cells answer
// as they stood at the end of the last event (published), so what an event
// changes shows once it is over, and not at all when the event handed the
// call away; the wrong-PIN count shows at once.
struct starcode_state {
    starcode_state() = default;
    explicit starcode_state(const call_object& record);
    static const call_app_state_kind kind;
    starcode_cells working;
    starcode_cells published;
};

class starcode_call {
public:
    // Over the call's record; "is" and "if" are read and written in place.
    explicit starcode_call(call_object& record);
    // Publishes the state's changes, unless call is 0 or the row went.
    ~starcode_call();
    starcode_call(const starcode_call&) = delete;
    starcode_call& operator=(const starcode_call&) = delete;

private:
    call_record_hold held;
public:
    call_object& record;
    int call = 0;      // 0 once the call was handed to another application
    int leg = 0;
    int account = 0;
    int domain = 0;
    // The call's phase, read from the record's "is" in place; put_state
    // writes it (a change only), set_state enters it with its prompt.
    starcode_phase state() const;
    // The prompt items still to play, the record's "if".
    const str& prompt_queue;
    void put_state(starcode_phase phase);
    void set_prompt_queue(const str& items);
private:
    call_app_ref<starcode_state> kept;
public:
    // The state's working cells (see starcode_cells).
    str& keyed;
    str& item;
    str& party;
    str& state_time;
    str& paused;
    bool pin_given = false;  // the pin_done of the running match_code

    // 0 when the matcher handed the call away.
    int process_code(const str& code, bool pin_done);
    void set_state(starcode_phase phase);
    // False when the prompt queue is empty.
    bool play_next();
    void end_of_playback();
    // The tenant's code columns tested in their fixed order; the phase the
    // code leads to (other: the call was handed away).
    starcode_phase match_code(const str& dialled, bool pin_done);
    // The prompt list of the call's phase.
    str prompt();
    // One key of the caller in the state's keypad menu.
    void on_dtmf(const str& key);
    // Silences the prompt in progress (and answers the leg if it was not yet).
    void stop_prompt();
    // Every leg of the call gets 486 "Busy Here".
    void hangup();
    // The wrong PINs of this call ("pin:<count>"); a change shows by name at once.
    const str& wrong_pins() const;
    void set_wrong_pins(const str& counted);
    // ---- the call's events ----
    void on_key(int, const str& key) { on_dtmf(key); }
    void on_hangup(int leg_id, int primary);
    int on_hold(int, bool primary, bool hold);
    // The parked call joins the conference room (an account; 0: none found).
    void conference_parked_call(int parked, int room);

private:
    starcode_cells outer;           // of the view whose event made this one
    unsigned outer_changed = 0;     // a bit per cell of outer, in "i" order
    void publish();
};

// "%s $a/bi_press_%s.wav space10" of the file and the key name.
str starcode_press_prompt(const str& file, const str& key);
// The n-th (from 0) word of an extension's setting "callback"; empty for
// other accounts.
str account_callback_word(int account, int n);
// The first call's leg becomes the party that answered the second call.
void starcode_bridge_calls(int account, int first_call, int second_call);
// The number of calls the account has parked.
int account_parked_calls(int account);
// The wall clock of the state times (tests pin it; nullptr: the real one).
void starcode_set_clock(usec_time (*now)());
usec_time starcode_now();

// The auto attendant's account that passed a cell phone's call to its code
// (by name "i3"): the record's cell, and the call's star-code state's too.
void starcode_set_attendant(int call, int account);
// The provider starcode_process_code: a view on the call, the code processed.
void starcode_process_code_run(int call_object, int leg, int account, const str& code);
// Registers the "starcode" call application and the code provider.
void starcode_start();
