// Door stations: the door call (a permitted extension's call opens the door
// for a while and hears a gong; the intercom code rings the station) and the
// door control, which opens and closes a door by SIP MESSAGE to every
// registration of the door account and closes it again after a time.
#pragma once
#include "core/str.h"

struct call_object;

// The view of a call whose context is "door" for one event. It keeps nothing
// across events but the call's own columns.
class door_session {
public:
    // Over the call's primary leg.
    explicit door_session(call_object& record);
    door_session(int call_object, int leg_id);
    ~door_session();
    door_session(const door_session&) = delete;
    door_session& operator=(const door_session&) = delete;

    // A call from an extension to the door account.
    void open_by_call();
    // A call to the door station through the intercom code.
    void call_door();
    void set_state(const str& name);
    void on_playback_end();
    void on_dtmf(const str& digits);
    void on_timeout();
    // ---- the call's events; a leg's digits and timeouts act for that leg ----
    void on_enter() { open_by_call(); }
    void on_leg_dtmf(int leg_id, const str& digits);
    void on_leg_timeout(int leg_id, const str& name, const str& argument);

    str port;
    int call = 0;
    int leg = 0;
    int account = 0;
    int domain = 0;
    str state, if_cell;

private:
    bool caller_permitted() const;
    str loaded_is, loaded_if;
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
