// The system's resource statistics for the last 24 hours: one counter per
// measured quantity (load, memory, traffic, calls, registrations), each a ring of
// 240 slots of six minutes, fed as a level, a sum or a count of events.
#pragma once
#include <cstdint>

class str;
class usec_time;
class json_value;

constexpr int resource_usage_slots = 240;
constexpr int resource_usage_slot_seconds = 360;

class resource_usage {
public:
    void clear();
    // Marks the counter as holding a level; returns it for a following set_max.
    resource_usage& mark_gauge();
    // Keeps the highest value of the slot of t.
    void set_max(int value, usec_time t);
    // Adds to the value of the slot of t.
    void add_max(int value, usec_time t);
    // Counts events until the next tick; the first event starts the tick.
    void add(int value, usec_time t);
    // Stores the value at the counter's own slot and moves that slot on.
    void add(int value);
    // Turns the events counted since the last tick into the slot's value.
    void tick(usec_time t);
    // The values of the last 24 hours, oldest first.
    void series(usec_time t, int out[resource_usage_slots]);
    // "timeseries": objects with a wall-clock stamp and the value; otherwise the
    // plain array of numbers.
    str to_json(usec_time t, const str& mode);
    // One gauge sample in the text exposition format; empty until a tick ran.
    str to_metrics(const str& name, int64_t wall_ms, usec_time t, const str& help);
    // Puts saved values back, the last item at the slot of the saving time.
    void restore(usec_time saved, const json_value& items);
    // The same with the saving time in signed microseconds of the scheduler
    // clock: after a reboot of the machine it lies before the clock's zero.
    void restore_us(int64_t saved_us, const json_value& items);
    int last() const { return last_value; }
    bool is_gauge() const { return gauge; }

    // The 5-second tick over the event counters and the memory gauges.
    static void do_tick();

private:
    uint64_t valid[4] = {0, 0, 0, 0};
    int32_t values[resource_usage_slots] = {};
    uint32_t current_slot = 0;
    int32_t last_value = 0;
    bool gauge = false;
    int32_t dropped_value = 0;
    uint32_t pending = 0;

    void advance(uint32_t slot);
    void store(uint32_t slot, int value);
    bool is_valid(uint32_t position) const;
};

// The absolute six-minute slot of a scheduler time; the first call fixes the origin.
uint32_t resource_usage_slot(usec_time t);
uint32_t resource_usage_slot_us(int64_t t_us);

// ---- the counters ----
// System counter by lookup name (byte-exact); an always-empty counter otherwise.
resource_usage& resource_usage_by_name(const str& name);
// A tenant's counter ("calls", "legs", "registrations", "subscriptions",
// "reg_add", "reg_sub") when the tenant has one; never creates an entry.
resource_usage& resource_usage_by_domain(int tenant, const str& name);
// An account's ("calls", "registrations", "subscriptions", "reg_add",
// "reg_sub") and a trunk's ("calls") counters, looked up the same way.
resource_usage& resource_usage_by_account(int account, const str& name);
resource_usage& resource_usage_by_trunk(int trunk, const str& name);
// The system counters in the order of the statistics file, with their keys.
int resource_usage_system_count();
const char* resource_usage_file_key(int index);
resource_usage& resource_usage_system(int index);

// ---- feeding ----
// Raises the named event counter by one (at a time of the scheduler clock).
void resource_usage_count(const char* name);
void resource_usage_count_at(const char* name, usec_time when);
// The numbers of call objects and legs, for the system and for one tenant.
void resource_usage_set_calls(int calls, int legs);
void resource_usage_set_domain_calls(int tenant, int calls, int legs);
// Registration rows in all and without an event (plain registrations).
void resource_usage_set_registrations(int all, int without_event);
void resource_usage_set_domain_registrations(int tenant, int all, int without_event);
void resource_usage_set_account_registrations(int account, int all, int without_event);
// New and deleted registrations of the system, a tenant and an account.
void resource_usage_registration_added(int tenant, int account);
void resource_usage_registration_deleted(int tenant, int account);
// A binding's row is gone: one removal counted, then the registration figures
// of the system, the tenant and the account recorded afresh (subscribed to
// the event registration_removed).
void resource_usage_registration_removed(int tenant, int account);
// The registration figures of the system, the tenant and the account recorded
// afresh (subscribed to the event registration_created as well).
void resource_usage_registration_figures(int tenant, int account);
// Active legs of an extension or a door account.
void account_update_call_count(int account);
// Legs on the trunk, when the trunk exists.
void resource_usage_set_trunk_calls(int trunk);

// Registers the counting for the areas below (the provider resource_event_count).
void resource_usage_start();

// Events counted so far under the name (tests and statistics).
int64_t resource_usage_total(const char* name);
// Back to the state at start: all counters empty, slot origin and tick reset.
void resource_usage_clear();
