// A call that a call queue holds: the short-lived view of its call object for
// one event (the queue's working cells taken from the call's queue state,
// changed and given back), the queue states with what each one starts, the
// queue's log lines and its notices to web clients. Between two events a
// queued call keeps its row, its queue state and its named timers.
#pragma once
#include "calls/call_app_state.h"
#include "core/clock.h"
#include "core/int_set.h"
#include "core/str.h"
#include <memory>

struct call_object;
struct leg_response;

// The working cells of a queued call as the last event's end left them, in
// their text (by name "i1" to "i4" and "i6" to "i8"): each event's view takes
// them and gives them back whole, so that a view made during another's event
// sees the cells as they stood before it, and the last to end wins.
struct acd_state {
    acd_state() = default;
    explicit acd_state(const call_object& record);
    static const call_app_state_kind kind;
    enum cell { i1, i2, i3, entry, done, entered, color, count };   // i4, i6, i7, i8
    str cells[count];
};

// The cells of a call that others read (its state's while it holds one, else
// the record's): the entry time ("i7"), the agent that took it ("i3"), the
// colour ("i8") and the address-book entry of the caller ("i4").
str acd_call_entered(int call);
str acd_call_agent(int call);
str acd_call_color(int call);
str acd_call_entry(int call);

class acd_call {
public:
    // Over the call's record: its primary leg.
    explicit acd_call(call_object& record);
    // Leg 0: the call object's primary leg. A missing row gives empty values.
    acd_call(int call_object, int leg_id);
    // Gives the members back while call is not 0 and the row exists.
    ~acd_call();
    acd_call(const acd_call&) = delete;
    acd_call& operator=(const acd_call&) = delete;

    str call_id;        // the caller's leg's port key: prompts and music go there
    int call = 0;       // 0 once the call was handed on or ended
    int leg = 0;
    int queue = 0;
    int tenant = 0;
    str state;          // is
    str carried;        // if: kept as it came
    str i1, i2, i3;
    int i4 = 0;
    bool i6 = false;
    usec_time i7;       // entry into the queue, wall clock
    str i8;             // display colour: one word, or the shown and the saved one

    // The one way the state changes: effects of the new state, the phase, the
    // store's is at once, the lamps and the queue's web clients.
    void set_state(const str& next);
    // "next" unless the call rings or already is next.
    void mark_next();
    // "[ACD <queue>] <text>" in the call's log and the system log (APP).
    void log(int level, const str& text) const;
    // Plays the prompt list to the caller, answering a caller not yet
    // answered; once with its end reported, or repeated without.
    void play(const str& prompts, bool loop);
    void notify_change() const;
    void set_color(const str& color);

    // ---- the entry announcement and the queue's music ----
    void entry_announcement(const str& welcome);
    void connect_for_announcement();
    // The caller presets volume to 100 and source_id to 0.
    void music_source(str& source, str& seek, int& volume, int& source_id) const;

    // ---- sending the call elsewhere ----
    // Nothing for an empty destination; afterwards call is 0.
    void redirect(const str& destination, const str& reason);
    // The call's From as the queue presents it, when change_callerid is "true".
    void change_caller_id();

    // ---- distribution ----
    // One stage: the agents available now rung, or the overflow rules.
    void next_stage();
    // The queue's call to distribute next other than the excluded one; 0 for none.
    int find_next_call(int excluded);
    // A stage for the queue's next call other than this one.
    void schedule_next_call();
    void start_ring_timers();
    // The agents ringing missed the call and stop ringing; a new stage.
    void send_back_to_queue();
    // The call's phase ended.
    void on_phase_change();

    // ---- the queue's agents seen from the call ----
    bool all_agents_unregistered() const;
    bool all_agents_busy() const;
    bool primary_agents_logged_out() const;
    bool all_agents_logged_out() const;
    int_set available_primary_agents(bool single_call) const;

    // The entry time shows to other calls at once (the queue position).
    void publish_entered();

    // ---- the call's events ----
    void on_enter();
    void on_ringing(int leg_id, const leg_response& response);
    bool on_answer(int leg_id, const leg_response& response);
    void on_failure(int leg_id, int code, const leg_response& response);
    void on_hangup(int leg_id, int primary);
    void on_playback_end();
    void on_leg_playback_end(int leg_id, const str& port_index);
    void on_dtmf(int leg_id, const str& key);
    void on_leg_dtmf(int leg_id, const str& key);
    int on_hold(int leg_id, bool primary, bool hold);
    void hold_music(int held_leg, int tenant_id, str& source, str& seek, int& volume, int& row);
    void on_timeout(int leg_id, const str& name, const str& argument);

private:
    call_app_ref<acd_state> kept;
};

// The wall clock of the queue (entry times, waits, conditions, activity rows);
// tests pin it through call_phases_set_clock.
usec_time acd_now();
// The queue's line without a call: system log, and the tenant's own log when
// the tenant is above 0.
void acd_log(int level, int account, int tenant, const str& text);
// The queue's line of a call (call 0: as acd_log).
void acd_call_log(int call, int tenant, int queue, int level, const str& text);
// The same with the queue's name (account_name) looked up once by a walk that
// writes a line for each of many agents.
void acd_call_log_named(int call, int tenant, int queue, const str& queue_name, int level, const str& text);
// "user-change" for the queue account's web clients.
void acd_notify_change(int tenant, int queue);
