/*
 * Keeps usage figures as rings of time slots, one ring per figure for the whole system and,
 * created on first use, for tenants, accounts and trunks. Gauges and registration events go
 * straight into a ring, while other events gather as a pending number that a five-second tick
 * turns into a slot value. The first counted event starts the tick, which then arms itself again.
 * The rings, the totals, the timer and the time origin that numbers the slots share one state
 * object. Readers get a ring as JSON, or its last value as a metrics line, through callbacks
 * provided at start-up.
 */
#include "app/resource_usage.h"
#include "calls/call_queries.h"
#include "config/catalogue.h"
#include "config/columns/registrations.h"
#include "config/columns/trunks.h"
#include "config/columns/users.h"
#include "config/endpoints.h"
#include "config/table_column.h"
#include "core/callback.h"
#include "config/accounts.h"
#include "config/time_policy.h"
#include "features/queues/activity_records.h"
#include "util/timezone.h"
#include "core/clock.h"
#include "core/format.h"
#include "core/pool.h"
#include "core/resource_scope.h"
#include "core/str.h"
#include "core/timer.h"
#include "net/loop_pass.h"
#include "rest/domain_statistics.h"
#include "rest/user_registrations.h"
#include "script/js_engine.h"
#include "script/js_resource_natives.h"
#include "sip/registration_statistics.h"
#include "storage/table.h"
#include "util/exposition.h"
#include "util/json.h"
#include "calls/call_records.h"
#include <cstdint>
#include <cstring>
#include <unordered_map>

namespace {

// Pairs the name used by lookups and the feeding functions with the short key used in the
// statistics file. A row's position in the table below is the counter's index everywhere else.
struct system_counter_entry {
    const char* name;
    const char* key;
};

// Lookup names and statistics-file keys, in the order of the file.
const system_counter_entry system_counters[] = {
    {"cpu_max", "cmax"},
    {"cpu_avg", "cavg"},
    {"cpu2_max", "c2max"},
    {"cpu2_avg", "c2avg"},
    {"memory_all", "mem"},
    {"memory_used", "memu"},
    {"memory_javascript", "mjs"},
    {"pagefaults", "pagefaults"},
    {"freezes", "freezes"},
    {"calls_global", "calls"},
    {"legs_global", "legs"},
    {"registrations_global", "regs"},
    {"subscriptions_global", "subs"},
    {"reg_add_global", "radd"},
    {"reg_sub_global", "rsub"},
    {"sip_all", "sipall"},
    {"sip_udp", "sipudp"},
    {"sip_tcp", "siptcp"},
    {"sip_tls", "siptls"},
    {"http_all", "httpall"},
    {"http_tcp", "httptcp"},
    {"http_tls", "httptls"},
    {"tcp_syn", "tcpsyn"},
    {"pms", "pms"},
    {"tftp", "tftp"},
    {"snmp", "snmp"},
    {"ftp", "ftp"},
    {"ntp", "ntp"},
    {"csta", "csta"},
    {"ldap", "ldap"},
    {"ldaps", "ldaps"},
};
// Derived from the table, so a new row also enlarges the arrays in usage_state.
constexpr int system_counter_count = int(sizeof system_counters / sizeof system_counters[0]);

// The event counters in the order the tick visits them.
const char* const ticked_counters[] = {"sip_all", "sip_udp", "sip_tcp", "sip_tls", "http_all", "http_tcp",
                                       "http_tls", "tftp", "snmp", "ntp", "ftp", "csta", "ldap", "ldaps",
                                       "tcp_syn", "pms", "pagefaults", "freezes"};

// The position in these two lists is the number passed to domain_counter and account_counter, so
// reordering a list means changing those calls too. The lists differ: "registrations" is 2 for a
// domain but 1 for an account, which has no "legs".
const char* const domain_names[] = {"calls", "legs", "registrations", "subscriptions", "reg_add", "reg_sub"};
const char* const account_names[] = {"calls", "registrations", "subscriptions", "reg_add", "reg_sub"};

struct usage_state {
    // Parallel to system_counters: element i belongs to row i of the table.
    resource_usage system[system_counter_count];
    // Running event totals with the same index; resource_usage_count_at raises them and the ring's
    // ageing does not touch them.
    int64_t totals[system_counter_count] = {};
    // Stands in for a counter that does not exist, so that lookups can return a reference. It is
    // shared by every failed lookup: a value written into it would show up in all of them.
    resource_usage empty;
    // Looked up by id on every registration and call; never walked in order.
    std::unordered_map<int, resource_usage> domains[6];
    std::unordered_map<int, resource_usage> accounts[5];
    std::unordered_map<int, resource_usage> trunk_calls;
    // Needed beside origin_us because 0 is itself a possible origin.
    bool origin_set = false;
    int64_t origin_us = 0;   // signed: a saving time may lie before the clock's start
    // Zero until the first event is counted; add() takes zero as the sign that the timer still has
    // to be started.
    usec_time last_tick;
    // The planned time of the coming tick, kept apart from last_tick so that delays do not add up.
    usec_time next_tick;
    timer tick_timer;
};

// Constructed on first use, so a call made during static initialisation already finds it ready.
usage_state& state() {
    static usage_state s;
    return s;
}

// A linear search by content; -1 for an unknown name, which system_counter_at turns into the empty
// counter.
int system_index(const char* name) {
    for (int i = 0; i < system_counter_count; i++)
        if (strcmp(system_counters[i].name, name) == 0) return i;
    return -1;
}

int name_index(const char* const* names, int n, const str& name) {
    for (int i = 0; i < n; i++)
        if (name == names[i]) return i;
    return -1;
}

resource_usage& system_counter_at(int i) { return i < 0 ? state().empty : state().system[i]; }

resource_usage& system_counter(const char* name) { return system_counter_at(system_index(name)); }

// The map's operator[] creates a missing counter, so these two are for feeding; the lookups go
// through found_or_empty instead.
resource_usage& domain_counter(int tenant, int which) { return state().domains[which][tenant]; }
resource_usage& account_counter(int account, int which) { return state().accounts[which][account]; }

// Reading must not add entries: asking about an unknown id returns the shared empty counter and
// leaves the map as it was.
resource_usage& found_or_empty(std::unordered_map<int, resource_usage>& m, int id) {
    auto it = m.find(id);
    return it == m.end() ? state().empty : it->second;
}

// Each start covers one tick; do_tick calls this again with the next delay.
void arm_tick(int64_t delay_us) {
    state().tick_timer.start(control_timer_queue, delay_us, callback_argument(resource_usage::do_tick));
}

const str col_state("state"), col_connect("connect"), state_terminated("terminated");
constinit const table_column registration_event_cell(registrations::rows, registrations::event);
constinit const table_column registration_domain_cell(registrations::rows, registrations::domain);
constinit const table_column registration_account_cell(registrations::rows, registrations::fuser);

}  // namespace

uint32_t resource_usage_slot(usec_time t) { return resource_usage_slot_us(int64_t(t.v)); }

// Numbers the slots from an origin that the first call fixes, whether that call comes from a live
// event or from restoring saved figures. Rings can be compared with each other because they all
// share this origin.
uint32_t resource_usage_slot_us(int64_t t_us) {
    usage_state& s = state();
    if (!s.origin_set) {
        s.origin_set = true;
        s.origin_us = t_us;
    }
    // Times before the origin fall into slot 0; without this the negative difference would become
    // a huge unsigned slot number.
    if (t_us < s.origin_us) return 0;
    // Rounds to the nearest second before dividing into slots: 1.4 s after the origin counts as 1
    // s, 1.5 s as 2 s.
    return uint32_t(((t_us - s.origin_us) + 500000) / 1000000 / resource_usage_slot_seconds);
}

// ---- one counter ----

void resource_usage::clear() { *this = resource_usage(); }

// Returns the counter itself so that feeding calls can chain it. They set the flag each time
// because a newly created or cleared counter starts without it.
resource_usage& resource_usage::mark_gauge() {
    gauge = true;
    return *this;
}

// One bit per ring position, 64 to a word: position 70 is bit 6 of word 1.
bool resource_usage::is_valid(uint32_t position) const { return (valid[position / 64] >> (position % 64)) & 1; }

// Moves the ring forward to the given slot and invalidates each position it enters, since what
// lies there is a full round old. It does nothing when the slot is not ahead of current_slot.
// Writers that take a time call it before they look at the position, otherwise a value from the
// previous round would pass for a current one.
void resource_usage::advance(uint32_t slot) {
    // After a long gap every position is stale; skipping ahead keeps this loop short.
    if (uint64_t(current_slot) + resource_usage_slots < slot) current_slot = slot - resource_usage_slots;
    while (current_slot < slot) {
        current_slot++;
        uint32_t p = current_slot % resource_usage_slots;
        // The value leaving the ring is remembered because a gauge's series starts from it when
        // its oldest slots are empty.
        if (is_valid(p)) dropped_value = values[p];
        // Only the bit is cleared; the stale number stays in values and must not be read without
        // is_valid.
        valid[p / 64] &= ~(uint64_t(1) << (p % 64));
    }
}

// Overwrites the position without comparing and leaves current_slot alone; ageing and the choice
// between maximum and sum are up to the caller. The value also becomes last_value, which
// to_metrics reports.
void resource_usage::store(uint32_t slot, int value) {
    uint32_t p = slot % resource_usage_slots;
    values[p] = value;
    valid[p / 64] |= uint64_t(1) << (p % 64);
    last_value = value;
}

// Keeps the highest value seen within a slot: 4, 7 and 5 in the same slot leave 7, and last_value
// stays 7 as well. The first value of a new slot is stored whatever it is.
void resource_usage::set_max(int value, usec_time t) {
    uint32_t s = resource_usage_slot(t);
    advance(s);
    uint32_t p = s % resource_usage_slots;
    if (!is_valid(p) || values[p] < value) store(s, value);
}

// Sums within a slot, unlike set_max: three calls with 1 leave 3. The next slot starts again from
// the value given.
void resource_usage::add_max(int value, usec_time t) {
    uint32_t s = resource_usage_slot(t);
    advance(s);
    uint32_t p = s % resource_usage_slots;
    if (is_valid(p)) value += values[p];
    store(s, value);
}

// Only collects; the value reaches the ring when tick() runs.
void resource_usage::add(int value, usec_time t) {
    advance(resource_usage_slot(t));
    pending += uint32_t(value);
    usage_state& s = state();
    // The first event after start or clear sets the reference time for the first tick and starts
    // the timer. Feeding a gauge does not start it.
    if (s.last_tick.is_zero()) {
        s.last_tick = t;
        arm_tick(usec_from_seconds(5));
    }
}

// Takes no time: it fills the current slot and steps to the next, so successive calls write
// consecutive slots.
void resource_usage::add(int value) {
    store(current_slot, value);
    current_slot++;
}

// Turns the pending number into a slot value. The elapsed time comes from the shared last_tick, so
// do_tick may move that only after every counter has had its turn.
void resource_usage::tick(usec_time t) {
    int64_t elapsed = usec_time::diff_ms(t, state().last_tick);
    uint32_t s = resource_usage_slot(t);
    advance(s);
    // Scaled to events per 5 seconds, so a late tick does not inflate the rate.
    int r = int((uint32_t(elapsed) * pending + 2500u) / 5000u);
    uint32_t p = s % resource_usage_slots;
    // Several ticks fall into one slot, and the highest of their values is kept.
    if (!is_valid(p) || values[p] < r) store(s, r);
    pending = 0;
}

// Writes the ring oldest slot first and the current slot last. It advances the ring to the given
// time first, so reading also changes the counter.
void resource_usage::series(usec_time t, int out[resource_usage_slots]) {
    uint32_t a = resource_usage_slot(t);
    advance(a);
    // A gauge holds its value until a new one arrives, so an empty slot repeats the one before it;
    // in an event counter an empty slot means 0. With 3 dropped earlier and slots empty, empty, 5,
    // empty, a gauge gives 3, 3, 5, 5 and an event counter 0, 0, 5, 0.
    int carried = dropped_value;
    for (int i = 0; i < resource_usage_slots; i++) {
        // The position after the current one holds the oldest slot because the ring is circular;
        // the last step of the loop lands on slot a itself.
        uint32_t p = (a + 1 + uint32_t(i)) % resource_usage_slots;
        if (!gauge) {
            out[i] = is_valid(p) ? values[p] : 0;
            continue;
        }
        if (is_valid(p)) carried = values[p];
        out[i] = carried;
    }
}

// The mode "timeseries" gives objects with a timestamp and a value; any other mode, the empty one
// included, gives a plain array of numbers. Both have one element per slot, oldest first.
str resource_usage::to_json(usec_time t, const str& mode) {
    int items[resource_usage_slots];
    series(t, items);
    str out("[");
    if (mode == "timeseries") {
        const usage_state& s = state();
        int64_t age = s.last_tick.is_zero() ? 0 : usec_time::diff_seconds(s.last_tick, t);
        int64_t start = int64_t(usec_time::now().seconds()) - age - 86040;
        for (int i = 0; i < resource_usage_slots; i++) {
            if (i) out += str(",");
            out += format_text("{\"timestamp\":%u,\"value\":%d}",
                               {format_arg_uint(uint32_t(start + int64_t(resource_usage_slot_seconds) * i)),
                                format_arg_int(items[i])});
        }
    } else {
        for (int i = 0; i < resource_usage_slots; i++) {
            if (i) out += str(",");
            out += str(items[i]);
        }
    }
    out += str("]");
    return out;
}

// Reports the last stored value rather than the series, with a stamp in milliseconds. Until an
// event has been counted there is no reference time and the result is empty.
str resource_usage::to_metrics(const str& name, int64_t wall_ms, usec_time t, const str& help) {
    const usage_state& s = state();
    if (s.last_tick.is_zero()) return str();
    int64_t stamp = wall_ms - usec_time::diff_ms(s.last_tick, t);
    return exposition_gauge(name, help, str(last_value) + " " + str(long(stamp)));
}

void resource_usage::restore(usec_time saved, const json_value& items) { restore_us(int64_t(saved.v), items); }

// Fills the ring from a saved array whose last element belongs to the saving time. Anything but a
// non-empty array leaves the counter unchanged, and also leaves the origin unset if nothing else
// has fixed it.
void resource_usage::restore_us(int64_t saved_us, const json_value& items) {
    const json_items& a = items.array_items();
    if (items.type() != json_type_array || a.empty()) return;
    uint32_t n = resource_usage_slot_us(saved_us);
    // Runs from the newest element to the oldest. The condition tests i and then lowers it, so the
    // unsigned index ends at 0 without wrapping.
    for (size_t i = a.size(); i-- > 0;) {
        // An element that is not a number is stored as 0, so the elements around it keep their
        // slots.
        double v = a[i].type() == json_type_number ? a[i].number_value() : 0;
        store(n, int(v));
        // Below slot 0 the walk goes on at the end of the ring. Three items saved in slot 0 go to
        // position 0, then to the last position, then to the one before it, which is the order
        // series() reads them back in.
        if (i > 0) n = n == 0 ? resource_usage_slots - 1 : n - 1;
    }
}

// The timer's callback: folds the pending events into the rings, samples the memory gauges in KiB
// and arms the next tick.
void resource_usage::do_tick() {
    resource_scope scope("Resource usage tick");
    usec_time t = scheduler_now();
    for (const char* name : ticked_counters) system_counter(name).tick(t);
    system_counter("memory_all").mark_gauge().set_max(int(str_pool_bytes_allocated() / 1024), t);
    system_counter("memory_used").mark_gauge().set_max(int(str_pool_bytes_in_use() / 1024), t);
    system_counter("memory_javascript").mark_gauge().set_max(int(js_memory_bytes >> 10), t);
    // After a burst (a flood of requests, their answers and legs gone) the
    // pool's free batches and malloc's free pages go back, so that the
    // resident size returns near where it was.
    if (str_pool_trim_due()) str_pool_trim();
    usage_state& s = state();
    // Moved only here, because each tick() above measured its elapsed time from the old value.
    s.last_tick = t;
    if (s.next_tick.is_zero()) s.next_tick = t;
    // Counted from the planned time, not from now: a tick planned for 100 s that runs at 100.2 s
    // plans 105 s and waits 4.8 s.
    s.next_tick.add_seconds(5);
    int64_t wait_ms = usec_time::diff_ms(s.next_tick, t);
    // If the planned time has already passed, the next tick follows without delay, so lost ticks
    // are caught up.
    arm_tick(wait_ms > 0 ? usec_from_ms(int32_t(wait_ms)) : 0);
}

// ---- lookups ----

resource_usage& resource_usage_by_name(const str& name) {
    // Compares by content and returns the empty counter for an unknown name.
    for (int i = 0; i < system_counter_count; i++)
        if (name == system_counters[i].name) return state().system[i];
    return state().empty;
}

resource_usage& resource_usage_by_domain(int tenant, const str& name) {
    int which = name_index(domain_names, 6, name);
    return which < 0 ? state().empty : found_or_empty(state().domains[which], tenant);
}

resource_usage& resource_usage_by_account(int account, const str& name) {
    int which = name_index(account_names, 5, name);
    return which < 0 ? state().empty : found_or_empty(state().accounts[which], account);
}

resource_usage& resource_usage_by_trunk(int trunk, const str& name) {
    // Trunks have a single counter, so any name other than "calls" gets the empty one.
    return name == "calls" ? found_or_empty(state().trunk_calls, trunk) : state().empty;
}

int resource_usage_system_count() { return system_counter_count; }

const char* resource_usage_file_key(int index) {
    // An index outside the table gives an empty key here and the empty counter in the next
    // function, so neither reads past the arrays.
    return index >= 0 && index < system_counter_count ? system_counters[index].key : "";
}

resource_usage& resource_usage_system(int index) {
    return index >= 0 && index < system_counter_count ? state().system[index] : state().empty;
}

// ---- feeding ----

void resource_usage_count(const char* name) { resource_usage_count_at(name, scheduler_now()); }

namespace {

// Every web request and SIP message counts an event under a literal name,
// and the names are few: the counter found for a name's address is kept, and
// the name is compared with that counter's alone before it is used, so a name
// in a reused buffer still finds its own counter.
int counted_index(const char* name) {
    struct kept {
        const char* name;
        int index;
    };
    static kept seen[16];
    // The address picks one of 16 places: 0x1008 shifted right by 3 is 0x201, whose low four bits
    // give place 1. Two names that share a place displace each other, which costs a new search but
    // not a wrong result.
    kept& k = seen[(reinterpret_cast<uintptr_t>(name) >> 3) & 15];
    if (k.name == name && strcmp(system_counters[k.index].name, name) == 0) return k.index;
    int i = system_index(name);
    // Unknown names are not kept, since index -1 could not be used for the comparison above; they
    // are searched for each time.
    if (i >= 0) k = {name, i};
    return i;
}

}  // namespace

// Adds to the ring's pending number and to the running total together; an unknown name changes
// neither.
void resource_usage_count_at(const char* name, usec_time when) {
    int i = counted_index(name);
    if (i < 0) return;
    state().system[i].add(1, when);
    state().totals[i]++;
}

// Takes current numbers, not differences: a slot keeps the highest of those reported during it.
void resource_usage_set_calls(int calls, int legs_count) {
    usec_time t = scheduler_now();
    system_counter("calls_global").mark_gauge().set_max(calls, t);
    system_counter("legs_global").mark_gauge().set_max(legs_count, t);
}

void resource_usage_set_domain_calls(int tenant, int calls, int legs_count) {
    usec_time t = scheduler_now();
    domain_counter(tenant, 0).mark_gauge().set_max(calls, t);
    domain_counter(tenant, 1).mark_gauge().set_max(legs_count, t);
}

void resource_usage_set_registrations(int all, int without_event) {
    // Every registration and its removal come here: the counters' places are
    // looked up once rather than by name each time.
    static const int registrations_index = system_index("registrations_global");
    static const int subscriptions_index = system_index("subscriptions_global");
    usec_time t = scheduler_now();
    // The registrations gauge takes the rows with an empty event and the subscriptions gauge takes
    // all rows: of 10 rows, 7 with an empty event, the gauges get 7 and 10.
    system_counter_at(registrations_index).mark_gauge().set_max(without_event, t);
    system_counter_at(subscriptions_index).mark_gauge().set_max(all, t);
}

void resource_usage_set_domain_registrations(int tenant, int all, int without_event) {
    usec_time t = scheduler_now();
    domain_counter(tenant, 2).mark_gauge().set_max(without_event, t);
    domain_counter(tenant, 3).mark_gauge().set_max(all, t);
}

void resource_usage_set_account_registrations(int account, int all, int without_event) {
    usec_time t = scheduler_now();
    account_counter(account, 1).mark_gauge().set_max(without_event, t);
    account_counter(account, 2).mark_gauge().set_max(all, t);
    // The account's registration state follows from the same number: one row with an empty event
    // is enough.
    registration_state_update(account, without_event > 0);
}

void resource_usage_registration_added(int tenant, int account) {
    static const int index = system_index("reg_add_global");
    usec_time t = scheduler_now();
    system_counter_at(index).add_max(1, t);
    // An id of 0 or less means no owner; without the check the map would gain a counter for it.
    // The system counter is raised in any case.
    if (tenant > 0) domain_counter(tenant, 4).add_max(1, t);
    if (account > 0) account_counter(account, 3).add_max(1, t);
}

void resource_usage_registration_deleted(int tenant, int account) {
    static const int index = system_index("reg_sub_global");
    usec_time t = scheduler_now();
    system_counter_at(index).add_max(1, t);
    if (tenant > 0) domain_counter(tenant, 5).add_max(1, t);
    if (account > 0) account_counter(account, 4).add_max(1, t);
}

// Counts the removal and then recounts the table, so the row must already be gone for the gauges
// to show the lower numbers.
void resource_usage_registration_removed(int tenant, int account) {
    resource_usage_registration_deleted(tenant, account);
    resource_usage_registration_figures(tenant, account);
}

void resource_usage_registration_figures(int tenant, int account) {
    // Every new registration counts five times: by the columns' kept numbers.
    int event = registration_event_cell.number_of();
    int domain = registration_domain_cell.number_of();
    int fuser = registration_account_cell.number_of();
    // The empty string selects the rows whose event is empty; the figures for the tenant and the
    // account below use the same rule.
    resource_usage_set_registrations(registrations::rows.size(), registrations::rows.count_at(event, str()));
    str t(tenant);
    resource_usage_set_domain_registrations(tenant, registrations::rows.count_at(domain, t),
                                            registrations::rows.count_at(domain, t, event, str()));
    str a(account);
    resource_usage_set_account_registrations(account, registrations::rows.count_at(fuser, a),
                                             registrations::rows.count_at(fuser, a, event, str()));
}

// Refreshes an account's "calls" gauge from the current legs. Extensions also have their "talk"
// activity begun or ended; doors get the number alone, and other account types are ignored.
void account_update_call_count(int account) {
    str type = users::rows.get(account, users::type);
    bool extension = type == extensions_table_name;
    if (!extension && !(type == doors_table_name)) return;
    if (!extension) {
        account_counter(account, 0).mark_gauge().set_max(account_active_leg_count(account), scheduler_now());
        return;
    }
    int count = 0;
    bool talking = false;
    for (int leg : legs.find_all(leg_col::account, account)) {
        // A leg in the terminated state adds nothing here, though the connect time checked next
        // still makes the account count as talking. A ringing leg followed by a connected one
        // gives 2.
        if (!(legs.get(leg, leg_col::state) == state_terminated)) count++;
        // The count ends at the first connected leg, which still counts.
        if (legs.has_value(leg, leg_col::connect_time)) {
            talking = true;
            break;
        }
    }
    int tenant = account_domain_id(account);
    // The activity is recorded in the account's own time zone, not in that of the machine.
    local_time_fields now = time_to_local_fields(int64_t(usec_time::now().seconds()), timezone_of_user_account(account));
    // With no connected leg, also when there are no legs at all, the talk activity is ended.
    if (talking) activity_begin(tenant, account, 0, str("talk"), now);
    else activity_end(tenant, account, 0, str("talk"), now);
    account_counter(account, 0).mark_gauge().set_max(count, scheduler_now());
}

void resource_usage_set_trunk_calls(int trunk) {
    // Checked first because the map access below would create a counter for a trunk that does not
    // exist.
    if (!trunks::rows.exists(trunk)) return;
    state().trunk_calls[trunk].mark_gauge().set_max(legs.count(leg_col::trunk, str(trunk)), scheduler_now());
}

namespace {

// Chooses the lookup by kind of owner. For the system the id is ignored and the name is looked up
// in the system table.
resource_usage& owner_counter(usage_owner owner, int id, const str& counter) {
    switch (owner) {
    case usage_owner::tenant: return resource_usage_by_domain(id, counter);
    case usage_owner::account: return resource_usage_by_account(id, counter);
    case usage_owner::trunk: return resource_usage_by_trunk(id, counter);
    case usage_owner::system: break;
    }
    return resource_usage_by_name(counter);
}

str owner_series_json(usage_owner owner, int id, const str& counter, const str& format) {
    return owner_counter(owner, id, counter).to_json(scheduler_now(), format);
}

str owner_metrics_block(usage_owner owner, int id, const str& counter, const str& metric, const str& help,
                        int64_t wall_ms) {
    return owner_counter(owner, id, counter).to_metrics(metric, wall_ms, scheduler_now(), help);
}

// The script native's forms; the exposition's metric is named as the counter.
str script_resource(const str& name, const str& form, const str& help) {
    // Scripts reach system counters only; an unknown name yields the empty counter's figures, not
    // an error.
    resource_usage& u = resource_usage_by_name(name);
    // The wall clock counts microseconds, so adding 500 before dividing rounds to the nearest
    // millisecond.
    if (form == "metrics")
        return u.to_metrics(name, int64_t((usec_time::now().v + 500) / 1000), scheduler_now(), help);
    return u.to_json(scheduler_now(), form);
}

}  // namespace

// Connects the callbacks that other modules use to read and feed the counters. It does not start
// the tick; the first counted event does that.
void resource_usage_start() {
    usage_series_json.provide(owner_series_json);
    usage_metrics_block.provide(owner_metrics_block);
    script_resource_text.provide(script_resource);
    resource_event_count.provide(resource_usage_count);
    registration_usage_system.provide(resource_usage_set_registrations);
    registration_usage_tenant.provide(resource_usage_set_domain_registrations);
    registration_usage_account.provide(resource_usage_set_account_registrations);
}

// The number of events counted since the last clear; 0 for an unknown name and for gauges, which
// do not raise a total.
int64_t resource_usage_total(const char* name) {
    int i = system_index(name);
    return i < 0 ? 0 : state().totals[i];
}

// Returns the state to that of a fresh start. The system counters are cleared in place, so
// references to them stay valid, but references to tenant, account and trunk counters do not
// survive.
void resource_usage_clear() {
    usage_state& s = state();
    // Cancelled first, so that no tick armed earlier runs on the cleared state.
    s.tick_timer.cancel();
    for (resource_usage& u : s.system) u.clear();
    for (int64_t& n : s.totals) n = 0;
    s.empty.clear();
    for (auto& m : s.domains) m.clear();
    for (auto& m : s.accounts) m.clear();
    s.trunk_calls.clear();
    // The next time that is turned into a slot fixes a new origin.
    s.origin_set = false;
    s.origin_us = 0;
    // Must be zero again, otherwise add() would take the tick for running and the timer would not
    // be started any more.
    s.last_tick = usec_time();
    s.next_tick = usec_time();
}
