/*
 * Answers a GET about call queues by letting the info argument pick a JSON builder, and hands what
 * no builder takes to the script hook. rest_acd_info resolves the group argument to a queue id,
 * with 0 for a name that fits no queue, and the builders turn that 0 into an empty or default
 * answer instead of an error. The builders for live calls and statistics check the user's tie to
 * the queue themselves, on top of the check on the request. Settings and daily statistics come
 * from the tables, while the live figures are worked out from the call objects and legs at each
 * poll.
 */
#include "rest/queue_information.h"
#include "rest/rest_reply.h"
#include "rest/rest_routes.h"
#include "config/accounts.h"
#include "config/account_list.h"
#include "config/account_numbers.h"
#include "config/catalogue.h"
#include "config/columns/acds.h"
#include "config/columns/astatd.h"
#include "config/columns/domains.h"
#include "config/columns/gstatd.h"
#include "config/columns/users.h"
#include "config/groups.h"
#include "config/lookup.h"
#include "config/queue_settings.h"
#include "config/time_policy.h"
#include "calls/call_records.h"
#include "core/clock.h"
#include "core/format.h"
#include "core/int_set.h"
#include "core/str.h"
#include "features/queues/queue_agents.h"
#include "features/queues/queue_announcements.h"
#include "features/queues/queue_call.h"
#include "features/queues/queue_lists.h"
#include "features/queues/queue_login.h"
#include "features/queues/queue_status.h"
#include "rest/queue_metrics.h"
#include "rest/rest_query.h"
#include "rest/rest_replies.h"
#include "rest/user_calls.h"
#include "script/js_hooks.h"
#include "sip/caller_id_rules.h"
#include "sip/name_addr.h"
#include "sip/phone_number_forms.h"
#include "sip/registration_contacts.h"
#include "storage/disk_table.h"
#include "storage/table.h"
#include "util/timezone.h"
#include "web/http_request.h"
#include <map>
#include <vector>

namespace {

const str acd_permission("acd");

// Queue 0 stands for no queue and is refused before the permission is looked up.
bool is_manager(int tenant, int user, int queue) {
    return queue > 0 && group_permission_for(tenant, user, queue, acd_permission);
}

// The key brings its own punctuation, from the opening brace or comma to the colon, and is written
// as it stands. Only the value passes through rest_json_append, so a key has to be a literal that
// needs no escaping.
void member(str& out, const char* key, const str& value) {
    out += key;
    rest_json_append(out, value);
}

const char* flag(bool on) { return on ? "true" : "false"; }

// Ascending ids: the set iterates in order.
str names_json_list(const int_set& accounts) {
    str out("[");
    bool first = true;
    for (int account : accounts) {
        if (!first) out += ',';
        first = false;
        rest_json_append(out, account_name(account));
    }
    out += ']';
    return out;
}

str global_caller_number(int tenant, const name_addr& caller) {
    str user = caller.uri.get_user();
    return phone_number_forms::domain_global_number(tenant, user);
}

// The comma is written after the watch check, so a queue that is passed over leaves no stray comma
// behind.
str groups_json(int tenant, int user) {
    str out("[");
    bool first = true;
    for (int queue : accounts_find_active(users_domain, str(tenant), users_type, acds_table_name)) {
        if (!acd_user_may_watch(tenant, user, queue)) continue;
        if (!first) out += ',';
        first = false;
        member(out, "{\"display\":", acd_setting(queue, acds::display));
        member(out, ",\"name\":", account_name(queue));
        member(out, ",\"short\":", users::rows.get(queue, users::shortname));
        out += '}';
    }
    out += ']';
    return out;
}

// The codes of the tenant are given even without a queue; the two queue settings join them only
// when the group was resolved.
str wuc_json(int tenant, int queue) {
    str out;
    member(out, "{\"wuc\":", domains::rows.get(tenant, domains::wuc));
    if (queue > 0) {
        member(out, ",\"default\":", acd_setting(queue, acds::default_wuc));
        member(out, ",\"require\":", acd_setting(queue, acds::require_wuc));
    }
    out += '}';
    return out;
}

// Without a queue both lists come out empty, but both members are still there. Managers are
// gathered in a set first and so appear by ascending id.
str agents_json(int tenant, int queue) {
    str out("{\"agents\":[");
    int_set managers;
    if (queue > 0) {
        bool first = true;
        for (int agent : acd_all_agents(tenant, queue)) {
            if (!first) out += ',';
            first = false;
            member(out, "{\"account\":", account_name(agent));
            out += ",\"login\":";
            out += flag(acd_agent_logged_in(agent, queue));
            member(out, ",\"name\":", account_display_name(agent));
            out += '}';
        }
        // Tests each active extension of the tenant for the permission, so the cost of this answer
        // grows with the tenant and not with the queue.
        for (int extension : accounts_find_active(users_domain, str(tenant), users_type, extensions_table_name))
            if (is_manager(tenant, extension, queue)) managers.insert(extension);
    }
    out += "],\"managers\":";
    out += names_json_list(managers);
    out += '}';
    return out;
}

str wait_json(int queue) {
    int wait = queue > 0 ? acd_estimate_wait_time(queue, acd_now()) : 0;
    int waiting = queue > 0 ? int(acd_waiting_callers(queue).size()) : 0;
    return format_text("{\"waittime\":%d,\"waiting\":%d}", {format_arg_int(wait), format_arg_int(waiting)});
}

// A contact or a push registration is enough by itself. An agent who has only a teams registration
// counts when the tenant's teams_in_acd is "true", and is otherwise unreachable even with the
// login flag set.
bool reachable(int tenant, int agent) {
    registration_sets r = account_call_registrations(agent);
    if (!r.contacts.empty() || !r.push.empty()) return true;
    return !r.teams.empty() && domains::rows.get(tenant, domains::teams_in_acd) == "true";
}

struct listed_call {
    usec_time entered;
    int call;
};

// One pass over the queue's calls counts the waiting ones, collects the earliest and notes which
// agents are connected; a second pass sorts the reachable agents. The number argument limits
// queue-content alone: empty means 3, and 0 or less gives an empty list while queue-length still
// counts the waiting calls.
str calls_json(int tenant, int user, int queue, const str& number_text) {
    if (queue <= 0 || !acd_user_may_watch(tenant, user, queue)) return str("{}");
    int most = number_text.empty() ? 3 : number_text.to_int();
    int_set all = acd_all_agents(tenant, queue);
    // logged_out starts with all agents and loses those who turn out to be logged in and
    // reachable. An agent with the login flag but no usable registration is therefore listed under
    // both agents-login-flag and agents-logged-out.
    int_set logged_out = all, login_flag, logged_in, active, idle, dnd;
    for (int agent : all) {
        if (!acd_agent_logged_in(agent, queue)) continue;
        login_flag.insert(agent);
        if (reachable(tenant, agent)) logged_in.insert(agent);
    }
    int length = 0;
    std::vector<listed_call> collected;
    for (int call : cobjs.find_all(cobj_col::app_account, queue, cobj_col::private_call, str())) {
        str state = cobjs.get(call, cobj_col::app_phase);
        bool waiting = acd_state_waiting(state);
        // A call that no longer waits stays in the list as long as it has a colour, but does not
        // add to the length. The connected branch below is reached only by calls without a colour.
        if (waiting || !acd_call_color(call).field(0, ' ').empty()) {
            if (waiting) length++;
            if (most <= 0) continue;
            usec_time entered = usec_time::from_seconds_text(acd_call_entered(call));
            // Counts the collected calls that entered no later than this one; with "most" of them
            // ahead, it cannot be shown. With most 3 and entries at 10, 20 and 30, a call entered
            // at 40 is skipped, while one entered at 25 goes in before 30 and leaves four in the
            // vector.
            int earlier = 0;
            for (const listed_call& c : collected)
                if (c.entered <= entered) earlier++;
            if (earlier >= most) continue;
            // After the calls entered no later: equal times keep walking order.
            auto at = collected.begin();
            while (at != collected.end() && at->entered <= entered) ++at;
            collected.insert(at, listed_call{entered, call});
        } else if (acd_state_connected(state)) {
            int agent = cobjs.get(call, cobj_col::handling_account);
            // The handling account counts only if it is one of the queue's agents.
            if (all.contains(agent)) active.insert(agent);
        }
    }
    str content("[");
    // The vector is not trimmed on insertion and can hold more than "most" calls, so the limit has
    // to be applied again here.
    for (size_t i = 0; i < collected.size() && int(i) < most; i++) {
        int call = collected[i].call;
        name_addr caller = name_addr::from_text(cobjs.get(call, cobj_col::from));
        str number = global_caller_number(tenant, caller);
        if (i) content += ',';
        member(content, "{\"state\":", cobjs.get(call, cobj_col::app_phase));
        content += ",\"start\":";
        content += collected[i].entered.to_text();
        member(content, ",\"name\":", caller.get_display_name());
        member(content, ",\"number\":", number);
        member(content, ",\"display-number\":", domain_display_number(tenant, number));
        member(content, ",\"color\":", acd_call_color(call).field(0, ' '));
        content += '}';
    }
    content += ']';
    for (int agent : logged_in) {
        bool talking = false;
        // Looks at the agent's legs in general, not just those of this queue. An agent talking
        // elsewhere is thus neither idle nor active here, and one in do-not-disturb can still be
        // idle.
        for (int leg : legs.find_all(leg_col::account, agent))
            if (legs.get(leg, leg_col::state) == "connected") talking = true;
        if (!talking) idle.insert(agent);
        logged_out.erase(agent);
        if (account_in_dnd(agent, 0)) dnd.insert(agent);
    }
    str out = format_text("{\"queue-length\":%d,\"queue-content\":%s,\"time-reference\":%s",
                          {format_arg_int(length), format_arg_str(content), format_arg_str(acd_now().to_text())});
    // The member is left out when no estimate is found, which keeps an unknown wait apart from a
    // wait of 0.
    bool found = false;
    int wait = acd_estimate_wait_time(queue, acd_now(), found);
    if (found) out += format_text(",\"cur-wait-time\":%d", {format_arg_int(wait)});
    out += ",\"agents-active\":" + names_json_list(active);
    out += ",\"agents-idle\":" + names_json_list(idle);
    out += ",\"agents-dnd\":" + names_json_list(dnd);
    out += ",\"agents-logged-in\":" + names_json_list(logged_in);
    out += ",\"agents-logged-out\":" + names_json_list(logged_out);
    out += ",\"agents-login-flag\":" + names_json_list(login_flag);
    out += '}';
    return out;
}

// Being an agent of the queue is not enough here: the user needs the permission of a manager. A
// refusal looks the same as an unknown agent or queue.
str agent_stats_json(int tenant, int user, int queue, const str& agent_name, const str& day) {
    int agent = account_find_by_alias(tenant, agent_name);
    if (agent <= 0 || queue <= 0 || !is_manager(tenant, user, queue)) return str("{\"stat\":{},\"dnd\":false}");
    bool in_dnd = account_in_dnd(agent, 0);
    int row = astatd::rows.find(astatd::day, day, astatd::group, str(queue), astatd::agent, str(agent));
    str stat = row > 0 ? astatd::rows.get(row, astatd::content) : str();
    // The stored text is spliced into the answer as raw JSON, so an empty one must become an
    // object or the answer would not parse.
    if (stat.empty()) stat = str("{}");
    int call = 0;
    // Takes the first call of the queue that this agent handles, whatever its phase.
    for (int candidate : cobjs.find_all(cobj_col::app_account, queue))
        if (cobjs.get(candidate, cobj_col::handling_account) == agent) {
            call = candidate;
            break;
        }
    str out = "{\"stat\":" + stat + ",\"dnd\":" + flag(in_dnd);
    if (call > 0) {
        // This GET changes shared state: the call is entered among the user's grants whenever its
        // callid is given out, so the two belong together.
        user_call_grants()[user].insert(call);
        name_addr caller = name_addr::from_text(cobjs.get(call, cobj_col::from));
        member(out, ",\"name\":", caller.get_display_name());
        member(out, ",\"number\":", global_caller_number(tenant, caller));
        member(out, ",\"callid\":", cobjs.get(call, cobj_col::call_id));
    }
    out += '}';
    return out;
}

// A missing right, an unknown queue and a day without a row all give "{}", also when the
// exposition format was asked for.
str queue_stats_json(int tenant, int user, int queue, const str& day, const str& format) {
    if (queue <= 0 || !acd_user_may_watch(tenant, user, queue)) return str("{}");
    int row = gstatd::rows.find(gstatd::day, day, gstatd::group, str(queue));
    if (row <= 0) return str("{}");
    str content = gstatd::rows.get(row, gstatd::content);
    return format == "exposition-format" ? acd_stats_exposition(content) : content;
}

}  // namespace

// Membership is tried first, so the permission is looked up only for users who are not on the
// queue's agent list.
bool acd_user_may_watch(int tenant, int user, int queue) {
    return queue > 0 && (acd_lists_agent(user, queue) || is_manager(tenant, user, queue));
}

// Only the length is tested. Eight characters pass unparsed, while a date of ten characters with
// separators falls through to today. The clock counts microseconds, hence the division, and the
// padding keeps the key at eight characters: day 5 of month 3 begins with 0503.
str acd_stats_day_key(int tenant, const str& date) {
    if (date.length() == 8) return date;
    local_time_fields t = time_to_local_fields(int64_t(acd_now().v / 1000000), timezone_of_domain(tenant));
    return format_text("%02d%02d%04d", {format_arg_int(t.day), format_arg_int(t.month), format_arg_int(t.year)});
}

void rest_acd_info(const rest_call& record, rest_reply& reply) {
    if (!record.user(record.account)) return reply.permission_denied();
    if (record.method != "GET") return reply.unsupported_text(str("REST: Unsupported call for ACD info"));
    int tenant = account_domain_id(record.account);
    str info, group, number, agent, date, format;
    query_args6(record.query, "info", info, "group", group, "number", number, "agent", agent, "date", date, "format",
                format);
    int queue = group.empty() ? 0 : account_find_by_alias(tenant, group);
    // An alias can also name an account that is no queue; it is then treated like an unknown name.
    if (queue > 0 && !account_is_acd(queue)) queue = 0;
    if (info == "groups") return reply.json_ok(groups_json(tenant, record.account));
    if (info == "wallboard") return reply.json_ok(domains::rows.get(tenant, domains::wallboard));
    if (info == "wuc") return reply.json_ok(wuc_json(tenant, queue));
    // Tests the text of the argument and not the resolved id: an unknown queue name still gets the
    // empty answers below, while these questions without any group go on to the script.
    if (!group.empty()) {
        if (info == "agents") return reply.json_ok(agents_json(tenant, queue));
        if (info == "wait") return reply.json_ok(wait_json(queue));
        if (info == "calls") return reply.json_ok(calls_json(tenant, record.account, queue, number));
        if (info == "stats") {
            str day = acd_stats_day_key(tenant, date);
            // With an agent named, the answer is JSON for that agent and the format argument plays
            // no part.
            if (!agent.empty()) return reply.json_ok(agent_stats_json(tenant, record.account, queue, agent, day));
            return reply.json_ok(queue_stats_json(tenant, record.account, queue, day, format));
        }
    }
    // A script that cannot take the request answers nothing, so the client
    // would wait until the idle timer: it is told at once.
    if (!js_acd_info(record.connection.id, record.account, tenant, record.query))
        reply.refuse(503, "no_script", str());
}
