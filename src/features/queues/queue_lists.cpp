/*
 * Answers questions about queues from the live call objects, the account settings and the
 * registrations, without changing any of them. Agent states are worked out afresh at each request,
 * by tests whose order decides which word wins. The call lists start from the calls filed under
 * the queue's account and filter them by phase or by the private mark. The counters gather the
 * sizes of the maps that the event, login and statistics code keep.
 */
#include "features/queues/queue_lists.h"
#include "calls/call_queries.h"
#include "calls/call_legs.h"
#include "config/account_list.h"
#include "config/accounts.h"
#include "config/columns/acds.h"
#include "config/columns/extensions.h"
#include "config/columns/group_permissions.h"
#include "config/columns/groups.h"
#include "config/endpoints.h"
#include "config/groups.h"
#include "config/lookup.h"
#include "config/account_settings.h"
#include "config/queue_settings.h"
#include "core/clock.h"
#include "core/format.h"
#include "features/queues/queue_agents.h"
#include "features/queues/queue_call.h"
#include "features/queues/queue_events.h"
#include "features/queues/queue_login.h"
#include "features/queues/queue_statistics.h"
#include "sip/address_texts.h"
#include "sip/registration_contacts.h"
#include "storage/table.h"
#include "util/html_text.h"
#include "calls/call_records.h"

str acd_agent_state(int tenant, int queue, const str& agent_name) {
    int agent = account_find_by_alias(tenant, agent_name);
    // An alias that exists but is not among the queue's agents gets the same answer as an unknown
    // name.
    if (agent <= 0 || !acd_all_agents(tenant, queue).contains(agent)) return str("agentNull");
    str recover = acd_setting(queue, acds::recover_time);
    // A recover time that is no integer becomes 0, which switches the after-call state off.
    return acd_agent_state_text(agent, recover.is_integer() ? recover.to_int() : 0);
}

// The first test that holds gives the word: an agent in DND who is also on a call is "dnd", and
// one with no device is "not registered" whatever else applies.
str acd_agent_state_text(int agent, int after_call_seconds) {
    if (account_in_dnd(agent, 0)) return str("dnd");
    registration_sets devices = account_call_registrations(agent);
    if (devices.contacts.empty() && devices.teams.empty() && devices.push.empty()) return str("not registered");
    str avail = account_setting(agent, extensions::avail);
    // avail holds a time in hexadecimal. With 30 after-call seconds, an agent whose avail is 12
    // seconds old is still working after the call; from 30 seconds on the tests below decide.
    if (after_call_seconds > 0 && !avail.empty() &&
        usec_time::diff_seconds(scheduler_now(), usec_time::from_hex(avail)) < after_call_seconds)
        return str("agentWorkingAfterCall");
    if (!account_active_legs(agent).empty()) return str("agentBusy");
    return str("agentReady");
}

std::set<str> acd_waiting_callers(int queue) {
    std::set<str> callers;
    int tenant = account_domain_id(queue);
    for (int call : cobjs.find_all(cobj_col::app_account, queue)) {
        // The queue's account also holds calls that are ringing, connected or ending; the phase
        // test keeps those that wait.
        if (!acd_phase_waits(acd_call_phase(call))) continue;
        str text = caller_display_text(cobjs.get(call, cobj_col::from), tenant, str());
        // Callers with the same display text merge into one, so the size of the result is not the
        // number of waiting calls.
        if (!text.empty()) callers.insert(text);
    }
    return callers;
}

// Examples: 75 gives "01:15", 3599 gives "59:59", and 3725 gives "1:02:05", the hours without
// padding.
str acd_duration_cell(int seconds) {
    if (seconds == 0) return str();
    if (seconds < 3600) return format_text("%02d:%02d", {format_arg_int(seconds / 60), format_arg_int(seconds % 60)});
    return format_text("%d:%02d:%02d",
                       {format_arg_int(seconds / 3600), format_arg_int(seconds / 60 % 60), format_arg_int(seconds % 60)});
}

str acd_calls_html_rows(int tenant, int queue, const str& connected, const str& ringing, const str& other) {
    str rows;
    // Read once, so that all rows measure their waiting time against the same moment.
    usec_time now = acd_now();
    // The store's sets are in ascending id order, which is the order of the
    // rows filed under the zero-padded ids.
    for (int call : cobjs.find_all(cobj_col::app_name, str("acd"), cobj_col::app_account, queue)) {
        // Calls marked private are left out of the table altogether.
        if (!cobjs.get(call, cobj_col::private_call).empty()) continue;
        int answered = cobjs.get(call, cobj_col::handling_account);
        str from = caller_display_text(cobjs.get(call, cobj_col::from), tenant, str());
        // Before an agent has the call there is no account to name, so an empty name is passed.
        str to = caller_display_text(cobjs.get(call, cobj_col::to), tenant, answered > 0 ? account_name(answered) : str());
        int waited = int(usec_time::diff_seconds(now, usec_time::from_seconds_text(acd_call_entered(call))));
        acd_phase state = acd_call_phase(call);
        const str& label = state == acd_phase::connected ? connected : state == acd_phase::ringing ? ringing : other;
        // Names and labels are escaped because caller texts come from outside and could hold
        // markup. The duration consists of digits and colons and goes in as it is.
        str cells = format_text("<td>%s</td><td>%s</td><td>%s</td><td>%s</td><td></td>",
                                {format_arg_str(html_escape_text(from)), format_arg_str(html_escape_text(to)),
                                 format_arg_str(html_escape_text(label)), format_arg_str(acd_duration_cell(waited))});
        rows += format_text("<tr>%s%s</tr>\r\n", {format_arg_str(str()), format_arg_str(cells)});
    }
    return rows;
}

// Goes from permission to group to member: each "acd" permission row names a group, which must
// belong to the tenant, be active and have the queue as member or owner. All members of such a
// group are added, and the set keeps an account that sits in several groups once.
int_set acd_queue_managers(int tenant, int queue) {
    int_set managers;
    for (int row : group_permissions::rows.find_all(group_permissions::name, str("acd"))) {
        int group = group_permissions::rows.get(row, group_permissions::ref).to_int();
        if (groups::rows.get(group, groups::domain).to_int() != tenant) continue;
        if (group_is_inactive(tenant, group) || !group_has_member_or_owner(tenant, group, queue)) continue;
        for (int member : group_member_set(tenant, group)) managers.insert(member);
    }
    return managers;
}

str acd_memory_counters() {
    return format_text("{\"tried_outbound\":%d,\"user_logged_into\":%d,\"acd_cache\":%d}",
                       {format_arg_int(acd_outbound_tried_count()), format_arg_int(acd_login_map_size()),
                        format_arg_int(acd_statistics_cache_size())});
}
