// Calling a service flag changes it: with the right "flag" (or else its PIN)
// a manual flag is toggled, and a clock flag offers its menu of today's end
// and start of day and today's holiday mark. The view of the call object for
// one event.
#pragma once
#include "calls/call_app_state.h"
#include "core/str.h"
#include "storage/column.h"

struct call_object;

// Where a service flag's call is, stored as the call's "is" text.
enum class srvflag_phase {
    other,             // any other text: nothing asked yet
    pin,               // "pin": the caller is asked for the flag's PIN
    wrong,             // "wrong": a wrong PIN, the caller may try again
    invalid,           // "invalid": no permission and no PIN: refused
    menu,              // "menu": a clock flag's menu of today's changes
    end_of_day_entry,  // "eod1": the caller keys today's end of day
    start_of_day_entry,  // "sod1": the caller keys today's start of day
    end_of_day_set,    // "eod2": today's end of day was set
    start_of_day_set,  // "sod2": today's start of day was set
    holiday_on,        // "holiday_on": today was made a holiday
    holiday_off,       // "holiday_off": today is no holiday any more
    on,                // "on": a manual flag was turned on
    off,               // "off": a manual flag was turned off
};
// The phase of a call's "is" text, and the text of a phase ("" for other).
srvflag_phase srvflag_phase_of(const str& text);
const str& srvflag_phase_text(srvflag_phase phase);

// What a service flag's call keeps across its events; by name "i1", "i2".
struct srvflag_call_state {
    srvflag_call_state() = default;
    explicit srvflag_call_state(const call_object& record);
    static const call_app_state_kind kind;
    str digits;   // i1
    int wrong_pins = 0;  // i2: wrong PINs in this call
    bool pins_counted = false;  // a wrong PIN was counted: "i2" is the count
};

class service_flag_call {
public:
    // Over the call's primary leg.
    explicit service_flag_call(call_object& record);
    service_flag_call(const service_flag_call&) = delete;
    service_flag_call& operator=(const service_flag_call&) = delete;

private:
    call_record_hold held;
public:
    call_object& record;
    str call_id;
    int call = 0;
    int leg = 0;
    int account = 0;
    int row = 0;
    int tenant = 0;
private:
    call_app_ref<srvflag_call_state> kept;
public:
    str& digits;

    // The call's phase, read from and written to the record in place.
    srvflag_phase state() const;
    void set_state(srvflag_phase phase);
    // The prompts the caller hears ("if").
    const str& prompts() const;
    void set_prompts(const str& list);

    bool start();
    void dtmf(const str& key);
    void playback_ended();
    void timeout();
    // ---- the call's events ----
    void on_enter() { start(); }
    void on_dtmf(int, const str& key) { dtmf(key); }
    void on_timeout(int, const str&, const str&) { timeout(); }
    bool caller_may_change() const;
    str prompt() const;
    void toggle();
    // The phase, with its prompt played.
    void enter_state(srvflag_phase phase);
    bool play();
    void stop_prompt();

private:
    str cell(column field) const;
    void hangup(int code, const char* reason);
    void time_entry(const str& key);
};

// Wrong PINs one call may try before it is hung up.
constexpr int service_flag_pin_attempts = 3;
// The caller (an extension account, 0 for none) may change the flag without a PIN.
bool service_flag_caller_may_change(int flag, int caller);
// Today's date in the account's zone: "%d %s %s" (year, month, day).
str today_date_text(int account);
str schedule_set_start_of_day(const str& schedule, const str& time);
str schedule_set_end_of_day(const str& schedule, const str& time);
// The "srvflag" call application.
void service_flag_call_start();
