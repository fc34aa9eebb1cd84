// A call that a call queue holds: the view of its call record and its queue
// state for one event, the queue phases with what each one starts, the
// queue's log lines and its notices to web clients. Between two events a
// queued call keeps its record, its queue state and its named timers.
#pragma once
#include "calls/call_app_state.h"
#include "core/clock.h"
#include "core/int_set.h"
#include "core/str.h"

struct call_object;
struct leg_response;

// Where a queued call is, stored as the call's "is" text.
enum class acd_phase {
    other,      // any other text: the queue has not taken the call yet
    init,       // "init": the entry announcement plays
    waiting,    // "waiting": the caller waits for an agent
    next,       // "next": the call is the next to be rung
    ringing,    // "ringing": agents ring
    connected,  // "connected": an agent took the call
    rejecting,  // "rejecting": the caller hears why the queue refuses the call
    cbreq,      // "cbreq": the caller is offered a call back
    cbent,      // "cbent": the caller keys the number to be called back on
    cbcon,      // "cbcon": the call back is confirmed
    obs,        // "obs": an outbound call of the queue rings its agent
    obp,        // "obp": the agent hears that the next outbound call follows
    obc,        // "obc": the outbound call's agent is connected
    suv1,       // "suv1": the caller is asked to rate the call
    suv2,       // "suv2": the caller hears the thanks for the rating
    wua,        // "wua": a wake-up call is announced
    ewuc,       // "ewuc": the agent keys a wrap-up code
    cwuc,       // "cwuc": the agent hears the wrap-up code confirmed
    wc,         // "wc": the caller hears that nobody can take the call
};
// The phase of a call's "is" text, and the text of a phase ("" for other).
acd_phase acd_phase_of(const str& text);
const str& acd_phase_text(acd_phase phase);
// The phase of the call's record (other for a call that is gone).
acd_phase acd_call_phase(int call);
// init, waiting or next: the caller waits for an agent.
bool acd_phase_waits(acd_phase phase);
// Waiting, or an agent's phone rings: no agent has the caller yet.
bool acd_phase_before_agent(acd_phase phase);

// The working cells of a queued call as scripts, CDR variables and REST call
// lists read them by name, in their text.
struct acd_cells {
    str progress;    // i1: the last position announcement "<slot> <position>", or the wrap-up code keyed so far
    str gap_prompt;  // i2: the prompt the caller hears when the music's next gap comes
    str agent;       // i3: the account of the agent whose leg took the call
    str book_entry;  // i4: the caller's address-book row, "0" (or empty before the first event) for none
    str agent_announcement;  // i6: "true" while the answering agent hears the queue's announcement
    str entered;     // i7: "%d.%06d" seconds since 1970 when the caller entered the queue
    str color;       // i8: the display colour: one word, or the shown and the saved one
};

// What a queued call keeps across its events: the cells its views work on in
// place, with their values, and the cells as they stood at the end of the
// last event, which answer by name (by "i1" to "i4" and "i6" to "i8"); the
// entry time shows at once (publish_entered).
struct acd_state {
    acd_state() = default;
    explicit acd_state(const call_object& record);
    static const call_app_state_kind kind;
    // The cells of acd_cells as the views use them, typed.
    struct values {
        str progress;             // i1
        str gap_prompt;           // i2
        str agent;                // i3
        int book_entry = 0;       // i4
        bool agent_announcement = false;  // i6
        usec_time entered;        // i7, wall clock
        str color;                // i8
    };
    values working;
    acd_cells published;
    // The published cells take the working values.
    void publish();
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
    // Over the call's record, "is" read and written in place; the leg is its
    // primary leg.
    explicit acd_call(call_object& record);
    // Publishes the state's values while call is not 0 and the row exists;
    // otherwise the event's changes are dropped.
    ~acd_call();
    acd_call(const acd_call&) = delete;
    acd_call& operator=(const acd_call&) = delete;

private:
    call_record_hold held;
    call_app_ref<acd_state> kept;

public:
    call_object& record;
    str call_id;        // the caller's leg's port key: prompts and music go there
    int call = 0;       // 0 once the call was handed on or ended
    int leg = 0;
    int queue = 0;
    int tenant = 0;
    // The state's working values (see acd_cells).
    str& progress;
    str& gap_prompt;
    str& agent;
    int& book_entry;
    bool& agent_announcement;
    usec_time& entered;
    str& color;

    // The call's phase, read from the record in place, and the record's "is"
    // text as it is (also when it is no phase of the queue's).
    acd_phase state() const { return acd_phase_of(state_text()); }
    const str& state_text() const;
    // The one way the state changes: effects of the new state, the phase, the
    // store's is at once, the lamps and the queue's web clients.
    void set_state(acd_phase next);
    // "next" unless the call rings or already is next.
    void mark_next();
    // "[ACD <queue>] <text>" in the call's log and the system log (APP).
    void log(int level, const str& text) const;
    // Plays the prompt list to the caller, answering a caller not yet
    // answered; once with its end reported, or repeated without.
    void play(const str& prompts, bool loop);
    void notify_change() const;
    void set_color(const str& next);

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
