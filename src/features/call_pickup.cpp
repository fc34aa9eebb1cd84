/*
 * Chooses which leg a pickup should connect to and returns it, or 0; connecting is left to the
 * caller. A directed pickup resolves the name, checks the permission and then searches by the type
 * of the target. An undirected one runs the directed search over each name of a pickup list or,
 * when there is no list, scans the tenant's calls for hunt groups first, then attendants, then
 * queues. The choice rests on the application name, phase and account held in the live call
 * objects, and apart from log lines nothing is written.
 */
#include "features/call_pickup.h"
#include "calls/call_queries.h"
#include "calls/call_legs.h"
#include "config/account_settings.h"
#include "config/accounts.h"
#include "calls/call_objects.h"
#include "config/columns/acds.h"
#include "config/columns/domains.h"
#include "config/columns/extensions.h"
#include "config/columns/hunts.h"
#include "config/columns/users.h"
#include "config/lookup.h"
#include "config/endpoints.h"
#include "core/clock.h"
#include "core/format.h"
#include "core/int_set.h"
#include "core/log.h"
#include "core/str.h"
#include "sip/registration_contacts.h"
#include "storage/table.h"
#include "util/text.h"
#include "calls/call_records.h"
#include <algorithm>
#include <vector>

namespace {

const str col_ref("ref"), col_inbound("inbound"), col_ext("ext"), col_type("type"), col_is("is"), col_iu("iu"),
    col_leg("leg"), col_ss("ss"), col_domain("domain"), col_state("state");

// The line goes to the call of the picking leg, not to the call that is considered for pickup.
void pickup_log(int leg, int tenant, int level, const str& text) {
    cobj_log(legs.get(leg, leg_col::call), log_app, level, tenant, text, str());
}

// The group blinks its calls on the members' phones.
bool group_blinks(int group) {
    str type = users::rows.get(group, users::type);
    // The user row's id is the row number in the table of its own type, so the type has to be
    // known before this number is used.
    int row = users::rows.get(group, users::id).to_int();
    if (type == "hunts") return hunts::rows.get(row, hunts::ext_blink) == "true";
    if (type == "acds") return acds::rows.get(row, acds::ext_blink) == "true";
    return false;
}

// The phases in which the undirected search takes an attendant call. Directed pickup from another
// extension is wider and excludes only "connected".
bool alerting_state(const str& is) {
    return is == "noise" || is == "findapp" || is == "ringing" || is == "redirecting";
}

// Whole seconds only, so calls that began within the same second compare as equal; the searches
// below have their own rule for such ties.
uint64_t start_seconds(int call) { return cobjs.get(call, cobj_col::accounting_start).seconds(); }

// Copies the ids in the order found, so a caller can go through the same list once per phase.
std::vector<int> calls_where(record_field<call_object, int> column, int value) {
    std::vector<int> out;
    for (int c : cobjs.find_all(column, value)) out.push_back(c);
    return out;
}

// The queue's call to take: ringing, else "next", else the longest waiting
// (then the longest in "init"); on equal seconds the one visited last.
int queue_call(int queue) {
    std::vector<int> calls = calls_where(cobj_col::app_account, queue);
    // The phase is the outer loop, so a ringing call wins over a "next" call wherever the two
    // stand in the list.
    for (const char* is : {"ringing", "next"})
        for (int c : calls)
            if (cobjs.get(c, cobj_col::app_phase) == is) return c;
    int best = 0;
    uint64_t best_ss = 0;
    for (const char* is : {"waiting", "init"})
        for (int c : calls) {
            if (!(cobjs.get(c, cobj_col::app_phase) == is)) continue;
            uint64_t ss = start_seconds(c);
            // With <= a later visited call replaces an equal one: calls 5, 7 and 9 started at
            // seconds 100, 90 and 90 end with 9. The best call is carried from "waiting" into
            // "init", so an "init" call that started earlier or in the same second takes over.
            if (!best || ss <= best_ss) {
                best = c;
                best_ss = ss;
            }
        }
    return best;
}

// Returns a leg for the first acceptable call that is at least a second old; younger ones are
// logged and passed over. When account and target are the same, the inbound, type and phase tests
// do not apply, so an extension can take over its own call.
int extension_pickup(int account, int leg, int tenant, int target) {
    for (int l : account_active_legs(target)) {
        if (l == leg) continue;
        if (legs.get(l, leg_col::inbound) == "true" && account != target) continue;
        int c = legs.get(l, leg_col::call);
        str type = cobjs.get(c, cobj_col::app_name), is = cobjs.get(c, cobj_col::app_phase);
        // Another extension's call must belong to a hunt group, queue or attendant. Hunt groups
        // and queues must also have blinking enabled; a queue call has to be ringing, while the
        // other two must merely not be connected.
        if (account != target) {
            int group = cobjs.get(c, cobj_col::app_account);
            if (type == "hunt") {
                if (!group_blinks(group) || is == "connected") continue;
            } else if (type == "acd") {
                if (!group_blinks(group) || !(is == "ringing")) continue;
            } else if (type == "attendant") {
                if (is == "connected") continue;
            } else {
                continue;
            }
        }
        str ss = cobjs.text(c, cobj_col::accounting_start);
        int64_t diff_us = usec_time::diff_us(usec_time::now(), cobjs.get(c, cobj_col::accounting_start));
        // Rounded to the nearest millisecond: an age of 999,500 microseconds becomes 1000 and
        // passes the test below, 999,499 becomes 999 and is ignored.
        int64_t d = (diff_us + 500) / 1000;
        pickup_log(leg, tenant, 8,
                   format_text("Call pickup candidate %d start time value %s, diff from now %d ms",
                               {format_arg_int(c), format_arg_str(ss), format_arg_int64(d)}));
        if (d > 999) {
            if (type == "extcall" && account == target) return cobj_other_leg(c, 0);
            return cobjs.get(c, cobj_col::primary_leg);
        }
        pickup_log(leg, tenant, 4,
                   format_text("Ignoring directed pickup request for call leg because the difference of %d is too short",
                               {format_arg_int64(d)}));
    }
    return 0;
}

// The extension a call rings: some alerting leg's account may be picked up from.
bool ringing_extension_permitted(int tenant, int call, int account) {
    for (int l : cobj_active_legs(call)) {
        if (!(legs.get(l, leg_col::state) == "alerting")) continue;
        // A leg without an account cannot be checked and is skipped. One permitted alerting leg is
        // enough, even if others on the call are not permitted.
        int ext = legs.get(l, leg_col::account);
        if (ext && pickup_permitted(tenant, ext, account)) return true;
    }
    return false;
}

}  // namespace

// A name that is not found gives target 0 and an empty type, which matches no branch, so the
// result is 0. The permission is checked once here, and the searches by type rely on that.
int call_pickup_directed(int account, int leg, const str& target_name, int report) {
    int tenant = account_domain_id(account);
    int target = account_find_by_alias(tenant, target_name);
    if (!pickup_permitted(tenant, target, account)) {
        pickup_log(leg, tenant, 7,
                   format_text("User %s has no permission to pick up a call from %s",
                               {format_arg_str(account_name(account)), format_arg_str(target_name)}));
        return 0;
    }
    str type = target ? users::rows.get(target, users::type) : str();
    if (type == "extensions") return extension_pickup(account, leg, tenant, target);
    if (type == "hunts") {
        // Naming the hunt group itself needs no blinking setting, unlike reaching the same call
        // through one of its extensions.
        for (int c : calls_where(cobj_col::app_account, target))
            if (!(cobjs.get(c, cobj_col::app_phase) == "connected")) return cobjs.get(c, cobj_col::primary_leg);
        pickup_log(leg, tenant, 4,
                   format_text("No directed pickup found for hunt group %s", {format_arg_str(account_name(target))}));
        return 0;
    }
    if (type == "acds") {
        int c = queue_call(target);
        return c ? cobjs.get(c, cobj_col::primary_leg) : 0;
    }
    if (type == "ivrnodes" || type == "doors" || type == "attendants" || type == "orbits") {
        // For these types the first call found is taken whatever its phase.
        std::vector<int> calls = calls_where(cobj_col::app_account, target);
        return calls.empty() ? 0 : cobjs.get(calls.front(), cobj_col::primary_leg);
    }
    if (report)
        pickup_log(leg, tenant, 7,
                   format_text("Cannot perform directed pick up for account %s with type %s",
                               {format_arg_str(target_name), format_arg_str(type)}));
    return 0;
}

// An extension's own list replaces the tenant's; the two are not merged. Once a list exists it is
// final: if none of its names yields a call the result is 0, without the tenant-wide search.
int call_pickup_undirected(int account, int leg) {
    int tenant = account_domain_id(account);
    str list = account_is_extension(account) ? account_setting(account, extensions::pickups) : str();
    if (list.empty()) list = domains::rows.get(tenant, domains::pickups);
    if (!list.empty()) {
        for (const str& name : str_split(list, ' ', -1)) {
            // Repeated blanks in the list produce empty names. The others are tried in list order,
            // so earlier names have priority, and report is 0 to keep unsuitable types from adding
            // a log line each.
            if (name.empty()) continue;
            int found = call_pickup_directed(account, leg, name, 0);
            if (found) return found;
        }
        pickup_log(leg, tenant, 7, format_text("Undirected call pickup from %s failed", {format_arg_str(list)}));
        return 0;
    }
    std::vector<int> calls = calls_where(cobj_col::domain, tenant);
    for (int c : calls)
        if (cobjs.get(c, cobj_col::app_name) == "hunt" && !(cobjs.get(c, cobj_col::app_phase) == "connected") &&
            pickup_permitted(tenant, cobjs.get(c, cobj_col::app_account), account))
            return cobjs.get(c, cobj_col::primary_leg);
    // Permission is checked against the extensions being rung, not against the call's app_account
    // as for hunt groups and queues.
    for (int c : calls)
        if (cobjs.get(c, cobj_col::app_name) == "attendant" && alerting_state(cobjs.get(c, cobj_col::app_phase)) &&
            ringing_extension_permitted(tenant, c, account))
            return cobjs.get(c, cobj_col::primary_leg);
    auto acd_permitted = [&](int c) { return pickup_permitted(tenant, cobjs.get(c, cobj_col::app_account), account); };
    // Ringing calls of all the tenant's queues come before any "next" call, so the phase outweighs
    // the order of the queues.
    for (const char* is : {"ringing", "next"})
        for (int c : calls)
            if (cobjs.get(c, cobj_col::app_name) == "acd" && cobjs.get(c, cobj_col::app_phase) == is && acd_permitted(c))
                return cobjs.get(c, cobj_col::primary_leg);
    // Waiting calls longest first; of two with the same second only the later id counts.
    std::vector<std::pair<uint64_t, int>> waiting;
    // Calls 4 and 9 at second 100 and call 6 at second 90 become the entries (100, 9) and (90, 6);
    // sorting puts 6 first, then 9. Permission is checked only after this merging. Calls in "init"
    // are not considered here, unlike in a pickup directed at one queue.
    for (int c : calls)
        if (cobjs.get(c, cobj_col::app_name) == "acd" && cobjs.get(c, cobj_col::app_phase) == "waiting") {
            uint64_t ss = start_seconds(c);
            bool replaced = false;
            for (auto& w : waiting)
                if (w.first == ss) {
                    w.second = std::max(w.second, c);
                    replaced = true;
                }
            if (!replaced) waiting.push_back({ss, c});
        }
    // Pairs sort by their first member, the start second, so the longest waiting call is tried
    // first.
    std::sort(waiting.begin(), waiting.end());
    for (const auto& w : waiting)
        if (acd_permitted(w.second)) return cobjs.get(w.second, cobj_col::primary_leg);
    pickup_log(leg, tenant, 7, str("Undirected call pickup failed"));
    return 0;
}
