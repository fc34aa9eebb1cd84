// The outbound call application ("extcall"): the view on a call's record and
// its outbound state for one call event, over a leg; and the application's
// states and prompts, the dialling and the reaction to the placement's
// result, the caller's keys (remote access, PINs, client codes, numbers,
// speed dials, callbacks, break-out), and the far end's responses, hang-ups
// and the timers.
#pragma once
#include "calls/call_app_state.h"
#include "core/str.h"

struct call_object;
struct leg_response;

// Where an outbound call is, stored as the call's "is" text (the same word);
// each phase has its prompt and call phase.
enum class outbound_phase {
    other,            // any other text: the application has not taken the call yet
    noise,            // dialled, nothing heard back yet: comfort noise
    ringing1,         // the far end rings, the caller hears the local ringback
    ringing2,         // the far end's early media reaches the caller
    connected,        // the far end answered
    notallowed,       // the dial plan has no entry for the number
    rmeg,             // a refusing rule's own message plays, then the call ends
    enter_extension,  // remote access: the caller keys an extension
    enter_pin,        // remote access: the caller keys the extension's PIN
    wrong_pin,        // a wrong PIN, asked again
    numw,             // the caller is greeted and keys the number
    num,              // the caller keys the number
    ap,               // the dial plan asks for the account's PIN
    wap,              // a wrong PIN for the dial plan, asked again
    ac,               // the dial plan asks for a client code
    wac,              // a wrong client code, asked again
    wait,             // a PIN or client code was right: the number is dialled next
    empty,            // not enough credit
    dncu,             // the number is on the user's do-not-call list (1 clears it)
    dncd,             // the number is on the tenant's do-not-call list
    dnc2,             // cleared from the user's list, then the call ends
    cb1,              // calling card: a call back to the caller's number or another
    cb2,              // calling card: the caller keys the callback number
    busy,             // the far end was busy
    error,            // the far end failed, or the number is no speed dial
    disconnected,     // the maximum duration ended the call
};
// The phase of a call's "is" text, and the text of a phase ("" for other).
outbound_phase outbound_phase_of(const str& text);
const str& outbound_phase_text(outbound_phase phase);

// What an outbound call keeps across its events; by name its members answer
// "i1", "i2", "i3", "i5", "i6" and "i7" with the same texts.
struct outbound_state {
    outbound_state() = default;
    explicit outbound_state(const call_object& record);
    static const call_app_state_kind kind;
    str extension;      // i1: the alias of the account the call is placed for
    str pin;            // i2: the PIN the caller's keys are tested against
    str numbers;        // i3: the number dialled, then blank-separated the numbers tried after it
    str max_duration;   // i5: seconds an answered call may last; not an integer: no limit
    str digits;         // i6: the keys of the entry in progress
    int wrong_entries = 0;  // i7: wrong PINs, access PINs and client codes so far
};

class outbound_call {
public:
    // Over the call's record and a leg (0: the call's primary leg); the record
    // and the state are read and written in place.
    explicit outbound_call(call_object& record, int leg = 0);
    // The state goes back to the record when the call is no outbound call.
    ~outbound_call();
    outbound_call(const outbound_call&) = delete;
    outbound_call& operator=(const outbound_call&) = delete;

private:
    call_record_hold held;

public:
    call_object& record;
    str port;              // the leg's call-port index (its id column)
    int cobj_id = 0;       // 0: the call belongs to another application now; the view writes nothing
    int leg_id = 0;
    int account_id = 0;    // iu
    int domain_id = 0;

private:
    call_app_ref<outbound_state> kept;

public:
    // The state's members (see outbound_state).
    str& extension;
    str& pin;
    str& max_duration;
    str& digits;
    int& wrong_entries;

    // The call's phase, the record's "is".
    outbound_phase state() const;
    // The prompt items still to play, the record's "if".
    const str& prompts() const;
    void set_prompts(const str& items);
    // The number dialled (the first of i3) and the numbers to try after it.
    str number() const;
    str more_numbers() const;
    void set_number(const str& dialled);
    void set_numbers(const str& dialled, const str& more);

    // ---- states, prompts, dialling ----
    void dial(const str& dialled, const str& max_duration_text);
    // False when nothing was started and no state was entered.
    bool place_call(const str& dialled, int start_preference, bool cell_phone);
    void set_state(outbound_phase phase);
    str state_prompt(outbound_phase phase);
    bool play_next_prompt();
    void stop_prompt();
    void playback_ended();
    // The whole call ends with 486 "Busy Here".
    void hang_up();
    bool is_answered() const;
    // A hold or resume of the caller passes to the far end while connected.
    bool relay_hold() const;
    // After a star code: answered, asking for the account's PIN or the number.
    void start_with_pin();
    void start_without_pin();

    // ---- the caller's keys ----
    void on_dtmf(const str& key);

    // ---- the call's events ----
    void on_ringing(int, const leg_response& r);
    bool on_answered(int, const leg_response& r);
    void on_failure(int, int code, const leg_response& r);
    void on_hangup(int leg, int primary) { leg_hung_up(leg, primary); }
    void on_key(int, const str& digit) { on_dtmf(digit); }
    int on_hold(int, bool, bool) { return relay_hold() ? 1 : 0; }
    void on_timeout(int leg, const str& name, const str& argument) { on_callback(name, argument, leg); }

    // ---- the far end and the timers ----
    void on_provisional_response(const leg_response& response, bool has_sdp, const str& early_media);
    void on_answer(const leg_response& response);
    void on_failure_response(int status, const str& reason, const leg_response& response, const str& text);
    void leg_hung_up(int ended_leg, int primary_leg);
    void on_callback(const str& name, const str& argument, int leg);

    // The state and its prompt without the phase and timer of set_state.
    void enter_with_prompt(outbound_phase phase);
    // Dials the number for the account of that alias (i1); the alias, the
    // number and the duration are the call's unless the dialling took it.
    void dial_for(const str& alias, const str& dialled, const str& max_duration_text);

private:
    void store_phase(outbound_phase phase);
    // Plays the first item of the list, made for that phase, and keeps the
    // rest as the prompts; false for an empty list.
    bool play_first(str items, outbound_phase phase);
    // place_call for the account of that alias instead of i1's.
    bool place_call_as(const str& alias, const str& dialled, int start_preference, bool cell_phone);
    bool first_key_stops();
    void wrong_entry(outbound_phase state_after);
    void pin_test();
    void number_entry_end();
    void automatic_dialling();
    void callback_to(const str& callback_number);
    void break_out_test();
};

// Starts the application for a number, or with an empty number for the
// dialogue (remote access, calling cards).
void outbound_call_try_dial_plan(outbound_call& view, const str& number);

enum class number_completion { complete, time_out, incomplete };
// Whether a typed number is complete by a calling card's number plan
// ("nanpa", "aus", "row"; any other plan never completes).
number_completion number_complete_by_plan(const str& text, const str& plan);
// By the tenant's cmcmode: a length, "#" (any code), else a code of the
// account's or the tenant's address book.
bool client_code_valid(int account, const str& code);
// The cmc of the number's address-book entry (the account's before the
// tenant's); empty when none.
str adrbook_client_code(int tenant, int account, const str& number);
// Stores the code in the number's entry when that has none yet.
void adrbook_add_client_code(int tenant, int account, const str& number, const str& code);
// Three wrong entries end a call: remote access must not become a PIN guesser.
constexpr int outbound_call_wrong_entry_limit = 3;

// The music of a held outbound call: the calling extension's (the call
// object's iu), else the leg's extension, else the tenant's; the caller presets
// volume (100) and row (0).
void leg_music_on_hold(int leg, int tenant, str& source, str& seek, int& volume, int& row);
// The "extcall" handlers go to the call dispatch.
void outbound_call_register();
