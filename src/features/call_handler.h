// The call handler: the call application of every call object whose type is
// "attendant" (calls to extensions, and calls an auto attendant answers).
// Between events it keeps its working values in a state of its own held by
// the call: each event builds a short-lived view over the call's record and
// that state and runs one operation on them in place. The handler's progress
// is a phase stored as the first word of the record's "is".
#pragma once
#include "calls/call_app_state.h"
#include "core/str.h"
#include "storage/column.h"
#include <vector>

// One forwarding of an extension: its destination and the times and calling
// numbers it is limited to (cfa, cfa_times, cfa_numbers...).
struct call_forward_columns {
    column destination, times, numbers;
};
extern const call_forward_columns call_forward_always, call_forward_busy, call_forward_no_answer;

struct leg_response;
struct call_app_handlers;
struct call_object;

// Where a call handler's call is, stored as the first word of the call's
// "is" text.
enum class call_handler_phase {
    other,              // any other text: never written
    wait,               // "wait": the attendant waits before it answers
    welcome,            // "welcome": the attendant's greeting plays
    ask_extension,      // "ask_extension": the menu plays, keys are taken
    wait_digits,        // "wait_digits": more digits of a number are awaited
    special,            // "special": a special code is being keyed
    action_pin,         // "action_pin": the PIN of a menu action is asked for
    action_wrong_pin,   // "action_wrong_pin": the PIN was wrong
    action_thanks,      // "action_thanks": the action was carried out
    action_failed,      // "action_failed": the action could not be carried out
    pdenied,            // "pdenied": the caller may not make that call
    say_name,           // "say_name": the chosen extension is announced
    select_name,        // "select_name": the dial-by-name matches are offered
    search_name,        // "search_name": the caller keys a name
    name_not_existing,  // "name_not_existing": no name matched
    not_existing,       // "not_existing": no extension has that number
    say_ip,             // "say_ip": the system's address is spoken
    say_ver,            // "say_ver": the version is spelled
    noise,              // "noise": the target rings, the caller hears the comfort noise
    findapp,            // "findapp": an app of the target is being woken
    ringing,            // "ringing": the target rings, the caller hears ringback
    redirecting,        // "redirecting": the caller hears that the call is redirected
    ring_redirect,      // "ring_redirect": the called party picks the new destination
    connected,          // "connected": the caller talks to the target
    busy,               // "busy": the target is busy
    blocked,            // "blocked": an anonymous caller is refused
    no_answer,          // "no_answer": the target did not answer
    ask_cb,             // "ask_cb": the busy callback offer plays
    ask_cb2,            // "ask_cb2": the no-answer callback offer plays
    callback_active,    // "callback_active": a callback is already booked
    callback_added,     // "callback_added": the callback was booked
    ask1,               // "ask1": the caller is asked for their name
    ask2,               // "ask2": the caller's name is being recorded
    ask3,               // "ask3": the screened caller holds while the target is rung
    ask4,               // "ask4": the target hears the screened caller's name
};
// The phase of a state word, and the text of a phase ("" for other).
call_handler_phase call_handler_phase_of(const str& text);
const str& call_handler_phase_text(call_handler_phase phase);
// noise, findapp, ringing or redirecting: the caller waits while the target rings.
bool call_handler_phase_rings(call_handler_phase phase);

// The working cells of a call handler's call by name ("i1" to "i7") in
// their text, as the last event left them: scripts, CDR variables and REST
// call lists read them.
struct call_handler_cells {
    str destination;    // i1: "<target> <entered> <alias>"
    str recorded_name;  // i2
    str redirect_to;    // i3
    str keys;           // i4
    str transfer_back;  // i5
    str selection;      // i6
    str loops;          // i7
};

// What a call handler's call keeps across its events: the values its views
// work on in place, and the cells as they stood at the end of the last event.
struct call_handler_state {
    call_handler_state() = default;
    explicit call_handler_state(const call_object& record);
    static const call_app_state_kind kind;
    struct values {
        int target = 0;      // i1 word 0: the account being called or selected
        str entered;         // i1 word 1: the digits or name entered for the destination
        int alias = 0;       // i1 word 2: the user_alias row the destination was dialled by
        str recorded_name;   // i2: the caller's recorded name file
        str redirect_to;     // i3: the number the call is being redirected to
        str keys;            // i4: the keys typed for the name search or a special code
        str transfer_back;   // i5: the account an unanswered blind transfer returns to
        str selection;       // i6: the keys collected for a choice
        int loops = 0;       // i7: how often greeting and menu have played
    };
    values working;
    call_handler_cells published;
    // The published cells take the working values: the cells that changed,
    // bit n-1 for i<n>. An i1 or i7 never stored stays empty while its
    // values are the empty ones.
    unsigned publish();
    // The working values read from the published cells: an event's changes are dropped.
    void restore();
};

// How often the busy or no-answer callback offer plays before the call goes
// on without a key.
constexpr int callback_offer_rounds = 3;

class call_handler {
public:
    // Over the call's record; leg 0 takes the record's primary leg. The phase
    // is read and stored in place, the state's values are worked on in place.
    explicit call_handler(call_object& record, int leg = 0);
    // Publishes the state's values while call is not 0 and the record is
    // there; otherwise the event's changes to them are dropped.
    ~call_handler();
    call_handler(const call_handler&) = delete;
    call_handler& operator=(const call_handler&) = delete;

private:
    call_record_hold held;
    call_app_ref<call_handler_state> kept;

public:
    call_object& record;
    // ---- the view's fields ----
    str port;              // the view leg's call port index, decimal
    int call = 0;          // 0 once a handler has handed the call to another application
    int leg = 0;           // the caller's leg
    int account = 0;       // the auto attendant's account; 0 for a plain extension call
    int domain = 0;        // tenant
    int attendant = 0;     // the attendant's settings row; 0 without auto attendant
    // The state's working values (see call_handler_state::values).
    int& target;
    str& entered;
    int& alias;
    str& recorded_name;
    str& redirect_to;
    str& keys;
    str& transfer_back;
    str& selection;
    int& loops;

    // The call goes to another application: call becomes 0 and the event's
    // changes to the working values are dropped before the next application
    // (or a view of its own) starts. The call's id.
    int hand_off();

    // ---- view, states and prompts ----
    // The call's phase, from the first word of its "is"; the word itself
    // (also when it is no phase of the call handler's), for the log.
    call_handler_phase state() const;
    str state_text() const;
    // The phase is stored without entering it (no prompt, music or timer).
    void store_phase(call_handler_phase next);
    // Enters a state: phase, name recording, music, prompt.
    void set_state(call_handler_phase next);
    // Plays a prompt list on the view's leg with the current state's code and mode.
    void play_prompt(const str& prompts);
    // The prompt list of the current state.
    str state_prompt();
    bool is_connected() const;
    // "[Attendant name] " or "[Call Handler] " before the text, into the call's log.
    void log(int level, const str& text);
    void arm_press_timer(int seconds, const str& argument);
    void arm_timer(int seconds, const str& name);
    void ask_caller_name();
    void reject_busy();
    // Clears the call's callbacks and hangs up every active leg but the
    // primary leg and the view's leg with 486 "Busy Here".
    void drop_other_legs();
    void discard_recorded_name();
    void stop_fax_detection();
    void enable_fax_detection();
    void answer();

    // ---- calling an extension, the attendant start, numbers and mailboxes ----
    // extension 0 starts the attendant menu of the view's own account.
    void call_extension(int extension, bool check_cell_caller, int alias_row);
    // The call's other legs end (486) and the extension is called as an intercom call.
    void intercom_call(int extension);
    // A name or number; empty starts the attendant menu.
    void call_extension_by_name(const str& text, bool check_cell_caller);
    // The extension number after the intercom code: its idle desk phones.
    void intercom(const str& text);
    // The extension number after the cell-phone code: its cell phones.
    void call_cell_phones(const str& text);
    // The From-header mode for ringing the target: "", "id" or "original".
    str from_header_mode(int caller_extension, int to);
    void to_mailbox(const str& reason, int greeting);
    void call_number(const str& dialled, int depth);
    bool hunt_condition_met();
    // The prompt of the current state ended on the primary leg.
    void on_playback_end();
    // ---- the call's events as the dispatch hands them ----
    void on_key(int, const str& key) { on_dtmf(key); }
    void on_leg_key(int other_leg, const str& key);
    void on_leg_playback(int, const str& port_index) { on_callee_playback_end(port_index); }
    void on_ringing_event(int, const leg_response& response) { on_provisional(response); }
    bool on_answer_event(int, const leg_response& response);
    void on_failure_event(int, int code, const leg_response& response) { on_failure(code, response); }
    void on_timeout_event(int, const str& name, const str& argument) { on_timeout(name, argument); }
    // Only a connected call puts the other party on hold (with music) and
    // takes it back: before the answer there is no other party to hold.
    int on_hold_event(int, bool, bool) { return state() == call_handler_phase::connected ? 1 : 0; }

    // ---- ringing, redirects, responses, outcomes, busy (the other half) ----
    // Rings `target`; depth counts nested group redirects (callers pass 0).
    void ring(int depth);
    void redirect(const str& destination, const str& reason);
    bool forward_leads_to_caller(const str& destination);
    // Music-on-hold of the attendant; the caller presets volume 100 and an empty source.
    void attendant_music(str& source, str& seek, int& volume);
    void on_provisional(const leg_response& response);
    void on_failure(int status, const leg_response& response);
    // True when the call is now connected.
    bool on_answer(const str& leg_ref, bool internal);
    void on_timeout(const str& name, const str& argument);
    void on_hangup(int hung_up_leg, int primary);
    void unavailable();
    void blocked();
    void note_missed_call();
    void return_to_transferor();
    bool call_cell_number(const str& number);
    void arm_hangup_timer();
    void arm_operator_or_loopout();
    void arm_transfer_back(int transferor);
    void destination_busy();
    void refuse(call_handler_phase next, int code, const str& reason);
    str callee_menu_prompt();
    void play_to_leg(int other_leg, const str& prompts);
    // The called party's side: leg_ref is the leg's call-port index.
    void on_callee_playback_end(const str& leg_ref);
    void on_callee_dtmf(const str& leg_ref, const str& key);
    // An internally generated response for the leg (200 connects without a menu).
    void confirm_leg(int other_leg, int status);
    void add_callback_number();
    // A key of the busy or no-answer offer (states ask_cb, ask_cb2); true
    // when the call went to another application (no timer step then).
    bool callback_offer_key(const str& key);
    // "#" after the screened caller's name: rings the target; false when the
    // call went to the unavailable outcome instead.
    bool ring_screened_caller();
    // Moves the leg into a copy of the call object, which runs the tenant's code_cm.
    void split_cell_leg(int other_leg);

    // ---- the caller's keys ----
    void on_dtmf(const str& key);
    void arm_operator_timer();
    void clear_collected_dtmf();
    // The result code for `entered` ("n", "c", "s", "m", "r", "l" or empty); sets target.
    str match_entered_digits(const str& key);
    // True when the key definition decides the input; partial set when it may still grow into it.
    // entry: the menu entry 0 to 9 (input_<n>, prompt_<n>, code_<n>).
    bool match_key_definition(int entry, const str& key, bool& partial, str& result);
    bool entered_number_permitted(const str& text);
    void extension_selected();
    void transfer_to_entered();
    void perform_action();
    // digit_entry: a first menu digit, whose "r" rings an extension it names.
    void menu_result(const str& result, bool digit_entry);
    void wrong_pin();
    // Dial by name; false when the key was dropped because the keys are full.
    bool on_name_key(const str& key);
    // After a digit added to `keys`: "c" (target set, 0 for none), "s", "r", "l" or empty.
    str match_name_digits(const str& key);

    // ---- before the attendant greets ----
    // True when a recognised cell-phone caller was taken over (callback or code_cm).
    bool call_from_cell_phone();
    void set_first_language();
    // True when a night-service pair sent the call elsewhere (call is then 0).
    bool night_service();
    // The forwarding (call_forward_always, _busy, _no_answer) when it applies
    // to this call: its destination normalised, else empty.
    str applicable_forward(const call_forward_columns& forward);
    // Rings every cell phone of the target that may be called out; true when one rings.
    bool ring_cell_phones();
    // Books a leg just placed for the target: the leg's extension, the call's
    // users and the target's call count.
    void count_new_leg(int new_leg);
};

// The extension of the tenant owning a cell phone with the number (the last
// seven digits when the tenant allows it); 0 when none. Logged.
int cell_phone_owner(int tenant, const str& number);

// ---- dial by name ----
struct dial_by_name_match {
    int account = 0;
    str digits;   // keypad digits of the name word that matched
};
// The extensions of the domain whose first or last name begins with the
// digits, by lower-cased full name (one entry per name); none when the
// attendant account may not list or call out.
std::vector<dial_by_name_match> dial_by_name_matches(int account, int domain, const str& digits);
str dial_by_name_ids(const std::vector<dial_by_name_match>& matches);

// ---- attendant prompts ----
class json_value;
// The pause items of a gap code (empty counts as 2, no digits as 0).
str attendant_pause_prompt(const str& gap);
// Whether greeting 1 to 5 (wf<n>, with the service flag condition wc<n>)
// applies now; greeting 0 is the default file (wavfile), without a condition.
bool attendant_welcome_candidate(int tenant, int attendant, int greeting, str& file);
// The items of menu entry 0 to 9 (prompt_<n>, input_<n>, gap_<n>; may begin
// with a blank), or empty.
str attendant_menu_entry_prompt(int call, int attendant, int entry);
// The account's recorded name as a prompt item, or empty.
str account_name_recording_prompt(int account, const json_value& prompts);
// The dial-by-name match list of the blank-separated account ids.
str attendant_select_prompt(int call, const str& selection);

// ---- tests and services on call objects and accounts ----
// An extension (not hot-desk) whose mailbox callers may be offered.
bool account_has_voice_mailbox(int account);
// 180 or 183: the provisional response that brings a leg early media
// (registered as the call dispatch's leg_ringing_code).
int leg_early_media_code(int leg);
// Whether the account's cell phones may ring for this caller.
bool extension_call_precheck(int account, const str& caller_number);
// Whether the account's cell phones may ring now (working hours).
bool extension_cell_phone_enabled(int account, bool log);
// Whether that answer is "always" for the account's settings: neither its own
// nor its tenant's schedule names working hours or a service flag, so that
// the answer changes only with the settings, not with the time.
bool extension_cell_phone_always(int account);
// Whether the number matches one of the blank-separated dial patterns.
bool dial_pattern_list_match(const str& number, const str& patterns);
// The tenant shows a called account under its canonical name ("canon" not "false").
bool domain_canonical_to(int tenant);
// Do-not-disturb is config's account_in_dnd provider (account, caller
// extension), provided by features_start.
// The mailbox of a dialled number is calls' mailbox_for_number (dial_number.h).
// True when the mailbox number names a mailbox without a dialling account.
bool is_mailbox_number(int tenant, const str& number);
bool extension_available(int account);

// The other half: forwarding conditions, ringing timeouts, camp-on, hold music.
bool forwarding_condition_met(int call, int tenant, int account, const str& times, int leg, const str& filter);
// Seconds; -1 when the account has no voice mailbox.
int extension_mailbox_timeout(int account);
int extension_cfn_timeout(int account);
int domain_noanswer_timeout(int account);
bool camp_on_allowed(int call, int leg, int tenant, int account);
void extension_music_on_hold(int holding_leg, int tenant, str& source, str& seek, int& volume, int& music);

// ---- implementations features_start registers for the areas below ----
// account_in_dnd: the account's do-not-disturb towards the caller extension (0: any caller).
bool extension_in_dnd(int account, int caller);
// call_handler_intercom and call_handler_call_cell_phones: a view runs them.
void call_handler_intercom_run(int call, const str& text);
void call_handler_cell_phones_run(int call, const str& text);
// The registrations intercom may ring: no apps, none on another call, no
// User-Agent with one of the blank-separated fragments; the reasons go to lines.
class int_set;
int_set intercom_registrations(const int_set& contacts, const str& entered, const str& excluded_agents,
                               std::vector<str>* lines);
// call_handler_call_extension: a view on the call object runs call_extension.
void call_handler_call_extension_run(int call, int extension, bool check_cell_caller, int alias_row);
// call_handler_clear_progress: the call starts in the call handler with its
// state name, "if" and working cells empty.
void call_handler_clear_progress_run(call_object& record);

// ---- registration with the call dispatch ----
// The handlers of the "attendant" type. Each half fills the events it
// builds; features_start registers the filled set once.
void call_handler_events(call_app_handlers& handlers);       // playback end, keys
void call_handler_leg_events(call_app_handlers& handlers);   // responses, hang-up, timers, hold music
void call_handler_callee_events(call_app_handlers& handlers); // the called party's keys and prompt ends
// The provider process_pound_pound: "##" on the leg of the extension.
void process_pound_pound_run(int pound_leg, int extension);
void call_handler_key_events(call_app_handlers& handlers);    // the caller's keys
// Answer of the door-opening request.
void door_open_result(const str& opener, const str& host, const str& path, int code, const str& body);
// Wrong PINs one call may type before the action is refused.
constexpr int call_handler_max_pin_tries = 3;
// Most keys one number or name collected from a caller may hold.
constexpr int call_handler_max_keys = 64;
