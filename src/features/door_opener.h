// Door stations: the door call (a permitted extension's call opens the door
// for a while and hears a gong; the intercom code rings the station) and the
// door control, which opens and closes a door by SIP MESSAGE to every
// registration of the door account and closes it again after a time.
#pragma once
#include "calls/call_app_state.h"
#include "core/str.h"

struct call_object;

// Where a call to or from a door is, stored as the call's "is" text.
enum class door_phase {
    other,              // any other text: nothing done yet
    calling,            // "calling": the door station's devices ring
    no_device,          // "no_device": the station has no device to ring
    permission_denied,  // "permission_denied": the caller may not use the door
    opened,             // "opened": opened for the default time
    closed,             // "closed": opened for the door's own time, closing after it
};
// The phase of a call's "is" text, and the text of a phase ("" for other).
door_phase door_phase_of(const str& text);
const str& door_phase_text(door_phase phase);

// The view of a call whose context is "door" for one event. It keeps nothing
// across events but the call's own record, read and written in place.
class door_session {
public:
    // Over the call's primary leg.
    explicit door_session(call_object& record);
    door_session(const door_session&) = delete;
    door_session& operator=(const door_session&) = delete;

    // A call from an extension to the door account.
    void open_by_call();
    // A call to the door station through the intercom code.
    void call_door();
    // The call's phase, read from the record in place.
    door_phase state() const;
    // The phase written to the record, and the caller hears its prompt.
    void set_state(door_phase phase);
    void on_playback_end();
    void on_dtmf(const str& digits);
    void on_timeout();
    // ---- the call's events; a leg's digits and timeouts act for that leg ----
    void on_enter() { open_by_call(); }
    void on_leg_dtmf(int leg_id, const str& digits);
    void on_leg_timeout(int leg_id, const str& name, const str& argument);

private:
    call_record_hold held;

public:
    call_object& record;
    str port;
    int call = 0;
    int leg = 0;
    int account = 0;
    int domain = 0;

private:
    bool caller_permitted() const;
    void on_leg(int leg_id);
};

// Open for the door's default time when its "open" setting is empty or no
// number: a typo must not leave a real door open.
constexpr int door_default_open_seconds = 5;

// Whether the signal reached at least one registration of the door; the
// recorded state and the close timer change either way.
bool door_open(int door);
bool door_close(int door);
// A service flag's hold: open without a close timer, marked held, the device
// told whatever the recorded state; the release cancels the timer, clears the
// mark and tells the device to close.
bool door_hold_open(int door);
bool door_release(int door);
bool door_is_held_open(int door);
// Opens for that many seconds (0 or less: until closed); nothing is sent and
// no timer armed when the door is open already.
bool door_open_for(int door, int seconds);
// The recorded state; without one the door's service flag ("flag") decides.
bool door_is_open(int door);
// The current state to the door's registrations (after it registered).
void door_send_state(int door);
bool door_send_signal(int door, bool open);
bool door_send_alert(int door, const str& body);
// Forgets every recorded state and timer (tests).
void door_control_reset();
// Registers the "door" call application and the registrar's hook.
void door_opener_start();
