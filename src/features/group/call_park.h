// Calls parked on the tenant's orbits (or on the parking extension) wait with
// music for a permitted user to retrieve them; the view of a parked call for
// one event; and the tap by which a supervisor joins a leg's talk.
#pragma once
#include "calls/call_app_state.h"
#include "core/str.h"

struct call_object;
struct leg_response;

// What a parked call keeps across its events; by name "i1", "i3" and "i8".
struct orbit_state {
    orbit_state() = default;
    explicit orbit_state(const call_object& record);
    static const call_app_state_kind kind;
    str digit;        // i1: the digit of the last event, empty after any other
    str caller;       // i3: the parked party as the parker saw it
    str parked_type;  // i8: the call's type when it was parked
};

// The parked party and the call's type at parking of the call: its orbit
// state's while it waits on an orbit, else the record's cells.
str orbit_parked_caller(int call);
str orbit_parked_type(int call);

// The view of a parked call for one event, over its record and its orbit
// state in place; the orbit leaves the call's "is" and "if" as they were.
class orbit_call {
public:
    // Over the call's record: its parked leg.
    explicit orbit_call(call_object& record);
    orbit_call(const orbit_call&) = delete;
    orbit_call& operator=(const orbit_call&) = delete;

private:
    call_record_hold held;
public:
    call_object& record;
    str call_id;
    int call = 0;  // 0 once the call was handed on: the view no longer writes its state
    int leg = 0;
private:
    call_app_ref<orbit_state> kept;
public:
    str& digit;        // the digit of the call's last event, empty after any other
    str& parked_type;  // the call's type when it was parked
    str& caller;       // the parked party as the parker saw it
    int parker = 0;    // the record's handling account
    int place = 0;     // the record's application account: the orbit
    int tenant = 0;

    // The waiting: others released (unless kept), answer, music, reminder.
    void start(bool keep_others);
    void music_source(str& source, str& seek, int& volume, int& row) const;
    void on_dtmf(const str& digits);
    // "park_reminder": the call rings the reminder destination or the parking
    // extension when idle, else it is tried again 20 seconds later.
    void on_callback(const str& name, const str& argument);
    // ---- the call's events ----
    void on_key(int leg_id, const str& digit);
    void hold_music(int, int, str& source, str& seek, int& volume, int& row);
    void on_timeout(int, const str& name, const str& argument);

private:
    // An event without a digit ends: the call's digit is empty again.
    void forget_digit();
};

int account_last_held_leg(int account, int leg);
int account_call_to_park(int account, int leg);
int account_connected_leg(int account);
// The orbit now holding the call; 0 on failure (logged).
int orbit_park(int tenant, int account, int leg, const str& orbit);
// The call object; the provider orbit_park_call.
int orbit_park_call_run(int tenant, int parker, int call_object, int waiting_leg, int parking_leg, int place,
                     int keep_others);
// The parked call to retrieve; 0 when none or when the orbit's groups do not
// let the account take it.
int orbit_retrieve(int account, int leg, const str& orbit);
// Modes "barge", "teach", "mixin", else listening; the supervisor's leg goes
// with the tapped leg.
bool call_tap(int target_leg, int supervisor_leg, const str& mode);
// No leg at all, no do-not-disturb toward anyone, a device to ring and room
// for another call.
bool extension_is_idle(int account);
// The "orbit" call application and the park providers.
void call_park_start();
