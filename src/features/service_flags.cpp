/*
 * Works out whether service flags are on and carries out what follows from a change: a page, do
 * not disturb on extensions, doors held open or released, and fresh availability records. The
 * periodic tick evaluates flags in clock mode and passes a changed value on to the function that
 * applies it. The column last keeps the value applied most recently, and comparing with it keeps
 * the effects from running again on the next tick. Another part finds the accounts whose settings
 * refer to a flag.
 */
#include "features/service_flags.h"
#include "calls/call_control.h"
#include "calls/call_legs.h"
#include "calls/emergency_calls.h"
#include "config/account_change.h"
#include "config/account_hooks.h"
#include "config/account_settings.h"
#include "config/columns/acds.h"
#include "config/columns/attendants.h"
#include "config/columns/hunts.h"
#include "config/queue_settings.h"
#include "config/accounts.h"
#include "config/catalogue.h"
#include "config/columns/audiofiles.h"
#include "config/columns/domains.h"
#include "config/columns/doors.h"
#include "config/columns/extensions.h"
#include "config/columns/srvflags.h"
#include "config/columns/users.h"
#include "config/event_log.h"
#include "config/groups.h"
#include "config/lookup.h"
#include "config/time_policy.h"
#include "core/format.h"
#include "core/log.h"
#include "core/str.h"
#include "features/codes/service_flag_schedule.h"
#include "features/door_opener.h"
#include "features/queues/activity_records.h"
#include "storage/table.h"
#include "util/date_format.h"
#include "util/json.h"
#include "util/text.h"

namespace {

const str value_true("true"), value_false("false");

str state_text_provider(int account) { return service_flag_state(account); }

void evaluate_provider(int account) { service_flag_clock_update(usec_time::now(), account, true); }

// The id in the users row is the number of the account's row in the table of its own type. The
// functions below use it for extensions as well as for flags.
int flag_row(int account) { return users::rows.get(account, users::id).to_int(); }

// The schedule is judged by the local time of the flag's own account, handed over as text with the
// weekday.
bool clock_value(usec_time now, int account, bool verbose) {
    str text = format_time_numeric_weekday(int64_t(now.seconds()), timezone_of_account(account));
    return service_flag_evaluate_at(text, account, verbose);
}

// The account the name stands for in the tenant is the flag.
bool names_flag(int tenant, const str& name, int flag) {
    // The name is resolved instead of compared as text, so any alias of the flag matches. An empty
    // name never does.
    return !name.empty() && account_find_by_alias(tenant, name) == flag;
}

}  // namespace

// A stored "true" or "false" wins, even in clock mode, where it overrides the schedule. With
// neither stored, a clock flag is evaluated for this moment and other flags count as off. The
// result is one of the two words, also for an account that is no flag.
str service_flag_state(int account) {
    if (!account_is_service_flag(account)) {
        LOG_AT_WITH_DOMAIN(log_app, 3, account_domain_id(account),
                           format_text("Account %s is not a service flag", {format_arg_str(account_name(account))}));
        return value_false;
    }
    int row = flag_row(account);
    str state = srvflags::rows.get(row, srvflags::state);
    if (state == value_true || state == value_false) return state;
    if (srvflags::rows.get(row, srvflags::mode) == "clock") return clock_value(usec_time::now(), account, true) ? value_true : value_false;
    return value_false;
}

// Carries out the effects of a value already decided; the state column is not written here. Any
// text but "true" counts as off.
void service_flag_set_state(int tenant, int flag, const str& text) {
    bool on = text == value_true;
    // A manual flag's change is applied now: the clock step that follows a
    // settings write must not apply it (and announce it) a second time.
    int row = flag_row(flag);
    if (account_is_service_flag(flag) && !(srvflags::rows.get(row, srvflags::mode) == "clock") &&
        !(srvflags::rows.get(row, srvflags::last) == text))
        srvflags::rows.set(row, srvflags::last, text, false, false);
    dialog_state_schedule_update(flag);
    service_flag_page(tenant, flag, str(on ? "audio1" : "audio2"));
    service_flag_dnd(flag, on);
    service_flag_doors(tenant, flag, on);
    // One clock for both loops, so all accounts are judged at the same instant.
    availability_clock clock;
    // Rules hold the flag's account number, with a minus for the opposite sense: flag 57 is looked
    // up as "57" and "-57". Both change their result when the flag turns.
    str id(flag), inverted = "-" + id;
    for (const str& rule : {id, inverted}) availability_refresh_extensions(extensions::rows.find_all(extensions::cell_night, rule), clock);
    for (const str& rule : {id, inverted}) availability_refresh_tenants(domains::rows.find_all(domains::cell_night, rule), clock);
}

// Applies a flag's value only if it differs from the last one applied. In clock mode the schedule
// gives the value, otherwise the stored state does.
void service_flag_clock_update(usec_time now, int flag, bool verbose) {
    int row = flag_row(flag);
    if (!account_is_service_flag(flag)) return;
    int tenant = account_domain_id(flag);
    str state = srvflags::rows.get(row, srvflags::state), last = srvflags::rows.get(row, srvflags::last);
    if (srvflags::rows.get(row, srvflags::mode) == "clock") {
        str value = clock_value(now, flag, verbose) ? value_true : value_false;
        if (value == last) return;
        // Stored before the effects run, so the next tick finds the value unchanged and stops
        // above.
        srvflags::rows.set(row, srvflags::last, value, false, false);
        // A stored state is an override that lasts until the schedule turns away from it. Say the
        // schedule is off and someone sets "true" at 16:50. When the schedule turns on at 17:00,
        // it agrees and nothing is repeated. When it turns off at 08:00, the override is cleared
        // and "false" is applied.
        if (!state.empty()) {
            if (state == value) return;
            srvflags::rows.set(row, srvflags::state, str(), true, true);
        }
        service_flag_set_state(tenant, flag, value);
        return;
    }
    if (state == last) return;
    srvflags::rows.set(row, srvflags::last, state, false, false);
    service_flag_set_state(tenant, flag, state);
}

// Returns 10 to 15 seconds and steers the ticks onto multiples of 15. Second 3 gives 12 and lands
// on 15. Second 14 gives 10, then second 24 gives 10 and second 34 gives 11, which lands on 45.
int service_flag_tick_delay(int64_t unix_seconds) {
    int s = int(unix_seconds % 15);
    return s > 5 ? 10 : 15 - s;
}

int service_flag_clock_tick(bool verbose) {
    // Read once, so the delay and all flags of this tick go by the same time.
    usec_time now = usec_time::now();
    int delay = service_flag_tick_delay(int64_t(now.seconds()));
    for (int row : srvflags::rows.find_all(srvflags::mode, str("clock"))) {
        // Row numbers belong to one table, so the type must be part of the search or an account of
        // another type with the same number could match.
        for (int account : users::rows.find_all(users::id, str(row), users::type, srvflags_table_name))
            service_flag_clock_update(now, account, verbose);
    }
    // Hours given directly in a rule change with the time and not with a flag, so no flag change
    // would refresh them.
    availability_refresh_specified_hours();
    return delay;
}

// The column names the setting that holds the recording, "audio1" for on and "audio2" for off.
// Nothing is played unless the flag's page setting is a paging group.
void service_flag_page(int tenant, int flag, const str& column) {
    if (!account_is_service_flag(flag)) return;
    int row = flag_row(flag);
    int group = srvflags::rows.get(row, srvflags::page).to_int();
    if (!account_is_hoot(group)) return;
    str control = srvflags::rows.get(row, srvflags::ctrlflag);
    int control_flag = control.empty() ? 0 : account_find_by_alias(tenant, control);
    // Only a control flag that exists and is off holds the page back. An empty name or one that is
    // no service flag lets it through.
    if (account_is_service_flag(control_flag) && service_flag_state(control_flag) == value_false) {
        LOG_AT_WITH_DOMAIN(log_app, 7, tenant,
                           format_text("Service flag %s inhibits paging", {format_arg_str(control)}));
        return;
    }
    int file = srvflags::rows.get(row, column_named(srvflags::rows, column)).to_int();
    if (file <= 0 || !audiofiles::rows.exists(file)) return;
    hoot_play_request(group, account_domain_id(group), account_name(group), audiofiles::rows.get(file, audiofiles::name),
                      page_urgency::normal, page_requester::system);
}

// Touches only extensions whose euse is "class". The extension's own rule goes before the
// tenant's, which applies only while the own one is empty.
void service_flag_dnd(int flag, bool on) {
    int tenant = account_domain_id(flag);
    str tenant_rule = domains::rows.get(tenant, domains::dndflag);
    str value = on ? value_true : value_false;
    for (int account : users::rows.find_all(users::domain, str(tenant), users::type, str("extensions"))) {
        int ext = flag_row(account);
        if (!(extensions::rows.get(ext, extensions::euse) == "class")) continue;
        str rule = extensions::rows.get(ext, extensions::dndflag);
        if (rule.empty()) rule = tenant_rule;
        if (!names_flag(tenant, rule, flag)) continue;
        // An extension already in the wanted state is skipped, so it gets neither a log entry nor
        // another write.
        if (extensions::rows.get(ext, extensions::dnd) == value) continue;
        event_origin origin;
        origin.login_name = account_name(account);
        extlog_add_for_account(account, origin, str(on ? "DND on" : "DND off"));
        account_set_dnd_simple(account, str("auto"), value);
    }
}

// Matches the trimmed flag setting of each enabled door of the tenant. A flag going on holds the
// door open until the same flag going off releases it.
void service_flag_doors(int tenant, int flag, bool open) {
    str flag_name = account_name(flag);
    for (int door : users::rows.find_all(users::domain, str(tenant), users::type, str("doors"))) {
        if (account_is_disabled(door)) continue;
        if (!names_flag(tenant, account_setting(door, doors::flag).trim(str(" \t")), flag)) continue;
        LOG_AT_WITH_DOMAIN(log_general, 5, tenant,
                           format_text(open ? "Automatically opening door %s from service flag %s"
                                            : "Automatically closing door %s from service flag %s",
                                       {format_arg_str(account_name(door)), format_arg_str(flag_name)}));
        if (open) door_hold_open(door);
        else door_release(door);
    }
}

// Reads the time on first use, a negative value meaning not read yet, and converts it once per
// zone. Use one clock for one pass only: a kept clock would go on giving the old time.
const local_time_fields& availability_clock::at(const str& zone) {
    if (seconds < 0) seconds = int64_t(usec_time::now().seconds());
    auto it = zones.find(zone);
    if (it == zones.end()) it = zones.emplace(zone, time_to_local_fields(seconds, zone)).first;
    return it->second;
}

namespace {

const str value_specify("specify");

void refresh_account(int account, availability_clock& clock) {
    account_record_available(account_domain_id(account), account, clock.at(timezone_of_account(account)));
}

// The way back from an extension's row to its account; callers skip the row when this gives 0.
int extension_account(int row) { return users::rows.find(users::id, str(row), users::type, str("extensions")); }

// The tenant's active extensions that follow its cell-phone rule.
void add_tenant_followers(int tenant, int_set& out) {
    // An empty cell_night means that the extension has no rule of its own and takes the tenant's.
    for (int account : users::rows.find_all(users::domain, str(tenant), users::type, str("extensions")))
        if (!account_is_disabled(account) && extensions::rows.get(flag_row(account), extensions::cell_night).empty())
            out.insert(account);
}

}  // namespace

void availability_refresh_extensions(const int_set& extension_rows, availability_clock& clock) {
    for (int row : extension_rows)
        if (int account = extension_account(row)) refresh_account(account, clock);
}

void availability_refresh_tenants(const int_set& tenants, availability_clock& clock) {
    int_set accounts;
    for (int tenant : tenants) add_tenant_followers(tenant, accounts);
    for (int account : accounts) refresh_account(account, clock);
}

void availability_refresh_specified_hours() {
    int_set rows = extensions::rows.find_all(extensions::cell_night, value_specify);
    int_set tenants = domains::rows.find_all(domains::cell_night, value_specify);
    // This runs on each tick, so it stops after two searches when nobody uses such hours.
    if (rows.empty() && tenants.empty()) return;
    int_set accounts;
    for (int row : rows)
        if (int account = extension_account(row)) accounts.insert(account);
    for (int tenant : tenants) add_tenant_followers(tenant, accounts);
    availability_clock clock;
    for (int account : accounts) refresh_account(account, clock);
}

namespace {

bool list_names_flag(int tenant, const str& list, int flag) {
    for (const str& word : str_split(list, ' ', -1)) {
        if (word.empty()) continue;
        // Lower case serves only to recognise the prefix; the name itself is cut from the word as
        // written. In "70 #N71 #x72" the words 70 and 71 are looked up and "#x72" is ignored.
        str lower = word.to_lower();
        if (lower.starts_with("#n")) {
            if (names_flag(tenant, word.substr(2), flag)) return true;
        } else if (!word.starts_with("#") && names_flag(tenant, word, flag)) {
            return true;
        }
    }
    return false;
}

// An inverted reference still refers to the flag, so "-70" is compared as "70".
str without_minus(const str& text) { return text.starts_with("-") ? text.substr(1) : text; }

// Knows for each account type which settings can name a flag. A setting without effect, such as
// the flag of an announcement slot with no recording, does not count as a reference.
bool refers(int tenant, int account, const str& type, int flag) {
    auto setting = [&](column c) { return account_setting(account, c); };
    if (type == "acds") {
        if (list_names_flag(tenant, setting(acds::flag), flag)) return true;
        for (int n = 1; n <= 5; n++) {
            str cond = setting(acd_slot_setting(acd_slot_column::cond, n));
            if ((cond == "flag" || cond == "flagn") &&
                names_flag(tenant, setting(acd_slot_setting(acd_slot_column::parm, n)), flag))
                return true;
        }
        for (int n = 0; n <= 9; n++)
            if (!setting(acd_slot_setting(acd_slot_column::wavfile, n)).empty() &&
                names_flag(tenant, setting(acd_slot_setting(acd_slot_column::flag, n)), flag))
                return true;
        return false;
    }
    if (type == "hunts") return list_names_flag(tenant, setting(hunts::flag), flag);
    if (type == "attendants") {
        if (list_names_flag(tenant, setting(attendants::flag), flag)) return true;
        const column greetings[][2] = {{attendants::wf1, attendants::wc1}, {attendants::wf2, attendants::wc2},
                                       {attendants::wf3, attendants::wc3}, {attendants::wf4, attendants::wc4},
                                       {attendants::wf5, attendants::wc5}};
        for (const auto& g : greetings)
            if (!setting(g[0]).empty() && names_flag(tenant, without_minus(setting(g[1])), flag)) return true;
        return false;
    }
    if (type == "extensions") {
        const column forwards[][2] = {{extensions::cfb, extensions::cfb_times},
                                      {extensions::cfn, extensions::cfn_times},
                                      {extensions::cfa, extensions::cfa_times}};
        for (const auto& forward : forwards) {
            // Without a forwarding target the times are not used, so a flag named there is no
            // reference.
            if (setting(forward[0]).empty()) continue;
            str times = setting(forward[1]);
            if (times.empty()) continue;
            // The times are JSON text whose "selected" holds a flag's name, possibly with a minus,
            // or one of the two words for given hours, which name no flag.
            str selected = without_minus(json_value::from_text(times).get_string(str("selected")));
            if (selected.empty() || selected == "specify" || selected == "specify2") continue;
            if (names_flag(tenant, selected, flag)) return true;
        }
        // This rule and the hunt condition hold the flag's account number, not a name, so they are
        // compared as numbers: "-57" refers to flag 57.
        str night = setting(extensions::cell_night);
        if (!(night == "specify")) {
            str digits = without_minus(night);
            if (digits.is_integer() && digits.to_int() == flag) return true;
        }
        str condition = setting(extensions::hunt_condition);
        return !condition.empty() && condition.to_int() == flag;
    }
    if (type == "srvflags") return names_flag(tenant, setting(srvflags::ctrlflag), flag);
    if (type == "doors") return names_flag(tenant, setting(doors::flag), flag);
    return false;
}

}  // namespace

// The types listed here must match the branches of refers(): a type added in only one of the two
// places would never be reported. Disabled accounts are left out.
int_set service_flag_references(int tenant, int flag) {
    int_set out;
    for (const char* type : {"acds", "hunts", "attendants", "extensions", "srvflags", "doors"})
        for (int account : users::rows.find_all(users::domain, str(tenant), users::type, str(type)))
            if (!account_is_disabled(account) && refers(tenant, account, str(type), flag)) out.insert(account);
    return out;
}

// Extensions used as "hotel", "resident" or "hotdesk" are refused before the groups are asked, so
// no group permission can let them change a flag.
bool service_flag_change_permitted(int flag, int account) {
    if (account_is_extension(account)) {
        str use = account_setting(account, extensions::euse);
        if (use == "hotel" || use == "resident" || use == "hotdesk") return false;
    }
    return group_permission_for(account_domain_id(flag), account, flag, str("flag"));
}

// Puts the two local functions behind the hooks through which other code asks for a flag's state
// or has it evaluated again.
void service_flags_start() {
    service_flag_state_text.provide(state_text_provider);
    service_flag_evaluate.provide(evaluate_provider);
}
