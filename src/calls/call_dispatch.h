// One way for every event of a call to reach the call application named by the
// call object's type: each application registers its handlers under its type
// name at start; a type without the handler gets the event's default. Also the
// leg of a call port's index, and hold and resume of a leg.
#pragma once
#include "core/registry.h"
#include "core/str.h"
#include "calls/call_records.h"
#include "sip/leg_control.h"

struct leg_response;

// The leg of the live call port at that index; 0 when none. A leg whose port
// was erased has given up the index (port_leg_detach), and a leg whose Call-ID
// is not the live port's is another port's, so the events of a later port at
// the same index never reach it. Without a live port the leg stored under the
// index is taken.
int leg_of_port(int port_index);
// The same for a port key: decimal text is an index, any other text a Call-ID.
int leg_of_port(const str& port_key);
// The call port at that index is being erased: its leg keeps its Call-ID (so
// that hang-ups still reach the port by it while it lasts) but no longer
// answers to the index. The leg; 0 when the port had none.
int port_leg_detach(int port_index);

// The handlers of one call application, over the call's record (which the
// dispatch found by the id); an empty one means "no handler" and the event's
// default applies. The record may go during the handler: what runs after a
// hang-up looks the call up by its id again.
struct call_app_handlers {
    // The call was routed to the application's account (its context is set).
    void (*on_enter)(call_object& call) = nullptr;
    void (*on_ringing)(call_object& call, int leg, const leg_response& response) = nullptr;
    // True when the application accepts the answer.
    bool (*on_answer)(call_object& call, int leg, const leg_response& response) = nullptr;
    void (*on_failure)(call_object& call, int leg, int code, const leg_response& response) = nullptr;
    void (*on_hangup)(call_object& call, int leg, int primary) = nullptr;
    void (*on_playback_end)(call_object& call) = nullptr;
    void (*on_leg_playback_end)(call_object& call, int leg, const str& port_index) = nullptr;
    void (*on_dtmf)(call_object& call, int leg, const str& digit) = nullptr;
    void (*on_leg_dtmf)(call_object& call, int leg, const str& digit) = nullptr;
    // 1 when the other leg is to follow the hold or resume, else 0.
    int (*on_hold)(call_object& call, int leg, bool primary, bool hold) = nullptr;
    // Fills the music for the other leg of a held leg; the caller presets them.
    void (*hold_music)(call_object& call, int held_leg, int tenant, str& source, str& seek, int& volume,
                       int& row) = nullptr;
    void (*on_timeout)(call_object& call, int leg, const str& name, const str& argument) = nullptr;
};

// A handler that is a member function of the application's view: the view is
// made over the record for the event (V(call_object&)) and the member gets
// the event's other arguments.
template <auto member>
struct call_app_view_event;
template <class V, class R, class... A, R (V::*member)(A...)>
struct call_app_view_event<member> {
    static R run(call_object& call, A... a) {
        V view(call);
        return (view.*member)(a...);
    }
};
template <auto member>
inline constexpr auto call_app_event = &call_app_view_event<member>::run;

// The 13 call types: "acd", "hunt", "hoot", "attendant", "extcall", "caller",
// "starcode", "ivrnode", "mailbox", "conference", "orbit", "srvflag", "door".
// False (logged) for any other name.
bool call_app_register(const str& type, const call_app_handlers& handlers);
// Back to the defaults (tests, and an application that goes away).
void call_app_unregister(const str& type);
bool call_type_known(const str& type);

// ---- the events, each with its default ----
// False when the call's type has no on_enter: the caller then refuses the call.
bool call_dispatch_enter(int call);
// Ringback on the primary leg unless the application rings itself; "caller"
// calls get nothing.
void call_dispatch_ringing(int call, int leg, const leg_response& response);
// The application's on_answer: 1 accepted, 0 declined, -1 no handler.
int call_dispatch_answer(int call, int leg, const leg_response& response);
// Without a handler the whole call is hung up with the response's code when
// it has fewer than 3 active legs.
void call_dispatch_failure(int call, int leg, const leg_response& response);
// Without a handler the whole call is hung up with 486 "Busy Here".
void call_dispatch_hangup(int call, int leg, int primary);
// The primary leg's prompt ended, or another leg's (for an application that
// registered on_leg_playback_end); nothing without a handler.
void call_dispatch_playback_end(int call, int leg, const str& port_index);
// A digit of the primary leg, or of another leg ("attendant", "hunt", "acd").
void call_dispatch_dtmf(int call, int leg, const str& digit);
// True when the application handled the call's timeout.
bool call_dispatch_timeout(int call, int leg, const str& name, const str& argument);

// A new session description of the leg's peer inside an established dialog
// (its audio direction), and the CSTA hold and retrieve requests.
// The leg is named by its "id" (its port key); the direction is an SDP word.
struct leg_direction_request {
    str leg;
    str direction;
};
void handle_leg_hold(const leg_direction_request& request);

// ---- what other parts of the system take over (set by them; the defaults
// do the least) ----
// 180 or 183 for ringback towards the leg (set by extension call handling);
// without it 180.
extern provider<int(int leg)> leg_ringing_code;
// Removes the media links of a port (set by the call legs' media commands).
extern provider<void(const str& port_key)> port_unlink;
