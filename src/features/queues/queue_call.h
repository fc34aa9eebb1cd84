// A call that a call queue holds: the short-lived view of its call object for
// one event (the queue's working columns loaded, changed and written back),
// the queue states with what each one starts, the queue's log lines and its
// notices to web clients. Nothing about a queued call stays in memory between
// two events but the row and its named timers.
#pragma once
#include "core/clock.h"
#include "core/int_set.h"
#include "core/str.h"

class acd_call {
public:
    // Leg 0: the call object's primary leg. A missing row gives empty values.
    acd_call(int call_object, int leg_id);
    // Writes the members back while call is not 0 and the row exists.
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

    // ---- the queue's agents seen from the call ----
    bool all_agents_unregistered() const;
    bool all_agents_busy() const;
    bool primary_agents_logged_out() const;
    bool all_agents_logged_out() const;
    int_set available_primary_agents(bool single_call) const;
};

// The wall clock of the queue (entry times, waits, conditions, activity rows);
// tests pin it through call_phases_set_clock.
usec_time acd_now();
// The queue's line without a call: system log, and the tenant's own log when
// the tenant is above 0.
void acd_log(int level, int account, int tenant, const str& text);
// The queue's line of a call (call 0: as acd_log).
void acd_call_log(int call, int tenant, int queue, int level, const str& text);
// "user-change" for the queue account's web clients.
void acd_notify_change(int tenant, int queue);
