// Calling a service flag changes it: with the right "flag" (or else its PIN)
// a manual flag is toggled, and a clock flag offers its menu of today's end
// and start of day and today's holiday mark. The view of the call object for
// one event.
#pragma once
#include "core/str.h"

class service_flag_call {
public:
    // Leg 0: the call object's primary leg.
    service_flag_call(int call_object, int leg_id);
    ~service_flag_call();
    service_flag_call(const service_flag_call&) = delete;
    service_flag_call& operator=(const service_flag_call&) = delete;

    str call_id;
    int call = 0;
    int leg = 0;
    int account = 0;
    int row = 0;
    int tenant = 0;
    str state;    // is
    str digits;   // i1
    str prompts;  // if
    int wrong_pins = 0;  // i2: wrong PINs in this call

    bool start();
    void dtmf(const str& key);
    void playback_ended();
    void timeout();
    bool caller_may_change() const;
    str prompt() const;
    void toggle();
    void enter_state(const str& s);
    bool play();
    void stop_prompt();

private:
    str loaded_is, loaded_if, loaded_i1;
    int loaded_i2 = 0;
    str cell(const char* column) const;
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
