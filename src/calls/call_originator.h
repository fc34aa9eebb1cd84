// Calls the system places by itself, without a caller ("caller" call objects):
// click-to-dial, camp-on and automatic callbacks, message-waiting calls,
// conference invitations, wake-up calls, queue callbacks and fax sending. A
// short-lived view of the call object per event, like every call application.
#pragma once
#include "calls/call_app_state.h"
#include "core/registry.h"
#include "core/str.h"
#include <vector>

struct call_object;
struct leg_response;

// What a fax the system sends keeps while it goes out: whose it is and how
// far it got.
struct fax_sending_state {
    int account = 0;  // the sender: gets the progress in the browser, alone may follow or stop it; 0: no fax
    str progress;     // the fax engine's last progress report, a JSON object (by name "i8")
};

// What a placed call is for, the kind its start chose, stored as the call's
// "is" text.
enum class originator_phase {
    other,                 // any other text: no kind started yet
    camp_on,               // "camp": the extension the caller camped on is free again
    message_waiting,       // "mwi": the mailbox owner is called about new messages
    click_to_dial,         // "c2d": the first party hears the number and presses 1 to call it
    click_to_dial_direct,  // "c2d2": the second party is dialled as soon as the first answers
    conference_join,       // "jc": an invited party presses 1 to join the conference
    wakeup,                // "wakeup": a wake-up call, 1 snoozes it
    queue_callback,        // "acd": a queue calls a caller back and takes the answered call
    callback,              // "cb": a scheduled callback, then the number is dialled
    cell_callback,         // "ccb": a callback to a cell phone, then its destination or a code
    fax,                   // "fax": a fax the system sends after the calling tone
};
// The phase of a call's "is" text, and the text of a phase ("" for other).
originator_phase originator_phase_of(const str& text);
const str& originator_phase_text(originator_phase phase);

// What a placed call keeps across its events. By name (scripts, CDR
// variables, REST call lists) its members answer "i2" to "i6" and "i8" in
// their text, a number with no digits when it is 0. The account on whose
// behalf the call is placed ("i1") stays in the record, where the
// applications the call is handed to read it.
struct originator_state {
    originator_state() = default;
    explicit originator_state(const call_object& record);
    static const call_app_state_kind kind;
    int answer_limit = 0;   // i2: seconds the answered party has to act before the call ends
    str second_party;       // i3: the number dialled after the answer; the account name, room, queue or request text
    str first_party;        // i4: the number or extension rung first
    int reference = 0;      // i5: the booking (schedules row), callback-list row or the account whose dialling rights apply
    str presented_number;   // i6: the number the second party is shown (put in the tenant's global form then)
    fax_sending_state fax;  // of a "fax" call (i8: its progress)
};

// The fax the call sends; nullptr when it is no placed call sending a fax.
fax_sending_state* fax_sending_of(int call);

class call_originator {
public:
    // Over the call's record; "is" is read and written in place.
    explicit call_originator(call_object& record);
    // Lets the call's state go when the call is no placed call any more.
    ~call_originator();
    call_originator(const call_originator&) = delete;
    call_originator& operator=(const call_originator&) = delete;

private:
    call_record_hold held;

public:
    call_object& record;
    str port;                 // the leg's call-port index
    int call = 0;             // 0 once the call belongs to another application
    int leg = 0;
    int account = 0;          // i1: on whose behalf (a queue for "acd")
    bool devices_only = false;

private:
    call_app_ref<originator_state> kept;

public:
    // The state's members (see originator_state).
    int& answer_limit;
    str& second_party;
    str& first_party;
    int& reference;
    str& presented_number;

    // The call's phase, read from and written to the record in place.
    originator_phase state() const;
    void set_state(originator_phase phase);

    // A new call object of the account (context "caller", state "idle").
    static call_originator create(int account_id, const str& from, const str& to, const str& call_id);

    // Rings only the first party's SIP phones (no apps, pushes or browsers).
    void sip_devices_only();
    // Rings the first party; true when a leg is on its way. dial_plan 0: the
    // account's.
    bool start(bool intercom_melody, int dial_plan);
    int domain() const;
    void present_number();
    str prompt();

    // ---- the kinds; each ends the call with 486 "Busy Here" when it cannot start ----
    bool start_camp_on(const str& first, int limit);
    bool start_mwi(const str& number, int limit);
    bool start_click_to_dial(const str& destination, const str& own, const str& presented, int limit);
    bool start_click_to_dial_direct(const str& destination, const str& own, const str& presented, int limit);
    // schedule: the booking's schedules row; 0 for a room that calls its own numbers.
    bool start_conference_join(const str& number, const str& account_name_text, int schedule, int limit);
    bool start_wakeup(const str& name, const str& room, int limit);
    bool start_queue_callback(const str& number, const str& queue_name, int row, int limit, int dial_plan);
    bool start_callback(const str& number, const str& text, int rights_account, int limit);
    bool start_cell_callback(const str& number, const str& text, int rights_account, int limit);
    // Pages are 1-bit bitmaps of 216 bytes a row: T.4-coded and handed to the
    // ringing leg's port, they go out over T.38 after the calling tone.
    bool start_fax(const str& destination, const std::vector<str>& pages, int limit);

    // ---- events (the dispatch of "caller" calls) ----
    void on_answer(const str& port_key);
    void on_failure(int code, const str& port_key, const str& reason);
    void on_timeout(const str& name, const str& argument, int leg_id);
    void on_hangup(int ended_leg, int primary);
    void on_playback_end();
    void on_dtmf(const str& key);
    bool on_hold(bool hold);
    void connect_callback();
    // The same as the dispatch hands them.
    bool on_answered(int leg_id, const leg_response& r);
    void on_failed(int leg_id, int code, const leg_response& r);
    void on_timer(int leg_id, const str& name, const str& argument) { on_timeout(name, argument, leg_id); }
    void on_leg_hangup(int ended_leg, int primary) { on_hangup(ended_leg, primary); }
    void on_key(int, const str& key) { on_dtmf(key); }
    int on_hold_change(int, bool, bool hold) { return on_hold(hold) ? 1 : 0; }

private:
    void dial_second_party(const str& number);
    void hang_up();
    // Sets the kind's cells and starts it; a start that fails ends the call.
    bool launch(originator_phase phase, int limit, const str& first, const str& second, int reference_id,
                bool intercom_melody, int dial_plan);
};

// "H:M" of the wake-up time five minutes after the local time (no leading
// zeros; past 23 the hour starts again at 0).
str wakeup_snooze_time(int hour, int minute);
// The notice of an unanswered ("timeout") or failed ("error") wake-up call of
// the extension the leg rang: action URLs and the e-mail.
void wakeup_failure_notice(int call, int leg, const str& reason);
// ---- what the areas above take over ----
// An answered queue callback enters the queue (context "acd" already set;
// row: the callback-list row). Does nothing until the queues register it.
// Filled by the call queues.
extern provider<void(int call_object, int queue, int row)> originated_queue_call;
// A leg of an answered queue callback hung up (the queue's hang-up handling).
// Filled by the call queues.
extern provider<void(int call_object, int queue, int leg, int primary)> originated_queue_hangup;
// An invited party joins the conference of the account (context "conference"
// already set) as the booking (schedules row, 0 for none) gives it. Filled by
// the conferences.
extern provider<void(int call_object, int schedule, int account, const str& number)> originated_conference_join;

// Registers the "caller" application with the call dispatch.
void call_originator_register();
