// A call to a hunt group: the view of its call object for one event, the
// stages that ring the group's members one after the other (all at once or
// round robin), the final destination, and the members' answers and errors.
#pragma once
#include "calls/call_app_state.h"
#include "core/int_set.h"
#include "core/str.h"
#include "storage/column.h"
#include <set>
#include <vector>

struct leg_response;
struct call_object;
struct hunt_stage_caller;

// How far a hunt group's call has come, stored as the call's "is" text.
enum class hunt_phase {
    other,      // any other text: the group has not taken the call yet
    stage0,     // "stage0": admitted, stage 1 not yet rung
    stage1,     // "stage1": the members of stage 1 ring
    stage2,     // "stage2": the members of stage 2 ring
    stage3,     // "stage3": the members of stage 3 ring
    connected,  // "connected": a member answered
    hold,       // "hold": a shared line's member holds the call
};
// The phase of a call's "is" text, and the text of a phase ("" for other).
hunt_phase hunt_phase_of(const str& text);
const str& hunt_phase_text(hunt_phase phase);

// What a hunt group's call keeps across its events.
struct hunt_state {
    hunt_state() = default;
    explicit hunt_state(const call_object& record);
    static const call_app_state_kind kind;
    str dial_after_answer;  // by name "i2"
};

class hunt_call {
public:
    // Over the call's primary leg.
    explicit hunt_call(call_object& record);
    hunt_call(const hunt_call&) = delete;
    hunt_call& operator=(const hunt_call&) = delete;

private:
    call_record_hold held;
public:
    call_object& record;
    str call_id;
    int call = 0;  // 0 once the call was handed on: the view no longer writes the record
    int leg = 0;
    int account = 0;
    int domain = 0;
private:
    call_app_ref<hunt_state> kept;
public:
    str& dial_after_answer;

    // The call's phase, read from and written to the record in place; a call
    // handed on keeps what it has.
    hunt_phase state() const;
    void set_state(hunt_phase phase);

    // Admission: SPAM, a shared line's member picking up or its overflow,
    // night service, then stage 1. dial_after: the number click to ring
    // dials from the member who answers.
    void incoming(const str& dial_after);
    // ---- the call's events ----
    void on_enter() { incoming(str()); }
    void on_ringing(int leg_id, const leg_response& response);
    bool on_answer(int leg_id, const leg_response& response);
    void on_failure(int leg_id, int code, const leg_response& response);
    int on_hold(int leg_id, bool primary, bool holding);
    void on_hold_music(int held_leg, int tenant, str& source, str& seek, int& volume, int& row);
    void on_timeout(int leg_id, const str& name, const str& argument);
    // A member's leg: its prompt ended, its digits.
    void on_leg_playback_end(int leg_id, const str& port_index);
    void on_leg_dtmf(int leg_id, const str& digits);

    // The first night-service rule of "flag" that applies, with its destination
    // from "night"; false when none applies.
    bool night_service(str& destination);
    // The stage lists name an extension and none of them has a device left
    // besides app registrations reached by push.
    bool all_members_unregistered() const;
    void on_callback(const str& name);
    int hold(bool primary, bool holding);
    void music_on_hold(str& source, str& seek, int& volume, int& row) const;
    void hangup(int leg_id, int primary);
    void hangup_busy();
    void play_early_media(const str& prompt);
    void member_ringing(const leg_response& response);
    // 1 when the member is now connected to the caller. A cell phone whose
    // extension asks for confirmation hears the prompt first.
    int member_answered(const str& leg_call_id, bool skip_confirmation, bool force);
    // Trunk failover, a followed redirect, else the member is rejected.
    void member_failed(int code, const str& leg_call_id, const str& contact, const str& text);
    void member_dtmf(const str& leg_call_id, const str& digits);
    void member_playback_end(const str& leg_call_id);
    int play_on_member_leg(int leg_id, const str& prompt);
    void confirm_member_leg(int leg_id, int code);
    // The picking extension takes the group's oldest call that is not
    // connected (ringing or held); else 486 "Busy".
    void pickup(int picker);
    // 1 when the call now rings somewhere.
    int schedule_stage(int index, const str& members, const str& previous, const str& duration, bool miss);
    // The member may be replaced by its forward target.
    bool member_eligible(int& member);
    void log(int level, const str& text) const;
    // The member chosen in turn from those available now (0: none); the
    // group's history is updated.
    int round_robin(const std::vector<str>& names);

private:
    str cell(column field) const;
    // ---- the steps of a stage ----
    // The names the stage rings (one in turn for round robin in stages 1 and
    // 2), less those the previous stage rang and still rings; the extensions
    // among the stage's names go into ext_members.
    std::set<str> stage_names(int index, const str& members, std::set<str>& previous, int_set& ext_members);
    // The previous stage's members that this one does not ring again are hung
    // up (487 when missed, else 1487); true when any other member still rings.
    bool end_previous_stage(const std::set<str>& previous, bool miss);
    // How the stage presents the caller to its members.
    hunt_stage_caller stage_caller();
    // The legs started for a name that is no account: an outside number.
    int ring_outside_number(const str& name);
    // The legs started for an extension member (its devices, then its cell
    // phones as its settings allow); 0 when it may not take the call.
    int ring_extension_member(int member, const str& name, const hunt_stage_caller& caller);
    // The legs started on the member's cell phones.
    int ring_cell_phones(int member, const str& name);
    // A group member (IVR node, hunt group, queue) that is free takes the
    // whole call; false when it is busy.
    bool hand_to_group(int member, const str& type);
    // The stage's ringing is recorded and its timer armed for the next one.
    void finish_stage(const std::set<str>& previous, const int_set& ext_members, const str& duration);
};

// Moves the call through the stages from the call's phase (from: the phase
// to start at instead).
void hunt_next_stage(hunt_call& view);
void hunt_next_stage(hunt_call& view, hunt_phase from);
// What the caller hears while members ring: the ringback, or with a ring
// announcement text that many ringbacks (at most 10), the text and a pause.
str hunt_ring_announcement(const str& ringback, const str& rat, const str& rac, const str& language);
str cell_confirm_prompt();
// Rings the group for the number (or account name) and dials it from the
// member who answers.
void hunt_click_to_ring(int group, const str& number);
// The extensions named in the group's stage lists 1 to 3.
int_set hunt_group_extension_members(int tenant, int group);
// The account is named in st1_ext, or with stages all also in st2_ext or st3_ext.
bool hunt_group_lists_member(int account, int group, bool first_stage_only);
// An integer text stays, empty stays empty, anything else is "10".
str hunt_stage_duration(const str& cell);
bool hunt_state_is_ringing(const str& state);
// The "hunt" call application.
void hunt_start();
