// The outbound call application ("extcall"): the view of a call object for one
// call event, built from the call object and a leg, whose destructor writes
// back the attributes that changed; and the application's states and prompts,
// the dialling and the reaction to the placement's result, the caller's keys
// (remote access, PINs, client codes, numbers, speed dials, callbacks,
// break-out), and the far end's responses, hang-ups and the timers.
#pragma once
#include "calls/call_app_state.h"
#include "core/str.h"
#include <memory>

struct call_object;
struct leg_response;

// The working cells of an outbound call as the events left them, in their
// text (by name "i1", "i2", "i3" and "i5" to "i7"): each event's view takes
// them and gives back what it changed, so that a view made during another's
// event sees them as they stood before it.
struct outbound_state {
    outbound_state() = default;
    explicit outbound_state(const call_object& record);
    static const call_app_state_kind kind;
    enum cell { extension, pin, numbers, max_duration, digits, wrong_entries, count };   // i1 i2 i3 i5 i6 i7
    str cells[count];
};

class outbound_call {
public:
    str port;              // the leg's call-port index (its id column)
    int cobj_id = 0;       // 0: the call belongs to another application now
    int leg_id = 0;        // 0 when built: the call's primary leg
    int account_id = 0;    // iu
    int domain_id = 0;
    str state;             // is
    str prompts;           // if
    str extension;         // i1
    str pin;               // i2
    str number;            // first blank-separated field of i3
    str max_duration;      // i5
    str digits;            // i6
    str more_numbers;      // i3 from its second field on
    str wrong_entries;     // i7: wrong PINs, access PINs and client codes so far
    str loaded_is, loaded_if, loaded_i1, loaded_i2, loaded_i3, loaded_i5, loaded_i6, loaded_i7;

    // Over the call's record: its primary leg.
    explicit outbound_call(call_object& record);
    // Missing rows read as empty; it never fails.
    outbound_call(int call_object, int leg);
    // Gives back what changed, nothing when the call object is gone.
    ~outbound_call();
    outbound_call(const outbound_call&) = delete;
    outbound_call& operator=(const outbound_call&) = delete;

    // ---- states, prompts, dialling ----
    void dial(const str& dialled, const str& max_duration_text);
    // False when nothing was started and no state was entered.
    bool place_call(const str& dialled, int start_preference, bool cell_phone);
    void set_state(const str& new_state);
    str state_prompt();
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
    void enter_with_prompt(const str& new_state);

private:
    bool first_key_stops();
    void wrong_entry(const char* state_after);
    void pin_test();
    void number_entry_end();
    void automatic_dialling();
    void callback_to(const str& callback_number);
    void break_out_test();

private:
    call_app_ref<outbound_state> kept;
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
